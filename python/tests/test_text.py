"""Text that leaves the engine as str: field names, stored text values and
error messages hold exactly the characters of the index files; bytes that
are not UTF-8 and unpaired surrogates are refused where the files are read,
so they never get that far; and a system message in a locale whose encoding
is not UTF-8 still raises its RuntimeError."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

import quenda_testindex as q
from quenda_python import QuendaIndex

from helpers import CHILD_TIMEOUT, IndexDirTestCase

OPEN_PREFIX = "Failed to open index: "
GET_PREFIX = "Failed to get document: "

# Characters at the edges of what UTF-8 holds: one to four bytes, the last
# code point below the surrogates and the last of all, U+FFFD itself, and a NUL.
NAMES = ["title", "tïtle", "名前", "😀", "a\x00b", "\ud7ff\ue000", "\uffff\U0010ffff", "\ufffd", " "]

# Byte sequences that are not UTF-8, and escapes that are not a character.
NOT_UTF8 = [
    (b"\xff", "invalid UTF-8 in string"),
    (b"\x80", "invalid UTF-8 in string"),
    (b"\xc0\x80", "invalid UTF-8 in string"),           # overlong NUL
    (b"\xe0\x80\xaf", "invalid UTF-8 in string"),       # overlong '/'
    (b"\xed\xa0\x80", "invalid UTF-8 in string"),       # an encoded high surrogate
    (b"\xed\xbf\xbf", "invalid UTF-8 in string"),       # an encoded low surrogate
    (b"\xf4\x90\x80\x80", "invalid UTF-8 in string"),   # above U+10FFFF
    (b"\xe2\x82", "invalid UTF-8 in string"),           # cut short
    (b"\\udc00", "lone surrogate in hex escape"),
    (b"\\ud800", "lone surrogate in hex escape"),
    (b"\\ud800\\u0041", "lone surrogate in hex escape"),
]


class ExactTextTest(IndexDirTestCase):
    def test_names_and_values_come_back_exactly(self):
        schema = q.Schema(tuple(q.FieldSpec(name) for name in NAMES))
        w = q.IndexWriter(self.dir, schema)
        w.add_segment([{name: name + " " + value for name in NAMES} for value in NAMES])
        w.write_segments()
        idx = QuendaIndex.open(self.dir)
        self.assertEqual(idx.field_names(), NAMES)
        for doc_id, value in enumerate(NAMES):
            with self.subTest(value=value):
                self.assertEqual(idx.get_document(doc_id), {name: name + " " + value for name in NAMES})
        # Every name resolves: none was altered on its way in or out.
        for name in NAMES:
            idx.search_term(name, "x", 1)

    def test_escaped_names_decode_to_their_characters(self):
        q.write_raw_schema(self.dir, b'{"fields":[{"name":"\\u00e9\\ud83d\\ude00\\u0000",'
                                     b'"field_type":"text","indexed":true,"stored":true}],"name_to_field":{}}')
        self.assertEqual(QuendaIndex.open(self.dir).field_names(), ["\u00e9\U0001f600\x00"])

    def test_engine_text_in_messages(self):
        # An entry of "segments.json" and a type name of "schema.json", quoted
        # by the errors they cause.
        q.write_schema(self.dir, q.Schema((q.FieldSpec("title"),)))
        entry = "é😀\x00名"
        self.write("segments.json", ('["%s"]' % entry.replace("\x00", "\\u0000")).encode("utf-8"))
        with self.assertRaises(RuntimeError) as ctx:
            QuendaIndex.open(self.dir)
        self.assertEqual(str(ctx.exception), OPEN_PREFIX + "Index corruption: Invalid segment ID: " + entry)

        self.write("schema.json", '{"fields":[{"name":"t","field_type":"tëxt😀","indexed":true,"stored":true}],'
                                  '"name_to_field":{}}'.encode("utf-8"))
        with self.assertRaises(RuntimeError) as ctx:
            QuendaIndex.open(self.dir)
        self.assertIn("unknown variant `tëxt😀`", str(ctx.exception))


class RefusedTextTest(IndexDirTestCase):
    def test_in_field_names(self):
        for raw, message in NOT_UTF8:
            with self.subTest(raw=raw):
                q.write_raw_schema(self.dir, b'{"fields":[{"name":"a' + raw + b'","field_type":"text",'
                                             b'"indexed":true,"stored":true}],"name_to_field":{}}')
                with self.assertRaises(RuntimeError) as ctx:
                    QuendaIndex.open(self.dir)
                self.assertEqual(str(ctx.exception),
                                 OPEN_PREFIX + "Serialization error: " + message + " at line 1 column 22")

    def test_in_segment_list(self):
        q.write_schema(self.dir, q.Schema((q.FieldSpec("title"),)))
        for raw, message in NOT_UTF8:
            with self.subTest(raw=raw):
                self.write("segments.json", b'["' + raw + b'"]')
                with self.assertRaises(RuntimeError) as ctx:
                    QuendaIndex.open(self.dir)
                self.assertEqual(str(ctx.exception),
                                 OPEN_PREFIX + "Serialization error: " + message + " at line 1 column 3")

    def test_in_stored_text(self):
        w = q.IndexWriter(self.dir, q.Schema((q.FieldSpec("title"),)))
        w.add_segment([q.Doc({"title": "x"}, stored_bytes=b'[[[0,{"text":"' + raw + b'"}]]]')
                       for raw, _ in NOT_UTF8])
        w.write_segments()
        idx = QuendaIndex.open(self.dir)
        for doc_id, (raw, message) in enumerate(NOT_UTF8):
            with self.subTest(raw=raw):
                with self.assertRaises(RuntimeError) as ctx:
                    idx.get_document(doc_id)
                self.assertEqual(str(ctx.exception), GET_PREFIX + "IO error: " + message + " at line 1 column 15")


@unittest.skipIf(shutil.which("localedef") is None, "no localedef to build a locale with")
class LegacyLocaleTest(unittest.TestCase):
    def test_system_message_in_koi8r(self):
        # The system describes an error number in the locale's encoding; in
        # KOI8-R a Russian description is not UTF-8. The RuntimeError still
        # comes, with U+FFFD for each byte that does not decode.
        with tempfile.TemporaryDirectory(prefix="quenda-locale-") as tmp:
            built = subprocess.run(["localedef", "-i", "ru_RU", "-f", "KOI8-R", os.path.join(tmp, "ru_RU.KOI8-R")],
                                   capture_output=True, timeout=CHILD_TIMEOUT)
            if built.returncode != 0:
                self.skipTest("cannot build ru_RU.KOI8-R: " + built.stderr.decode(errors="replace"))
            code = textwrap.dedent("""
                import json, locale, os, sys
                locale.setlocale(locale.LC_ALL, "ru_RU.KOI8-R")
                from quenda_python import QuendaIndex
                described = os.strerror(2).encode("koi8_r")
                try:
                    QuendaIndex.open(sys.argv[1])
                except RuntimeError as e:
                    got = str(e)
                expected = ("Failed to open index: IO error: " + described.decode("utf-8", "replace")
                            + " (os error 2)")
                print(json.dumps([described.hex(), got == expected, "\\ufffd" in got, got]))
            """)
            env = dict(os.environ, LOCPATH=tmp)
            out = subprocess.run([sys.executable, "-c", code, os.path.join(tmp, "absent")], capture_output=True,
                                 text=True, timeout=CHILD_TIMEOUT, env=env)
        self.assertEqual(out.returncode, 0, out.stderr)
        described, exact, replaced, got = json.loads(out.stdout)
        if bytes.fromhex(described) == b"No such file or directory":
            self.skipTest("the system has no Russian message catalogue")
        self.assertTrue(exact and replaced, got)


if __name__ == "__main__":
    unittest.main()

"""Opening an index, its counts and field names, and reloading the segment list."""

import json
import os
import re
import unittest

from quenda_python import QuendaIndex

from helpers import IndexDirTestCase, SIMPLE_SCHEMA

OPEN_PREFIX = "Failed to open index: "
POSITION = re.compile(r" at line \d+ column \d+$")


class OpenTest(IndexDirTestCase):
    def test_schema_only_index(self):
        self.write_schema()
        idx = QuendaIndex.open(self.dir)
        self.assertEqual(idx.num_docs(), 0)
        self.assertEqual(idx.num_segments(), 0)
        self.assertEqual(idx.field_names(), ["title", "year", "body"])
        self.assertIsNone(idx.reload())

    def test_empty_segment_list_is_no_segments(self):
        self.write_schema()
        for text in ("[]", " [ ]\n", "\t[]\r\n"):
            with self.subTest(text=text):
                self.write("segments.json", text)
                self.assertEqual(QuendaIndex.open(self.dir).num_segments(), 0)

    def test_field_names_list_every_field_in_order(self):
        schema = {
            "fields": [
                ["a", "bytes", False, False, None],
                {"name": "b", "field_type": {"sparse_vector": None}, "indexed": True, "stored": False},
                {"name": "a", "field_type": "f64", "indexed": False, "stored": True, "multi": True},
            ],
            "name_to_field": {},
        }
        self.write_schema(schema)
        self.assertEqual(QuendaIndex.open(self.dir).field_names(), ["a", "b", "a"])

    def test_unknown_members_are_checked_only_as_grammar(self):
        skipped = '{"note": "\\ud800", "limits": [1e400, -1e400], "big": ' + "1" * 200000 + "}"
        text = ('{"fields": [{"name": "t", "field_type": "text", "indexed": true, "stored": true, "x": 1e999}],'
                ' "name_to_field": {"t": 0}, "extra": ' + skipped + "}")
        self.write("schema.json", text)
        self.assertEqual(QuendaIndex.open(self.dir).field_names(), ["t"])

    def test_missing_directory_or_schema(self):
        for path in (os.path.join(self.dir, "absent"), self.dir):
            with self.subTest(path=path):
                with self.assertRaises(RuntimeError) as ctx:
                    QuendaIndex.open(path)
                self.assertEqual(str(ctx.exception),
                                 OPEN_PREFIX + "IO error: No such file or directory (os error 2)")

    def test_empty_path_is_the_working_directory(self):
        self.write_schema()
        previous = os.getcwd()
        os.chdir(self.dir)
        try:
            self.assertEqual(QuendaIndex.open("").field_names(), ["title", "year", "body"])
        finally:
            os.chdir(previous)

    def test_invalid_schema_is_a_serialization_error(self):
        cases = [
            ("", "EOF"),
            ("{}", "`fields`"),
            ('{"fields": [], "fields": [], "name_to_field": {}}', "`fields`"),
            ('{"fields": [], "name_to_field": {}, "default_fields": null}', "null"),
            ('{"fields": [], "name_to_field": {"a": -1}}', "-1"),
            ('[[]]', "struct Schema with 4 elements"),
            ('{"fields": [{"name": "t", "field_type": "Text", "indexed": true, "stored": true}],'
             ' "name_to_field": {}}', "`text`, `u64`, `i64`, `f64`, `bytes`, `sparse_vector`"),
            ('\ufeff{"fields": [], "name_to_field": {}}', ""),
            ('{"fields": [], "name_to_field": {}} x', ""),
        ]
        for text, piece in cases:
            with self.subTest(text=text):
                self.write("schema.json", text.encode("utf-8"))
                with self.assertRaises(RuntimeError) as ctx:
                    QuendaIndex.open(self.dir)
                message = str(ctx.exception)
                self.assertTrue(message.startswith(OPEN_PREFIX + "Serialization error: "), message)
                self.assertIn(piece, message)
                self.assertRegex(message, POSITION)


class SegmentListTest(IndexDirTestCase):
    def setUp(self):
        super().setUp()
        self.write_schema()

    def open_error(self):
        with self.assertRaises(RuntimeError) as ctx:
            QuendaIndex.open(self.dir)
        return str(ctx.exception)

    def test_malformed_lists_are_serialization_errors(self):
        for text in ("5", "{}", "[5]", '["ab", 1]', '["ab"] []', "[", '"ab"'):
            with self.subTest(text=text):
                self.write("segments.json", text)
                message = self.open_error()
                self.assertTrue(message.startswith(OPEN_PREFIX + "Serialization error: "), message)
                self.assertRegex(message, POSITION)

    def test_entry_that_is_not_hexadecimal(self):
        for entry in ("xyz", "", "0x1f", " 1f", "-1", "1" + "0" * 32):
            with self.subTest(entry=entry):
                self.write("segments.json", json.dumps([entry]))
                self.assertEqual(self.open_error(),
                                 OPEN_PREFIX + "Index corruption: Invalid segment ID: " + entry)

    def test_entries_open_files_named_from_the_value(self):
        # "+1F" names segment 0x1f: its ".meta" is looked for, and missing.
        self.write("segments.json", '["+1F"]')
        self.assertEqual(self.open_error(), OPEN_PREFIX + "IO error: No such file or directory (os error 2)")
        self.write("seg_" + "0" * 30 + "1f.meta", b"\x00" * 19)
        self.assertEqual(self.open_error(), OPEN_PREFIX + "IO error: failed to fill whole buffer")


class ReloadTest(IndexDirTestCase):
    def test_broken_list_keeps_the_old_state(self):
        self.write_schema()
        idx = QuendaIndex.open(self.dir)
        self.write("segments.json", '["ab"')
        with self.assertRaises(RuntimeError) as ctx:
            idx.reload()
        self.assertTrue(str(ctx.exception).startswith("Reload failed: Serialization error: "))
        self.assertEqual(idx.num_segments(), 0)
        self.write("segments.json", '["zz"]')
        with self.assertRaises(RuntimeError) as ctx:
            idx.reload()
        self.assertEqual(str(ctx.exception), "Reload failed: Index corruption: Invalid segment ID: zz")
        self.remove("segments.json")
        self.assertIsNone(idx.reload())

    def test_schema_is_not_read_again(self):
        self.write_schema()
        idx = QuendaIndex.open(self.dir)
        self.write_schema({"fields": [], "name_to_field": {}})
        idx.reload()
        self.assertEqual(idx.field_names(), [f["name"] for f in SIMPLE_SCHEMA["fields"]])

    def test_removed_directory(self):
        self.write_schema()
        idx = QuendaIndex.open(self.dir)
        self.remove("schema.json")
        os.rmdir(self.dir)
        self.assertIsNone(idx.reload())  # an absent list means no segments
        self.assertEqual(idx.num_docs(), 0)
        os.mkdir(self.dir)  # for tearDown


if __name__ == "__main__":
    unittest.main()

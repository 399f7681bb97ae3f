"""Segment files cut short, removed or overwritten while the index is open.

Every call answers with its error or its result, the index keeps serving what
the damage does not touch, and a reload once the files are restored (or the
segment is dropped from "segments.json") brings the answers back.

What is read when: opening reads ".meta" whole and the footers and indexes of
".terms" and ".store" (".post" only has its size taken); a search reads
dictionary blocks and posting lists, a fetch reads store blocks, each when
first needed; counts and field names read nothing. Every case starts from a
freshly opened index, so no block is cached yet.
"""

import json
import os
import shutil
import tempfile
import unittest

from quenda_python import QuendaIndex
from quenda_testindex import SAMPLE_SCHEMA, IndexWriter, SegmentOptions, sample_documents

SEGMENT_SIZES = (12, 10, 8)
DAMAGED = 1                     # the middle segment: global ids 12 to 21
IN_DAMAGED = 12
OUTSIDE = (0, 11, 22, 29)       # ids in the first and last segments
LIMIT = 100                     # above every hit count, so no cut hides a hit

EARLY_EOF = "IO error: early eof"
NOT_FOUND = "IO error: No such file or directory (os error 2)"
BAD_FRAME = "IO error: Unknown frame descriptor"   # libzstd's name for bytes that are no frame


def term_search(idx):
    return idx.search_term("body", "the", LIMIT)


def boolean_search(idx):
    return idx.search_boolean([("body", "the")], [("tags", "easy")], [("body", "sea")], LIMIT)


SEARCHES = (term_search, boolean_search)


def answers(idx):
    """Everything the index answers, for comparing one state with another."""
    n = idx.num_docs()
    return {
        "num_docs": n,
        "num_segments": idx.num_segments(),
        "field_names": idx.field_names(),
        "searches": [search(idx) for search in SEARCHES],
        "documents": [idx.get_document(i) for i in range(n + 1)],
    }


def cut(path, length):
    with open(path, "r+b") as f:
        f.truncate(length)


def remove(path):
    os.remove(path)


def fill(byte):
    def overwrite(path):
        size = os.path.getsize(path)
        with open(path, "r+b") as f:
            f.write(bytes([byte]) * size)
    return overwrite


def without_damaged(hits):
    return [(doc, score) for doc, score in hits
            if not IN_DAMAGED <= doc < IN_DAMAGED + SEGMENT_SIZES[DAMAGED]]


class DamagedSegmentFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="quenda-damage-")
        cls.pristine = os.path.join(cls._tmp.name, "pristine")
        # Every term's postings in ".post", and several blocks per store.
        writer = IndexWriter(cls.pristine, SAMPLE_SCHEMA,
                             options=SegmentOptions(inline_postings=False, store_block_docs=3))
        docs = sample_documents()
        start = 0
        for size in SEGMENT_SIZES:
            writer.add_segment(docs[start:start + size])
            start += size
        writer.write_segments()
        cls.segments = writer.segments
        cls.baseline = answers(QuendaIndex.open(cls.pristine))

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def setUp(self):
        self.dir = os.path.join(self._tmp.name, self.id().rsplit(".", 1)[-1])

    def fresh_copy(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.copytree(self.pristine, self.dir)

    def damaged_file(self, ext):
        return os.path.join(self.dir, self.segments[DAMAGED].file_name(ext))

    def restore(self):
        for ext in ("meta", "terms", "post", "store"):
            shutil.copyfile(os.path.join(self.pristine, self.segments[DAMAGED].file_name(ext)),
                            self.damaged_file(ext))

    def shifted_terms_magic(self):
        with open(os.path.join(self.pristine, self.segments[DAMAGED].file_name("terms")), "rb") as f:
            data = f.read()
        return int.from_bytes(data[-5:-1], "little")

    def assert_raises_text(self, call, exc_type, text):
        with self.assertRaises(exc_type) as ctx:
            call()
        self.assertEqual(str(ctx.exception), text)

    def assert_untouched_parts(self, idx):
        """Counts, names and the other segments' documents need no damaged byte."""
        base = self.baseline
        self.assertEqual(idx.num_docs(), base["num_docs"])
        self.assertEqual(idx.num_segments(), base["num_segments"])
        self.assertEqual(idx.field_names(), base["field_names"])
        for doc_id in OUTSIDE:
            self.assertEqual(idx.get_document(doc_id), base["documents"][doc_id])

    def check_searches(self, idx, expected):
        """`expected`: None for the baseline hits, a callable of them, or an error text."""
        for search, base in zip(SEARCHES, self.baseline["searches"]):
            if isinstance(expected, str):
                self.assert_raises_text(lambda: search(idx), RuntimeError, "Search failed: " + expected)
            else:
                self.assertEqual(search(idx), base if expected is None else expected(base))

    def check_document(self, idx, expected):
        """`expected`: None for the baseline document, or an error text."""
        if expected is None:
            self.assertEqual(idx.get_document(IN_DAMAGED), self.baseline["documents"][IN_DAMAGED])
        else:
            self.assert_raises_text(lambda: idx.get_document(IN_DAMAGED), RuntimeError,
                                    "Failed to get document: " + expected)

    def test_damage_while_open(self):
        # (file, how, damage, search, fetch, reload, search and fetch after a
        # successful reload). None: the undamaged answer; a text: that error.
        cases = [
            ("terms", "emptied", lambda p: cut(p, 0), EARLY_EOF, None, "IO error: SSTable too small", None),
            ("terms", "removed", remove, NOT_FOUND, None, NOT_FOUND, None),
            ("terms", "zeroed", fill(0), BAD_FRAME, None,
             "IO error: Invalid SSTable magic: 0x00000000", None),
            # The footer is read one byte early: its last byte, then three bytes of the magic.
            ("terms", "last byte cut", lambda p: cut(p, os.path.getsize(p) - 1), None, None,
             f"IO error: Invalid SSTable magic: 0x{self.shifted_terms_magic():08X}", None),
            ("post", "emptied", lambda p: cut(p, 0), EARLY_EOF, None, None,
             ("Index corruption: Posting offset out of bounds", None)),
            ("post", "removed", remove, NOT_FOUND, None, NOT_FOUND, None),
            ("post", "filled with 0xFF", fill(0xFF), "IO error: failed to fill whole buffer", None, None,
             ("IO error: failed to fill whole buffer", None)),
            ("post", "zeroed", fill(0), without_damaged, None, None, (without_damaged, None)),
            ("store", "emptied", lambda p: cut(p, 0), None, EARLY_EOF, "IO error: Store too small", None),
            ("store", "removed", remove, None, NOT_FOUND, NOT_FOUND, None),
            ("store", "zeroed", fill(0), None, BAD_FRAME, "IO error: Invalid store magic", None),
            ("meta", "cut to 19 bytes", lambda p: cut(p, 19), None, None,
             "IO error: failed to fill whole buffer", None),
            ("meta", "removed", remove, None, None, NOT_FOUND, None),
        ]
        for ext, how, damage, search, fetch, reload, after_reload in cases:
            with self.subTest(file=ext, damage=how):
                self.fresh_copy()
                idx = QuendaIndex.open(self.dir)
                damage(self.damaged_file(ext))

                self.check_searches(idx, search)
                self.check_document(idx, fetch)
                self.assert_untouched_parts(idx)
                if reload is None:
                    self.assertIsNone(idx.reload())
                    self.check_searches(idx, after_reload[0])
                    self.check_document(idx, after_reload[1])
                else:
                    self.assert_raises_text(idx.reload, RuntimeError, "Reload failed: " + reload)
                    # The old segment list stays in service.
                    self.check_searches(idx, search)
                    self.check_document(idx, fetch)
                self.assert_untouched_parts(idx)

                self.restore()
                self.assertIsNone(idx.reload())
                self.assertEqual(answers(idx), self.baseline)

    def test_zeroed_meta_takes_effect_at_reload(self):
        self.fresh_copy()
        idx = QuendaIndex.open(self.dir)
        fill(0)(self.damaged_file("meta"))
        self.assertEqual(answers(idx), self.baseline)  # ".meta" was read at opening only

        # Now the segment counts no documents: later ids move down over it.
        self.assertIsNone(idx.reload())
        docs = self.baseline["documents"]
        self.assertEqual(idx.num_docs(), self.baseline["num_docs"] - SEGMENT_SIZES[DAMAGED])
        self.assertEqual(idx.num_segments(), 3)
        self.assertEqual(idx.get_document(IN_DAMAGED), docs[IN_DAMAGED + SEGMENT_SIZES[DAMAGED]])
        self.assertIsNone(idx.get_document(idx.num_docs()))

        self.restore()
        self.assertIsNone(idx.reload())
        self.assertEqual(answers(idx), self.baseline)

    def test_dropping_the_damaged_segment_recovers(self):
        # The answers of the index without the middle segment, from intact files.
        self.fresh_copy()
        listed = [s.file_name("meta")[4:-5] for i, s in enumerate(self.segments) if i != DAMAGED]
        with open(os.path.join(self.dir, "segments.json"), "w") as f:
            json.dump(listed, f)
        without = answers(QuendaIndex.open(self.dir))
        self.assertEqual(without["num_docs"], self.baseline["num_docs"] - SEGMENT_SIZES[DAMAGED])

        self.fresh_copy()
        idx = QuendaIndex.open(self.dir)
        for ext in ("terms", "post", "store"):
            fill(0x5A)(self.damaged_file(ext))
        remove(self.damaged_file("meta"))
        self.assert_raises_text(lambda: term_search(idx), RuntimeError, "Search failed: " + BAD_FRAME)
        self.assert_raises_text(idx.reload, RuntimeError, "Reload failed: " + NOT_FOUND)

        tmp = os.path.join(self.dir, "segments.json.tmp")
        with open(tmp, "w") as f:
            json.dump(listed, f)
        os.replace(tmp, os.path.join(self.dir, "segments.json"))
        self.assertIsNone(idx.reload())
        self.assertEqual(answers(idx), without)


if __name__ == "__main__":
    unittest.main()

"""Segments seen from Python: counts and global id offsets, segment ids, and
reloading the segment list."""

import os
import re
import struct
import subprocess
import sys
import unittest

import quenda_testindex as q
from quenda_python import QuendaIndex

from helpers import CHILD_TIMEOUT, IndexDirTestCase

OPEN_PREFIX = "Failed to open index: "
NOT_FOUND = "IO error: No such file or directory (os error 2)"
POSITION = re.compile(r" at line \d+ column \d+$")
U32 = 2**32

SCHEMA = q.Schema((q.FieldSpec("title"),))


def doc(tag, i):
    """Document i of a group: the group's term `tag` and a term of its own."""
    return {"title": f"{tag} {tag}{i}"}


def titled(tag, count):
    return [doc(tag, i) for i in range(count)]


def ids(hits):
    return sorted(doc_id for doc_id, _ in hits)


class SegmentTestCase(IndexDirTestCase):
    def setUp(self):
        super().setUp()
        self.writer = q.IndexWriter(self.dir, SCHEMA)

    def open(self):
        return QuendaIndex.open(self.dir)

    def open_error(self, path=None):
        with self.assertRaises(RuntimeError) as ctx:
            QuendaIndex.open(self.dir if path is None else path)
        return str(ctx.exception)

    def assert_matches_model(self, idx, tags, doc_ids):
        """Searches for each tag and fetches of each id agree with the model."""
        model = self.writer.model()
        self.assertEqual((idx.num_docs(), idx.num_segments()), (model.num_docs(), model.num_segments()))
        for tag in tags:
            self.assertEqual(idx.search_term("title", tag, 100), model.search_term("title", tag, 100))
        for doc_id in doc_ids:
            self.assertEqual(idx.get_document(doc_id), model.get_document(doc_id), doc_id)


class CountsAndOffsetsTest(SegmentTestCase):
    def test_offsets_follow_the_segment_counts(self):
        w = self.writer
        w.add_segment(titled("a", 5))
        w.add_segment([])
        w.add_segment(titled("c", 7))
        w.write_segments()
        idx = self.open()
        self.assertEqual((idx.num_docs(), idx.num_segments()), (12, 3))
        self.assertEqual(ids(idx.search_term("title", "a", 100)), list(range(5)))
        self.assertEqual(ids(idx.search_term("title", "c", 100)), list(range(5, 12)))
        self.assertEqual(ids(idx.search_term("title", "c6", 100)), [11])
        self.assertEqual([idx.get_document(i) for i in (0, 4, 5, 11, 12)],
                         [doc("a", 0), doc("a", 4), doc("c", 0), doc("c", 6), None])
        self.assert_matches_model(idx, ["a", "c", "a3"], range(13))

    def test_offsets_near_the_top_of_the_id_range(self):
        # The first segment's ".meta" claims 2^32 - 3 documents; it stores one.
        w = self.writer
        w.add_segment(titled("a", 1), meta_num_docs=U32 - 3)
        w.add_segment(titled("b", 2))
        w.write_segments()
        idx = self.open()
        self.assertEqual(idx.num_docs(), U32 - 1)
        self.assertEqual(ids(idx.search_term("title", "b", 10)), [U32 - 3, U32 - 2])
        self.assertEqual(idx.get_document(U32 - 3), doc("b", 0))
        self.assertEqual(idx.get_document(U32 - 2), doc("b", 1))
        self.assertIsNone(idx.get_document(U32 - 1))
        self.assertEqual(idx.get_document(0), doc("a", 0))
        self.assertIsNone(idx.get_document(1))  # counted by ".meta", not in the store
        self.assert_matches_model(idx, ["a", "b"], [0, 1, U32 - 3, U32 - 2, U32 - 1])

    def test_offsets_wrap_at_32_bits(self):
        # Offsets 0 and 2^32 - 1: the second segment's ids run 2^32 - 1, 0, 1.
        w = self.writer
        w.add_segment(titled("a", 1), meta_num_docs=U32 - 1)
        w.add_segment(titled("b", 3))
        w.write_segments()
        idx = self.open()
        self.assertEqual(idx.num_docs(), 2)
        self.assertEqual(ids(idx.search_term("title", "b", 10)), [0, 1, U32 - 1])
        self.assertEqual(ids(idx.search_term("title", "b1", 10)), [0])
        # A fetch walks the same wrapping sums: id 0 lies in the first segment,
        # whose store has no id 1, and the second segment's end wraps to 2, so
        # no segment holds 2^32 - 1.
        self.assertEqual(idx.get_document(0), doc("a", 0))
        self.assertIsNone(idx.get_document(1))
        self.assertIsNone(idx.get_document(U32 - 1))
        self.assert_matches_model(idx, ["a", "b", "b2"], [0, 1, 2, U32 - 2, U32 - 1])

    def test_duplicate_ids_open_and_count_twice(self):
        w = self.writer
        a = w.add_segment(titled("a", 2))
        b = w.add_segment(titled("b", 3))
        w.write_segments([a, b, a])
        idx = self.open()
        self.assertEqual((idx.num_docs(), idx.num_segments()), (7, 3))
        self.assertEqual(ids(idx.search_term("title", "a1", 10)), [1, 6])
        self.assertEqual([idx.get_document(i) for i in (1, 2, 5, 6, 7)],
                         [doc("a", 1), doc("b", 0), doc("a", 0), doc("a", 1), None])
        self.assert_matches_model(idx, ["a", "b"], range(8))

    def test_id_spellings_name_the_same_files(self):
        w = self.writer
        w.add_segment(titled("a", 2), segment_id=0x1F)
        spellings = ["+1F", "1f", "1F", "001F", "+0001f", "0" * 40 + "1f", "0" * 30 + "1F"]
        w.write_segments(spellings)
        idx = self.open()
        self.assertEqual((idx.num_docs(), idx.num_segments()), (2 * len(spellings), len(spellings)))
        self.assertEqual(ids(idx.search_term("title", "a0", 100)), list(range(0, 2 * len(spellings), 2)))
        self.assertEqual(idx.get_document(2 * len(spellings) - 1), doc("a", 1))

    def test_meta_id_other_than_the_listed_id(self):
        w = self.writer
        w.add_segment(titled("a", 3), segment_id=5, meta_segment_id=0xABC)
        w.add_segment(titled("b", 1), segment_id=6, meta_segment_id=2**128 - 1)
        w.write_segments()
        idx = self.open()
        self.assertEqual((idx.num_docs(), idx.num_segments()), (4, 2))
        self.assertEqual(idx.get_document(3), doc("b", 0))

    def test_meta_count_wins_over_the_store_count(self):
        for store_count in (0, 1, 5, U32 - 1):
            with self.subTest(store_count=store_count):
                w = q.IndexWriter(os.path.join(self.dir, str(store_count)), SCHEMA)
                w.add_segment(titled("a", 3), store_footer={"num_docs": store_count})
                w.add_segment(titled("b", 2))
                w.write_segments()
                idx = QuendaIndex.open(w.path)
                self.assertEqual(idx.num_docs(), 5)
                self.assertEqual(ids(idx.search_term("title", "b", 10)), [3, 4])
                self.assertEqual(idx.get_document(3), doc("b", 0))


class ReloadTest(SegmentTestCase):
    def setUp(self):
        super().setUp()
        self.a = self.writer.add_segment(titled("a", 2))
        self.b = self.writer.add_segment(titled("b", 3))

    def reload_error(self, idx):
        with self.assertRaises(RuntimeError) as ctx:
            idx.reload()
        return str(ctx.exception)

    def assert_state(self, idx, count, docs):
        """The index holds `count` documents and serves `docs` {id: document}."""
        self.assertEqual(idx.num_docs(), count)
        for doc_id, expected in docs.items():
            self.assertEqual(idx.get_document(doc_id), expected, doc_id)

    def test_appended_segment_goes_to_the_end(self):
        w = self.writer
        w.write_segments([self.a])
        idx = self.open()
        w.write_segments([self.a, self.b])
        self.assertIsNone(idx.reload())
        self.assertEqual(idx.num_segments(), 2)
        self.assert_state(idx, 5, {0: doc("a", 0), 1: doc("a", 1), 2: doc("b", 0), 4: doc("b", 2), 5: None})
        self.assertEqual(ids(idx.search_term("title", "b", 10)), [2, 3, 4])
        self.assert_matches_model(idx, ["a", "b"], range(6))

    def test_removed_front_segment_shifts_later_ids(self):
        w = self.writer
        w.write_segments([self.a, self.b])
        idx = self.open()
        self.assertEqual(idx.get_document(2), doc("b", 0))
        w.write_segments([self.b])
        idx.reload()
        self.assertEqual(idx.num_segments(), 1)
        self.assert_state(idx, 3, {0: doc("b", 0), 2: doc("b", 2), 3: None})
        self.assertEqual(ids(idx.search_term("title", "b", 10)), [0, 1, 2])
        self.assertEqual(idx.search_term("title", "a", 10), [])

    def test_half_written_list_keeps_the_old_state(self):
        w = self.writer
        w.write_segments([self.a])
        idx = self.open()
        full = f'["{self.a.segment_id:032x}", "{self.b.segment_id:032x}"]'
        for cut in (len(full) - 1, len(full) // 2, 1, 0):
            with self.subTest(text=full[:cut]):
                w.write_segments(raw=full[:cut])
                message = self.reload_error(idx)
                self.assertTrue(message.startswith("Reload failed: Serialization error: "), message)
                self.assertRegex(message, POSITION)
                self.assertEqual(idx.num_segments(), 1)
                self.assert_state(idx, 2, {0: doc("a", 0), 1: doc("a", 1), 2: None})
                self.assertEqual(ids(idx.search_term("title", "a", 10)), [0, 1])
        w.write_segments(raw=full)
        idx.reload()
        self.assert_state(idx, 5, {1: doc("a", 1), 2: doc("b", 0)})

    def test_failing_segment_keeps_the_old_state(self):
        w = self.writer
        w.write_segments([self.a])
        idx = self.open()
        w.write_file(self.b, "post", None)
        w.write_segments([self.a, self.b])
        self.assertEqual(self.reload_error(idx), "Reload failed: " + NOT_FOUND)
        self.assertEqual(idx.num_segments(), 1)
        self.assert_state(idx, 2, {1: doc("a", 1), 2: None})

    def test_deleted_list_leaves_no_segments(self):
        w = self.writer
        w.write_segments()
        idx = self.open()
        w.remove_segments_file()
        self.assertIsNone(idx.reload())
        self.assertEqual(idx.num_segments(), 0)
        self.assert_state(idx, 0, {0: None})
        self.assertEqual(idx.search_term("title", "a", 10), [])

    def test_reload_opens_every_segment_anew(self):
        w = self.writer
        w.write_segments([self.a])
        idx = self.open()
        self.assertEqual(idx.get_document(0), doc("a", 0))  # caches the store block
        # Same sizes, same footer and block index, but the block no longer
        # decompresses; and ".meta" now counts one document.
        store = self.a.files["store"]
        w.write_file(self.a, "store", q.flip(store, 0))
        w.write_file(self.a, "meta", q.patch(self.a.files["meta"], 16, struct.pack("<I", 1)))
        self.assert_state(idx, 2, {0: doc("a", 0), 1: doc("a", 1)})  # served from the cache
        idx.reload()
        self.assertEqual(idx.num_docs(), 1)
        with self.assertRaises(RuntimeError) as ctx:
            idx.get_document(0)
        self.assertEqual(str(ctx.exception), "Failed to get document: IO error: Unknown frame descriptor")


# Opens the index named by argv[1] and prints the process's peak resident size
# in KiB, or the error.
PEAK_CHILD = r"""
import resource, sys
from quenda_python import QuendaIndex
QuendaIndex.open(sys.argv[1]).num_docs()
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


@unittest.skipIf("asan" in os.environ.get("LD_PRELOAD", ""),
                 "under AddressSanitizer freed memory stays resident in its quarantine")
class ReadAheadMemoryTest(IndexDirTestCase):
    """Opening reads ahead of the segment being opened, within a bound: large
    regions in segments side by side cost about what they cost apart, where
    the open holds only one at a time."""

    SEGMENTS = 20
    REGION = 128 << 20  # well past what is read ahead

    def write_index(self, name, large):
        path = os.path.join(self.dir, name)
        writer = q.IndexWriter(path, SCHEMA)
        segments = [writer.add_segment(titled("a", 1)) for _ in range(self.SEGMENTS)]
        writer.write_segments()
        # A sparse ".terms" whose footer names all before it as the index
        # region: zeros, read as an empty index.
        footer = struct.pack("<QQQQBI", 0, 0, 0, 0, 0, q.TERMS_MAGIC)
        for i in large:
            with open(os.path.join(path, segments[i].file_name("terms")), "wb") as f:
                f.truncate(self.REGION)
                f.seek(self.REGION - len(footer))
                f.write(footer)
        return path

    def peak(self, path):
        out = subprocess.run([sys.executable, "-c", PEAK_CHILD, path], capture_output=True, text=True,
                             timeout=CHILD_TIMEOUT, env=os.environ.copy())
        self.assertEqual(out.returncode, 0, out.stderr)
        return int(out.stdout) * 1024

    def test_large_regions_side_by_side_cost_what_they_cost_apart(self):
        none = self.peak(self.write_index("none", []))
        adjacent = self.peak(self.write_index("adjacent", [8, 9, 10, 11]))
        spread = self.peak(self.write_index("spread", [0, 5, 10, 15]))
        # Apart, the open reads each region whole, one at a time. Side by
        # side and unbounded, all four were held at once.
        self.assertGreaterEqual(spread - none, self.REGION // 2)
        self.assertLessEqual(adjacent - none, 1.5 * (spread - none), (none, adjacent, spread))


if __name__ == "__main__":
    unittest.main()

"""Thousands of rounds of opening, searching, fetching, reloading and
dropping an index, on the answering and the failing paths, leave the
process's memory flat once warmed up."""

import gc
import os
import tempfile
import unittest

from quenda_python import QuendaIndex
from quenda_testindex import SAMPLE_SCHEMA, IndexWriter, build_sample_index, sample_documents

# Measured growth is a few pages; a leaked index, reader, block or result
# list per round would pass this allowance many times over.
ALLOWED_GROWTH = 2 << 20
# Threads the process keeps after their work: idle threads parked for later
# pools and blocking threads. How many there are when each size is read
# depends on the scheduler (a pool dropped while its threads start parks them
# as they come; a blocking thread starts when every other one is busy), so
# each thread more at the end may bring its stack's touched pages and a malloc
# arena's top, up to the trim threshold. Only so many are excused: a thread
# leaked per round still shows.
ALLOWED_PER_THREAD = 128 << 10
MAX_KEPT_THREADS = 128


def footprint():
    """The anonymous memory the process holds, resident or swapped out, and
    its thread count. File pages (the interpreter's and the libraries' code)
    are left out: the kernel drops and reloads them as memory runs short."""
    gc.collect()
    fields = {"VmSwap": 0}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("RssAnon", "VmSwap", "Threads"):
                fields[key] = int(value.split()[0])
    return (fields["RssAnon"] + fields["VmSwap"]) * 1024, fields["Threads"]


@unittest.skipIf("asan" in os.environ.get("LD_PRELOAD", ""),
                 "under AddressSanitizer the resident size follows its quarantine, not leaks")
class ResidentSizeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="quenda-leaks-")
        cls.sample = os.path.join(cls._tmp.name, "sample")
        build_sample_index(cls.sample)
        # One segment: opening costs little beyond the index's fixed parts.
        cls.small = os.path.join(cls._tmp.name, "small")
        writer = IndexWriter(cls.small, SAMPLE_SCHEMA)
        writer.add_segment(sample_documents()[:12])
        writer.write_segments()
        cls.missing = os.path.join(cls._tmp.name, "absent")

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def assert_flat(self, round_, warm_up, rounds):
        for i in range(warm_up):
            round_(i)
        before, threads_before = footprint()
        for i in range(rounds):
            round_(i)
        after, threads_after = footprint()
        kept = min(max(threads_after - threads_before, 0), MAX_KEPT_THREADS)
        self.assertLess(after - before, ALLOWED_GROWTH + kept * ALLOWED_PER_THREAD,
                        f"anonymous memory grew by {after - before} bytes over {rounds} rounds, "
                        f"threads from {threads_before} to {threads_after}")

    def use(self, idx, i):
        n = idx.num_docs()
        idx.num_segments()
        idx.field_names()
        self.assertTrue(idx.search_term("body", "the", 10))
        idx.search_boolean([("body", "walk")], [("tags", "easy")], [("tags", "coast")], 5)
        self.assertIsNotNone(idx.get_document(i % n))
        self.assertIsNone(idx.get_document(n))
        # Failing paths: each builds and drops an exception.
        with self.assertRaises(ValueError):
            idx.search_term("nope", "x", 1)
        with self.assertRaises(OverflowError):
            idx.get_document(-1)
        with self.assertRaises(TypeError):
            idx.search_boolean([["body", "x"]], None, None, 1)

    def test_searching_fetching_and_reloading_an_open_index(self):
        idx = QuendaIndex.open(self.sample)

        def round_(i):
            self.use(idx, i)
            if i % 50 == 0:
                self.assertIsNone(idx.reload())  # drops every reader and its caches

        self.assert_flat(round_, warm_up=500, rounds=8000)

    def test_opening_using_and_dropping_indexes(self):
        def round_(i):
            self.use(QuendaIndex.open(self.small), i)
            with self.assertRaises(RuntimeError):
                QuendaIndex.open(self.missing)

        self.assert_flat(round_, warm_up=150, rounds=800)


if __name__ == "__main__":
    unittest.main()

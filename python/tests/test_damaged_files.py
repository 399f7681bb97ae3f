"""Damaged segment files: missing, cut short or overwritten before the index
is opened or while it is open, damaged stores, dictionaries and posting lists.

Every call answers with its error or its result, the index keeps serving what
the damage does not touch, and a reload once the files are restored (or the
segment is dropped from "segments.json") brings the answers back.

What is read when: opening reads ".meta" whole and the footers and indexes of
".terms" and ".store" (".post" only has its size taken); a search reads
dictionary blocks and posting lists, a fetch reads store blocks, each when
first needed; counts and field names read nothing. Every case starts from a
freshly opened index, so no block is cached yet.
"""

import errno
import functools
import json
import os
import shutil
import struct
import tempfile
import threading
import unittest

import quenda_testindex as q
from quenda_python import QuendaIndex
from quenda_testindex import SAMPLE_SCHEMA, IndexWriter, SegmentOptions, sample_documents

from helpers import CHILD_TIMEOUT
from test_documents import GET_PREFIX, TITLE as DOC_TITLE, DocumentTestCase
from test_documents import SCHEMA as DOCUMENT_SCHEMA
from test_search_arguments import SEARCH_FAILED, TITLE as SEARCH_TITLE
from test_search_arguments import SCHEMA as SEARCH_SCHEMA
from test_segments import OPEN_PREFIX, SegmentTestCase, ids, titled
from test_segments import SCHEMA as TITLE_SCHEMA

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


def zero_terms_magic(data):
    return q.patch(data, -4, b"\0\0\0\0")


def store_version(version):
    return lambda data: q.patch(data, -8, struct.pack("<I", version))


class DamagedAtOpenTest(SegmentTestCase):
    """Files missing or damaged before the index is opened."""

    def build_index(self, path, damage, third_damage=None):
        """Three segments in `path`: a sound one, one with `damage` ({ext:
        bytes -> bytes, or None to leave the file out}) applied, and a third
        with `third_damage` applied."""
        w = q.IndexWriter(path, TITLE_SCHEMA)
        w.add_segment(titled("a", 2))
        for harm in (damage, third_damage or {}):
            seg = w.build_segment(titled("x", 1))
            for ext, change in harm.items():
                seg = seg.with_file(ext, None if change is None else change(seg.files[ext]))
            w.add_built(seg)
        w.write_segments()

    def test_each_file_missing_or_damaged(self):
        cases = [
            ({"meta": None}, NOT_FOUND),
            ({"meta": lambda d: q.truncate(d, 19)}, "IO error: failed to fill whole buffer"),
            ({"meta": lambda d: q.truncate(d, 22)}, "IO error: failed to fill whole buffer"),
            ({"meta": lambda d: q.patch(d, 20, struct.pack("<I", 2))}, "IO error: failed to fill whole buffer"),
            ({"terms": None}, NOT_FOUND),
            ({"terms": lambda d: q.truncate(d, 36)}, "IO error: SSTable too small"),
            ({"terms": lambda d: q.flip(d, -1)}, "IO error: Invalid SSTable magic: 0xAC544233"),
            ({"terms": lambda d: q.patch(d, -4, b"\x01\0\0\0")}, "IO error: Invalid SSTable magic: 0x00000001"),
            ({"post": None}, NOT_FOUND),
            ({"store": None}, NOT_FOUND),
            ({"store": lambda d: q.truncate(d, 31)}, "IO error: Store too small"),
            ({"store": lambda d: q.truncate(d, 0)}, "IO error: Store too small"),
            ({"store": lambda d: q.flip(d, -1)}, "IO error: Invalid store magic"),
            ({"store": lambda d: q.flip(store_version(7)(d), -4)}, "IO error: Invalid store magic"),
            ({"store": store_version(1)}, "IO error: Unsupported store version: 1"),
            ({"store": store_version(3)}, "IO error: Unsupported store version: 3"),
            # The files are opened in the order meta, terms, post, store; the
            # first failure is the one reported.
            ({"meta": lambda d: q.truncate(d, 19), "terms": None}, "IO error: failed to fill whole buffer"),
            ({"terms": lambda d: q.truncate(d, 36), "post": None}, "IO error: SSTable too small"),
            ({"post": None, "store": lambda d: q.truncate(d, 31)}, NOT_FOUND),
        ]
        # The third segment fails too, differently: the second one's error is reported.
        third = {"terms": zero_terms_magic}
        for number, (damage, expected) in enumerate(cases):
            with self.subTest(damage=sorted(damage), expected=expected):
                path = os.path.join(self.dir, str(number))
                self.build_index(path, damage, third)
                self.assertEqual(self.open_error(path), OPEN_PREFIX + expected)

    def test_third_segment_alone_fails(self):
        self.build_index(self.dir, {}, {"terms": zero_terms_magic})
        self.assertEqual(self.open_error(), OPEN_PREFIX + "IO error: Invalid SSTable magic: 0x00000000")

    def test_every_cut_of_a_file(self):
        w = self.writer
        seg = w.add_segment(titled("x", 3))
        w.write_segments()
        for ext in ("meta", "terms", "store"):
            data = seg.files[ext]
            for length in range(len(data)):
                with self.subTest(ext=ext, length=length):
                    w.write_file(seg, ext, q.truncate(data, length))
                    if ext == "meta" and length == 20:
                        # id and count alone: a valid ".meta" without statistics.
                        self.assertEqual(self.open().num_docs(), 3)
                        continue
                    message = self.open_error()
                    self.assertTrue(message.startswith(OPEN_PREFIX + "IO error: "), message)
            w.write_file(seg, ext, data)
        self.assertEqual(self.open().num_docs(), 3)

    def test_post_file_is_not_read_at_open(self):
        w = self.writer
        seg = w.build_segment(titled("a", 2))
        w.add_built(seg.with_file("post", b"not a posting list"))
        w.write_segments()
        idx = self.open()
        self.assertEqual(idx.num_docs(), 2)
        self.assertEqual(ids(idx.search_term("title", "a", 10)), [0, 1])  # inline postings


def frame(docs):
    """One compressed block of raw document byte strings."""
    return q.zstd.compress(q.encode_store_block(docs))


def doc_json(i):
    return q.encode_document([(DOC_TITLE, q.Value.text(f"doc {i}"))])


class DamagedStoreTest(DocumentTestCase):
    """Stores whose blocks, index or file are damaged: each lookup gives its
    document or its error."""

    def index_with_store(self, store, num_docs, name="index"):
        """One segment counting `num_docs` documents, its ".store" replaced."""
        w = q.IndexWriter(os.path.join(self.dir, name), DOCUMENT_SCHEMA)
        seg = w.build_segment([{"title": f"doc {i}"} for i in range(num_docs)])
        w.add_built(seg.with_file("store", store))
        w.write_segments()
        self.writer, self.segment = w, seg
        return QuendaIndex.open(w.path)

    def test_store_faults(self):
        docs = [doc_json(i) for i in range(4)]
        good = frame(docs)
        plain = q.encode_store_block(docs)
        overrun_first = q.patch(plain, 0, struct.pack("<I", len(plain)))
        overrun_last = q.patch(plain, plain.index(docs[3]) - 4, struct.pack("<I", len(docs[3]) + 1))
        entry = (0, 0, len(good), 4)
        # (store file, documents counted, [(doc id, expected text or document)])
        cases = [
            # A block index that lacks the document.
            (q.assemble_store([(0, 2, good)], num_docs=4), 4,
             [(1, {"title": "doc 1"}), (2, "Doc not found in index"), (3, "Doc not found in index")]),
            (q.assemble_store([], num_docs=4), 4, [(0, "Doc not found in index")]),
            (q.assemble_store([(0, 4, good)], num_docs=4, index_entries=[(2, 0, len(good), 2)]), 4,
             [(0, "Doc not found in index"), (1, "Doc not found in index"), (2, {"title": "doc 0"})]),
            # Length prefixes overrunning the block, as target and as skipped.
            (q.assemble_store([(0, 4, q.zstd.compress(overrun_first))], num_docs=4), 4,
             [(0, "Invalid doc length"), (1, "Invalid doc length"), (3, "Invalid doc length")]),
            (q.assemble_store([(0, 4, q.zstd.compress(overrun_last))], num_docs=4), 4,
             [(2, {"title": "doc 2"}), (3, "Invalid doc length")]),
            # Blocks ending early: after the 4th of 10 documents, or inside a length.
            (q.assemble_store([(0, 10, good)], num_docs=10), 10,
             [(3, {"title": "doc 3"}), (4, "failed to fill whole buffer"), (6, "failed to fill whole buffer")]),
            (q.assemble_store([(0, 5, q.zstd.compress(plain + b"\x07\0\0"))], num_docs=5), 5,
             [(4, "failed to fill whole buffer")]),
            (q.assemble_store([(0, 1, q.zstd.compress(b""))], num_docs=1), 1,
             [(0, "failed to fill whole buffer")]),
            # Blocks that do not decompress.
            (q.assemble_store([(0, 4, q.flip(good, 0))], num_docs=4), 4, [(0, "Unknown frame descriptor")]),
            (q.assemble_store([(0, 4, good[:-1])], num_docs=4), 4, [(2, "incomplete frame")]),
            (q.assemble_store([(0, 4, b"")], num_docs=4), 4, [(2, "incomplete frame")]),
            # A block reaching past the data region.
            (q.assemble_store([(0, 4, good)], num_docs=4, index_entries=[(0, 0, len(good) + 1, 4)]), 4,
             [(0, f"Range 0..{len(good) + 1} out of bounds (slice len: {len(good)})")]),
            (q.assemble_store([(0, 4, good)], num_docs=5, index_entries=[entry, (4, 2**64 - 1, 2, 1)]), 5,
             [(4, f"Range 18446744073709551615..18446744073709551617 out of bounds (slice len: {len(good)})")]),
        ]
        for number, (store, num_docs, lookups) in enumerate(cases):
            idx = self.index_with_store(store, num_docs, name=str(number))
            for doc_id, expected in lookups:
                with self.subTest(case=number, doc_id=doc_id):
                    if isinstance(expected, dict):
                        self.assertEqual(idx.get_document(doc_id), expected)
                    else:
                        self.assertEqual(self.get_error(idx, doc_id), GET_PREFIX + "IO error: " + expected)

    def test_store_removed_after_opening(self):
        idx = self.index_of([{"title": "a"}, {"title": "b"}], store_block_docs=1)
        self.assertEqual(idx.get_document(0), {"title": "a"})
        self.writer.write_file(self.writer.segments[0], "store", None)
        self.assertEqual(idx.get_document(0), {"title": "a"})  # cached
        self.assertEqual(self.get_error(idx, 1),
                         GET_PREFIX + "IO error: No such file or directory (os error 2)")

    def test_damage_anywhere_in_the_blocks(self):
        # Every byte of the compressed blocks flipped in turn: each lookup
        # gives a document or the lookup's error, never another exception.
        docs = [{"title": f"doc {i}", "n": i, "f": i / 3, "v": {"indices": [i], "values": [0.5]}}
                for i in range(4)]
        w = q.IndexWriter(os.path.join(self.dir, "built"), DOCUMENT_SCHEMA)
        seg = w.build_segment(docs, store_block_docs=2)
        store = seg.files["store"]
        self.index_with_store(store, 4)
        outcomes = set()
        for offset in range(seg.layouts["store"]["data_end"]):
            self.writer.write_file(self.segment, "store", q.flip(store, offset, 0x41))
            idx = QuendaIndex.open(self.writer.path)
            for doc_id in range(4):
                try:
                    got = idx.get_document(doc_id)
                except RuntimeError as e:
                    self.assertTrue(str(e).startswith(GET_PREFIX + "IO error: "), (offset, str(e)))
                    outcomes.add("error")
                else:
                    self.assertIsInstance(got, dict, offset)
                    outcomes.add("document")
        self.assertEqual(outcomes, {"error", "document"})


def inline_entries(segment):
    """The term entries of a segment whose postings all fit inline."""
    return [(key, q.InlineTermInfo(postings)) for key, postings in segment.postings.items()]


class FailingSegmentTest(unittest.TestCase):
    """A segment that opens but fails when a term needs its damaged data."""

    def setUp(self):
        self.new_index_dir()

    def new_index_dir(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quenda-search-")
        self.addCleanup(self.tmp.cleanup)
        self.writer = q.IndexWriter(self.tmp.name, SEARCH_SCHEMA)
        # A healthy first segment with hits: a failure later still returns nothing.
        self.writer.add_segment([{"title": "fox ant"}, {"title": "fox"}])

    def damaged_terms(self, docs, change):
        """Adds a segment of `docs` whose ".terms" holds the entries `change` makes."""
        w = self.writer
        seg = w.build_segment(docs)
        entries = dict(inline_entries(seg))
        change(entries, seg)
        terms = q.build_terms(entries.items())
        w.add_built(seg.with_file("terms", bytes(terms)))
        w.write_segments()

    def check_failure(self, idx, term, message, exact=True):
        calls = [
            lambda limit: idx.search_term("title", term, limit),
            lambda limit: idx.search_boolean([("title", term)], None, None, limit),
            lambda limit: idx.search_boolean(None, [("title", "fox"), ("title", term)], None, limit),
            lambda limit: idx.search_boolean([("title", "fox")], None, [("title", term)], limit),
        ]
        for i, call in enumerate(calls):
            for limit in (0, 1, None, 1000):
                with self.subTest(call=i, limit=limit):
                    with self.assertRaises(Exception) as ctx:
                        call(limit)
                    self.assertIs(type(ctx.exception), RuntimeError)
                    text = str(ctx.exception)
                    if exact:
                        self.assertEqual(text, SEARCH_FAILED + message)
                    else:
                        self.assertTrue(text.startswith(SEARCH_FAILED + message), text)

    def test_posting_file_removed_after_opening(self):
        w = self.writer
        seg = w.add_segment([{"title": "fox"}] * 3 + [{"title": "ant"}], inline_postings=False)
        w.write_segments()
        idx = QuendaIndex.open(self.tmp.name)
        self.assertEqual(len(idx.search_term("title", "fox", 10)), 5)
        os.remove(os.path.join(self.tmp.name, seg.file_name("post")))
        self.check_failure(idx, "fox", f"IO error: {os.strerror(errno.ENOENT)} (os error {errno.ENOENT})")
        # A term the dictionary excludes needs no posting read.
        self.assertEqual(idx.search_term("title", "wolf", 0), [])

    def test_damaged_dictionary_entries(self):
        def bad_tag(entries, seg):
            entries[q.term_key(SEARCH_TITLE, "aardvark")] = b"\x07"

        def beyond_post(entries, seg):
            entries[q.term_key(SEARCH_TITLE, "fox")] = q.ExternalTermInfo(0, len(seg.files["post"]) + 1)

        def undecodable_inline(entries, seg):
            entries[q.term_key(SEARCH_TITLE, "fox")] = q.InlineTermInfo((), doc_count=9, data=bytes(16))

        cases = [
            (bad_tag, "IO error: Invalid TermInfo tag: 7"),
            (beyond_post, "Index corruption: Posting offset out of bounds"),
            (undecodable_inline, "Index corruption: TermInfo has neither inline nor external data"),
        ]
        for change, message in cases:
            with self.subTest(message=message):
                self.new_index_dir()
                self.damaged_terms([{"title": "fox"}, {"title": "zebra"}], change)
                idx = QuendaIndex.open(self.tmp.name)
                self.check_failure(idx, "fox", message)

    def test_corrupt_dictionary_block(self):
        w = self.writer
        seg = w.build_segment([{"title": "fox"}, {"title": "zebra"}])
        block = seg.layouts["terms"]["blocks"][0]
        terms = seg.files["terms"]
        for offset in range(block["offset"], block["offset"] + 4):
            terms = q.flip(terms, offset)
        w.add_built(seg.with_file("terms", terms))
        w.write_segments()
        idx = QuendaIndex.open(self.tmp.name)
        self.check_failure(idx, "fox", "IO error: ", exact=False)


# Both files compressed with a dictionary of their own, as a writer may make them.
BLOCK_DICTIONARY = (b'{"field_values":[[0,"the quick brown fox jumps over the lazy dog"]]} '
                    b"word common title document")
# One byte of the second block of each file, flipped: damage that two of the
# decoder's code paths report differently, so that a call answered by what
# an earlier call left in a reused decoder shows.
DAMAGED_BLOCK = 1
DAMAGE = {"terms": (655, 0x04), "store": (253, 0x01)}
DAMAGED_DOC = 45        # in the store's second block of 40 documents
SOUND_DOCS = (0, 100, 299)


def varied_title(i):
    """Six words of a thousand: blocks of many short matches."""
    return " ".join(f"word{(i * 7919 + k * 31) % 997}" for k in range(6)) + " common"


class DamagedBlockTest(unittest.TestCase):
    """A damaged block in the term dictionary and one in the store: the same
    call fails with the same text every time, on one thread after any other
    calls and on new threads, and the sound blocks keep their answers."""

    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="quenda-block-")
        options = SegmentOptions(terms_dictionary=BLOCK_DICTIONARY, store_dictionary=BLOCK_DICTIONARY,
                                 store_block_docs=40)
        docs = [{"title": varied_title(i)} for i in range(300)]
        cls.pristine = os.path.join(cls._tmp.name, "pristine")
        cls.path = os.path.join(cls._tmp.name, "damaged")
        writer = IndexWriter(cls.pristine, TITLE_SCHEMA, options=options)
        seg = writer.add_segment(docs)
        writer.write_segments()
        for ext, (offset, mask) in DAMAGE.items():
            block = seg.layouts[ext]["blocks"][DAMAGED_BLOCK]
            assert offset < block["length"]
            seg = seg.with_file(ext, q.flip(seg.files[ext], block["offset"] + offset, mask))
        writer = IndexWriter(cls.path, TITLE_SCHEMA, options=options)
        writer.add_built(seg)
        writer.write_segments()
        blocks = seg.layouts["terms"]["blocks"]
        cls.damaged_term = blocks[DAMAGED_BLOCK]["first_key"][4:].decode()
        cls.sound_terms = [b["first_key"][4:].decode() for i, b in enumerate(blocks) if i != DAMAGED_BLOCK]
        cls.sound_answers = [("answer", c()) for c in cls.sound_calls(QuendaIndex.open(cls.pristine))]

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    @classmethod
    def sound_calls(cls, idx):
        """Calls that decode sound blocks with the dictionary, when `idx` is new."""
        return ([lambda t=t: idx.search_term("title", t, 10) for t in cls.sound_terms]
                + [lambda d=d: idx.get_document(d) for d in SOUND_DOCS])

    @staticmethod
    def answer(call):
        try:
            return ("answer", call())
        except RuntimeError as e:
            return ("error", str(e))

    def on_new_thread(self, calls):
        """The answers of `calls` made in turn on a new thread."""
        answers = []
        thread = threading.Thread(target=lambda: answers.extend(self.answer(c) for c in calls))
        thread.start()
        thread.join(CHILD_TIMEOUT)  # a hang guard only
        self.assertFalse(thread.is_alive(), "the calls hang")
        return answers

    def test_every_call_fails_alike(self):
        for what, prefix, damaged in (
                ("search", SEARCH_FAILED, lambda idx: idx.search_term("title", self.damaged_term, 10)),
                ("fetch", GET_PREFIX, lambda idx: idx.get_document(DAMAGED_DOC))):
            with self.subTest(what):
                idx = QuendaIndex.open(self.path)
                call = functools.partial(damaged, idx)
                # Every later call, on any thread, answers as the first.
                kind, first = self.on_new_thread([call])[0]
                self.assertEqual(kind, "error")
                self.assertTrue(first.startswith(prefix + "IO error: "), first)
                expected = ("error", first)

                for i in range(3):
                    self.assertEqual(self.on_new_thread([call]), [expected], f"new thread {i}")
                self.assertEqual(self.on_new_thread([call] * 4), [expected] * 4)
                for i in range(4):
                    self.assertEqual(self.answer(call), expected, f"this thread, call {i}")
                # After sound blocks were decoded, on a new thread and on this
                # one: each index opened here starts with empty caches.
                sound = self.sound_calls(QuendaIndex.open(self.path))
                self.assertEqual(self.on_new_thread(sound + [call] * 2), self.sound_answers + [expected] * 2)
                sound = self.sound_calls(QuendaIndex.open(self.path))
                got = [self.answer(c) for c in sound] + [self.answer(call) for _ in range(2)]
                self.assertEqual(got, self.sound_answers + [expected] * 2)
                # The index that failed still answers from its sound blocks.
                self.assertEqual([self.answer(c) for c in self.sound_calls(idx)], self.sound_answers)


class MalformedPostingsTest(unittest.TestCase):
    """Posting lists as a damaged ".post" file can hold them."""

    def test_boolean_search_over_a_document_repeated_across_blocks_ends(self):
        with tempfile.TemporaryDirectory(prefix="quenda-search-") as tmp:
            w = q.IndexWriter(tmp, SEARCH_SCHEMA)
            seg = w.build_segment([{"title": "x"}] * 5)
            # Blocks of two: 24, 26 | 26, 27.
            post = q.encode_posting_list([(24, 1), (26, 1), (26, 1), (27, 1)], 2)
            entries = inline_entries(seg) + [(q.term_key(SEARCH_TITLE, "dup"), q.ExternalTermInfo(0, len(post)))]
            w.add_built(seg.with_file("terms", bytes(q.build_terms(entries))).with_file("post", post))
            w.write_segments()
            idx = QuendaIndex.open(tmp)
            for must, should in (([("title", "dup")], None), (None, [("title", "dup")]),
                                 ([("title", "dup"), ("title", "dup")], [("title", "x")])):
                with self.subTest(must=must, should=should):
                    hits = idx.search_boolean(must, should, None, 10)
                    self.assertEqual([d for d, _ in hits], [24, 26, 27])


if __name__ == "__main__":
    unittest.main()

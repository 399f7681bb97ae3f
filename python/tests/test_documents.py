"""get_document: stored values as Python objects, the doc_id argument, store
layouts, and stored documents that do not parse. Damaged stores are in
test_damaged_files."""

import os
import unittest

import quenda_testindex as q
from quenda_python import QuendaIndex
from quenda_testindex.float32 import f32

from helpers import IndexDirTestCase

GET_PREFIX = "Failed to get document: "
U32 = 2**32
U64_MAX = 2**64 - 1
I64_MIN = -2**63

SCHEMA = q.Schema((
    q.FieldSpec("title"),
    q.FieldSpec("n", "u64"),
    q.FieldSpec("i", "i64"),
    q.FieldSpec("f", "f64"),
    q.FieldSpec("b", "bytes"),
    q.FieldSpec("v", "sparse_vector"),
))
TITLE, N, I, F, B, V = range(6)


def exact(value):
    """`value` with every leaf tagged by its type and repr, so that 3 differs
    from 3.0, -0.0 from 0.0 and dict key order counts."""
    if isinstance(value, dict):
        return ("dict", [(k, exact(v)) for k, v in value.items()])
    if isinstance(value, list):
        return ("list", [exact(v) for v in value])
    return (type(value).__name__, repr(value))


def stored(*pairs, form="object"):
    """A stored document's JSON from (field id, value JSON text) pairs."""
    items = ",".join(f"[{fid},{value}]" for fid, value in pairs)
    text = f"[[{items}]]" if form == "array" else f'{{"field_values":[{items}]}}'
    return q.Doc(stored_bytes=text.encode("utf-8"))


class DocumentTestCase(IndexDirTestCase):
    def index_of(self, *segments, name="index", **options):
        """An index whose segments hold the given documents (lists), opened."""
        w = q.IndexWriter(os.path.join(self.dir, name), SCHEMA)
        for docs in segments:
            w.add_segment(docs, **options)
        w.write_segments()
        self.writer = w
        return QuendaIndex.open(w.path)

    def get_error(self, idx, doc_id):
        with self.assertRaises(RuntimeError) as ctx:
            idx.get_document(doc_id)
        return str(ctx.exception)


class ValuesTest(DocumentTestCase):
    def test_every_kind_comes_back_exactly(self):
        cases = [
            ({"title": "héllo wörld ✓ 😀"}, {"title": "héllo wörld ✓ 😀"}),
            (stored((TITLE, r'{"text":"\u00e9\ud83d\ude00 \"q\" \\ \n"}')), {"title": 'é😀 "q" \\ \n'}),
            (stored((TITLE, '{"text":"a\\u0000b"}')), {"title": "a\x00b"}),
            ({"title": ""}, {"title": ""}),
            ({"n": U64_MAX}, {"n": U64_MAX}),
            ({"n": 0}, {"n": 0}),
            ({"i": I64_MIN}, {"i": I64_MIN}),
            ({"i": -1}, {"i": -1}),
            (stored((I, '{"i64":9223372036854775807}')), {"i": 2**63 - 1}),
            ({"f": -0.0}, {"f": -0.0}),
            (stored((F, '{"f64":-0}')), {"f": -0.0}),
            (stored((F, '{"f64":3}')), {"f": 3.0}),
            (stored((F, '{"f64":18446744073709551616}')), {"f": 2.0**64}),
            ({"f": 0.1}, {"f": 0.1}),
            ({"f": 5e-324}, {"f": 5e-324}),
            ({"f": 1.7976931348623157e308}, {"f": 1.7976931348623157e308}),
            ({"b": b""}, {"b": b""}),
            ({"b": bytes([0, 1, 127, 128, 255])}, {"b": bytes([0, 1, 127, 128, 255])}),
            ({"v": {"indices": [], "values": []}}, {"v": {"indices": [], "values": []}}),
            ({"v": {"indices": [U32 - 1, 0, 7], "values": [0.1, -2.5, 1e-3]}},
             {"v": {"indices": [U32 - 1, 0, 7], "values": [f32(0.1), -2.5, f32(1e-3)]}}),
            # Beyond the float32 range a weight becomes an infinity; the lists'
            # lengths need not match.
            (stored((V, '{"sparse_vector":{"values":[1e39,-1e39,3],"indices":[1]}}')),
             {"v": {"indices": [1], "values": [float("inf"), float("-inf"), 3.0]}}),
            (stored((V, '{"sparse_vector":[[5,6],[]]}'), form="array"),
             {"v": {"indices": [5, 6], "values": []}}),
        ]
        idx = self.index_of([doc for doc, _ in cases])
        for doc_id, (_, expected) in enumerate(cases):
            with self.subTest(expected=expected):
                self.assertEqual(exact(idx.get_document(doc_id)), exact(expected))

    def test_document_shapes(self):
        # (stored pairs, expected keys in order, expected values)
        cases = [
            ([], {}),
            ([(TITLE, "a"), (TITLE, "b"), (TITLE, "c")], {"title": "c"}),
            # Keys keep the order of each field's first value; the last value wins.
            ([(N, 5), (TITLE, "x"), (N, 7)], {"n": 7, "title": "x"}),
            ([(V, {"indices": [1], "values": [1.0]}), (F, 1.5), (TITLE, "t"), (F, 2.5), (B, b"z")],
             {"v": {"indices": [1], "values": [1.0]}, "f": 2.5, "title": "t", "b": b"z"}),
            # Ids beyond the schema are passed over.
            ([(6, q.Value.text("beyond")), (TITLE, "x"), (U32 - 1, q.Value.u64(1))], {"title": "x"}),
            ([(99, q.Value.text("beyond"))], {}),
            # The stored kind need not be the field's declared type.
            ([(N, q.Value.text("not a number")), (TITLE, q.Value.i64(-3))], {"n": "not a number", "title": -3}),
        ]
        idx = self.index_of([doc for doc, _ in cases])
        for doc_id, (pairs, expected) in enumerate(cases):
            with self.subTest(pairs=pairs):
                for _ in range(3):  # the same order on every call
                    self.assertEqual(exact(idx.get_document(doc_id)), exact(expected))

    def test_skipped_members_are_checked_only_as_grammar(self):
        # Out-of-range numbers and unpaired surrogate escapes under unknown
        # keys are passed over; the same tokens as values fail.
        skipped = ('{"meta":{"score":1e400,"tag":"\\ud800","n":[-1e400,"\\udc00"]},'
                   '"field_values":[[0,{"text":"kept"}]],"raw":' + "9" * 200000 + '}')
        idx = self.index_of([q.Doc(stored_bytes=skipped.encode()),
                             stored((F, '{"f64":1e400}')), stored((TITLE, r'{"text":"\udc00"}'))])
        self.assertEqual(idx.get_document(0), {"title": "kept"})
        self.assertEqual(self.get_error(idx, 1), GET_PREFIX + "IO error: number out of range at line 1 column 32")
        self.assertEqual(self.get_error(idx, 2),
                         GET_PREFIX + "IO error: lone surrogate in hex escape at line 1 column 30")

    def test_empty_document_forms(self):
        idx = self.index_of([stored(), stored(form="array"), q.Doc(stored_bytes=b' \n{"field_values":[]}\n ')])
        self.assertEqual([idx.get_document(i) for i in range(3)], [{}, {}, {}])


class DocIdArgumentTest(DocumentTestCase):
    def setUp(self):
        super().setUp()
        self.idx = self.index_of([{"title": "zero"}, {"title": "one"}])

    def test_ids_beyond_the_documents(self):
        for doc_id in (self.idx.num_docs(), 3, U32 - 1):
            with self.subTest(doc_id=doc_id):
                self.assertIsNone(self.idx.get_document(doc_id))
        empty = self.index_of(name="empty")
        self.assertEqual(empty.num_docs(), 0)
        for doc_id in (0, 1, U32 - 1):
            with self.subTest(empty=doc_id):
                self.assertIsNone(empty.get_document(doc_id))

    def test_integer_forms(self):
        class Index:
            def __index__(self):
                return 1

        for value in (1, True, Index()):
            with self.subTest(value=value):
                self.assertEqual(self.idx.get_document(value), {"title": "one"})
        self.assertEqual(self.idx.get_document(doc_id=0), {"title": "zero"})

    def test_out_of_range(self):
        for value in (-1, U32, -2**63, 2**63 - 1):
            with self.subTest(value=value):
                with self.assertRaises(OverflowError) as ctx:
                    self.idx.get_document(value)
                self.assertEqual(str(ctx.exception), "out of range integral type conversion attempted")
        # Outside the signed 64-bit range: the interpreter's own message, with
        # no argument name.
        for value in (2**63, -2**63 - 1, 2**64, 2**70):
            with self.subTest(value=value):
                with self.assertRaises(OverflowError) as ctx:
                    self.idx.get_document(value)
                self.assertRegex(str(ctx.exception), "^Python int too large to convert to C ")

    def test_wrong_types(self):
        for value, type_name in (("3", "str"), (3.0, "float"), (None, "NoneType"), (b"3", "bytes"),
                                 ([3], "list")):
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as ctx:
                    self.idx.get_document(value)
                self.assertEqual(str(ctx.exception),
                                 f"argument 'doc_id': '{type_name}' object cannot be interpreted as an integer")

    def test_argument_count(self):
        name = "QuendaIndex.get_document()"
        cases = [
            ((), {}, f"{name} missing 1 required positional argument: 'doc_id'"),
            ((0, 1), {}, f"{name} takes 1 positional arguments but 2 were given"),
            ((), {"id": 0}, f"{name} got an unexpected keyword argument 'id'"),
            ((0,), {"doc_id": 0}, f"{name} got multiple values for argument 'doc_id'"),
        ]
        for args, kwargs, message in cases:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(TypeError) as ctx:
                    self.idx.get_document(*args, **kwargs)
                self.assertEqual(str(ctx.exception), message)


def numbered(count, start=0):
    return [{"title": f"doc {i}", "n": i, "b": bytes([i % 256])} for i in range(start, start + count)]


def expected_numbered(i):
    return {"title": f"doc {i}", "n": i, "b": bytes([i % 256])}


class StoreLayoutTest(DocumentTestCase):
    def test_documents_across_blocks(self):
        dictionary = b'{"field_values":[[0,{"text":"doc "}],[1,{"u64":1}],[4,{"bytes":[1]}]]}' * 4
        cases = [
            {},
            {"store_block_docs": 1},
            {"store_block_docs": 3},
            {"store_block_bytes": 100},
            {"store_block_docs": 3, "store_dictionary": dictionary},
            {"store_block_docs": 3, "doc_form": "array"},
            {"store_block_docs": 4, "store_dictionary": dictionary, "doc_form": "array"},
        ]
        for number, options in enumerate(cases):
            with self.subTest(options=sorted(options)):
                w = q.IndexWriter(os.path.join(self.dir, str(number)), SCHEMA)
                first = w.add_segment(numbered(10), **options)
                # No dictionary here: with no blocks before it, it would sit at
                # offset 0, which the footer reads as "no dictionary".
                w.add_segment([])
                w.add_segment(numbered(7, start=10), **options)
                w.write_segments()
                idx = QuendaIndex.open(w.path)
                if "store_block_docs" in options:
                    blocks = first.layouts["store"]["blocks"]
                    self.assertEqual(len(blocks), -(-10 // options["store_block_docs"]))
                self.assertEqual(idx.num_docs(), 17)
                # Out of order, so that blocks are taken both cold and cached.
                for doc_id in [16, 0, 9, 3, 10, 4, 15, 1, 2, 5, 6, 7, 8, 11, 12, 13, 14]:
                    self.assertEqual(idx.get_document(doc_id), expected_numbered(doc_id), doc_id)
                self.assertIsNone(idx.get_document(17))


class LookupErrorTest(DocumentTestCase):
    def test_stored_json_that_does_not_parse(self):
        cases = [
            (b'{"field_values":[[0,{"text":"a"}]', "EOF while parsing a list at line 1 column 33"),
            (b'{\n"field_values":\n  [[1,{"u64":-1}]]}',
             "invalid value: integer `-1`, expected u64 at line 3 column 15"),
            (b'{"field_values":[[0,{"txt":"a"}]]}',
             "unknown variant `txt`, expected one of `text`, `u64`, `i64`, `f64`, `bytes`, `sparse_vector`"
             " at line 1 column 26"),
            (b'{"field_values":[[0,{"text":"\\ud800"}]]}', "lone surrogate in hex escape at line 1 column 30"),
            (b'{"field_values":[[0,{"text":"\xff"}]]}', "invalid UTF-8 in string at line 1 column 30"),
            (b'[[[0,{"text":"a"}]], 1]', "trailing characters at line 1 column 22"),
            (b'{"field_values":[[0,{"text":"a",}]]}', "expected value at line 1 column 32"),
            (b'[[[0,{"text":"a"]]]', "expected value at line 1 column 17"),
            (b'[[[0,{"u64":7}', "EOF while parsing a list at line 1 column 14"),
            (b"", "EOF while parsing a value at line 1 column 0"),
        ]
        idx = self.index_of([q.Doc({"title": "x"}, stored_bytes=raw) for raw, _ in cases])
        for doc_id, (raw, message) in enumerate(cases):
            with self.subTest(raw=raw):
                self.assertEqual(self.get_error(idx, doc_id), GET_PREFIX + "IO error: " + message)

    def test_failed_parse_leaves_the_block_cached(self):
        idx = self.index_of([{"title": "a"}, q.Doc({"title": "b"}, stored_bytes=b"{"), {"title": "c"}])
        self.assertEqual(self.get_error(idx, 1),
                         GET_PREFIX + "IO error: EOF while parsing an object at line 1 column 1")
        self.writer.write_file(self.writer.segments[0], "store", None)
        self.assertEqual(idx.get_document(2), {"title": "c"})

    def test_meta_counting_more_than_the_store(self):
        w = q.IndexWriter(os.path.join(self.dir, "index"), SCHEMA)
        w.add_segment([{"title": "a0"}, {"title": "a1"}], meta_num_docs=5)
        w.add_segment([{"title": "b0"}])
        w.write_segments()
        idx = QuendaIndex.open(w.path)
        self.assertEqual(idx.num_docs(), 6)
        self.assertEqual([idx.get_document(i) for i in range(7)],
                         [{"title": "a0"}, {"title": "a1"}, None, None, None, {"title": "b0"}, None])



if __name__ == "__main__":
    unittest.main()

"""The test-support writer's byte formats, pinned against worked examples and
checked with a small decoder written here from the file layouts."""

import json
import os
import struct
import tempfile
import unittest

import quenda_testindex as q
from quenda_testindex import zstd


# --- a small independent decoder ---------------------------------------------

class Cursor:
    def __init__(self, data, pos=0):
        self.data, self.pos = bytes(data), pos

    def take(self, n):
        if self.pos + n > len(self.data):
            raise EOFError("short read")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u(self, fmt):
        size = struct.calcsize(fmt)
        return struct.unpack("<" + fmt, self.take(size))[0]

    def vint(self):
        value = 0
        for k in range(10):
            b = self.take(1)[0]
            value |= (b & 0x7F) << (7 * k)
            if not b & 0x80:
                return value
        raise ValueError("varint too long")

    def done(self):
        return self.pos >= len(self.data)


def decode_term_value(c):
    tag = c.u("B")
    if tag == 0xFF:
        count, length = c.u("B"), c.u("B")
        inner = Cursor(c.take(length))
        doc, postings = 0, []
        for _ in range(count):
            doc = (doc + inner.vint()) & 0xFFFFFFFF
            postings.append((doc, inner.vint()))
        return ("inline", tuple(postings))
    if tag == 0x00:
        return ("external", c.vint(), c.vint(), c.vint())
    raise ValueError(f"tag {tag}")


def decode_posting_list(data):
    c = Cursor(data)
    doc_count, num_blocks = c.u("I"), c.u("I")
    skip = [(c.u("I"), c.u("I"), c.u("I")) for _ in range(num_blocks)]
    payload = c.take(c.u("I"))
    postings = []
    for first, last, offset in skip:
        b = Cursor(payload, offset)
        run = []
        for i in range(b.vint()):
            delta, tf = b.vint(), b.vint()
            run.append(((delta if i == 0 else run[-1][0] + delta) & 0xFFFFFFFF, tf))
        assert run[0][0] == first and run[-1][0] == last, (skip, run)
        postings.extend(run)
    return doc_count, skip, postings


def decode_terms(data):
    footer = Cursor(data, len(data) - 37)
    f = {k: footer.u(fmt) for k, fmt in (("index_offset", "Q"), ("footer_word", "Q"),
                                        ("bloom_offset", "Q"), ("dict_offset", "Q"),
                                        ("footer_byte", "B"), ("magic", "I"))}
    dictionary = None
    if f["dict_offset"]:
        d = Cursor(data, f["dict_offset"])
        dictionary = d.take(d.u("I"))
    c = Cursor(data[:len(data) - 37], f["index_offset"])
    blocks, previous = [], b""
    for _ in range(c.u("I")):
        shared, n = c.vint(), c.vint()
        key = previous[:shared] + c.take(n)
        blocks.append((key, c.vint(), c.vint()))
        previous = key
    sparse = []
    for _ in range(c.u("I")):
        key = c.take(c.u("H"))
        sparse.append((key, c.u("I")))
    bloom = None
    if f["bloom_offset"]:
        b = Cursor(data, f["bloom_offset"])
        num_bits, num_hashes, num_words = b.u("I"), b.u("I"), b.u("I")
        bloom = (num_bits, num_hashes, [b.u("Q") for _ in range(num_words)])
    entries, raw_blocks = [], []
    for first_key, offset, length in blocks:
        assert offset + length <= f["index_offset"]
        raw = zstd.decompress(data[offset:offset + length], dictionary)
        raw_blocks.append(raw)
        e, key = Cursor(raw), b""
        block_entries = []
        while not e.done():
            shared, n = e.vint(), e.vint()
            key = key[:shared] + e.take(n)
            block_entries.append((key, decode_term_value(e)))
        assert block_entries[0][0] == first_key
        entries.extend(block_entries)
    return {"footer": f, "blocks": blocks, "sparse": sparse, "bloom": bloom,
            "dictionary": dictionary, "entries": entries, "raw_blocks": raw_blocks}


def decode_store(data):
    c = Cursor(data, len(data) - 32)
    f = {k: c.u(fmt) for k, fmt in (("data_end", "Q"), ("dict_offset", "Q"), ("num_docs", "I"),
                                    ("has_dict", "I"), ("version", "I"), ("magic", "I"))}
    dictionary, index_start = None, f["data_end"]
    if f["has_dict"] and f["dict_offset"]:
        d = Cursor(data, f["dict_offset"])
        dictionary = d.take(d.u("I"))
        index_start = d.pos
    i = Cursor(data, index_start)
    index = [(i.u("I"), i.u("Q"), i.u("I"), i.u("I")) for _ in range(i.u("I"))]
    docs, raw_blocks = [], []
    for first_doc, offset, length, num_docs in index:
        assert first_doc == len(docs)
        raw = zstd.decompress(data[offset:offset + length], dictionary)
        raw_blocks.append(raw)
        b = Cursor(raw)
        for _ in range(num_docs):
            docs.append(b.take(b.u("I")))
        assert b.done()
    return {"footer": f, "dictionary": dictionary, "index": index, "docs": docs,
            "raw_blocks": raw_blocks}


def decode_meta(data):
    c = Cursor(data)
    sid = int.from_bytes(c.take(16), "little")
    num_docs = c.u("I")
    stats = {}
    if not c.done():
        for _ in range(c.u("I")):
            fid = c.u("I")
            stats[fid] = (c.u("Q"), c.u("I"))
    return sid, num_docs, stats


def key(field_id, term):
    return q.term_key(field_id, term)


# --- small byte encodings ----------------------------------------------------

class VintTest(unittest.TestCase):
    def test_examples(self):
        cases = [(0, "00"), (127, "7f"), (128, "8001"), (293, "a502"),
                 (2**64 - 1, "ffffffffffffffffff01")]
        for value, hex_bytes in cases:
            with self.subTest(value=value):
                self.assertEqual(q.encode_vint(value).hex(), hex_bytes)

    def test_out_of_range_values_are_refused(self):
        for value in (-1, 2**64):
            with self.subTest(value=value), self.assertRaises(ValueError):
                q.encode_vint(value)


class PostingListTest(unittest.TestCase):
    def test_worked_example(self):
        data = q.encode_posting_list([(5, 1), (7, 2), (300, 1)])
        self.assertEqual(data, bytes.fromhex(
            "03000000"                  # doc_count 3
            "01000000"                  # num_blocks 1
            "05000000 2c010000 00000000"  # skip: first 5, last 300, offset 0
            "08000000"                  # data_len 8
            "03 0501 0202 a50201"))     # count 3, (5,1) (+2,2) (+293,1)

    def test_block_boundaries(self):
        one_block = q.encode_posting_list([(d, 1) for d in range(128)])
        doc_count, skip, postings = decode_posting_list(one_block)
        self.assertEqual((doc_count, skip), (128, [(0, 127, 0)]))
        self.assertEqual(one_block[24:26], bytes.fromhex("8001"))   # count 128 after 24 header bytes

        two_blocks = q.encode_posting_list([(d, 1) for d in range(129)])
        doc_count, skip, postings = decode_posting_list(two_blocks)
        first_block_len = 2 + 128 * 2
        self.assertEqual(skip, [(0, 127, 0), (128, 128, first_block_len)])
        data = two_blocks[8 + 24 + 4:]
        self.assertEqual(data[first_block_len:], bytes.fromhex("01 8001 01"))  # doc 128 absolute
        self.assertEqual(postings, [(d, 1) for d in range(129)])

    def test_block_size_option(self):
        data = q.encode_posting_list([(5, 1), (7, 2), (300, 1)], block_size=2)
        _, skip, postings = decode_posting_list(data)
        self.assertEqual(skip, [(5, 7, 0), (300, 300, 5)])
        self.assertEqual(data[-9:], bytes.fromhex("02 0501 0202 01 ac02 01"))   # 300 absolute

    def test_empty_list_and_lying_count(self):
        self.assertEqual(q.encode_posting_list([]), bytes(12))
        self.assertEqual(q.encode_posting_list([(1, 1)], doc_count=9)[:4], struct.pack("<I", 9))

    def test_gaps_wrap_at_32_bits(self):
        # Unsorted input is encoded as given, the gap taken mod 2^32.
        self.assertEqual(q.encode_inline_postings([(10, 1), (3, 1)]),
                         bytes.fromhex("0a01") + q.encode_vint(2**32 - 7) + b"\x01")


class TermInfoTest(unittest.TestCase):
    def test_encodings(self):
        cases = [
            (q.InlineTermInfo(((5, 1), (7, 2))), "ff 02 04 0501 0202"),
            (q.InlineTermInfo(()), "ff 00 00"),
            (q.InlineTermInfo(((5, 1),), doc_count=9, data_len=16), "ff 09 10 0501"),
            (q.ExternalTermInfo(300, 40), "00 00 ac02 28"),
            (q.ExternalTermInfo(0, 12, leading_value=128), "00 8001 00 0c"),
            (bytes([7]), "07"),
        ]
        for info, hex_bytes in cases:
            with self.subTest(info=info):
                self.assertEqual(q.encode_term_info(info), bytes.fromhex(hex_bytes))

    def test_inline_fit(self):
        cases = [
            ([(d, 1) for d in range(8)], True),          # 16 bytes
            ([(d, 1) for d in range(9)], False),         # 18 bytes
            ([(0, 1), (2**32 - 1, 2**32 - 1)], True),    # 2 + 5 + 5 bytes
            ([(0, 1), (2**32 - 1, 2**32 - 1), (2**32 - 1, 1 << 20)], True),   # 16 bytes
            ([(0, 1), (2**32 - 1, 2**32 - 1), (2**32 - 1, 1 << 21)], False),  # 17 bytes
            ([], True),
        ]
        for postings, fits in cases:
            with self.subTest(postings=postings[:3]):
                self.assertEqual(q.inline_fits(postings), fits)


class BloomTest(unittest.TestCase):
    def test_probe_positions(self):
        k = key(0, "abc")
        self.assertEqual(k, bytes.fromhex("00000000616263"))
        self.assertEqual(q.bloom_positions(k, 1000, 3), [115, 39, 963])

    def test_bits_are_set_lsb_first(self):
        words = q.bloom_bits([key(0, "abc")], 1000, 3)
        self.assertEqual(len(words), 16)
        self.assertEqual(words[1], 1 << 51)                 # 115 = 64 + 51
        self.assertEqual(words[0], 1 << 39)
        self.assertEqual(words[15], 1 << (963 - 960))
        self.assertEqual(sum(bin(w).count("1") for w in words), 3)

    def test_empty_key_hashes_are_the_start_values(self):
        self.assertEqual(q.bloom_hashes(b""), (0xCBF29CE484222325, 0x84222325CBF29CE4))

    def test_section_layout(self):
        section = q.encode_bloom_section([1, 2], 128, 3)
        self.assertEqual(section, struct.pack("<IIIQQ", 128, 3, 2, 1, 2))
        self.assertEqual(q.encode_bloom_section([1], 64, 3, num_words=5)[8:12], struct.pack("<I", 5))


class MetaTest(unittest.TestCase):
    def test_layout(self):
        data = q.build_meta(0x0F0E0D0C0B0A09080706050403020100, 7, {2: (11, 3)})
        self.assertEqual(data, bytes.fromhex(
            "000102030405060708090a0b0c0d0e0f"   # id, least significant byte first
            "07000000"                           # num_docs
            "01000000"                           # num_field_stats
            "02000000 0b00000000000000 03000000"))  # field 2: total 11, doc_count 3

    def test_variants(self):
        cases = [
            (q.build_meta(1, 5, omit_count=True), 20, (1, 5, {})),
            (q.build_meta(1, 5), 24, (1, 5, {})),
            (q.build_meta(1, 5, [(0, 1, 1), (0, 9, 2)]), 56, (1, 5, {0: (9, 2)})),
        ]
        for data, length, decoded in cases:
            with self.subTest(length=length):
                self.assertEqual(len(data), length)
                self.assertEqual(decode_meta(data), decoded)
        self.assertEqual(q.build_meta(1, 5, {}, num_field_stats=1)[20:24], struct.pack("<I", 1))


# --- whole files ---------------------------------------------------------------

def sample_entries(n):
    entries = []
    for i in range(n):
        postings = tuple((d, 1 + d % 3) for d in range(i % 5 + 1))
        entries.append((key(i % 3, f"term{i:03d}"), q.InlineTermInfo(postings)))
    return entries


class TermsFileTest(unittest.TestCase):
    def test_footer(self):
        data = q.build_terms([], bloom_bits_per_key=None)
        self.assertEqual(data[-4:], bytes.fromhex("33425453"))
        self.assertEqual(len(data), 8 + 37)               # two zero counts, then the footer
        self.assertEqual(data[:8], bytes(8))
        self.assertEqual(data[-37:-4], bytes(33))          # index at 0, no bloom, no dictionary

        changed = q.build_terms([], bloom_bits_per_key=None, footer_word=0x1122, footer_byte=0xAB,
                                magic=0xDEADBEEF, index_offset=99)
        f = struct.unpack("<QQQQBI", changed[-37:])
        self.assertEqual(f, (99, 0x1122, 0, 0, 0xAB, 0xDEADBEEF))

    def test_round_trip_with_small_blocks_and_sparse_index(self):
        entries = sample_entries(20)
        data = q.build_terms(list(reversed(entries)), block_entries=3, sparse_every=2)
        decoded = decode_terms(data)
        expected = sorted(entries)
        self.assertEqual([k for k, _ in decoded["entries"]], [k for k, _ in expected])
        self.assertEqual([v[1] for _, v in decoded["entries"]], [info.postings for _, info in expected])
        self.assertEqual(len(decoded["blocks"]), 7)
        self.assertEqual([k for k, _, _ in decoded["blocks"]], [expected[i][0] for i in range(0, 20, 3)])
        self.assertEqual(decoded["sparse"], [(decoded["blocks"][i][0], i) for i in (0, 2, 4, 6)])
        num_bits, num_hashes, words = decoded["bloom"]
        self.assertEqual((num_bits, num_hashes), (200, 7))
        for k, _ in entries:
            for p in q.bloom_positions(k, num_bits, num_hashes):
                self.assertTrue(words[p // 64] >> (p % 64) & 1)
        self.assertEqual(data.layout["index_offset"], decoded["footer"]["index_offset"])

    def test_blocks_cut_by_size(self):
        entries = sample_entries(60)
        decoded = decode_terms(q.build_terms(entries, block_bytes=64, sparse_every=0))
        sizes = [len(raw) for raw in decoded["raw_blocks"]]
        self.assertGreater(len(sizes), 3)
        self.assertTrue(all(s >= 64 for s in sizes[:-1]), sizes)
        self.assertEqual(decoded["sparse"], [])
        self.assertEqual(len(decoded["entries"]), 60)

    def test_first_entry_of_each_block_starts_from_an_empty_key(self):
        decoded = decode_terms(q.build_terms(sample_entries(9), block_entries=4))
        for raw in decoded["raw_blocks"]:
            c = Cursor(raw)
            self.assertEqual(c.vint(), 0)          # shared_prefix_len of the first entry
            self.assertEqual(c.vint(), 11)         # the whole key: 4 + len("termNNN")

    def test_dictionary_and_no_bloom(self):
        dictionary = b"term000term001term002" * 4
        data = q.build_terms(sample_entries(10), dictionary=dictionary, bloom_bits_per_key=None)
        decoded = decode_terms(data)
        self.assertEqual(decoded["dictionary"], dictionary)
        self.assertIsNone(decoded["bloom"])
        self.assertEqual(len(decoded["entries"]), 10)
        self.assertEqual(decoded["footer"]["dict_offset"], data.layout["dict_offset"])

    def test_external_values_and_repeated_keys(self):
        decoded = decode_terms(q.build_terms([(key(1, "x"), q.ExternalTermInfo(70000, 12))]))
        self.assertEqual(decoded["entries"], [(key(1, "x"), ("external", 0, 70000, 12))])
        with self.assertRaises(ValueError):
            q.build_terms([(key(0, "a"), b"\x07"), (key(0, "a"), b"\x07")])

    def test_block_index_first_keys_are_prefix_compressed(self):
        blocks = [(b"ab", b"x"), (b"acd", b"y"), (b"acde", b"z")]
        data = q.assemble_terms(blocks)
        index = data[3:]                      # after the three one-byte blocks
        self.assertEqual(index[:4], struct.pack("<I", 3))
        self.assertEqual(index[4:], bytes.fromhex(
            "00 02 6162 00 01"                # shared 0, "ab", offset 0, length 1
            "01 02 6364 01 01"                # shared 1, "cd", offset 1
            "03 01 65 02 01"                  # shared 3, "e", offset 2
            "00000000") + data[-37:])         # no sparse entries, then the footer


class StoreFileTest(unittest.TestCase):
    def test_footer(self):
        data = q.build_store([])
        self.assertEqual(len(data), 4 + 32)
        self.assertEqual(struct.unpack("<QQIIII", data[-32:]), (0, 0, 0, 0, 2, 0x53544F52))
        self.assertEqual(data[-4:], bytes.fromhex("524f5453"))
        changed = q.build_store([b"{}"], version=3, magic=1, num_docs=40, has_dict=1, dict_offset=5,
                                data_end=6)
        self.assertEqual(struct.unpack("<QQIIII", changed[-32:]), (6, 5, 40, 1, 3, 1))

    def test_round_trip_in_blocks(self):
        docs = [q.encode_document([(0, q.Value.text(f"doc {i}"))]) for i in range(7)]
        for options, block_counts in (({"block_docs": 3}, [3, 3, 1]),
                                      ({"block_bytes": 1}, [1] * 7),
                                      ({}, [7])):
            with self.subTest(options=options):
                data = q.build_store(docs, **options)
                decoded = decode_store(data)
                self.assertEqual(decoded["docs"], docs)
                self.assertEqual([e[3] for e in decoded["index"]], block_counts)
                self.assertEqual(decoded["footer"]["num_docs"], 7)
                self.assertEqual(decoded["footer"]["data_end"], data.layout["data_end"])

    def test_dictionary_sits_between_data_and_index(self):
        dictionary = b"field_values text doc" * 3
        data = q.build_store([b'{"field_values":[]}'] * 3, dictionary=dictionary)
        decoded = decode_store(data)
        f = decoded["footer"]
        self.assertEqual((f["has_dict"], f["dict_offset"]), (1, f["data_end"]))
        self.assertEqual(decoded["dictionary"], dictionary)
        self.assertEqual(data.layout["index_start"], f["data_end"] + 4 + len(dictionary))
        self.assertEqual(len(decoded["docs"]), 3)


class DocumentJsonTest(unittest.TestCase):
    def test_forms(self):
        pairs = [(0, q.Value.text("hello")), (2, q.Value.u64(7))]
        self.assertEqual(q.encode_document(pairs),
                         b'{"field_values":[[0,{"text":"hello"}],[2,{"u64":7}]]}')
        self.assertEqual(q.encode_document(pairs, "array"),
                         b'[[[0,{"text":"hello"}],[2,{"u64":7}]]]')
        self.assertEqual(q.encode_document([]), b'{"field_values":[]}')

    def test_value_kinds(self):
        cases = [
            (q.Value.text('a"\u00e9\n'), '{"text":"a\\"\u00e9\\n"}'),
            (q.Value.u64(2**64 - 1), '{"u64":18446744073709551615}'),
            (q.Value.i64(-2**63), '{"i64":-9223372036854775808}'),
            (q.Value.f64(-0.0), '{"f64":-0.0}'),
            (q.Value.f64(3), '{"f64":3.0}'),
            (q.Value.bytes(b"\x00\xff"), '{"bytes":[0,255]}'),
            (q.Value.sparse_vector([3, 1], [0.1, 2.0]),
             '{"sparse_vector":{"indices":[3,1],"values":[0.10000000149011612,2.0]}}'),
        ]
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(q.encode_document([(1, value)]),
                                 ('{"field_values":[[1,%s]]}' % text).encode("utf-8"))
        self.assertEqual(q.encode_document([(1, q.Value.sparse_vector([], []))], "array"),
                         b'[[[1,{"sparse_vector":[[],[]]}]]]')

    def test_values_json_cannot_hold_are_refused(self):
        cases = [(q.Value.f64, float("nan")), (q.Value.f64, float("inf")), (q.Value.u64, -1),
                 (q.Value.u64, 2**64), (q.Value.i64, 2**63)]
        for make, value in cases:
            with self.subTest(kind=make.__name__, value=value), self.assertRaises(ValueError):
                make(value)


class SchemaJsonTest(unittest.TestCase):
    def setUp(self):
        self.schema = q.Schema(
            (q.FieldSpec("title", tokenizer="default"), q.FieldSpec("year", "u64", stored=False),
             q.FieldSpec("vec", "sparse_vector", sparse_vector_config=q.SparseVectorConfig("U16", "UInt8"))),
            default_fields=[0], query_routers=[q.QueryRouter("^y:", "", "year", mode=None)])

    def test_object_form(self):
        doc = json.loads(self.schema.to_json())
        self.assertEqual(doc["fields"][0], {"name": "title", "field_type": "text", "indexed": True,
                                            "stored": True, "tokenizer": "default", "multi": False,
                                            "sparse_vector_config": None})
        self.assertEqual(doc["fields"][1]["indexed"], False)
        self.assertEqual(doc["fields"][2]["sparse_vector_config"],
                         {"index_size": "U16", "weight_quantization": "UInt8"})
        self.assertEqual(doc["name_to_field"], {"title": 0, "year": 1, "vec": 2})
        self.assertEqual(doc["default_fields"], [0])
        self.assertEqual(doc["query_routers"], [{"pattern": "^y:", "substitution": "", "target_field": "year"}])

    def test_array_form(self):
        doc = json.loads(self.schema.to_json("array"))
        self.assertEqual(doc[0][1], ["year", "u64", False, False, None, False, None])
        self.assertEqual(doc[0][2][6], ["U16", "UInt8"])
        self.assertEqual(doc[1:], [{"title": 0, "year": 1, "vec": 2}, [0], [["^y:", "", "year"]]])
        bare = q.Schema((q.FieldSpec("a"),), query_routers=[q.QueryRouter("p", "s", "a")])
        self.assertEqual(json.loads(bare.to_json("array"))[2:], [[], [["p", "s", "a", "additional"]]])
        self.assertEqual(q.Schema(()).to_json("array"), "[[],{}]")
        self.assertEqual(q.Schema(()).to_json(), '{"fields":[],"name_to_field":{}}')

    def test_name_table_as_stated(self):
        s = q.Schema((q.FieldSpec("a"), q.FieldSpec("b")), name_to_field=[("a", 0), ("a", 3), ("zz", 7)])
        self.assertIn('"name_to_field":{"a":0,"a":3,"zz":7}', s.to_json())
        self.assertEqual((s.get_field("a"), s.get_field("zz"), s.get_field("b")), (3, 7, None))

    def test_files(self):
        with tempfile.TemporaryDirectory() as d:
            q.write_schema(d, self.schema, "array")
            with open(os.path.join(d, "schema.json"), encoding="utf-8") as f:
                self.assertEqual(f.read(), self.schema.to_json("array"))
            q.write_raw_schema(d, b"\xef\xbb\xbf{}")
            with open(os.path.join(d, "schema.json"), "rb") as f:
                self.assertEqual(f.read(), b"\xef\xbb\xbf{}")


class AnalyzerAndIdTest(unittest.TestCase):
    def test_default_analyzer(self):
        cases = [
            ("Hello, World!", ["hello", "world"]),
            ("a -- b", ["a", "b"]),
            ("don't e-mail 3.14 R&D", ["dont", "email", "314", "rd"]),
            ("\u00a0lead\u200bing\u3000x", ["leading", "x"]),    # U+200B joins, then drops
            ("\u0130", ["i\u0307"]),
            ("\u039f\u0394\u039f\u03a3", ["\u03bf\u03b4\u03bf\u03c3"]),   # no final sigma per character
            ("x\u001cy", ["xy"]),                                          # not white space
            ("", []),
        ]
        for text, terms in cases:
            with self.subTest(text=text):
                self.assertEqual(q.default_analyzer(text), terms)

    def test_segment_ids(self):
        cases = [("ff", 255), ("FF", 255), ("+00ff", 255), ("0" * 40 + "ff", 255), ("f" * 32, 2**128 - 1),
                 ("1" + "0" * 32, None), ("", None), ("+", None), ("-1", None), ("0x1", None), (" 1", None)]
        for text, value in cases:
            with self.subTest(text=text):
                self.assertEqual(q.parse_segment_id(text), value)
        self.assertEqual(q.segment_file_name(255, "meta"), "seg_000000000000000000000000000000ff.meta")


# --- the writer's output -------------------------------------------------------

SCHEMA = q.Schema((
    q.FieldSpec("title"),
    q.FieldSpec("body"),
    q.FieldSpec("year", "u64"),
    q.FieldSpec("note", "text", indexed=False),
    q.FieldSpec("secret", "text", stored=False),
))


class WriterTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = self.tmp.name

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def test_segment_files_match_the_documents(self):
        w = q.IndexWriter(self.dir, SCHEMA)
        docs = [
            {"title": "Red Fox", "body": "the fox the den", "year": 2001, "note": "not indexed"},
            {"title": ["Blue", "Fox"], "secret": "hidden words"},
            {"year": 5},
        ]
        seg = w.add_segment(docs)
        self.assertEqual(seg.segment_id, 1)
        for ext in ("meta", "terms", "post", "store"):
            self.assertEqual(self.read(f"seg_{1:032x}.{ext}"), seg.files[ext])

        sid, num_docs, stats = decode_meta(seg.files["meta"])
        # title: 2 + 2 tokens in 2 docs; body: 4 in 1; secret: 2 in 1; note is not indexed.
        self.assertEqual((sid, num_docs, stats), (1, 3, {0: (4, 2), 1: (4, 1), 4: (2, 1)}))

        terms = decode_terms(seg.files["terms"])
        expected = {key(0, "red"): ((0, 1),), key(0, "fox"): ((0, 1), (1, 1)), key(0, "blue"): ((1, 1),),
                    key(1, "the"): ((0, 2),), key(1, "fox"): ((0, 1),), key(1, "den"): ((0, 1),),
                    key(4, "hidden"): ((1, 1),), key(4, "words"): ((1, 1),)}
        self.assertEqual({k: v[1] for k, v in terms["entries"]}, expected)
        self.assertEqual([k for k, _ in terms["entries"]], sorted(expected))
        self.assertEqual(seg.files["post"], b"")

        store = decode_store(seg.files["store"])
        self.assertEqual([json.loads(d) for d in store["docs"]], [
            {"field_values": [[0, {"text": "Red Fox"}], [1, {"text": "the fox the den"}],
                              [2, {"u64": 2001}], [3, {"text": "not indexed"}]]},
            {"field_values": [[0, {"text": "Blue"}], [0, {"text": "Fox"}]]},
            {"field_values": [[2, {"u64": 5}]]},
        ])

    def test_external_lists_live_in_the_post_file(self):
        w = q.IndexWriter(self.dir, SCHEMA)
        docs = [{"body": "common rare" if d == 3 else "common"} for d in range(300)]
        seg = w.add_segment(docs, posting_block_size=100)
        entries = dict(decode_terms(seg.files["terms"])["entries"])
        self.assertEqual(entries[key(1, "rare")], ("inline", ((3, 1),)))
        kind, _, offset, length = entries[key(1, "common")]
        self.assertEqual((kind, offset, length), ("external", 0, len(seg.files["post"])))
        doc_count, skip, postings = decode_posting_list(seg.files["post"][offset:offset + length])
        self.assertEqual((doc_count, len(skip)), (300, 3))
        self.assertEqual(postings, [(d, 1) for d in range(300)])

        never = w.add_segment(docs[:5], inline_postings=False,
                              posting_doc_counts={("body", "rare"): 77})
        entries = decode_terms(never.files["terms"])["entries"]
        self.assertTrue(all(v[0] == "external" for _, v in entries))
        for k, (_, _, offset, length) in entries:
            self.assertEqual(decode_posting_list(never.files["post"][offset:offset + length])[0],
                             never.doc_counts[k])
        self.assertEqual(never.doc_counts[key(1, "rare")], 77)
        self.assertEqual([(k, v[2]) for k, v in entries], sorted((k, v[2]) for k, v in entries))

    def test_explicit_terms_pairs_and_analyzers(self):
        w = q.IndexWriter(self.dir, SCHEMA, analyzer={"title": lambda text: text.split("-")})
        docs = [
            {"title": "a-b-a", "body": "X Y"},
            q.Doc({"body": "ignored words"}, terms={"body": {"zz": 3, "yy": 0}, 2: ["7", "7"]}),
            [(0, "c-d"), (9, q.Value.u64(1)), (2, q.Value.text("typed"))],
            q.Doc({"title": "e"}, stored_bytes=b"not json"),
        ]
        seg = w.add_segment(docs)
        entries = {k: v[1] for k, v in decode_terms(seg.files["terms"])["entries"]}
        self.assertEqual(entries[key(0, "a")], ((0, 2),))
        self.assertEqual(entries[key(1, "x")], ((0, 1),))
        self.assertEqual(entries[key(1, "zz")], ((1, 3),))
        self.assertEqual(entries[key(1, "yy")], ((1, 0),))
        self.assertEqual(entries[key(2, "7")], ((1, 2),))
        self.assertEqual(entries[key(0, "c")], ((2, 1),))
        self.assertNotIn(key(1, "ignored"), entries)
        self.assertEqual(seg.field_stats[1], (5, 2))
        self.assertEqual(seg.field_stats[2], (2, 1))
        docs = decode_store(seg.files["store"])["docs"]
        self.assertEqual(json.loads(docs[2])["field_values"],
                         [[0, {"text": "c-d"}], [9, {"u64": 1}], [2, {"text": "typed"}]])
        self.assertEqual(docs[3], b"not json")

    def test_overrides_reach_the_files(self):
        w = q.IndexWriter(self.dir, SCHEMA)
        seg = w.add_segment([{"title": "a"}, {"title": "b b"}], segment_id=2**128 - 1,
                            meta_num_docs=9, meta_segment_id=5, field_stats_override={"title": (100, 0), 1: (1, 1)},
                            store_footer={"num_docs": 1}, store_block_docs=1, terms_block_entries=1,
                            terms_footer={"footer_word": 3}, store_dictionary=b"raw dictionary bytes",
                            terms_dictionary=b"another dictionary", doc_form="array")
        self.assertEqual(decode_meta(seg.files["meta"]), (5, 9, {0: (100, 0), 1: (1, 1), 4: (0, 0)}))
        self.assertEqual((seg.num_docs, seg.store_num_docs), (9, 1))
        store = decode_store(seg.files["store"])
        self.assertEqual((store["footer"]["num_docs"], len(store["index"])), (1, 2))
        self.assertEqual(json.loads(store["docs"][1]), [[[0, {"text": "b b"}]]])
        terms = decode_terms(seg.files["terms"])
        self.assertEqual((terms["footer"]["footer_word"], len(terms["blocks"])), (3, 2))
        self.assertEqual(os.path.basename(seg.file_name("terms")), "seg_" + "f" * 32 + ".terms")

    def test_segments_json_forms(self):
        w = q.IndexWriter(self.dir, SCHEMA)
        a = w.add_segment([{"title": "x"}])
        b = w.add_segment([{"title": "y"}], segment_id=0x1F)
        w.write_segments()
        self.assertEqual(json.loads(self.read("segments.json")), [f"{1:032x}", f"{0x1f:032x}"])
        w.write_segments(["+1F", "001", b, 1, "1"])
        self.assertEqual(json.loads(self.read("segments.json")), ["+1F", "001", f"{0x1f:032x}", f"{1:032x}", "1"])
        self.assertEqual([s.segment_id for s in w.listed_segments()], [0x1F, 1, 0x1F, 1, 1])
        w.write_segments(raw='["1"')
        self.assertEqual(self.read("segments.json"), b'["1"')
        w.remove_segments_file()
        self.assertFalse(os.path.exists(os.path.join(self.dir, "segments.json")))
        self.assertEqual(w.model().num_segments(), 0)
        self.assertEqual(w.next_segment_id(), 0x20)

    def test_edited_segments_are_written_as_edited(self):
        w = q.IndexWriter(self.dir, SCHEMA)
        seg = w.build_segment([{"title": "x"}])
        edited = seg.with_file("terms", q.flip(seg.files["terms"], -1)).with_file("post", None)
        w.add_built(edited)
        self.assertEqual(self.read(seg.file_name("terms"))[-1], seg.files["terms"][-1] ^ 0xFF)
        self.assertFalse(os.path.exists(os.path.join(self.dir, seg.file_name("post"))))
        w.write_file(seg, "meta", q.truncate(seg.files["meta"], 19))
        self.assertEqual(len(self.read(seg.file_name("meta"))), 19)
        w.write_file(seg, "meta", None)
        self.assertFalse(os.path.exists(os.path.join(self.dir, seg.file_name("meta"))))
        self.assertEqual(q.patch(b"abcd", 1, b"XYZW"), b"aXYZW")
        self.assertEqual(q.patch(b"abcd", -1, b"Z"), b"abcZ")

    def test_empty_segment(self):
        seg = q.IndexWriter(self.dir, SCHEMA).add_segment([])
        self.assertEqual(decode_meta(seg.files["meta"]), (1, 0, {0: (0, 0), 1: (0, 0), 4: (0, 0)}))
        self.assertEqual(decode_terms(seg.files["terms"])["entries"], [])
        self.assertEqual(decode_store(seg.files["store"])["docs"], [])

    def test_sample_index(self):
        w = q.build_sample_index(self.dir)
        listed = w.listed_segments()
        self.assertEqual([s.num_docs for s in listed], [12, 10, 8])
        self.assertEqual(json.loads(self.read("schema.json"))["name_to_field"]["tags"], 2)
        for seg in listed:
            self.assertEqual(len(decode_store(seg.files["store"])["docs"]), seg.num_docs)
            self.assertEqual(len(decode_terms(seg.files["terms"])["entries"]), len(seg.postings))


if __name__ == "__main__":
    unittest.main()

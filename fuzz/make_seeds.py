"""Writes the seed corpora of the fuzz harnesses into a directory, one
subdirectory per harness, from the test-support index writer.

Usage: make_seeds.py OUTDIR   (PYTHONPATH must reach tests/support)
"""

import hashlib
import os
import struct
import sys

from quenda_testindex import (SAMPLE_SCHEMA, FieldSpec, QueryRouter, Schema, SegmentOptions,
                              SparseVectorConfig, Value, build_meta, build_segment,
                              encode_document, encode_posting_list, sample_documents, zstd)

DICTIONARY = (b"the walk track trail forest coast easy birds spring views river "
              b'{"field_values":[[0,{"text":"')

# Layouts that reach different paths of the readers.
VARIANTS = {
    "plain": SegmentOptions(),
    "external": SegmentOptions(posting_block_size=2, inline_postings=False),
    "many-blocks": SegmentOptions(terms_block_entries=4, sparse_every=2, bloom_bits_per_key=None,
                                  store_block_docs=3),
    "dictionaries": SegmentOptions(terms_dictionary=DICTIONARY, store_dictionary=DICTIONARY,
                                   store_block_docs=4, doc_form="array"),
    "tiny-blocks": SegmentOptions(bloom_hashes=1, bloom_num_bits=64, store_block_docs=1,
                                  terms_block_entries=1, sparse_every=1, posting_block_size=1),
}

EVERY_KIND_SCHEMA = Schema(
    (FieldSpec("title", "text", tokenizer="en_stem"),
     FieldSpec("count", "u64", indexed=True),
     FieldSpec("delta", "i64", stored=False),
     FieldSpec("ratio", "f64", multi=True),
     FieldSpec("blob", "bytes"),
     FieldSpec("weights", "sparse_vector", sparse_vector_config=SparseVectorConfig("U16", "UInt8"))),
    default_fields=(0, 3),
    query_routers=(QueryRouter(r"^id:(\d+)$", "$1", "count", "exclusive"),
                   QueryRouter("x", "y", "title", None)),
)

EVERY_KIND_DOC = [
    (0, Value.text("Wide \u00e9t\u00e9 \"quoted\" \\ line\nbreak")),
    (1, Value.u64((1 << 64) - 1)),
    (2, Value.i64(-(1 << 63))),
    (3, Value.f64(-0.0)),
    (3, Value.f64(1.5e300)),
    (4, Value.bytes(b"\x00\x01\xfe\xff")),
    (5, Value.sparse_vector([1, 5, 4294967295], [0.5, -2.0, 3.4e38])),
    (4294967295, Value.text("")),
]


class Corpus:
    def __init__(self, root, name):
        self.dir = os.path.join(root, name)
        os.makedirs(self.dir, exist_ok=True)

    def add(self, data: bytes):
        digest = hashlib.sha1(data).hexdigest()
        with open(os.path.join(self.dir, digest), "wb") as f:
            f.write(data)


def seek_script(postings):
    """Seek targets along the list (and past it), with an advance between."""
    words = []
    for doc, _ in postings[::3]:
        words += [doc & ~1, 1]
    words += [0xFFFFFFFE]
    return b"".join(struct.pack("<I", w) for w in words)


def main(out):
    docs = sample_documents()
    segments = {name: build_segment(SAMPLE_SCHEMA, docs[:12], 1, options=opts)
                for name, opts in VARIANTS.items()}
    segments["all-docs"] = build_segment(SAMPLE_SCHEMA, docs, 1)

    schemas = Corpus(out, "schema_json")
    for schema in (SAMPLE_SCHEMA, EVERY_KIND_SCHEMA):
        for form in ("object", "array"):
            schemas.add(schema.to_json(form).encode())
    schemas.add(b'{"x": ["\\ud800", 1e400], "fields": [{"name": "t", "y": -1e999, "field_type": "text",'
                b' "indexed": true, "stored": true}], "name_to_field": {"t": 0}}')

    lists = Corpus(out, "segment_list")
    for text in ('[]', '["00000000000000000000000000000001"]', ' ["+1F", "abc", "ABC"] \n',
                 '["ffffffffffffffffffffffffffffffff", "0000000000000000000000000000000000ff"]',
                 '["xyz", "-1", ""]'):
        lists.add(text.encode())

    documents = Corpus(out, "document_json")
    for form in ("object", "array"):
        documents.add(encode_document(EVERY_KIND_DOC, form))
        documents.add(encode_document([], form))
        for stored in segments["plain"].stored[:4]:
            documents.add(encode_document(stored, form))
    # Members nobody reads, holding what only a read value may not.
    documents.add(b'{"x": [1e400, "\\ud800", {"\\udc00": -1e400}], "field_values": [[0, {"text": "a"}]],'
                  b' "y": 0e400}')
    documents.add(b'[[[0, {"sparse_vector": {"x": "\\uDBFF\\u0041", "indices": [1], "values": [2]}}]]]')

    metas = Corpus(out, "segment_meta")
    metas.add(build_meta(7, 3, omit_count=True))
    metas.add(build_meta(1, 2, [(0, 10, 2), (0, 4, 1)]))
    for segment in segments.values():
        metas.add(segment.files["meta"])

    terms = Corpus(out, "terms")
    stores = Corpus(out, "store")
    whole = Corpus(out, "segment")
    for segment in segments.values():
        terms.add(segment.files["terms"])
        stores.add(segment.files["store"])
        parts = [segment.files[ext] for ext in ("meta", "terms", "post", "store")]
        whole.add(b"".join(struct.pack("<I", len(p)) + p for p in parts))

    postings = Corpus(out, "postings")
    plist = sorted(segments["all-docs"].postings.items(), key=lambda kv: -len(kv[1]))
    for key, pairs in plist[:6]:
        for block_size in (1, 3, 128):
            postings.add(encode_posting_list(pairs, block_size) + seek_script(pairs))
    postings.add(bytes(12))

    frames = Corpus(out, "zstd")
    block = b"".join(encode_document(d) for d in segments["plain"].stored[:3])
    frames.add(zstd.compress(block))
    frames.add(zstd.compress(b"") + zstd.compress(block[:40], level=1))
    dictionary_frame = zstd.compress(block, dictionary=DICTIONARY)
    frames.add(struct.pack("<H", len(DICTIONARY)) + DICTIONARY + dictionary_frame)
    frames.add(struct.pack("<H", 0) + zstd.compress(block))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])

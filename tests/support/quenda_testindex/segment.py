"""Building one segment's four files from documents, and what was recorded."""

from __future__ import annotations

import dataclasses
from collections import Counter
from dataclasses import dataclass, field
from typing import Callable, Iterable, Mapping, Sequence

from . import zstd
from .analyzer import default_analyzer
from .meta import build_meta
from .postings import DEFAULT_BLOCK_SIZE, encode_posting_list
from .schema import Schema
from .segment_id import segment_file_name
from .store import DEFAULT_BLOCK_BYTES as STORE_BLOCK_BYTES, build_store
from .term_info import ExternalTermInfo, InlineTermInfo, inline_fits
from .terms import (DEFAULT_BLOCK_BYTES as TERMS_BLOCK_BYTES, DEFAULT_BLOOM_BITS_PER_KEY,
                    DEFAULT_BLOOM_HASHES, DEFAULT_SPARSE_EVERY, build_terms, term_key)
from .values import Value, coerce, encode_document

Analyzer = Callable[[str], Sequence[str]]


@dataclass(frozen=True)
class SegmentOptions:
    """How a segment's files are laid out, and values to write in place of the true ones."""
    # ".post" and term values
    posting_block_size: int = DEFAULT_BLOCK_SIZE
    inline_postings: bool = True            # False: every term gets an external list
    posting_doc_counts: Mapping = field(default_factory=dict)  # {(field, term): doc_count}; forces external
    # ".terms"
    terms_block_entries: int | None = None
    terms_block_bytes: int = TERMS_BLOCK_BYTES
    sparse_every: int = DEFAULT_SPARSE_EVERY
    bloom_bits_per_key: float | None = DEFAULT_BLOOM_BITS_PER_KEY   # None: no bloom section
    bloom_hashes: int = DEFAULT_BLOOM_HASHES
    bloom_num_bits: int | None = None
    terms_dictionary: bytes | None = None
    terms_footer: Mapping = field(default_factory=dict)   # keywords of assemble_terms
    # ".store"
    store_block_docs: int | None = None
    store_block_bytes: int = STORE_BLOCK_BYTES
    store_dictionary: bytes | None = None
    doc_form: str = "object"                # stored-document JSON: "object" or "array"
    store_footer: Mapping = field(default_factory=dict)   # keywords of assemble_store
    # ".meta"
    meta_segment_id: int | None = None
    meta_num_docs: int | None = None
    field_stats_override: Mapping = field(default_factory=dict)  # {field: (total, count) or None}
    zstd_level: int = zstd.DEFAULT_LEVEL


@dataclass(frozen=True)
class Doc:
    """A document with extras. `values`: {field name: value or list of values}, or
    [(field id, value)] pairs (a plain value is typed by the schema; use Value for
    ids outside it or for another type). `terms`: {field name or id: {term: tf} or
    [terms]}, used instead of analysing that field. `stored_bytes`: written to the
    store verbatim in place of the document's JSON."""
    values: Mapping | Sequence = ()
    terms: Mapping | None = None
    stored_bytes: bytes | None = None


@dataclass(frozen=True)
class Segment:
    """One built segment: its files and what the writer recorded while building.

    The recorded values are the ones written (overrides applied): `num_docs` and
    `field_stats` of ".meta", each key's postings and its list's `doc_counts`,
    the `stored` documents ([(field id, Value)] pairs, or raw bytes) and the
    store footer's `store_num_docs`. `files` maps "meta", "terms", "post",
    "store" to bytes (None: the file is not written).
    """
    segment_id: int
    files: Mapping[str, bytes | None]
    num_docs: int
    field_stats: Mapping[int, tuple[int, int]]
    postings: Mapping[bytes, tuple[tuple[int, int], ...]]
    doc_counts: Mapping[bytes, int]
    stored: tuple
    store_num_docs: int
    layouts: Mapping[str, dict] = field(default_factory=dict)

    def file_name(self, ext: str) -> str:
        return segment_file_name(self.segment_id, ext)

    def with_file(self, ext: str, data: bytes | None) -> "Segment":
        """A copy with one file's bytes replaced (None: left out); recorded values stay."""
        if ext not in self.files:
            raise KeyError(ext)
        files = dict(self.files)
        files[ext] = None if data is None else bytes(data)
        return dataclasses.replace(self, files=files)


def _field_id(schema: Schema, key) -> int:
    return key if isinstance(key, int) else schema.position(key)


def _normalise(doc) -> Doc:
    return doc if isinstance(doc, Doc) else Doc(values=doc)


def _value_pairs(schema: Schema, values) -> tuple[list, list]:
    """(all (field id, Value) pairs, the pairs to store)."""
    pairs, stored = [], []
    if isinstance(values, Mapping):
        for name, raw in values.items():
            fid = schema.position(name)
            spec = schema.fields[fid]
            for v in (raw if isinstance(raw, list) else [raw]):
                pair = (fid, coerce(spec.field_type, v))
                pairs.append(pair)
                if spec.stored:
                    stored.append(pair)
        return pairs, stored
    for fid, v in values:
        if not isinstance(v, Value):
            if not 0 <= fid < len(schema.fields):
                raise ValueError(f"field id {fid} is outside the schema: give a Value")
            v = coerce(schema.fields[fid].field_type, v)
        pairs.append((fid, v))
    return pairs, list(pairs)


def _explicit_terms(schema: Schema, terms: Mapping | None) -> dict[int, Counter]:
    out = {}
    for key, given in (terms or {}).items():
        counts = Counter(given) if not isinstance(given, Mapping) else Counter(dict(given))
        out[_field_id(schema, key)] = counts
    return out


def _analyzer_for(analyzer, name: str) -> Analyzer:
    if isinstance(analyzer, Mapping):
        return analyzer.get(name, default_analyzer)
    return analyzer or default_analyzer


def build_segment(schema: Schema, docs: Iterable, segment_id: int, *,
                  analyzer: Analyzer | Mapping[str, Analyzer] | None = None,
                  options: SegmentOptions | None = None) -> Segment:
    """Build the four files of a segment whose local doc ids follow `docs` order.

    `analyzer` turns a text value of an indexed text field into terms; it may be
    one callable or {field name: callable} (other fields: default_analyzer).
    """
    opts = options or SegmentOptions()
    docs = [_normalise(d) for d in docs]
    postings: dict[bytes, list] = {}
    indexed = {i for i, s in enumerate(schema.fields) if s.indexed and s.field_type == "text"}
    stats = {fid: [0, 0] for fid in sorted(indexed)}
    stored_docs = []
    for doc_id, doc in enumerate(docs):
        pairs, stored = _value_pairs(schema, doc.values)
        stored_docs.append(stored if doc.stored_bytes is None else bytes(doc.stored_bytes))
        per_field = _explicit_terms(schema, doc.terms)
        analysed: dict[int, Counter] = {}
        for fid, value in pairs:
            if fid in indexed and value.kind == "text" and fid not in per_field:
                tokens = _analyzer_for(analyzer, schema.fields[fid].name)(value.payload)
                analysed.setdefault(fid, Counter()).update(tokens)
        analysed.update(per_field)
        for fid, counts in analysed.items():
            tokens = sum(counts.values())
            entry = stats.setdefault(fid, [0, 0])
            entry[0] += tokens
            entry[1] += 1 if tokens > 0 else 0
            for term, tf in counts.items():
                postings.setdefault(term_key(fid, term), []).append((doc_id, tf))

    field_stats = {fid: (t, c) for fid, (t, c) in stats.items()}
    for key, value in opts.field_stats_override.items():
        fid = _field_id(schema, key)
        if value is None:
            field_stats.pop(fid, None)
        else:
            field_stats[fid] = tuple(value)

    forced_counts = {term_key(_field_id(schema, f), t): n for (f, t), n in opts.posting_doc_counts.items()}
    post = bytearray()
    entries = []
    doc_counts = {}
    for key in sorted(postings):
        plist = postings[key]
        if opts.inline_postings and key not in forced_counts and inline_fits(plist):
            entries.append((key, InlineTermInfo(tuple(plist))))
            doc_counts[key] = len(plist)
            continue
        count = forced_counts.get(key, len(plist))
        encoded = encode_posting_list(plist, opts.posting_block_size, count)
        entries.append((key, ExternalTermInfo(len(post), len(encoded))))
        post += encoded
        doc_counts[key] = count

    terms = build_terms(entries, block_entries=opts.terms_block_entries,
                        block_bytes=opts.terms_block_bytes, sparse_every=opts.sparse_every,
                        bloom_bits_per_key=opts.bloom_bits_per_key, bloom_hashes=opts.bloom_hashes,
                        bloom_num_bits=opts.bloom_num_bits, dictionary=opts.terms_dictionary,
                        zstd_level=opts.zstd_level, **opts.terms_footer)
    store_bytes = [d if isinstance(d, bytes) else encode_document(d, opts.doc_form) for d in stored_docs]
    store = build_store(store_bytes, block_docs=opts.store_block_docs,
                        block_bytes=opts.store_block_bytes, dictionary=opts.store_dictionary,
                        zstd_level=opts.zstd_level, **opts.store_footer)
    num_docs = len(docs) if opts.meta_num_docs is None else opts.meta_num_docs
    meta_id = segment_id if opts.meta_segment_id is None else opts.meta_segment_id
    meta = build_meta(meta_id, num_docs, field_stats)
    store_num_docs = opts.store_footer.get("num_docs", len(docs))
    return Segment(
        segment_id=segment_id,
        files={"meta": meta, "terms": bytes(terms), "post": bytes(post), "store": bytes(store)},
        num_docs=num_docs, field_stats=field_stats,
        postings={k: tuple(v) for k, v in postings.items()}, doc_counts=doc_counts,
        stored=tuple(stored_docs), store_num_docs=store_num_docs,
        layouts={"terms": terms.layout, "store": store.layout},
    )

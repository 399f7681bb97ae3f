"""A brute-force model of the library's answers over what the writer recorded.

Scores are float32, every step rounded as the library rounds it. Query terms
are lowercased with str.lower(): CPython applies the full Unicode lowercase
mappings and the Final_Sigma rule, as the library does; answers can differ
only for characters whose mappings changed between the Unicode version of the
running Python (15.0 in 3.12, 15.1 in 3.13) and the library's tables.

NaN scores make both hit orders intransitive, so the answer depends on the
exact steps taken; the model takes the library's. The per-segment collector
is a plain binary heap under the eviction order: a full collector removes its
top (the hole at the root sinks to a leaf along the child that leaves first,
the right one unless the left strictly leaves before it; the last element
fills the hole and sifts up) and then adds the new hit (append, sift up). Hits
holding a NaN are sorted as the library sorts them: up to 20 by insertion
(each item moves left past every item it must come before), more by a
bottom-up merge sort (runs of 1, 2, 4, ... merged left to right, the right
run's head taken only when it must come first); without a NaN every stable
sort agrees.

A posting whose document id is 2^32 - 1, the id the library reports at the
end of a list, ends the walk over its list: neither it nor any posting after
it matches.
"""

from __future__ import annotations

import math
from typing import NamedTuple, Sequence

from . import float32 as F
from .float32 import f32, f32_from_int
from .schema import Schema
from .segment import Segment
from .terms import term_key

U32_MASK = (1 << 32) - 1
K1 = f32(1.2)
B = 0.75
BOOST = 1.0
DEFAULT_LIMIT = 10


class ScoredDoc(NamedTuple):
    doc_id: int
    score: float


def bm25_idf(num_docs: int, doc_freq: int) -> float:
    """ln(((N - df) + 0.5) / (df + 0.5) + 1) in float32, step by step."""
    n = f32_from_int(num_docs)
    d = f32_from_int(doc_freq)
    x = F.add(F.sub(n, d), 0.5)
    y = F.add(d, 0.5)
    z = F.add(F.div(x, y), 1.0)
    return F.logf(z)


def average_field_length(field_stats, field_id: int) -> float:
    """total_tokens / doc_count in float32; 0.0 without an entry or with doc_count 0."""
    entry = field_stats.get(field_id)
    if entry is None or entry[1] == 0:
        return 0.0
    return F.div(f32_from_int(entry[0]), f32_from_int(entry[1]))


def bm25_score(tf: int, idf: float, avg_field_len: float) -> float:
    """The term score of one posting, in the library's operation order."""
    t = f32_from_int(tf)
    m = avg_field_len if avg_field_len > 1.0 else 1.0
    norm = F.add(F.mul(F.div(t, m), B), F.sub(1.0, B))
    w = F.mul(t, BOOST)
    num = F.mul(F.add(1.0, K1), w)
    den = F.add(F.mul(norm, K1), w)
    return F.mul(F.div(num, den), idf)


# --- ordering ---------------------------------------------------------------

def _evicts_first(a: ScoredDoc, b: ScoredDoc) -> bool:
    """a sits above b in the collector's heap (a leaves before b)."""
    if a.score < b.score:
        return True
    if a.score > b.score:
        return False
    return a.doc_id > b.doc_id


def _result_before(a: ScoredDoc, b: ScoredDoc) -> bool:
    if a.score > b.score:
        return True
    if a.score < b.score:
        return False
    return a.doc_id < b.doc_id


def _merge_sort(items: list, before) -> list:
    """The library's stable sort, step for step (it matters only with NaN)."""
    src = list(items)
    n = len(src)
    if n <= 20:
        for i in range(1, n):
            item, j = src[i], i
            while j > 0 and before(item, src[j - 1]):
                src[j] = src[j - 1]
                j -= 1
            src[j] = item
        return src
    width = 1
    while width < n:
        dst = []
        for lo in range(0, n, 2 * width):
            mid, hi = min(lo + width, n), min(lo + 2 * width, n)
            i, j = lo, mid
            while i < mid and j < hi:
                if before(src[j], src[i]):
                    dst.append(src[j])
                    j += 1
                else:
                    dst.append(src[i])
                    i += 1
            dst += src[i:mid]
            dst += src[j:hi]
        src = dst
        width *= 2
    return src


def _has_nan(scores) -> bool:
    return any(math.isnan(s) for s in scores)


class TopKCollector:
    """Keeps the best k hits of one segment in a binary heap whose top leaves first."""

    def __init__(self, k: int):
        self.k = k
        self.heap: list[ScoredDoc] = []

    def collect(self, doc_id: int, score: float) -> None:
        hit = ScoredDoc(doc_id, score)
        if len(self.heap) < self.k:
            self._push(hit)
        elif self.heap and score > self.heap[0].score:
            self._pop()
            self._push(hit)

    def into_sorted_results(self) -> list[ScoredDoc]:
        if _has_nan(h.score for h in self.heap):
            return _merge_sort(self.heap, _result_before)
        return sorted(self.heap, key=lambda h: (-h.score, h.doc_id))

    def _push(self, hit: ScoredDoc) -> None:
        heap = self.heap
        heap.append(hit)
        pos = len(heap) - 1
        while pos > 0:
            parent = (pos - 1) // 2
            if not _evicts_first(heap[pos], heap[parent]):
                break
            heap[pos], heap[parent] = heap[parent], heap[pos]
            pos = parent

    def _pop(self) -> None:
        heap = self.heap
        last = heap.pop()
        if not heap:
            return
        n = len(heap)
        hole, child = 0, 1
        while child + 1 < n:
            if not _evicts_first(heap[child], heap[child + 1]):
                child += 1
            heap[hole] = heap[child]
            hole, child = child, 2 * child + 1
        if child == n - 1:
            heap[hole] = heap[child]
            hole = child
        heap[hole] = last
        while hole > 0:
            parent = (hole - 1) // 2
            if not _evicts_first(heap[hole], heap[parent]):
                break
            heap[hole], heap[parent] = heap[parent], heap[hole]
            hole = parent


def merge_hits(segment_hits: Sequence[tuple[int, Sequence[ScoredDoc]]], limit: int) -> list[tuple[int, float]]:
    """[(doc_id_offset, sorted hits)] per segment -> global (id, score) list: offsets
    added mod 2^32, a stable sort by score alone, cut to `limit`."""
    merged = [((offset + h.doc_id) & U32_MASK, h.score) for offset, hits in segment_hits for h in hits]
    if _has_nan(s for _, s in merged):
        merged = _merge_sort(merged, lambda a, b: a[1] > b[1])
    else:
        merged.sort(key=lambda h: -h[1])
    return merged[:limit]


def collect_top(matches: Sequence[tuple[int, float]], limit: int) -> list[ScoredDoc]:
    """One segment's search: offer (doc, score) in ascending doc order, keep `limit`."""
    collector = TopKCollector(limit)
    for doc_id, score in matches:
        collector.collect(doc_id, score)
    return collector.into_sorted_results()


# --- the index --------------------------------------------------------------

class IndexModel:
    """Expected answers of an index whose "segments.json" lists `segments` in order."""

    def __init__(self, schema: Schema, segments: Sequence[Segment]):
        self.schema = schema
        self.segments = list(segments)
        self.offsets = []
        total = 0
        for seg in self.segments:
            self.offsets.append(total)
            total = (total + seg.num_docs) & U32_MASK

    def num_docs(self) -> int:
        total = 0
        for seg in self.segments:
            total = (total + seg.num_docs) & U32_MASK
        return total

    def num_segments(self) -> int:
        return len(self.segments)

    def field_names(self) -> list[str]:
        return self.schema.field_names()

    def _field(self, name: str) -> int:
        fid = self.schema.get_field(name)
        if fid is None:
            raise ValueError(f"Field '{name}' not found")
        return fid

    def term_matches(self, segment: Segment, field_id: int, term: str) -> dict[int, float]:
        """{local doc: score} of one term clause in one segment, in posting order ({} if
        absent), up to the first posting whose id is 2^32 - 1. `term` is used as given:
        lowercase it first as a query does."""
        key = term_key(field_id, term)
        postings = segment.postings.get(key)
        if postings is None:
            return {}
        idf = bm25_idf(segment.num_docs, segment.doc_counts[key])
        avg = average_field_length(segment.field_stats, field_id)
        matches = {}
        for doc, tf in postings:
            if doc == U32_MASK:
                break
            matches[doc] = bm25_score(tf, idf, avg)
        return matches

    def search_term(self, field: str, term: str, limit: int | None = DEFAULT_LIMIT) -> list[tuple[int, float]]:
        """Expected search_term(field, term, limit)."""
        fid = self._field(field)
        limit = _limit(limit)
        per_segment = []
        for offset, seg in zip(self.offsets, self.segments):
            matches = self.term_matches(seg, fid, term.lower())
            per_segment.append((offset, collect_top(list(matches.items()), limit)))
        return merge_hits(per_segment, limit)

    def boolean_matches(self, segment: Segment, must, should, must_not) -> list[tuple[int, float]]:
        """(local doc, score) of a boolean query of (field id, lowercased term) clauses."""
        must_s = [self.term_matches(segment, f, t) for f, t in must]
        should_s = [self.term_matches(segment, f, t) for f, t in should]
        excluded = set()
        for f, t in must_not:
            excluded.update(self.term_matches(segment, f, t))
        if must_s:
            candidates = set(must_s[0])
            for s in must_s[1:]:
                candidates &= set(s)
        elif should_s:
            candidates = set().union(*should_s)
        else:
            return []
        out = []
        for doc in sorted(candidates - excluded):
            acc = 0.0
            for s in must_s:
                acc = F.add(acc, s[doc])
            for s in should_s:
                if doc in s:
                    acc = F.add(acc, s[doc])
            out.append((doc, acc))
        return out

    def search_boolean(self, must, should, must_not, limit: int | None = DEFAULT_LIMIT) -> list[tuple[int, float]]:
        """Expected search_boolean(must, should, must_not, limit); clause lists may be None."""
        lists = [[(self._field(f), t.lower()) for f, t in (clauses or ())]
                 for clauses in (must, should, must_not)]
        limit = _limit(limit)
        per_segment = []
        for offset, seg in zip(self.offsets, self.segments):
            per_segment.append((offset, collect_top(self.boolean_matches(seg, *lists), limit)))
        return merge_hits(per_segment, limit)

    def get_document(self, doc_id: int) -> dict | None:
        """Expected get_document(doc_id). Raises LookupError where the library
        answers with an engine error or the model cannot know (raw stored bytes)."""
        if not 0 <= doc_id <= U32_MASK:
            raise OverflowError("out of range integral type conversion attempted")
        start = 0
        for seg in self.segments:
            end = (start + seg.num_docs) & U32_MASK
            if doc_id < end:
                local = (doc_id - start) & U32_MASK
                break
            start = end
        else:
            return None
        if local >= seg.store_num_docs:
            return None
        if local >= len(seg.stored):
            raise LookupError(f"local document {local} is counted but not stored")
        stored = seg.stored[local]
        if isinstance(stored, bytes):
            raise LookupError(f"local document {local} was stored as raw bytes")
        out = {}
        for fid, value in stored:
            if fid < len(self.schema.fields):
                out[self.schema.fields[fid].name] = value.to_python()
        return out


def _limit(limit: int | None) -> int:
    if limit is None:
        return DEFAULT_LIMIT
    if limit < 0:
        raise OverflowError("can't convert negative int to unsigned")
    return limit

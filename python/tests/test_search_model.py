"""Both search methods against the brute-force model, over generated indexes
whose segments are laid out in every way the writer offers, and the rules by
which the hits of several segments are merged."""

import dataclasses
import itertools
import math
import random
import tempfile
import unittest

import quenda_testindex as q
from quenda_python import QuendaIndex

SCHEMA = q.Schema((
    q.FieldSpec("title"),
    q.FieldSpec("body"),
    q.FieldSpec("tags"),
    q.FieldSpec("year", "u64"),
    q.FieldSpec("notes", indexed=False),
))
TEXT_FIELDS = ("title", "body", "tags")
LIMITS = (1, 3, 10, 33, 1000, None)

# (label, number of documents, segment options)
SEGMENTS = (
    ("a", 900, {}),
    ("b", 600, {"inline_postings": False, "bloom_bits_per_key": None, "terms_block_entries": 4,
                "sparse_every": 1, "terms_dictionary": b"\x00\x00\x00\x00" + b"vorakelitunesapo" * 8}),
    ("c", 0, {}),
    ("d", 400, {"posting_block_size": 5, "terms_block_entries": 16, "sparse_every": 3,
                "bloom_bits_per_key": 2, "bloom_hashes": 2}),
    # More postings than documents (a negative idf), no statistics for tags, none counted for title.
    ("e", 300, {"terms_block_bytes": 256, "sparse_every": 0, "terms_dictionary": b"tags title body words",
                "posting_doc_counts": {("body", "eonly"): 5000, ("body", "erare"): 301},
                "field_stats_override": {"tags": None, "title": (40, 0)}}),
    # ".meta" counts more documents than were written: N and the later offsets follow it.
    ("f", 150, {"posting_block_size": 2, "terms_block_bytes": 1 << 20, "bloom_bits_per_key": 16,
                "meta_num_docs": 1000}),
    ("g", 120, {"inline_postings": False, "posting_block_size": 128, "terms_block_entries": 1}),
    # Statistics whose float conversions round: the operation order shows in the last bits.
    ("h", 60, {"meta_num_docs": 23274381, "posting_doc_counts": {("body", "honly"): 1835},
               "field_stats_override": {"body": (26525867, 3218265)}}),
)

SYLLABLES = ("ka", "lo", "mi", "ren", "tu", "vo", "sa", "pe", "ri", "dun", "e", "o", "zal", "qui", "bar")
EXTRA_WORDS = ("stra\u00dfe", "na\u00efve", "\u00e9clair", "\u65e5\u672c", "\u03c3\u03b1\u03c2", "x9", "42")


def make_vocabulary(rng, size):
    words = set()
    while len(words) < size:
        words.add("".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 3))))
    words = sorted(words)
    rng.shuffle(words)
    return words + list(EXTRA_WORDS)


class Zipf:
    """Draws words with weight 1 / rank, so document frequencies span the whole range."""

    def __init__(self, words, exponent=1.0):
        self.words = words
        self.cumulative = list(itertools.accumulate(1.0 / (i + 1) ** exponent for i in range(len(words))))

    def draw(self, rng, n):
        return rng.choices(self.words, cum_weights=self.cumulative, k=n)


def make_documents(rng, label, count, vocab):
    title, body, tags = Zipf(vocab[:150], 0.9), Zipf(vocab), Zipf(vocab[:25], 1.3)
    docs = []
    for i in range(count):
        doc = {"year": rng.randrange(1900, 2100), "notes": " ".join(body.draw(rng, 3))}
        if rng.random() < 0.9:
            doc["title"] = " ".join(title.draw(rng, rng.randint(1, 6)))
        words = body.draw(rng, rng.randint(0, 40)) if rng.random() < 0.85 else []
        if rng.random() < 0.05:
            words += [rng.choice(vocab[:60])] * rng.randint(5, 25)
        if i == 7:
            words += [vocab[3]] * 300                # a frequency that takes two vint bytes
        if i % 3 == 0:
            words.append(label + "only")           # in this segment alone, in many blocks
        if i in (1, count // 2):
            words.append(label + "rare")           # in this segment alone, twice
        if words:
            rng.shuffle(words)
            doc["body"] = " ".join(words)
        if rng.random() < 0.7:
            doc["tags"] = tags.draw(rng, rng.randint(1, 3))
        docs.append(doc)
    return docs


def case_variant(rng, term):
    return rng.choice((term, term, term.upper(), term.title(), term.capitalize()))


class CachedModel(q.IndexModel):
    """The model with each term's per-segment matches worked out once."""

    def __init__(self, schema, segments):
        super().__init__(schema, segments)
        self._matches = {}

    def term_matches(self, segment, field_id, term):
        key = (id(segment), field_id, term)
        if key not in self._matches:
            self._matches[key] = super().term_matches(segment, field_id, term)
        return self._matches[key]


def describe(call, args):
    return f"{call}{tuple(args)!r}"


class ModelComparisonTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="quenda-model-")
        rng = random.Random(20240611)
        cls.vocab = make_vocabulary(rng, 400)
        w = q.IndexWriter(cls.tmp.name, SCHEMA)
        for label, count, options in SEGMENTS:
            w.add_segment(make_documents(rng, label, count, cls.vocab), **options)
        w.write_segments()
        cls.segments = w.listed_segments()
        cls.model = CachedModel(SCHEMA, cls.segments)
        cls.index = QuendaIndex.open(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.mismatches = []

    def compare(self, call, args, expected):
        got = getattr(self.index, call)(*args)
        if got != expected:
            self.mismatches.append(f"{describe(call, args)}:\n  library {got[:5]}\n  model   {expected[:5]}")
        return got

    def assert_no_mismatch(self, compared):
        self.assertGreater(compared, 0)
        self.assertEqual(self.mismatches[:5], [], f"{len(self.mismatches)} of {compared} disagree")

    def document_frequencies(self, field):
        """{term: number of documents holding it in `field`, over all segments}."""
        fid = SCHEMA.position(field)
        counts = {}
        for seg in self.segments:
            for key, postings in seg.postings.items():
                if int.from_bytes(key[:4], "little") == fid:
                    term = key[4:].decode("utf-8")
                    counts[term] = counts.get(term, 0) + len(postings)
        return counts

    def test_the_corpus_has_what_the_comparison_needs(self):
        by_label = dict(zip((s[0] for s in SEGMENTS), self.segments))
        self.assertEqual(by_label["c"].num_docs, 0)
        # Long external lists in several blocks, inline lists, and both in one segment.
        body = SCHEMA.position("body")
        a_lists = [len(p) for k, p in by_label["a"].postings.items() if k[:4] == body.to_bytes(4, "little")]
        self.assertGreater(max(a_lists), 3 * 128)
        self.assertTrue(any(n <= 2 for n in a_lists))
        self.assertGreater(len(by_label["d"].postings[q.term_key(body, "donly")]), 100)
        # Term frequencies vary.
        tfs = {tf for seg in self.segments for p in seg.postings.values() for _, tf in p}
        self.assertTrue({1, 2, 3, 10}.issubset(tfs), sorted(tfs)[:20])
        # Many dictionary blocks in one segment, a single block in another.
        self.assertGreater(len(by_label["b"].layouts["terms"]["blocks"]), 100)
        self.assertEqual(len(by_label["f"].layouts["terms"]["blocks"]), 1)

    def test_single_terms(self):
        rng = random.Random(7)
        compared = 0
        for field in TEXT_FIELDS:
            frequencies = self.document_frequencies(field)
            ranked = sorted(frequencies, key=lambda t: (frequencies[t], t))
            # Spread over the whole range of document frequencies, plus every
            # segment's own terms and terms no segment holds.
            picks = [ranked[int(i * (len(ranked) - 1) / 59)] for i in range(60)]
            picks += [t for t in ranked if t.endswith(("only", "rare"))]
            picks += ["", "0", "zzzzzz", "kaka" * 5, "unseen", "\u03a3\u0391\u03a3"]
            picks += [t for t in self.vocab if not t.isascii()]
            for term in picks:
                query = case_variant(rng, term)
                for limit in LIMITS:
                    expected = self.model.search_term(field, query, limit)
                    self.compare("search_term", (field, query, limit), expected)
                    self.compare("search_boolean", (None, [(field, query)], None, limit), expected)
                    self.compare("search_boolean", ([(field, query)], None, None, limit), expected)
                    compared += 3
        for field, term in (("notes", self.vocab[0]), ("year", "2000")):
            for limit in LIMITS:
                self.compare("search_term", (field, term, limit), [])
                compared += 1
        self.assert_no_mismatch(compared)

    def clause(self, rng, frequent, everything):
        field = rng.choice(("body", "body", "body", "title", "tags"))
        roll = rng.random()
        if roll < 0.75:
            term = rng.choice(frequent[field])
        elif roll < 0.95:
            term = rng.choice(everything[field])
        else:
            term = rng.choice(("absent", "aonly", "frare", ""))
        return field, case_variant(rng, term)

    def test_boolean_queries(self):
        rng = random.Random(11)
        frequent, everything = {}, {}
        for field in TEXT_FIELDS:
            frequencies = self.document_frequencies(field)
            ranked = sorted(frequencies, key=lambda t: (-frequencies[t], t))
            frequent[field] = ranked[:12]
            everything[field] = ranked
        compared = 0
        for sizes in itertools.product(range(4), repeat=3):
            for _ in range(10):
                lists = [[self.clause(rng, frequent, everything) for _ in range(n)] for n in sizes]
                # Repeat a clause, in its own list or another one.
                if any(lists) and rng.random() < 0.35:
                    source = rng.choice([l for l in lists if l])
                    target = rng.choice([i for i, n in enumerate(sizes) if n])
                    lists[target][rng.randrange(len(lists[target]))] = rng.choice(source)
                must, should, must_not = (l if l or rng.random() < 0.5 else None for l in lists)
                if must_not and rng.random() < 0.3:
                    must_not = tuple(must_not)
                for limit in rng.sample(LIMITS, 3):
                    args = (must, should, must_not, limit)
                    self.compare("search_boolean", args, self.model.search_boolean(*args))
                    compared += 1
        self.assert_no_mismatch(compared)


def uniform_docs(tfs, length=8, extra=2):
    """Documents of `length` tokens: "fox" tf times then padding, and `extra` without fox."""
    return ([{"body": " ".join(["fox"] * tf + ["pad"] * (length - tf))} for tf in tfs]
            + [{"body": " ".join(["pad"] * length)}] * extra)


class MergeTest(unittest.TestCase):
    def setUp(self):
        self.new_index()

    def new_index(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quenda-merge-")
        self.addCleanup(self.tmp.cleanup)
        self.writer = q.IndexWriter(self.tmp.name, SCHEMA)

    def open(self):
        self.writer.write_segments()
        return QuendaIndex.open(self.tmp.name), self.writer.model()

    def test_equal_scores_keep_segment_order(self):
        w = self.writer
        w.add_segment([{"body": "a"}, {"body": "b"}, {"body": "fox"}])
        w.add_segment([{"body": "fox"}, {"body": "a"}, {"body": "b"}])
        for _ in range(3):
            w.add_segment(uniform_docs([1] * 5, extra=0))
        idx, model = self.open()
        hits = idx.search_term("body", "fox", 1000)
        self.assertEqual(hits, model.search_term("body", "fox", 1000))
        self.assertEqual(hits[0][1], hits[1][1])
        self.assertEqual([d for d, _ in hits[:2]], [2, 3])
        self.assertEqual(idx.search_term("body", "fox", 1), hits[:1])
        self.assertEqual(idx.search_term("body", "fox", 2), hits[:2])
        # Fifteen equal scores from three segments: the lowest global ids stay.
        uniform = [d for d, s in hits if s == hits[-1][1]]
        self.assertEqual(uniform, list(range(6, 21)))
        self.assertEqual([d for d, _ in idx.search_term("body", "fox", 9)][2:], list(range(6, 13)))

    def test_offsets_wrap_and_ties_keep_segment_order(self):
        # The first segment counts 2^32 - 1 documents, so the second one's ids wrap.
        for _ in range(2):
            self.writer.add_segment([{"body": "x"}, {"body": "fox"}], meta_num_docs=2**32 - 1)
        idx, model = self.open()
        hits = idx.search_term("body", "fox", 10)
        self.assertEqual([d for d, _ in hits], [1, 0])
        self.assertEqual(hits[0][1], hits[1][1])
        self.assertEqual(hits, model.search_term("body", "fox", 10))
        self.assertEqual(idx.search_term("body", "fox", 1), hits[:1])

    def test_best_of_three_full_segments(self):
        tfs = ([3, 1, 4, 1, 5, 2, 6, 2, 1, 3],
               [6, 5, 1, 1, 2, 2, 3, 1, 1, 1],
               [1, 1, 1, 6, 1, 5, 4, 1, 3, 7])
        for segment_tfs in tfs:
            self.writer.add_segment(uniform_docs(segment_tfs))
        idx, model = self.open()
        # Same statistics in every segment, so the score grows with tf alone.
        everything = [(-tf, 12 * s + d) for s, seg in enumerate(tfs) for d, tf in enumerate(seg)]
        best = [doc for _, doc in sorted(everything)[:10]]
        for call in (lambda: idx.search_term("body", "fox", 10),
                     lambda: idx.search_term("body", "fox", None),
                     lambda: idx.search_boolean(None, [("body", "fox")], None, 10)):
            hits = call()
            self.assertEqual([d for d, _ in hits], best)
            self.assertEqual(hits, model.search_term("body", "fox", 10))
        self.assertEqual({d // 12 for d in best}, {0, 1, 2})
        all_hits = idx.search_term("body", "fox", 30)
        self.assertEqual(len(all_hits), 30)
        self.assertEqual(all_hits[:10], idx.search_term("body", "fox", 10))

    def test_ties_over_many_matches(self):
        # Few distinct frequencies, so scores tie across hundreds of matches in
        # each segment: the kept hits are the lowest ids among equal scores,
        # for limits below, at and past the point where collection changes.
        rng = random.Random(9)
        for count in (200, 350, 5):
            docs = []
            for _ in range(count):
                words = ["pad"] * rng.randint(0, 3)
                words += ["fox"] * rng.choice((1, 1, 1, 2, 3)) if rng.random() < 0.8 else []
                words += ["dog"] * rng.choice((1, 2)) if rng.random() < 0.5 else []
                docs.append({"body": " ".join(words) or "pad"})
            self.writer.add_segment(docs)
        idx, model = self.open()
        queries = (([("body", "fox")], None, None), (None, [("body", "fox"), ("body", "dog")], None),
                   ([("body", "fox")], [("body", "dog")], None), (None, [("body", "fox")], [("body", "dog")]),
                   ([("body", "dog"), ("body", "fox")], None, None))
        for limit in (1, 31, 32, 33, 64, 100, 199, 200, 555, 1000):
            self.assertEqual(idx.search_term("body", "fox", limit), model.search_term("body", "fox", limit), limit)
            for must, should, must_not in queries:
                args = (must, should, must_not, limit)
                self.assertEqual(idx.search_boolean(*args), model.search_boolean(*args), args)

    def nan_segment(self, *terms):
        # More postings of "fox" than 32 bits count: its idf is -inf, so tf 0
        # scores NaN (0 * -inf) and tf 1 scores -inf; "dog" scores normally.
        self.writer.add_segment([q.Doc({}, terms={"body": t}) for t in terms],
                                posting_doc_counts={("body", "fox"): 2**32 - 1})

    def test_not_a_number_scores(self):
        should = [("body", "fox"), ("body", "dog")]
        nan_docs = ({"fox": 0}, {"dog": 1}, {"fox": 0}, {"dog": 1}, {"dog": 4}, {"dog": 2}, {"dog": 2},
                    {"dog": 5}, {"fox": 0}, {"fox": 0}, {"dog": 3})
        cases = [
            # A NaN on top of a full collector lets nothing in.
            ("NaN on top", [({"fox": 0, "dog": 1}, {"dog": 1}, {"dog": 2})], 1, [0]),
            # Once full with numbers, a NaN is never admitted, nor is -inf.
            ("full of numbers",
             [({"dog": 1}, {"dog": 3}, {"dog": 2}, {"fox": 0, "dog": 1}, {"fox": 0, "dog": 2}, {"fox": 1})], 3,
             [1, 2, 0]),
            # The merge counts NaN equal to every score: it keeps its appended place.
            ("merged after a NaN", [({"fox": 0, "dog": 1},), ({"dog": 5},)], 10, [0, 1]),
            # The heap's exact steps decide which hits stay: the top is removed,
            # then the new hit added.
            ("removal then insertion", [nan_docs], 4, [0, 2, 7, 1]),
            ("removal then insertion, twice over", [nan_docs, nan_docs], 4, [0, 2, 7, 1]),
        ]
        for name, segments, limit, kept in cases:
            with self.subTest(name):
                self.new_index()
                for terms in segments:
                    self.nan_segment(*terms)
                idx, model = self.open()
                hits = idx.search_boolean(None, should, None, limit)
                self.assertEqual(comparable(hits), comparable(model.search_boolean(None, should, None, limit)))
                self.assertEqual([d for d, _ in hits], kept)

    def test_not_a_number_scores_against_the_model(self):
        rng = random.Random(5)
        clause_sets = ((None, [("body", "fox"), ("body", "dog")], None),
                       ([("body", "dog")], [("body", "fox")], None),
                       (None, [("body", "dog"), ("body", "fox"), ("body", "cat")], [("body", "cat")]))
        compared = 0
        for _ in range(40):
            self.new_index()
            for _ in range(rng.randint(1, 3)):
                docs = []
                for _ in range(rng.randint(0, 40)):
                    terms = {}
                    if rng.random() < 0.4:
                        terms["fox"] = rng.choice((0, 0, 1))
                    if rng.random() < 0.8:
                        terms["dog"] = rng.randint(1, 6)
                    if rng.random() < 0.1:
                        terms["cat"] = 1
                    docs.append(terms)
                self.nan_segment(*docs)
            idx, model = self.open()
            for must, should, must_not in clause_sets:
                for limit in (0, 1, 2, 3, 4, 5, 8, 100):
                    args = (must, should, must_not, limit)
                    self.assertEqual(comparable(idx.search_boolean(*args)),
                                     comparable(model.search_boolean(*args)), args)
                    compared += 1
        self.assertEqual(compared, 40 * 3 * 8)


def comparable(hits):
    """Hits with NaN scores made equal to each other."""
    return [(d, "NaN" if math.isnan(s) else s) for d, s in hits]


END = 2**32 - 1   # the id a posting list reports at its end


class EndMarkerPostingTest(unittest.TestCase):
    """A posting whose document id is the end marker ends the walk over its
    list, in every search and as the model has it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quenda-end-")
        self.addCleanup(self.tmp.cleanup)
        self.writer = q.IndexWriter(self.tmp.name, SCHEMA)

    def add_segment(self, num_docs, fox, block_size=None):
        """A segment of `num_docs` documents whose "fox" postings are `fox`:
        inline when `block_size` is None, else an external list in blocks of it."""
        body = SCHEMA.position("body")
        seg = self.writer.build_segment([{"body": "pad"}] * num_docs, inline_postings=False)
        postings = dict(seg.postings)
        key = q.term_key(body, "fox")
        postings[key] = tuple(fox)
        post = bytearray()
        entries = []
        for k in sorted(postings):
            if k == key and block_size is None:
                entries.append((k, q.InlineTermInfo(postings[k])))
                continue
            encoded = q.encode_posting_list(postings[k], block_size or 128)
            entries.append((k, q.ExternalTermInfo(len(post), len(encoded))))
            post += encoded
        seg = seg.with_file("terms", bytes(q.build_terms(entries))).with_file("post", bytes(post))
        seg = dataclasses.replace(seg, postings=postings, doc_counts={**seg.doc_counts, key: len(fox)})
        self.writer.add_built(seg)

    def test_the_walk_ends_at_the_end_marker(self):
        def ones(*docs):
            return [(d, 1) for d in docs]

        long_list = [(3 * i, 1 + i % 4) for i in range(200)]
        long_list[150] = (END, 1)
        cases = [
            # (name, [(num_docs, fox postings, block size)], expected global ids)
            ("in the middle", [(10, ones(5, END, 7), None)], [5]),
            ("first", [(10, ones(END, 5, 7), None)], []),
            ("alone", [(10, ones(END), None)], []),
            ("last", [(10, ones(5, 7, END), None)], [5, 7]),
            ("repeated", [(10, ones(5, END, END, 9), None)], [5]),
            ("first of a later block", [(10, ones(1, 3, 5, END, 7, 8), 3)], [1, 3, 5]),
            ("inside a later block", [(10, ones(1, 3, 5, END, 7, 8), 2)], [1, 3, 5]),
            ("in a long list", [(600, long_list, 128)], [d for d, _ in long_list[:150]]),
            # Shifted by the first segment's ten documents it would wrap onto
            # document 9, which lacks the term.
            ("in a second segment", [(10, ones(2), None), (5, ones(1, END), None)], [2, 11]),
            ("alone in a second segment", [(10, ones(2), None), (5, ones(END), 2)], [2]),
        ]
        for name, segments, expected in cases:
            with self.subTest(name):
                self.setUp()
                for num_docs, fox, block_size in segments:
                    self.add_segment(num_docs, fox, block_size)
                self.writer.write_segments()
                idx, model = QuendaIndex.open(self.tmp.name), self.writer.model()
                for limit in (1, 10, 1000):
                    want = model.search_term("body", "fox", limit)
                    self.assertEqual(idx.search_term("body", "fox", limit), want, limit)
                    self.assertEqual(idx.search_boolean(None, [("body", "fox")], None, limit), want, limit)
                    self.assertEqual(idx.search_boolean([("body", "fox")], None, None, limit), want, limit)
                self.assertEqual(sorted(d for d, _ in idx.search_term("body", "fox", 1000)), expected)
                # A document holding the term before the marker is still excluded by it.
                self.assertEqual(idx.search_boolean(None, [("body", "pad")], [("body", "fox")], 1000),
                                 model.search_boolean(None, [("body", "pad")], [("body", "fox")], 1000))


if __name__ == "__main__":
    unittest.main()

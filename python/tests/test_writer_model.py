"""The reference model: float32 BM25, collection and merge rules, and its
answers over indexes the writer wrote."""

import math
import tempfile
import unittest

import quenda_testindex as q
from quenda_testindex.float32 import f32, f32_from_int

NAN = math.nan


def is_float32(x):
    return math.isnan(x) or f32(x) == x


class Bm25Test(unittest.TestCase):
    def test_idf(self):
        cases = [(10, 1, 1.99243), (10, 10, 0.04652), (10, 11, -0.04445)]
        for n, df, expected in cases:
            with self.subTest(n=n, df=df):
                idf = q.bm25_idf(n, df)
                self.assertAlmostEqual(idf, expected, places=5)
                self.assertTrue(is_float32(idf))
        # df far above N: the float32 quotient is exactly -1, so the log is -inf.
        self.assertEqual(q.bm25_idf(0, 2**32 - 1), -math.inf)

    def test_scores(self):
        idf = q.bm25_idf(10, 1)
        for tf, expected in ((1, 2.87433), (3, 3.30819), (10, 3.49271)):
            with self.subTest(tf=tf):
                score = q.bm25_score(tf, idf, 4.0)
                self.assertAlmostEqual(score, expected, places=5)
                self.assertTrue(is_float32(score))

    def test_short_fields_and_zero_frequency(self):
        idf = q.bm25_idf(10, 1)
        for avg in (0.0, 0.5, 1.0, NAN):
            with self.subTest(avg=avg):
                self.assertEqual(q.bm25_score(1, idf, avg), idf)
        self.assertEqual(q.bm25_score(0, idf, 4.0), 0.0)
        self.assertTrue(math.isnan(q.bm25_score(0, -math.inf, 4.0)))
        self.assertEqual(q.bm25_score(1, -math.inf, 4.0), -math.inf)

    def test_integers_round_once_to_float32(self):
        # Through a double this would round to 2^63 (a tie after the first rounding).
        self.assertEqual(f32_from_int(2**63 + 2**39 + 1), float(2**63 + 2**40))
        self.assertEqual(f32_from_int(2**63 + 2**39), float(2**63))
        self.assertEqual(f32_from_int(2**24 + 1), float(2**24))
        self.assertEqual(f32_from_int(2**64 - 1), float(2**64))

    def test_average_field_length(self):
        cases = [({}, 0.0), ({0: (5, 0)}, 0.0), ({0: (10, 4)}, 2.5), ({0: (1, 3)}, f32(1 / 3)),
                 ({0: (2**63 + 2**39 + 1, 1)}, float(2**63 + 2**40)), ({1: (9, 1)}, 0.0)]
        for stats, expected in cases:
            with self.subTest(stats=stats):
                self.assertEqual(q.average_field_length(stats, 0), expected)


def top(hits, k):
    return [(h.doc_id, h.score) for h in q.collect_top(hits, k)]


class CollectorTest(unittest.TestCase):
    def test_eviction_and_ties(self):
        cases = [
            ([(1, 3.0), (2, 5.0), (3, 5.0), (4, 4.0)], 2, [(2, 5.0), (3, 5.0)]),
            ([(1, 5.0), (2, 5.0), (3, 5.0)], 2, [(1, 5.0), (2, 5.0)]),
            ([(1, 3.0), (2, 3.0), (3, 4.0)], 2, [(3, 4.0), (1, 3.0)]),
            ([(4, 1.0), (7, 2.0)], 10, [(7, 2.0), (4, 1.0)]),
            ([(1, 1.0)], 0, []),
            ([], 3, []),
            ([(d, float(d % 4)) for d in range(40)], 5,
             [(3, 3.0), (7, 3.0), (11, 3.0), (15, 3.0), (19, 3.0)]),
        ]
        for hits, k, expected in cases:
            with self.subTest(hits=hits[:4], k=k):
                self.assertEqual(top(hits, k), expected)

    def test_not_a_number(self):
        # A full collector never admits NaN.
        self.assertEqual(top([(1, 1.0), (2, 2.0), (3, NAN)], 2), [(2, 2.0), (1, 1.0)])
        # NaN ties with everything and the higher id leaves first, so it reaches
        # the top; nothing beats it there.
        result = top([(1, 1.0), (2, NAN), (3, 100.0)], 2)
        self.assertEqual(result[0], (1, 1.0))
        self.assertEqual(result[1][0], 2)
        self.assertTrue(math.isnan(result[1][1]))
        # Below the top, NaN stays while better hits replace the lowest.
        result = top([(2, 1.0), (1, NAN), (3, 5.0)], 2)
        self.assertEqual([d for d, _ in result], [1, 3])

    def test_merge(self):
        cases = [
            # Equal scores keep segment order: offset 3 shifts the second hit.
            ([(0, [q.ScoredDoc(2, 1.5)]), (3, [q.ScoredDoc(0, 1.5)])], 10, [(2, 1.5), (3, 1.5)]),
            # Order by score alone, even when a wrapped id is lower.
            ([(0, [q.ScoredDoc(5, 1.0)]), (2**32 - 2, [q.ScoredDoc(3, 1.0), q.ScoredDoc(4, 0.5)])], 10,
             [(5, 1.0), (1, 1.0), (2, 0.5)]),
            ([(0, [q.ScoredDoc(d, 2.0) for d in range(10)]),
              (10, [q.ScoredDoc(d, 3.0) for d in range(10)]),
              (20, [q.ScoredDoc(d, 1.0) for d in range(10)])], 12,
             [(d, 3.0) for d in range(10, 20)] + [(0, 2.0), (1, 2.0)]),
            ([(0, [q.ScoredDoc(1, 1.0)])], 0, []),
        ]
        for per_segment, limit, expected in cases:
            with self.subTest(limit=limit, first=per_segment[0][1][:1]):
                self.assertEqual(q.merge_hits(per_segment, limit), expected)


SCHEMA = q.Schema((
    q.FieldSpec("title"),
    q.FieldSpec("body"),
    q.FieldSpec("year", "u64"),
    q.FieldSpec("vec", "sparse_vector"),
    q.FieldSpec("raw", "bytes"),
))


class IndexModelTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.writer = q.IndexWriter(self.tmp.name, SCHEMA)

    def test_term_scores_follow_the_segment_statistics(self):
        w = self.writer
        # N = 10 from ".meta", df = 1, avg = 4 tokens: the worked BM25 numbers.
        w.add_segment([{"body": "Fox x y z"}], meta_num_docs=10)
        w.add_segment([{"body": "fox FOX fox x"}], meta_num_docs=10)
        w.add_segment([{"body": "fox"}, {"body": "fox"}], posting_doc_counts={("body", "fox"): 11},
                      meta_num_docs=10, field_stats_override={"body": (4, 1)})
        w.write_segments()
        hits = w.model().search_term("body", "FoX", None)
        self.assertEqual([d for d, _ in hits], [10, 0, 20, 21])
        for (_, score), expected in zip(hits, (3.30819, 2.87433, -0.04445 * 2.2 / 1.525, -0.04445 * 2.2 / 1.525)):
            self.assertAlmostEqual(score, expected, places=4)

    def test_term_search_edges(self):
        w = self.writer
        w.add_segment([{"title": "Red Fox"}, {"title": "fox"}])
        w.write_segments()
        m = w.model()
        self.assertEqual(m.search_term("title", "red fox", 10), [])
        self.assertEqual(m.search_term("year", "fox", 10), [])
        self.assertEqual(m.search_term("title", "fox", 0), [])
        self.assertEqual(len(m.search_term("title", "fox", 1)), 1)
        with self.assertRaisesRegex(ValueError, "^Field 'Title' not found$"):
            m.search_term("Title", "fox", 10)

    def test_boolean_clauses(self):
        w = self.writer
        w.add_segment([{"title": "a b"}, {"title": "a"}, {"title": "b c"}, {"title": "c"}])
        w.add_segment([{"title": "b"}, {"title": "b c"}])
        w.write_segments()
        m = w.model()
        one = dict(m.search_term("title", "a", None))
        b = dict(m.search_term("title", "b", None))
        c = dict(m.search_term("title", "c", None))
        cases = [
            ([("title", "a")], [], [], {0: one[0], 1: one[1]}),
            ([("title", "a"), ("title", "A")], [], [], {0: f32(one[0] * 2), 1: f32(one[1] * 2)}),
            ([("title", "a"), ("title", "b")], [], [], {0: f32(one[0] + b[0])}),
            ([("title", "a")], [("title", "b")], [], {0: f32(one[0] + b[0]), 1: one[1]}),
            ([], [("title", "a"), ("title", "c")], [("title", "b")], {1: one[1], 3: c[3]}),
            ([], [("title", "zz"), ("title", "c")], [], {2: c[2], 3: c[3], 5: c[5]}),
            ([("title", "b"), ("title", "c")], [], [], {2: f32(b[2] + c[2]), 5: f32(b[5] + c[5])}),
            ([("title", "a")], [], [("title", "a")], {}),
            ([], [], [("title", "a")], {}),
            ([], [], [], {}),
        ]
        for must, should, must_not, expected in cases:
            with self.subTest(must=must, should=should, must_not=must_not):
                self.assertEqual(dict(m.search_boolean(must, should, must_not, None)), expected)
        self.assertEqual(m.search_boolean(None, [("title", "b")], None, 2), [(0, b[0]), (2, b[2])])
        with self.assertRaisesRegex(ValueError, "^Field 'nope' not found$"):
            m.search_boolean([("title", "a")], [("nope", "x")], None, 10)

    def test_must_term_absent_from_a_segment(self):
        w = self.writer
        w.add_segment([{"title": "a"}])
        w.add_segment([{"title": "a b"}])
        w.write_segments()
        hits = w.model().search_boolean([("title", "a"), ("title", "b")], None, None, 10)
        self.assertEqual([d for d, _ in hits], [1])

    def test_get_document(self):
        w = self.writer
        w.add_segment([
            {"title": ["first", "second"], "year": 2**64 - 1, "vec": {"indices": [3], "values": [0.1]},
             "raw": b"\x00\x01"},
            [(9, q.Value.text("beyond")), (1, "body"), (1, q.Value.i64(-1))],
            {},
        ])
        w.add_segment([{"title": "x"}, {"title": "y"}], meta_num_docs=3, store_footer={"num_docs": 3})
        w.add_segment([{"title": "z"}, {"title": "w"}], store_footer={"num_docs": 1})
        w.add_segment([q.Doc({"title": "t"}, stored_bytes=b"{")])
        w.write_segments()
        m = w.model()
        self.assertEqual(m.get_document(0), {"title": "second", "year": 2**64 - 1,
                                             "vec": {"indices": [3], "values": [f32(0.1)]},
                                             "raw": b"\x00\x01"})
        self.assertEqual(m.get_document(1), {"body": -1})
        self.assertEqual(m.get_document(2), {})
        self.assertEqual(m.get_document(3), {"title": "x"})
        with self.assertRaises(LookupError):
            m.get_document(5)                  # counted by both footers, absent from the blocks
        self.assertEqual(m.get_document(6), {"title": "z"})
        self.assertIsNone(m.get_document(7))   # beyond the store's own count
        with self.assertRaises(LookupError):
            m.get_document(8)                  # stored as raw bytes
        self.assertIsNone(m.get_document(9))
        self.assertEqual((m.num_docs(), m.num_segments()), (9, 4))

    def test_listed_order_sets_the_offsets(self):
        w = self.writer
        a = w.add_segment([{"title": "fox"}, {"title": "dog"}])
        b = w.add_segment([{"title": "fox"}])
        w.write_segments([b, a, "+01"])
        m = w.model()
        self.assertEqual([d for d, _ in m.search_term("title", "fox", 10)], [1, 3, 0])
        self.assertEqual(m.get_document(2), {"title": "dog"})
        self.assertEqual(m.num_docs(), 5)

    def test_sample_index_hits_span_every_segment(self):
        w = q.build_sample_index(self.tmp.name)
        m = w.model()
        easy = {i for i, d in enumerate(q.sample_documents()) if "easy" in d["tags"]}
        hits = m.search_term("tags", "Easy", 100)
        self.assertEqual({d for d, _ in hits}, easy)
        self.assertTrue(any(d >= 22 for d in easy) and any(d < 12 for d in easy))
        self.assertEqual(m.get_document(29)["title"], "Starlight Campground Loop")
        self.assertEqual(m.field_names(), ["title", "body", "tags", "distance_km", "year_opened",
                                           "elevation_gain_m"])


if __name__ == "__main__":
    unittest.main()

"""The two search methods: argument parsing and conversion, field names, the
text of a term and empty answers. Segments that fail a search are in
test_damaged_files."""

import collections
import collections.abc
import sys
import tempfile
import unittest

import quenda_testindex as q
from quenda_python import QuendaIndex

SCHEMA = q.Schema((
    q.FieldSpec("title"),
    q.FieldSpec("body"),
    q.FieldSpec("year", "u64"),
    q.FieldSpec("notes", indexed=False),
    q.FieldSpec("títle"),
))

TITLE = 0
SEARCH_FAILED = "Search failed: "


class Text(str):
    pass


class Pair(tuple):
    pass


NamedPair = collections.namedtuple("NamedPair", "field term")


class Clauses:
    """Iterable with a length but no item access: a sequence only once registered."""

    def __init__(self, items):
        self.items = list(items)

    def __iter__(self):
        return iter(self.items)

    def __len__(self):
        return len(self.items)


class RegisteredClauses(Clauses):
    pass


class FailingClauses(Clauses):
    def __iter__(self):
        raise KeyError("no clauses today")


collections.abc.Sequence.register(RegisteredClauses)
collections.abc.Sequence.register(FailingClauses)


class IndexedClauses:
    """The old sequence protocol: items by index until IndexError."""

    def __init__(self, items):
        self.items = list(items)

    def __getitem__(self, i):
        return self.items[i]


class Limit:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def raised(call):
    """(exception type, text) of what `call` raises, or None."""
    try:
        call()
    except Exception as e:
        return type(e), str(e)
    return None


class IndexFixture(unittest.TestCase):
    """One index of two segments, shared by the tests of a class."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="quenda-search-")
        w = q.IndexWriter(cls.tmp.name, SCHEMA)
        # "fox" is in 15 documents, more than the default limit of 10.
        w.add_segment([{"title": "Red fox", "body": "a fox den", "notes": "fox", "year": 3}]
                      + [{"title": "fox " + "x " * i} for i in range(7)])
        w.add_segment([{"title": "fox and dog"}, {"title": "dog"}]
                      + [{"title": "fox fox " + "y " * i} for i in range(6)]
                      + [q.Doc({}, terms={"title": ["red fox", "\u03bf\u03b4\u03bf\u03c2", "\u03c3\u03b1",
                                                    "i\u0307stanbul"]})])
        w.write_segments()
        cls.model = w.model()
        cls.index = QuendaIndex.open(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()


class ArgumentParsingTest(IndexFixture):
    def test_missing_surplus_duplicate_and_unknown_arguments(self):
        idx = self.index
        term = "QuendaIndex.search_term()"
        boolean = "QuendaIndex.search_boolean()"
        cases = [
            (idx.search_term, (), {},
             f"{term} missing 3 required positional arguments: 'field', 'term', and 'limit'"),
            (idx.search_term, ("title",), {},
             f"{term} missing 2 required positional arguments: 'term' and 'limit'"),
            (idx.search_term, ("title", "fox"), {}, f"{term} missing 1 required positional argument: 'limit'"),
            (idx.search_term, ("title",), {"limit": 3}, f"{term} missing 1 required positional argument: 'term'"),
            (idx.search_term, ("title", "fox", None, 1), {},
             f"{term} takes 3 positional arguments but 4 were given"),
            (idx.search_term, ("title", "fox", None), {"field": "title"},
             f"{term} got multiple values for argument 'field'"),
            (idx.search_term, ("title", "fox"), {"limit": 1, "term": "x"},
             f"{term} got multiple values for argument 'term'"),
            (idx.search_term, ("title", "fox", None), {"bogus": 1},
             f"{term} got an unexpected keyword argument 'bogus'"),
            (idx.search_term, (), {"field": "title", "term": "fox", "Limit": 1},
             f"{term} got an unexpected keyword argument 'Limit'"),
            (idx.search_boolean, (), {},
             f"{boolean} missing 4 required positional arguments: 'must', 'should', 'must_not', and 'limit'"),
            (idx.search_boolean, (None,), {},
             f"{boolean} missing 3 required positional arguments: 'should', 'must_not', and 'limit'"),
            (idx.search_boolean, (None, None), {},
             f"{boolean} missing 2 required positional arguments: 'must_not' and 'limit'"),
            (idx.search_boolean, (None, None, None), {},
             f"{boolean} missing 1 required positional argument: 'limit'"),
            (idx.search_boolean, (), {"must": None, "should": None, "limit": None},
             f"{boolean} missing 1 required positional argument: 'must_not'"),
            (idx.search_boolean, (None, None, None, None, None), {},
             f"{boolean} takes 4 positional arguments but 5 were given"),
            (idx.search_boolean, (None, None, None, None), {"should": None},
             f"{boolean} got multiple values for argument 'should'"),
            (idx.search_boolean, (None, None, None, None), {"filter": None},
             f"{boolean} got an unexpected keyword argument 'filter'"),
        ]
        for method, args, kwargs, message in cases:
            with self.subTest(message=message):
                self.assertEqual(raised(lambda: method(*args, **kwargs)), (TypeError, message))

    def test_keywords_and_positions_are_equivalent(self):
        idx = self.index
        expected = self.model.search_term("title", "fox", 3)
        self.assertEqual(len(expected), 3)
        for call in (lambda: idx.search_term("title", "fox", 3),
                     lambda: idx.search_term(field="title", term="fox", limit=3),
                     lambda: idx.search_term(limit=3, term="fox", field="title"),
                     lambda: idx.search_term("title", limit=3, term="fox"),
                     lambda: idx.search_term(Text("title"), Text("fox"), Limit(3))):
            self.assertEqual(call(), expected)
        clause = [("title", "fox")]
        for call in (lambda: idx.search_boolean(clause, None, None, 3),
                     lambda: idx.search_boolean(must=clause, should=None, must_not=None, limit=3),
                     lambda: idx.search_boolean(None, limit=3, must_not=None, should=clause)):
            self.assertEqual(call(), expected)


class ConversionTest(IndexFixture):
    def test_term_argument_types(self):
        idx = self.index
        cases = [
            ((1, "fox", None), TypeError, "argument 'field': 'int' object cannot be cast as 'str'"),
            ((None, "fox", None), TypeError, "argument 'field': 'NoneType' object cannot be cast as 'str'"),
            (("title", b"fox", None), TypeError, "argument 'term': 'bytes' object cannot be cast as 'str'"),
            (("title", ["fox"], None), TypeError, "argument 'term': 'list' object cannot be cast as 'str'"),
            # Converted in order field, term, limit; names are looked up after all three.
            ((1, 2, "x"), TypeError, "argument 'field': 'int' object cannot be cast as 'str'"),
            (("nope", 2, None), TypeError, "argument 'term': 'int' object cannot be cast as 'str'"),
        ]
        for args, exc, message in cases:
            with self.subTest(args=args):
                self.assertEqual(raised(lambda: idx.search_term(*args)), (exc, message))
        # A conversion error that is not a TypeError comes through unchanged.
        with self.assertRaises(UnicodeEncodeError):
            idx.search_term("title", "\udc80", None)

    def test_limit(self):
        idx = self.index
        for method, head in ((idx.search_term, ("title", "fox")),
                             (idx.search_boolean, ([("title", "fox")], None, None)),
                             (idx.search_term, ("nope", "fox"))):
            for limit in (1.5, 2.0, "3", b"3", [1], 1j):
                with self.subTest(method=method.__name__, limit=limit):
                    exc, message = raised(lambda: method(*head, limit))
                    self.assertIs(exc, TypeError)
                    self.assertTrue(message.startswith("argument 'limit': "), message)
            for limit in (-1, -(2**64), 2**64, 2**100, Limit(-1), Limit(2**64)):
                with self.subTest(method=method.__name__, limit=limit):
                    self.assertIs(raised(lambda: method(*head, limit))[0], OverflowError)

    def test_limit_values(self):
        idx = self.index
        everything = self.model.search_term("title", "fox", 1000)
        self.assertEqual(len(everything), 15)
        cases = [(None, 10), (0, 0), (1, 1), (10, 10), (15, 15), (16, 15), (2**64 - 1, 15), (Limit(2), 2),
                 (True, 1)]
        for limit, count in cases:
            with self.subTest(limit=limit):
                self.assertEqual(idx.search_term("title", "fox", limit), everything[:count])
                self.assertEqual(idx.search_boolean(None, [("title", "fox")], None, limit), everything[:count])

    def test_clause_lists_accepted(self):
        idx = self.index
        fox = self.model.search_term("title", "fox", 20)
        forms = [
            [("title", "fox")],
            (("title", "fox"),),
            RegisteredClauses([("title", "fox")]),
            [Pair(("title", "fox"))],
            [NamedPair("title", "fox")],
            [(Text("title"), Text("fox"))],
            IndexedClauses([("title", "fox")]),
            collections.deque([("title", "fox")]),
        ]
        for form in forms:
            with self.subTest(form=type(form).__name__):
                self.assertEqual(idx.search_boolean(form, None, None, 20), fox)
                self.assertEqual(idx.search_boolean(None, form, None, 20), fox)
                self.assertEqual(idx.search_boolean([("title", "fox")], None, form, 20), [])
        for empty in (None, [], ()):
            with self.subTest(empty=empty):
                self.assertEqual(idx.search_boolean(empty, [("title", "fox")], empty, 20), fox)

    def test_clause_lists_refused(self):
        idx = self.index
        # (value, exception, exact text after "argument '{name}': " or None to check the prefix only)
        cases = [
            ("title", TypeError, None),
            ("", TypeError, None),
            (Text("ab"), TypeError, None),
            (5, TypeError, None),
            ({("title", "fox")}, TypeError, None),
            ({"title": "fox"}, TypeError, None),
            (iter([("title", "fox")]), TypeError, None),
            ((c for c in [("title", "fox")]), TypeError, None),
            (Clauses([("title", "fox")]), TypeError, None),
            (b"ab", TypeError, None),
            ([["title", "fox"]], TypeError, None),
            ([("title", "fox"), ["title", "fox"]], TypeError, None),
            ([("title", "fox"), 7], TypeError, None),
            ([("title", 5)], TypeError, "'int' object cannot be cast as 'str'"),
            ([(None, "fox")], TypeError, "'NoneType' object cannot be cast as 'str'"),
            ([("title", b"fox")], TypeError, "'bytes' object cannot be cast as 'str'"),
        ]
        lengths = [([("title", "fox", "x")], 3), ([("title",)], 1), ([()], 0), ([("title", "fox"), ("a",) * 4], 4)]
        for position, name in enumerate(("must", "should", "must_not")):
            for value, exc, text in cases:
                args = [None, None, None, 10]
                args[position] = value
                with self.subTest(name=name, value=repr(value)[:40]):
                    got_exc, message = raised(lambda: idx.search_boolean(*args))
                    self.assertIs(got_exc, exc)
                    prefix = f"argument '{name}': "
                    if text is None:
                        self.assertTrue(message.startswith(prefix), message)
                    else:
                        self.assertEqual(message, prefix + text)
            # An error of the sequence's own that is not a TypeError comes through unchanged.
            args = [None, None, None, 10]
            args[position] = FailingClauses([])
            with self.subTest(name=name, value="FailingClauses"):
                self.assertEqual(raised(lambda: idx.search_boolean(*args)), (KeyError, "'no clauses today'"))
            for value, length in lengths:
                args = [None, None, None, 10]
                args[position] = value
                with self.subTest(name=name, length=length):
                    self.assertEqual(raised(lambda: idx.search_boolean(*args)),
                                     (ValueError, f"expected tuple of length 2, but got tuple of length {length}"))

    def test_conversion_comes_before_field_lookup(self):
        idx = self.index
        bad_pair = [["title", "fox"]]
        cases = [
            # A malformed should is reported before an unknown field in must.
            (([("nope", "x")], bad_pair, None, 10), TypeError, "argument 'should': "),
            (([("nope", "x")], None, [("a", "b", "c")], 10), ValueError, "expected tuple of length 2"),
            (([("nope", "x")], None, None, "ten"), TypeError, "argument 'limit': "),
            (([("nope", "x")], None, None, -1), OverflowError, ""),
            # Lists are converted in order must, should, must_not.
            ((bad_pair, 5, None, 10), TypeError, "argument 'must': "),
            (([("title", "fox")], 5, bad_pair, 10), TypeError, "argument 'should': "),
            (([("title", "fox")], [("nope", "x")], bad_pair, 10), TypeError, "argument 'must_not': "),
        ]
        for args, exc, prefix in cases:
            with self.subTest(args=args):
                got_exc, message = raised(lambda: idx.search_boolean(*args))
                self.assertIs(got_exc, exc)
                self.assertTrue(message.startswith(prefix), message)
        self.assertIs(raised(lambda: idx.search_term("nope", "fox", -1))[0], OverflowError)
        self.assertIs(raised(lambda: idx.search_term("nope", "fox", 1.5))[0], TypeError)

    def test_arguments_are_not_leaked(self):
        idx = self.index
        # Built at run time, so none of them is an immortal constant.
        field, term, nope = "".join(["ti", "tle"]), "".join(["fo", "x"]), "".join(["no", "pe"])
        limit = int("".join(["1", "000"]))
        pair, bad_item, long_pair = (field, term), (field, 5), (field, term, term)
        good, bad, too_long, unknown = [pair], [pair, bad_item], [long_pair], [(nope, term)]
        objects = [field, term, nope, limit, pair, bad_item, long_pair, good, bad, too_long, unknown]
        before = [sys.getrefcount(o) for o in objects]
        calls = [
            lambda: idx.search_term(field, term, limit),
            lambda: idx.search_term(nope, term, limit),
            lambda: idx.search_term(field, term, "3"),
            lambda: idx.search_boolean(good, good, good, limit),
            lambda: idx.search_boolean(good, pair, None, 5),
            lambda: idx.search_boolean(bad, None, None, 5),
            lambda: idx.search_boolean(too_long, None, None, 5),
            lambda: idx.search_boolean(good, unknown, None, 5),
            lambda: idx.search_boolean(good, None, None, -1),
        ]
        for _ in range(50):
            for call in calls:
                try:
                    call()
                except (TypeError, ValueError, OverflowError):
                    pass
        del calls
        self.assertEqual([sys.getrefcount(o) for o in objects], before)


class FieldNameTest(IndexFixture):
    def test_unknown_field_names(self):
        idx = self.index
        ok = ("title", "fox")
        cases = [
            (lambda: idx.search_term("nope", "fox", 10), "nope"),
            (lambda: idx.search_term("Title", "fox", 10), "Title"),
            (lambda: idx.search_term("", "fox", 10), ""),
            (lambda: idx.search_term("title ", "fox", 10), "title "),
            (lambda: idx.search_term("tïtle", "fox", 10), "tïtle"),
            (lambda: idx.search_term("ti\x00tle", "fox", 10), "ti\x00tle"),
            # The first missing name in the order must, should, must_not.
            (lambda: idx.search_boolean([ok], [("s1", "x")], [("n1", "y")], 10), "s1"),
            (lambda: idx.search_boolean([("m1", "x")], [("s1", "x")], [("n1", "y")], 10), "m1"),
            (lambda: idx.search_boolean([ok, ("m2", "x"), ("m3", "x")], None, None, 10), "m2"),
            (lambda: idx.search_boolean(None, [ok, ok], [ok, ("n2", "x")], 10), "n2"),
            (lambda: idx.search_boolean(None, None, [("n1", "y")], 0), "n1"),
        ]
        for call, name in cases:
            with self.subTest(name=name):
                self.assertEqual(raised(call), (ValueError, f"Field '{name}' not found"))
        # A non-ASCII field name is found like any other.
        self.assertEqual(idx.search_term("títle", "fox", 10), [])


class EmptyAnswerTest(IndexFixture):
    def test_fields_and_terms_without_postings(self):
        idx = self.index
        cases = [
            ("notes", "fox"),      # text, not indexed
            ("year", "3"),         # not a text field
            ("title", "wolf"),     # absent everywhere
            ("body", "red"),       # present only in another field
            ("title", ""),
            ("title", "fox den"),  # a space keeps it one term
            ("title", "fo"),
            ("title", "foxes"),
        ]
        for field, term in cases:
            with self.subTest(field=field, term=term):
                self.assertEqual(idx.search_term(field, term, 10), [])
                self.assertEqual(idx.search_boolean(None, [(field, term)], None, 10), [])
                self.assertEqual(idx.search_boolean([("title", "fox"), (field, term)], None, None, 10), [])

    def test_queries_that_match_nothing(self):
        idx = self.index
        self.assertEqual(idx.search_boolean(None, None, None, 10), [])
        self.assertEqual(idx.search_boolean([], (), None, None), [])
        self.assertEqual(idx.search_boolean(None, None, [("title", "fox")], 10), [])
        self.assertEqual(idx.search_boolean([("title", "fox")], None, [("title", "FOX")], 10), [])

    def test_index_without_segments(self):
        for segments in (None, "[]"):
            with self.subTest(segments=segments), tempfile.TemporaryDirectory() as tmp:
                w = q.IndexWriter(tmp, SCHEMA)
                if segments is not None:
                    w.write_segments(raw=segments)
                idx = QuendaIndex.open(tmp)
                self.assertEqual(idx.search_term("title", "fox", 10), [])
                self.assertEqual(idx.search_boolean([("title", "fox")], [("body", "x")], None, None), [])
                self.assertEqual(raised(lambda: idx.search_term("nope", "fox", 10)),
                                 (ValueError, "Field 'nope' not found"))
                self.assertEqual(raised(lambda: idx.search_boolean(None, [("nope", "x")], None, 10)),
                                 (ValueError, "Field 'nope' not found"))


class TermTextTest(IndexFixture):
    def test_terms_are_lowercased_and_not_split(self):
        idx = self.index
        stored = 8 + 8  # the document with explicit terms: last of the second segment
        cases = [
            ("FOX", "fox"),
            ("Fox", "fox"),
            ("fOx", "fox"),
            ("Red Fox", "red fox"),    # one term with its space, stored under exactly those bytes
            ("RED  FOX", None),         # two spaces: another term
            # A capital sigma ending a word becomes a final sigma, elsewhere a small one.
            ("\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"),
            ("\u03a3\u0391", "\u03c3\u03b1"),
            ("\u0130STANBUL", "i\u0307stanbul"),  # dotted capital I: i and a combining dot
            ("ISTANBUL", None),
        ]
        for query, lowered in cases:
            with self.subTest(query=query):
                got = idx.search_term("title", query, 100)
                if lowered is None:
                    self.assertEqual(got, [])
                else:
                    self.assertEqual(got, idx.search_term("title", lowered, 100))
                    self.assertEqual(got, self.model.search_term("title", lowered, 100))
                    self.assertTrue(got)
                    if lowered != "fox":
                        self.assertEqual([d for d, _ in got], [stored])
                self.assertEqual(idx.search_boolean([("title", query)], None, None, 100), got)

    def test_every_character_with_a_lowercase_mapping(self):
        # Each character that the interpreter's Unicode tables lowercase, between
        # two letters, plus the contexts of a capital sigma; one document holds
        # every lowercased form as a term.
        chars = [chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF and chr(c).lower() != chr(c)]
        queries = ["a" + c + "b" for c in chars]
        queries += ["\u03a3", "A\u03a3", "A\u03a3B", "A\u03a3 B", "A.\u03a3", "A\u03a3.", "A\u03a3.B", "\u03a3\u03a3"]
        with tempfile.TemporaryDirectory(prefix="quenda-search-") as tmp:
            w = q.IndexWriter(tmp, SCHEMA)
            w.add_segment([{"title": "filler"}, q.Doc({}, terms={"title": sorted({t.lower() for t in queries})})])
            w.write_segments()
            idx = QuendaIndex.open(tmp)
            missed = [t for t in queries if [d for d, _ in idx.search_term("title", t, 1)] != [1]]
        self.assertGreater(len(chars), 1000)
        self.assertEqual(missed, [])




if __name__ == "__main__":
    unittest.main()

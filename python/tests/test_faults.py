"""The fault exception: an internal fault inside a method (here a memory
allocation on the calling thread that fails under an address-space limit)
is raised as a class derived directly from BaseException, which handlers for
Exception let pass; the references the method held are released, and the
process and the module go on working."""

import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import quenda_testindex as q

from helpers import CHILD_TIMEOUT

CHILD = textwrap.dedent("""
    import gc, json, resource, sys, weakref
    from quenda_python import QuendaIndex

    path = sys.argv[1]
    idx = QuendaIndex.open(path)

    def answers():
        return [idx.search_term("title", "fox", 10), idx.get_document(0), idx.field_names(),
                QuendaIndex.open(path).search_boolean([("title", "fox")], None, None, 10)]

    expected = answers()

    class Clauses:
        # A sequence whose iterators can be watched for release.
        def __init__(self, items):
            self.items = items
            self.iterators = []
        def __len__(self):
            return len(self.items)
        def __getitem__(self, i):
            return self.items[i]
        def __iter__(self):
            it = ClauseIterator(self.items)
            self.iterators.append(weakref.ref(it))
            return it

    class ClauseIterator:
        def __init__(self, items):
            self.inner = iter(items)
        def __iter__(self):
            return self
        def __next__(self):
            return next(self.inner)

    def vm_size():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    # Copying this str into the engine needs 256 MiB more than the limit allows.
    big = "x" * (256 << 20)
    pair = ("title", big)
    clauses = Clauses([("title", "fox"), pair])
    calls = {
        "open": lambda: QuendaIndex.open(big),
        "search_term": lambda: idx.search_term("title", big, 10),
        "search_boolean": lambda: idx.search_boolean(None, clauses, None, 10),
    }
    pair_refs = sys.getrefcount(pair)
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    outcomes = []
    fault_classes = set()
    for round_ in range(2):
        limit = vm_size() + (64 << 20)
        if hard != resource.RLIM_INFINITY and hard < limit:
            print(json.dumps({"skip": "the hard address-space limit is too low"}))
            sys.exit(0)
        resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
        try:
            for name, call in calls.items():
                try:
                    try:
                        call()
                    except Exception as e:
                        outcome = ["caught by except Exception", type(e).__name__, str(e)]
                    else:
                        outcome = ["returned"]
                except BaseException as e:
                    fault_classes.add(type(e))
                    outcome = ["fault", type(e).__module__, type(e).__name__,
                               [base.__name__ for base in type(e).__bases__], str(e)]
                outcomes.append([name] + outcome)
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        # Between the two rounds, and after them, everything answers as before.
        if answers() != expected:
            outcomes.append(["answers changed"])
    gc.collect()
    print(json.dumps({
        "outcomes": outcomes,
        "fault_classes": len(fault_classes),
        "pair_released": sys.getrefcount(pair) == pair_refs,
        "iterators": len(clauses.iterators),
        "iterators_released": all(ref() is None for ref in clauses.iterators),
    }))
""")


@unittest.skipIf("asan" in os.environ.get("LD_PRELOAD", ""),
                 "AddressSanitizer ends the process on a failed allocation instead of throwing")
class FaultExceptionTest(unittest.TestCase):
    def test_failed_allocation_raises_the_fault_exception(self):
        with tempfile.TemporaryDirectory(prefix="quenda-fault-") as tmp:
            w = q.IndexWriter(tmp, q.Schema((q.FieldSpec("title"),)))
            w.add_segment([{"title": "the fox"}, {"title": "fox and fox"}])
            w.write_segments()
            out = subprocess.run([sys.executable, "-c", CHILD, tmp], capture_output=True, text=True,
                                 timeout=CHILD_TIMEOUT)
        self.assertEqual(out.returncode, 0, out.stderr)
        result = json.loads(out.stdout)
        if "skip" in result:
            self.skipTest(result["skip"])
        fault = ["fault", "quenda_python", "QuendaFault", ["BaseException"], "std::bad_alloc"]
        self.assertEqual(result["outcomes"], [[name] + fault for name in ("open", "search_term", "search_boolean")] * 2)
        self.assertEqual(result["fault_classes"], 1)  # one class, made once per process
        self.assertTrue(result["pair_released"])
        self.assertEqual(result["iterators"], 2)
        self.assertTrue(result["iterators_released"])


if __name__ == "__main__":
    unittest.main()

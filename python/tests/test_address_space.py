"""Under an address-space limit (RLIMIT_AS, as `ulimit -v`, containers and
batch schedulers set it) every call answers or raises, and the process goes
on: an allocation or a thread start that fails is an error of that call
(RuntimeError with the operation's prefix, the fault exception, or Python's
own MemoryError), never the end of the interpreter. Once the limit is
lifted, the same index object and a new one answer as without it.

Each case runs in a child interpreter: limits set before the open (the
runtime's threads then start under it), limits set just above what an open
left mapped (searches, fetches of documents not read before, and reloads
under it), and the same in a child forked from a process that had opened the
index, on indexes of 10, 100 and 1,000 segments."""

import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

from quenda_python import QuendaIndex
from quenda_testindex import SAMPLE_SCHEMA, IndexWriter, SegmentOptions, sample_documents

from helpers import CHILD_TIMEOUT

UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")
MIB = 1 << 20

# Limits in MiB above what the process had mapped when it set them: from
# none left (nothing can start) to enough for all of it.
BEFORE_OPEN = (0, 8, 24, 48, 96, 160, 256)
AFTER_OPEN = (0, 1, 2, 5, 10, 20)

# The calls a child makes, in order; each gives a JSON-able answer.
CALLS = textwrap.dedent("""
    def calls(idx, docs):
        return [
            ("search_term", lambda: idx.search_term("body", "forest", 10)),
            ("search_boolean", lambda: idx.search_boolean([("tags", "easy")], [("body", "spring")],
                                                          [("tags", "coast")], 10)),
        ] + [(f"get_document({d})", lambda d=d: idx.get_document(d)) for d in docs] + [
            ("reload", lambda: (idx.reload(), idx.num_segments())[1]),
            ("search_after_reload", lambda: idx.search_term("title", "walk", 5)),
        ]
""")

CHILD = textwrap.dedent("""
    import json, os, resource, sys
    import quenda_python
    from quenda_python import QuendaIndex

    PATH, MODE, EXTRA_MIB, ONE_CPU = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
    EARLY_DOCS = json.loads(sys.argv[5])
    LATE_DOCS = json.loads(sys.argv[6])
    if ONE_CPU:
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
""") + CALLS + textwrap.dedent("""
    def vm_bytes():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    # Room for the outcomes is made before the limit: what is recorded
    # under it is the exception object the call raised, nothing new.
    outcomes = [None] * 64

    def limited(run):
        limit = vm_bytes() + EXTRA_MIB * (1 << 20)
        if hard != resource.RLIM_INFINITY and hard < limit:
            return "the hard address-space limit is too low"
        resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
        try:
            run()
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

    def attempt(i, call):
        try:
            outcomes[i] = (True, call())
        except BaseException as e:
            outcomes[i] = (False, e)

    def session(idx_holder):
        # Opens (when idx_holder is empty) and makes every call in turn.
        if idx_holder[0] is None:
            attempt(0, lambda: idx_holder.__setitem__(0, QuendaIndex.open(PATH)))
        if idx_holder[0] is not None:
            for i, (name, call) in enumerate(calls(idx_holder[0], LATE_DOCS), start=1):
                attempt(i, call)

    def described(names):
        out = []
        for name, outcome in zip(names, outcomes):
            if outcome is None:
                out.append([name, "not made"])
            elif outcome[0]:
                out.append([name, "answer", outcome[1]])
            else:
                e = outcome[1]
                out.append([name, "raised", type(e).__module__, type(e).__name__, str(e)])
        return out

    def answers(idx):
        return [[name, call()] for name, call in calls(idx, EARLY_DOCS + LATE_DOCS)]

    def run_case(idx=None):
        # `idx`: an index opened before (in this process or, forked, in the
        # parent); otherwise the open is made under the limit too.
        holder = [idx]
        if MODE == "after-open":
            holder[0] = QuendaIndex.open(PATH)
        if holder[0] is not None:
            # Documents read before the limit; those read under it are others.
            for d in EARLY_DOCS:
                holder[0].get_document(d)
        skipped = limited(lambda: session(holder))
        if skipped:
            return {"skip": skipped}
        names = ["open"] + [name for name, _ in calls(None, LATE_DOCS)]
        result = {"under_limit": described(names)}
        # Lifted: the object used under the limit and a new one answer in full.
        if holder[0] is not None:
            result["same_object"] = answers(holder[0])
        result["new_object"] = answers(QuendaIndex.open(PATH))
        return result

    if MODE == "after-fork":
        # The index, opened and searched here, goes to a forked child, which
        # makes its own runtime under the limit: the threads of this one
        # stayed here.
        parent_idx = QuendaIndex.open(PATH)
        parent_idx.search_term("body", "forest", 10)
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read)
            try:
                text = json.dumps(run_case(parent_idx))
            except BaseException as e:
                text = json.dumps({"child raised": repr(e)})
            with os.fdopen(write, "w") as f:
                f.write(text)
            os._exit(0)
        os.close(write)
        with os.fdopen(read) as f:
            text = f.read()
        _, status = os.waitpid(pid, 0)
        result = json.loads(text) if text else {}
        result["forked_status"] = status
        print(json.dumps(result))
    else:
        print(json.dumps(run_case()))
""")

# What a call may raise under the limit: its operation's RuntimeError, the
# fault exception of a failed allocation or runtime start, or MemoryError
# from the interpreter's own allocations.
PREFIXES = {
    "open": "Failed to open index: ",
    "search_term": "Search failed: ",
    "search_boolean": "Search failed: ",
    "search_after_reload": "Search failed: ",
    "get_document": "Failed to get document: ",
    "reload": "Reload failed: ",
}


def allowed_failure(name, module, type_name, message):
    if type_name == "RuntimeError":
        return message.startswith(PREFIXES[name.split("(")[0]])
    if (module, type_name) == ("quenda_python", "QuendaFault"):
        return message == "std::bad_alloc" or message.startswith("Failed to create async runtime: ")
    return type_name == "MemoryError"


def write_index(path, segments):
    # Store blocks of two documents, postings in ".post": fetches and
    # searches read files, and documents far apart read different blocks.
    writer = IndexWriter(path, SAMPLE_SCHEMA, options=SegmentOptions(inline_postings=False, store_block_docs=2))
    docs = sample_documents()
    for i in range(segments):
        start = (3 * i) % (len(docs) - 3)
        writer.add_segment(docs[start:start + 3])
    writer.write_segments()
    return 3 * segments


@unittest.skipIf(UNDER_ASAN, "AddressSanitizer reserves more address space than any limit here allows")
class AddressSpaceLimitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="quenda-as-")
        cls.indexes = {}
        for segments in (10, 100, 1000):
            path = os.path.join(cls._tmp.name, f"seg{segments}")
            num_docs = write_index(path, segments)
            # Documents spread over the index: some read before a limit is
            # set, others first read under it.
            spread = sorted({(num_docs - 1) * k // 7 for k in range(8)})
            early, late = spread[::2], spread[1::2]
            namespace = {}
            exec(CALLS, namespace)
            idx = QuendaIndex.open(path)
            expected = [[name, call()] for name, call in namespace["calls"](idx, early + late)]
            cls.indexes[segments] = (path, early, late, json.loads(json.dumps(expected)))

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def run_cases(self, cases):
        def run(case):
            segments, mode, extra_mib, one_cpu = case
            path, early, late, _ = self.indexes[segments]
            out = subprocess.run([sys.executable, "-c", CHILD, path, mode, str(extra_mib), "1" if one_cpu else "0",
                                  json.dumps(early), json.dumps(late)],
                                 capture_output=True, text=True, timeout=CHILD_TIMEOUT)
            return case, out

        failures_seen = 0
        # Children side by side: each waits mostly on its own start-up.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for case, out in pool.map(run, cases):
                segments = case[0]
                expected = self.indexes[segments][3]
                with self.subTest(case=case):
                    self.assertEqual(out.returncode, 0, out.stderr[-2000:])
                    result = json.loads(out.stdout)
                    if "skip" in result:
                        self.skipTest(result["skip"])
                    self.assertEqual(result.get("forked_status", 0), 0, result)
                    self.assertNotIn("child raised", result)
                    self.assertEqual(result["new_object"], expected)
                    if "same_object" in result:
                        self.assertEqual(result["same_object"], expected)
                    answers = {name: value for name, value in expected}
                    for outcome in result["under_limit"]:
                        name, kind = outcome[0], outcome[1]
                        if kind == "answer":
                            self.assertEqual(outcome[2], answers.get(name, outcome[2]), outcome)
                        elif kind == "raised":
                            failures_seen += 1
                            self.assertTrue(allowed_failure(name, *outcome[2:]), outcome)
        return failures_seen

    def test_limit_set_before_the_open(self):
        cases = [(segments, "before-open", extra, False) for segments in (10, 100, 1000) for extra in BEFORE_OPEN]
        cases += [(1000, "before-open", extra, True) for extra in BEFORE_OPEN]
        # With no room left at all, nothing can start: the sweep reaches failures.
        self.assertGreater(self.run_cases(cases), 0)

    def test_limit_just_above_what_the_open_left_mapped(self):
        cases = [(segments, "after-open", extra, False) for segments in (10, 100, 1000) for extra in AFTER_OPEN]
        cases += [(1000, "after-open", extra, True) for extra in AFTER_OPEN]
        self.assertGreater(self.run_cases(cases), 0)

    def test_limit_in_a_forked_child(self):
        # The child inherits the parent's mappings, thread stacks among them,
        # which its own threads reuse: it may well need nothing new.
        self.run_cases([(segments, "after-fork", extra, False) for segments in (100, 1000) for extra in (0, 10)])


if __name__ == "__main__":
    unittest.main()

"""The module where users run it: confined to one CPU, in children forked after
an index was opened, and with file reads that cannot get their memory.

What goes wrong there is a hang (holding the interpreter lock, so no Python
timeout fires) or the end of the process, so every case runs in a child
interpreter under a timeout and reports its answers as JSON; the answers
must equal the ones this process gets.
"""

import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

from quenda_python import QuendaIndex
from quenda_testindex import (SAMPLE_SCHEMA, ExternalTermInfo, InlineTermInfo, IndexWriter,
                              build_terms, term_key)

from helpers import CHILD_TIMEOUT, write_sample

HERE = os.path.dirname(os.path.abspath(__file__))
# A grandchild's hang guard, inside the child's so that the child can tell.
INNER_TIMEOUT = CHILD_TIMEOUT // 2
# AddressSanitizer ends the process on a huge allocation whatever the code
# does, reserves more address space than any limit a test could set, and its
# allocator does not hold its locks across fork().
UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")

TERMS = ("the", "easy", "forest", "coast", "birds", "spring", "quenda", "walk", "absent")
FAILED_TASK = "IO error: background task failed"


def answers(idx):
    """Every kind of answer; on a fresh index each one reads dictionary
    blocks, posting lists or store blocks for the first time."""
    out = {
        "num_docs": idx.num_docs(),
        "num_segments": idx.num_segments(),
        "field_names": idx.field_names(),
        "terms": {f"{field}:{term}": idx.search_term(field, term, 100)
                  for field in ("title", "body", "tags") for term in TERMS},
        "boolean": [
            idx.search_boolean([("body", "the")], [("tags", "easy")], [("body", "sea")], 100),
            idx.search_boolean([("tags", "easy"), ("body", "the")], [], [], 5),
            idx.search_boolean([], [("title", "walk"), ("tags", "forest")], [("tags", "coast")], 100),
        ],
        "docs": [idx.get_document(i) for i in range(idx.num_docs() + 1)],
    }
    return json.loads(json.dumps(out))  # as a child reports it: tuples become lists


def run_child(code, timeout=CHILD_TIMEOUT):
    """Runs `code` in a new interpreter that can import this module as
    `suite`; returns the finished process (the test fails on a timeout)."""
    prelude = f"import sys\nsys.path.insert(0, {HERE!r})\nimport test_runtime as suite\n"
    try:
        return subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)],
                              capture_output=True, text=True, timeout=timeout, env=os.environ.copy())
    except subprocess.TimeoutExpired as e:
        raise AssertionError(f"the child did not finish within {timeout} s: {e.stderr!r}") from None


class ChildTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="quenda-runtime-")
        cls.path = os.path.join(cls._tmp.name, "sample")
        cls.writer = write_sample(cls.path)
        cls.expected = answers(QuendaIndex.open(cls.path))

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def child_json(self, code, **values):
        """Runs `code` (with `values` bound as globals) and returns what it
        printed last, as JSON; the child must exit normally."""
        bound = "".join(f"{name} = {value!r}\n" for name, value in values.items())
        proc = run_child(bound + textwrap.dedent(code))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return json.loads(proc.stdout.strip().splitlines()[-1])


class OneCpuTest(ChildTestCase):
    """The caller and the blocking threads share one CPU (taskset -c N)."""

    def test_confined_from_the_start(self):
        got = self.child_json("""
            import json, os
            os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
            from quenda_python import QuendaIndex
            idx = QuendaIndex.open(PATH)
            print(json.dumps([suite.answers(idx) for _ in range(3)]))
        """, PATH=self.path)
        for run in got:
            self.assertEqual(run, self.expected)

    def test_confined_after_the_threads_started(self):
        # Every thread of the process, the runtime's included, is moved to one
        # CPU between two calls, as `taskset -a -p` does.
        got = self.child_json("""
            import json, os
            from quenda_python import QuendaIndex
            idx = QuendaIndex.open(PATH)
            runs = [suite.answers(idx)]
            cpu = min(os.sched_getaffinity(0))
            for tid in os.listdir("/proc/self/task"):
                os.sched_setaffinity(int(tid), {cpu})
            runs += [suite.answers(idx), suite.answers(QuendaIndex.open(PATH))]
            print(json.dumps(runs))
        """, PATH=self.path)
        for run in got:
            self.assertEqual(run, self.expected)


@unittest.skipIf(UNDER_ASAN, "AddressSanitizer's allocator is not fork-safe: a child can inherit "
                             "a lock another thread held")
class ForkTest(ChildTestCase):
    """Children forked after the runtime and an index exist work as the parent
    does: the runtime's threads do not survive fork(), so the child makes its own."""

    def test_forked_child(self):
        got = self.child_json("""
            import json, os, signal, time
            from quenda_python import QuendaIndex
            idx = QuendaIndex.open(PATH)
            idx.search_term("body", "the", 10)     # the runtime and some cached blocks exist
            out_path = PATH + ".child.json"
            pid = os.fork()
            if pid == 0:
                try:
                    result = {"inherited": suite.answers(idx),
                              "opened": suite.answers(QuendaIndex.open(PATH))}
                    del idx                      # drops the index and its worker pool made before the fork
                    with open(out_path, "w") as f:
                        json.dump(result, f)
                finally:
                    os._exit(0)
            deadline = time.monotonic() + suite.INNER_TIMEOUT
            while os.waitpid(pid, os.WNOHANG) == (0, 0):
                if time.monotonic() > deadline:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                    print(json.dumps("the forked child hung"))
                    raise SystemExit(0)
                time.sleep(0.01)
            with open(out_path) as f:
                result = json.load(f)
            result["parent"] = suite.answers(idx)
            print(json.dumps(result))
        """, PATH=self.path)
        self.assertIsInstance(got, dict, got)
        for name in ("inherited", "opened", "parent"):
            self.assertEqual(got[name], self.expected, name)

    def test_fork_pool(self):
        # multiprocessing's default start method on Linux before 3.14.
        got = self.child_json("""
            import json, multiprocessing
            from quenda_python import QuendaIndex
            IDX = QuendaIndex.open(PATH)
            IDX.get_document(0)

            def work(kind):
                return suite.answers(IDX if kind == "inherited" else QuendaIndex.open(PATH))

            if __name__ == "__main__":
                with multiprocessing.get_context("fork").Pool(2) as pool:
                    pending = pool.map_async(work, ["inherited", "opened"] * 2)
                    try:
                        result = pending.get(timeout=suite.INNER_TIMEOUT)
                    except multiprocessing.TimeoutError:
                        pool.terminate()
                        result = "a pool worker hung"
                print(json.dumps(result))
        """, PATH=self.path)
        self.assertIsInstance(got, list, got)
        for run in got:
            self.assertEqual(run, self.expected)


@unittest.skipIf(UNDER_ASAN, "AddressSanitizer aborts on huge allocations")
class FailedAllocationTest(ChildTestCase):
    """A file read whose buffer cannot be allocated fails the call with the
    failed-task error; the process and the open index carry on."""

    def copy(self, name):
        import shutil
        path = os.path.join(self._tmp.name, name)
        shutil.rmtree(path, ignore_errors=True)
        shutil.copytree(self.path, path)
        return path

    def test_sparse_terabyte_segment_list_and_meta(self):
        # Files read whole reserve their size up front: 1 TiB does not fit.
        meta = self.writer.segments[1].file_name("meta")
        got = self.child_json("""
            import json, os, shutil
            from quenda_python import QuendaIndex
            TIB = 1 << 40

            def failure(call):
                try:
                    call()
                except RuntimeError as e:
                    return str(e)
                return "no error"

            out = {}
            os.truncate(os.path.join(LIST_DIR, "segments.json"), TIB)
            out["open list"] = failure(lambda: QuendaIndex.open(LIST_DIR))
            os.truncate(os.path.join(META_DIR, META), TIB)
            out["open meta"] = failure(lambda: QuendaIndex.open(META_DIR))

            idx = QuendaIndex.open(PATH_COPY)
            saved = PATH_COPY + ".segments"
            shutil.copyfile(os.path.join(PATH_COPY, "segments.json"), saved)
            os.truncate(os.path.join(PATH_COPY, "segments.json"), TIB)
            out["reload list"] = failure(idx.reload)
            out["after list"] = suite.answers(idx)
            shutil.copyfile(saved, os.path.join(PATH_COPY, "segments.json"))
            os.truncate(os.path.join(PATH_COPY, META), TIB)
            out["reload meta"] = failure(idx.reload)
            out["after meta"] = suite.answers(idx)
            print(json.dumps(out))
        """, LIST_DIR=self.copy("list"), META_DIR=self.copy("meta"), PATH_COPY=self.copy("reload"),
            META=meta)
        self.assertEqual(got["open list"], "Failed to open index: " + FAILED_TASK)
        self.assertEqual(got["open meta"], "Failed to open index: " + FAILED_TASK)
        self.assertEqual(got["reload list"], "Reload failed: " + FAILED_TASK)
        self.assertEqual(got["reload meta"], "Reload failed: " + FAILED_TASK)
        self.assertEqual(got["after list"], self.expected)
        self.assertEqual(got["after meta"], self.expected)

    def test_posting_range_beyond_the_address_space_limit(self):
        # A fourth segment whose only body term claims a 3 GiB posting list
        # in a sparse ".post" of that size.
        path = self.copy("huge")
        writer = IndexWriter(path, SAMPLE_SCHEMA)
        writer.segments = list(self.writer.segments)
        segment = writer.build_segment([{"title": "Huge Range", "body": "huge"}])
        huge_key = term_key(SAMPLE_SCHEMA.position("body"), "huge")
        entries = [(key, ExternalTermInfo(0, 3 << 30) if key == huge_key else InlineTermInfo(plist))
                   for key, plist in segment.postings.items()]
        writer.add_built(segment.with_file("terms", bytes(build_terms(entries))).with_file("post", b""))
        os.truncate(os.path.join(path, segment.file_name("post")), (3 << 30) + 64)
        writer.write_segments()
        expected = answers(QuendaIndex.open(path))
        self.assertEqual(expected["num_segments"], 4)

        got = self.child_json("""
            import json, resource
            from quenda_python import QuendaIndex
            idx = QuendaIndex.open(PATH)
            out = {"before": suite.answers(idx)}
            with open("/proc/self/status") as f:
                vm_kib = next(int(line.split()[1]) for line in f if line.startswith("VmSize:"))
            limit = vm_kib * 1024 + (1 << 30)
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            failures = []
            for call in (lambda: idx.search_term("body", "huge", 10),
                         lambda: idx.search_boolean([("body", "huge")], [("body", "the")], [], 10)):
                try:
                    call()
                    failures.append("no error")
                except RuntimeError as e:
                    failures.append(str(e))
            out["failures"] = failures
            out["after"] = suite.answers(idx)
            out["reopened"] = suite.answers(QuendaIndex.open(PATH))
            print(json.dumps(out))
        """, PATH=path)
        self.assertEqual(got["failures"], ["Search failed: " + FAILED_TASK] * 2)
        for name in ("before", "after", "reopened"):
            self.assertEqual(got[name], expected, name)


if __name__ == "__main__":
    unittest.main()

"""Thread starts that fail, as they do once a process reaches its thread limit:
every call either answers or raises, never waits for ever, and once threads
can start again the next call answers as usual.

Each case runs in a child interpreter that preloads a small library (built
with the tests, named by QUENDA_THREAD_START_LIMIT) whose pthread_create
succeeds a given number of times and then fails with EAGAIN. A call that
cannot get its threads raises RuntimeError with the operation's prefix and
"IO error: background task failed" (for open also the worker pool's
"failed to spawn worker thread: ..."), or the fault exception of a runtime
whose threads cannot start. The sweep goes from no start allowed to as many
as a whole run makes, so every start of a run is the first to fail once."""

import json
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

from quenda_python import QuendaIndex

from helpers import CHILD_TIMEOUT, write_sample

SHIM = os.environ.get("QUENDA_THREAD_START_LIMIT", "")
# AddressSanitizer starts threads of its own and has to come first in the preload.
UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")
# The child's own guard for a forked grandchild, inside the guard of the child.
TIMEOUT = CHILD_TIMEOUT // 2

PREFIXES = {"open": "Failed to open index: ", "search_term": "Search failed: ",
            "search_boolean": "Search failed: ", "get_document": "Failed to get document: ",
            "reload": "Reload failed: "}
FAULT = re.compile(r"QuendaFault: Failed to create async runtime: .+")

# Runs in the child: PATH (the index), FORK (whether the calls run in a child
# forked after the index was opened) and LIMIT (the starts allowed to the
# calls; None for all) are set before it. Prints one JSON report.
CHILD = textwrap.dedent("""
    import ctypes, json, os, sys, time
    from quenda_python import QuendaIndex

    shim = ctypes.CDLL(None)
    shim.quenda_allow_thread_starts.argtypes = [ctypes.c_long]
    shim.quenda_thread_start_attempts.restype = ctypes.c_long

    def attempt(call):
        try:
            return ["ok", call()]
        except BaseException as e:
            return ["raised", type(e).__name__ + ": " + str(e)]

    def calls(idx):
        # Each reads files: dictionary blocks, several posting lists, store blocks.
        return {
            "search_term": lambda: idx.search_term("body", "the", 5),
            "search_boolean": lambda: idx.search_boolean(
                [("body", "the")], [("tags", "easy"), ("title", "walk")], [("body", "sea")], 10),
            "get_document": lambda: idx.get_document(3),
            "reload": lambda: idx.reload(),
        }

    def run(report, idx):
        # With the starts allowed, then with all of them.
        before = shim.quenda_thread_start_attempts()
        if idx is None:
            got = attempt(lambda: QuendaIndex.open(PATH))
            report["open"] = got if got[0] == "raised" else ["ok", None]
            idx = got[1] if got[0] == "ok" else None
        if idx is not None:
            for name, call in calls(idx).items():
                report[name] = attempt(call)
        report["attempts"] = shim.quenda_thread_start_attempts() - before
        shim.quenda_allow_thread_starts(-1)
        idx = QuendaIndex.open(PATH)
        report["after"] = {name: call() for name, call in calls(idx).items()}

    report = {}
    if not FORK:
        if LIMIT is not None:
            shim.quenda_allow_thread_starts(LIMIT)
        run(report, None)
    else:
        idx = QuendaIndex.open(PATH)
        read, write = os.pipe()
        if LIMIT is not None:
            shim.quenda_allow_thread_starts(LIMIT)
        pid = os.fork()
        if pid == 0:
            os.close(read)
            child = {}
            try:
                run(child, idx)
            except BaseException as e:
                child["error"] = type(e).__name__ + ": " + str(e)
            os.write(write, json.dumps(child).encode())
            os._exit(0)
        os.close(write)
        # The forked child may hang; it must not outlive this process.
        deadline = time.monotonic() + TIMEOUT
        while os.waitpid(pid, os.WNOHANG) == (0, 0):
            if time.monotonic() > deadline:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                report["error"] = "the forked child hung"
                break
            time.sleep(0.01)
        else:
            with os.fdopen(read) as pipe:
                report = json.loads(pipe.read() or "{}")
    print(json.dumps(report))
""")


@unittest.skipIf(UNDER_ASAN, "AddressSanitizer starts threads of its own")
@unittest.skipUnless(SHIM and os.path.exists(SHIM), "the thread-start library is built with the tests")
class ThreadStartFailureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="quenda-starts-")
        cls.path = os.path.join(cls._tmp.name, "sample")
        write_sample(cls.path)
        idx = QuendaIndex.open(cls.path)
        cls.expected = json.loads(json.dumps({
            "search_term": idx.search_term("body", "the", 5),
            "search_boolean": idx.search_boolean(
                [("body", "the")], [("tags", "easy"), ("title", "walk")], [("body", "sea")], 10),
            "get_document": idx.get_document(3),
            "reload": None,
        }))

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def child(self, limit, fork=False, delay_ms=0):
        env = dict(os.environ, LD_PRELOAD=SHIM, QUENDA_THREAD_START_DELAY_MS=str(delay_ms))
        code = f"PATH = {self.path!r}\nFORK = {fork}\nLIMIT = {limit!r}\nTIMEOUT = {TIMEOUT}\n" + CHILD
        try:
            proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                  timeout=CHILD_TIMEOUT, env=env)
        except subprocess.TimeoutExpired as e:
            raise AssertionError(f"a call hung with {limit} thread starts allowed: {e.stderr!r}") from None
        self.assertEqual(proc.returncode, 0, proc.stderr)
        report = json.loads(proc.stdout.strip().splitlines()[-1])
        self.assertNotIn("error", report)
        return report

    def check(self, report):
        """Every call answered as usual or raised one of the failures of
        missing threads; with threads allowed again every call answers."""
        for name, prefix in PREFIXES.items():
            if name not in report:
                continue
            kind, value = report[name]
            if kind == "ok":
                if name != "open":
                    self.assertEqual(value, self.expected[name], name)
                continue
            texts = [prefix + "IO error: background task failed"]
            if name == "open":
                texts.append(prefix + "IO error: failed to spawn worker thread: ")
            self.assertTrue(any(value.startswith("RuntimeError: " + t) for t in texts) or FAULT.fullmatch(value),
                            f"{name}: {value}")
        self.assertEqual(report["after"], self.expected)

    def sweep(self, fork, delay_ms=0):
        # A run with every start allowed tells how many starts a run makes.
        whole = self.child(None, fork)
        self.check(whole)
        self.assertTrue(all(whole[name][0] == "ok" for name in PREFIXES if name in whole), whole)
        for limit in range(whole["attempts"] + 1):
            with self.subTest(limit=limit, delay_ms=delay_ms):
                self.check(self.child(limit, fork, delay_ms))

    def test_open_and_every_call_with_starts_failing(self):
        self.sweep(fork=False)

    def test_calls_in_a_forked_child_with_starts_failing(self):
        self.sweep(fork=True)

    def test_starts_that_fail_slowly(self):
        # Starts that take a while to fail leave room for other calls to queue.
        self.sweep(fork=False, delay_ms=50)


if __name__ == "__main__":
    unittest.main()

"""The runtime's worker threads start in the background while the first
operation runs; when they cannot start, that operation still fails with the
fault exception ("Failed to create async runtime: ..."), whatever it would have
given, and the next call tries again, succeeding once threads can start.

Threads are kept from starting by the process limit of an unprivileged user,
so the case runs in a child that drops root to do so; it is skipped without
root."""

import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

from quenda_testindex import SAMPLE_SCHEMA, IndexWriter, sample_documents

from helpers import CHILD_TIMEOUT

UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")
NOBODY = 65534

CHILD = textwrap.dedent("""
    import json, os, resource, sys
    # Everything is imported while still root: the unprivileged user may not
    # reach the build tree or the interpreter's library (a checkout or a home
    # directory only its owner may enter). Importing starts no thread.
    from quenda_python import QuendaIndex
    threads_after_import = len(os.listdir("/proc/self/task"))
    os.setgid(NOBODY)
    os.setuid(NOBODY)
    _, hard = resource.getrlimit(resource.RLIMIT_NPROC)
    # No thread of this user beyond this one can start.
    resource.setrlimit(resource.RLIMIT_NPROC, (1, hard))

    def attempt(call):
        try:
            call()
            return "no error"
        except Exception as e:
            return "Exception " + type(e).__name__ + ": " + str(e)
        except BaseException as e:
            return "BaseException: " + str(e)

    out = {"threads after import": threads_after_import,
           "open": attempt(lambda: QuendaIndex.open(PATH)),
           "open again": attempt(lambda: QuendaIndex.open(PATH))}
    resource.setrlimit(resource.RLIMIT_NPROC, (hard, hard))
    idx = QuendaIndex.open(PATH)
    out["after"] = [idx.num_docs(), idx.search_term("body", "the", 3)]
    print(json.dumps(out))
""")


@unittest.skipIf(UNDER_ASAN, "AddressSanitizer starts threads of its own")
@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "dropping to another user needs root")
class RuntimeStartTest(unittest.TestCase):
    def test_workers_that_cannot_start_fail_the_first_call(self):
        with tempfile.TemporaryDirectory(prefix="quenda-start-") as tmp:
            os.chmod(tmp, 0o755)  # readable by the unprivileged child
            path = os.path.join(tmp, "sample")
            writer = IndexWriter(path, SAMPLE_SCHEMA)
            writer.add_segment(sample_documents())
            writer.write_segments()
            from quenda_python import QuendaIndex
            expected = QuendaIndex.open(path)
            proc = subprocess.run([sys.executable, "-c", f"NOBODY = {NOBODY}\nPATH = {path!r}\n" + CHILD],
                                  capture_output=True, text=True, timeout=CHILD_TIMEOUT, env=os.environ.copy())
            if proc.returncode != 0 and "Operation not permitted" in proc.stderr:
                self.skipTest("cannot change user here")
            self.assertEqual(proc.returncode, 0, proc.stderr)
            got = json.loads(proc.stdout.strip().splitlines()[-1])
            self.assertEqual(got["threads after import"], 1)
            for call in ("open", "open again"):
                self.assertTrue(got[call].startswith("BaseException: Failed to create async runtime: "), got[call])
            self.assertEqual(got["after"], json.loads(json.dumps(
                [expected.num_docs(), expected.search_term("body", "the", 3)])))


if __name__ == "__main__":
    unittest.main()

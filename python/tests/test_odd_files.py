"""Index files that are not regular files: FIFOs and devices.

A FIFO without a writer would block its reader for good, with the
interpreter lock held, and a device such as /dev/zero never ends; the
library refuses both with a RuntimeError that names the file's type. Every
case runs in a child process with a timeout, so a regression shows as a
failure instead of a hung suite.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

from quenda_testindex import SAMPLE_SCHEMA, IndexWriter, SegmentOptions, sample_documents

from helpers import CHILD_TIMEOUT

# Opens the index, optionally swaps one file and runs one call; prints the
# outcome. argv: directory, file to swap or "", what to put there, call.
CHILD = textwrap.dedent("""
    import os, sys
    from quenda_python import QuendaIndex
    path, swap, replacement, call = sys.argv[1:5]

    def put(target):
        os.remove(target)
        if replacement == "fifo":
            os.mkfifo(target)
        else:
            os.symlink(replacement, target)

    try:
        if not swap:
            QuendaIndex.open(path)
            print("OPENED")
        else:
            idx = QuendaIndex.open(path)
            put(os.path.join(path, swap))
            if call == "search":
                idx.search_term("body", "the", 10)
            else:
                idx.get_document(0)
            print("ANSWERED")
    except RuntimeError as e:
        print("RuntimeError: " + str(e))
""")


class OddFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="quenda-odd-")
        cls.pristine = os.path.join(cls._tmp.name, "pristine")
        # Postings in ".post", so a search reads that file.
        writer = IndexWriter(cls.pristine, SAMPLE_SCHEMA, options=SegmentOptions(inline_postings=False))
        segment = writer.add_segment(sample_documents()[:6])
        writer.write_segments()
        cls.names = {ext: segment.file_name(ext) for ext in ("meta", "terms", "post", "store")}

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def fresh_copy(self, name):
        path = os.path.join(self._tmp.name, name)
        shutil.rmtree(path, ignore_errors=True)
        shutil.copytree(self.pristine, path)
        return path

    def run_child(self, path, swap="", replacement="", call=""):
        try:
            out = subprocess.run([sys.executable, "-c", CHILD, path, swap, replacement, call],
                                 capture_output=True, text=True, timeout=CHILD_TIMEOUT, env=os.environ.copy())
        except subprocess.TimeoutExpired:
            self.fail("the child process hung")
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout.strip()

    @staticmethod
    def refusal(prefix, name, kind):
        return 'RuntimeError: %sIO error: "%s" is %s, not a regular file' % (prefix, name, kind)

    def test_open_refuses_fifos_and_devices(self):
        open_failed = "Failed to open index: "
        cases = [
            ("schema.json", "fifo", "a FIFO"),
            ("segments.json", "fifo", "a FIFO"),
            (self.names["meta"], "fifo", "a FIFO"),
            (self.names["post"], "fifo", "a FIFO"),
            (self.names["store"], "fifo", "a FIFO"),
            ("schema.json", "/dev/zero", "a character device"),
            (self.names["meta"], "/dev/zero", "a character device"),
            (self.names["terms"], "/dev/zero", "a character device"),
            (self.names["post"], "/dev/null", "a character device"),
        ]
        for i, (name, replacement, kind) in enumerate(cases):
            with self.subTest(name=name, replacement=replacement):
                path = self.fresh_copy("open%d" % i)
                target = os.path.join(path, name)
                os.remove(target)
                if replacement == "fifo":
                    os.mkfifo(target)
                else:
                    os.symlink(replacement, target)
                self.assertEqual(self.run_child(path), self.refusal(open_failed, name, kind))

    def test_reads_after_open_refuse_fifos_and_devices(self):
        # The name is given to a FIFO or a device once the index is open:
        # the range read checks the file it opens.
        cases = [
            (self.names["post"], "fifo", "search", "Search failed: ", "a FIFO"),
            (self.names["terms"], "/dev/zero", "search", "Search failed: ", "a character device"),
            (self.names["store"], "fifo", "document", "Failed to get document: ", "a FIFO"),
            (self.names["store"], "/dev/zero", "document", "Failed to get document: ", "a character device"),
        ]
        for i, (name, replacement, call, prefix, kind) in enumerate(cases):
            with self.subTest(name=name, replacement=replacement):
                path = self.fresh_copy("read%d" % i)
                self.assertEqual(self.run_child(path, name, replacement, call),
                                 self.refusal(prefix, name, kind))

    def test_symbolic_links_to_regular_files_are_read(self):
        path = self.fresh_copy("links")
        for name in ["schema.json", "segments.json", *self.names.values()]:
            target = os.path.join(path, name)
            os.rename(target, target + ".real")
            os.symlink(target + ".real", target)
        self.assertEqual(self.run_child(path), "OPENED")


if __name__ == "__main__":
    unittest.main()

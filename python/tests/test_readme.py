"""The README's Python example, run against a freshly written sample index
(the one scripts/demo leaves in build/demo-index): it runs as written, and
each print prints what the comment beside it says."""

import contextlib
import io
import os
import re
import tempfile
import unittest

from quenda_testindex import build_sample_index

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "README.md")
DEMO_INDEX = '"build/demo-index"'


def readme_example():
    """The program the README feeds to the interpreter (the here-document)."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    programs = re.findall(r"<<'EOF'\n(.*?)\nEOF\n", text, re.S)
    if len(programs) != 1:
        raise AssertionError(f"expected one here-document in README.md, found {len(programs)}")
    return programs[0]


class ReadmeExampleTest(unittest.TestCase):
    def test_example_prints_what_it_says(self):
        program = readme_example()
        self.assertIn(DEMO_INDEX, program)
        expected = [line.split("  # ", 1)[1] for line in program.splitlines()
                    if line.startswith("print(") and "  # " in line]
        self.assertGreaterEqual(len(expected), 5)
        with tempfile.TemporaryDirectory(prefix="quenda-readme-") as tmp:
            path = os.path.join(tmp, "demo-index")
            build_sample_index(path)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                exec(program.replace(DEMO_INDEX, repr(path)), {"__name__": "__readme__"})
        self.assertEqual(out.getvalue().splitlines(), expected)


if __name__ == "__main__":
    unittest.main()

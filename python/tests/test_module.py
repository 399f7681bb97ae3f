"""The module, its class and the argument rules every method follows."""

import os
import pathlib
import subprocess
import sys
import textwrap
import unittest

import quenda_python
from quenda_python import QuendaIndex

from helpers import CHILD_TIMEOUT, IndexDirTestCase


class ModuleTest(unittest.TestCase):
    def test_module_surface(self):
        self.assertEqual(quenda_python.__doc__, "Python module")
        self.assertEqual(quenda_python.__all__, ["QuendaIndex"])
        public = {n for n in dir(quenda_python) if not n.startswith("__")}
        self.assertEqual(public, {"QuendaIndex"})

    def test_class_surface(self):
        self.assertEqual(QuendaIndex.__module__, "builtins")
        self.assertEqual(QuendaIndex.__name__, "QuendaIndex")
        self.assertEqual(QuendaIndex.__doc__, "Python wrapper for Quenda Index (read-only)")
        with self.assertRaises(TypeError):
            QuendaIndex()
        with self.assertRaises(TypeError):
            type("Sub", (QuendaIndex,), {})

    def test_method_table_and_signatures(self):
        expected = {
            "open": ("(path)", "Open an existing index"),
            "num_docs": ("($self)", "Get the number of documents in the index"),
            "num_segments": ("($self)", "Get the number of segments"),
            "field_names": ("($self)", "Get field names"),
            "reload": ("($self)", "Reload the index to see new segments"),
        }
        for name, (signature, doc) in expected.items():
            with self.subTest(name=name):
                method = getattr(QuendaIndex, name)
                self.assertEqual(method.__text_signature__, signature)
                self.assertEqual(method.__doc__, doc)

    def run_child(self, code):
        out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                             timeout=CHILD_TIMEOUT, env=os.environ.copy())
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout.strip()

    def test_reimport_returns_the_same_module(self):
        out = self.run_child("""
            import sys, quenda_python
            first = quenda_python
            del sys.modules["quenda_python"]
            import quenda_python
            print(quenda_python is first, quenda_python.QuendaIndex is first.QuendaIndex,
                  sys.modules["quenda_python"] is first)
        """)
        self.assertEqual(out, "True True True")

    def test_legacy_subinterpreter_is_refused(self):
        # A legacy subinterpreter shares the main interpreter's lock and
        # accepts single-phase modules, so only the module itself can refuse
        # it; the main interpreter keeps its module afterwards.
        try:
            import _testcapi
        except ImportError:
            self.skipTest("this interpreter has no _testcapi")
        if not hasattr(_testcapi, "run_in_subinterp"):
            self.skipTest("_testcapi has no run_in_subinterp")
        out = self.run_child("""
            import sys, _testcapi
            import quenda_python
            script = ("import sys; sys.path[:0] = %r\\n"
                      "try:\\n    import quenda_python\\nexcept ImportError as e:\\n"
                      "    print('REFUSED:', e)\\nelse:\\n    print('IMPORTED')\\n"
                      "sys.stdout.flush()\\n") % (sys.path,)
            sys.stdout.flush()
            assert _testcapi.run_in_subinterp(script) == 0
            import quenda_python as again
            print("SAME" if again is sys.modules["quenda_python"] and again.QuendaIndex.__name__ == "QuendaIndex"
                  else "CHANGED")
        """)
        lines = out.splitlines()
        self.assertEqual(len(lines), 2, out)
        self.assertTrue(lines[0].startswith("REFUSED:"), out)
        self.assertIn("does not yet support subinterpreters", lines[0])
        self.assertEqual(lines[1], "SAME")

    def test_second_interpreter_is_refused(self):
        # The module is made once per process, in the first interpreter that
        # imports it; another interpreter's import fails with ImportError.
        code = textwrap.dedent("""
            import sys
            import quenda_python
            try:
                import _interpreters as interpreters
                interp = interpreters.create()
            except ImportError:
                import _xxsubinterpreters as interpreters
                interp = interpreters.create()
            script = ("import sys; sys.path[:0] = %r\\n"
                      "try:\\n    import quenda_python\\nexcept ImportError:\\n"
                      "    print('REFUSED')\\nelse:\\n    print('IMPORTED')\\n")
            interpreters.run_string(interp, script)
        """ % (sys.path,))
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             timeout=CHILD_TIMEOUT, env=os.environ.copy())
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.strip(), "REFUSED", out.stderr)


class OpenArgumentsTest(IndexDirTestCase):
    def test_argument_errors(self):
        self.write_schema()
        cases = [
            ((), {}, TypeError, "QuendaIndex.open() missing 1 required positional argument: 'path'"),
            ((self.dir, self.dir), {}, TypeError,
             "QuendaIndex.open() takes 1 positional arguments but 2 were given"),
            ((self.dir,), {"path": self.dir}, TypeError,
             "QuendaIndex.open() got multiple values for argument 'path'"),
            ((), {"path": self.dir, "mode": "r"}, TypeError,
             "QuendaIndex.open() got an unexpected keyword argument 'mode'"),
            ((5,), {}, TypeError, "argument 'path': 'int' object cannot be cast as 'str'"),
            ((self.dir.encode(),), {}, TypeError, "argument 'path': 'bytes' object cannot be cast as 'str'"),
            ((pathlib.Path(self.dir),), {}, TypeError,
             "argument 'path': '%s' object cannot be cast as 'str'" % type(pathlib.Path(self.dir)).__qualname__),
            ((None,), {}, TypeError, "argument 'path': 'NoneType' object cannot be cast as 'str'"),
        ]
        for args, kwargs, exc, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(exc) as ctx:
                    QuendaIndex.open(*args, **kwargs)
                self.assertEqual(str(ctx.exception), message)

    def test_unencodable_path_raises_the_encoding_error(self):
        with self.assertRaises(UnicodeEncodeError):
            QuendaIndex.open("\udc80")

    def test_keyword_subclass_and_instance_call(self):
        self.write_schema()

        class Text(str):
            pass

        by_keyword = QuendaIndex.open(path=self.dir)
        from_subclass = QuendaIndex.open(Text(self.dir))
        from_instance = by_keyword.open(self.dir)
        for idx in (by_keyword, from_subclass, from_instance):
            self.assertEqual(idx.field_names(), ["title", "year", "body"])
        self.assertIsNot(from_instance, by_keyword)

    def test_noargs_methods_refuse_arguments(self):
        self.write_schema()
        idx = QuendaIndex.open(self.dir)
        for name in ("num_docs", "num_segments", "field_names", "reload"):
            with self.subTest(name=name), self.assertRaises(TypeError):
                getattr(idx, name)(1)


if __name__ == "__main__":
    unittest.main()

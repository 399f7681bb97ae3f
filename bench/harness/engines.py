"""The engines of a run: where each one's index lives, how it is built, and
how its timing process is started. quenda and FTS5 run under this Python; the
C++ peers are programs built into the benchmark build directory."""

from __future__ import annotations

import hashlib
import os
import subprocess
import sys
from dataclasses import dataclass

HARNESS = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HARNESS)
REPO = os.path.dirname(BENCH)
WRITER = os.path.join(REPO, "tests", "support", "quenda_testindex")

OURS = "quenda"


@dataclass(frozen=True)
class Engine:
    name: str
    index_name: str                 # file or directory under the corpus cache
    program: str | None = None      # C++ peer binary; None: driven from Python
    base: str | None = None         # a confined run of this engine: its index and program
    cpus: tuple[int, ...] = ()      # the CPUs its timing process is confined to; () for all

    def command(self, *args: str) -> list[str]:
        if self.program is not None:
            return [self.program, *args]
        return [sys.executable, "-m", "harness.engine_process", args[0], self.base or self.name, *args[1:]]

    @property
    def results_name(self) -> str:
        return self.name.replace("+", "p") if self.base else self.index_name


def confined(engine: Engine, count: int) -> Engine:
    """`engine` run on `count` CPUs: the highest-numbered ones the driver may
    use (CPU 0 takes the most interrupts)."""
    cpus = tuple(sorted(os.sched_getaffinity(0))[-count:])
    return Engine(f"{engine.name}@{count}cpu", engine.index_name, engine.program, engine.name, cpus)


def python_env(build_dir: str) -> dict[str, str]:
    env = dict(os.environ)
    paths = [BENCH, os.path.join(build_dir, "python")]
    if env.get("PYTHONPATH"):
        paths.append(env["PYTHONPATH"])
    env["PYTHONPATH"] = os.pathsep.join(paths)
    return env


def quenda_module_builds(build_dir: str) -> str | None:
    """None when quenda_python imports with QuendaIndex; else the reason."""
    if not os.path.isdir(WRITER):
        return "the test-support index writer (tests/support/quenda_testindex) is missing"
    probe = subprocess.run([sys.executable, "-c", "import quenda_python; quenda_python.QuendaIndex.open"],
                           env=python_env(build_dir), capture_output=True, text=True)
    if probe.returncode != 0:
        last = (probe.stderr.strip().splitlines() or ["import failed"])[-1]
        return f"quenda_python is not importable from {build_dir}/python ({last})"
    return None


def available_engines(build_dir: str, wanted: list[str]) -> tuple[list[Engine], list[str]]:
    """The engines that can run, in table order, and why the others cannot."""
    engines, missing = [], []
    for name in wanted:
        if name == OURS:
            reason = quenda_module_builds(build_dir)
            if reason:
                missing.append(f"{name}: {reason}")
            else:
                engines.append(Engine(name, "quenda"))
        elif name == "fts5":
            engines.append(Engine(name, "fts5.db"))
        elif name in ("xapian", "lucene++"):
            binary = os.path.join(build_dir, "bench", "xapian_peer" if name == "xapian" else "lucene_peer")
            if os.path.exists(binary):
                engines.append(Engine(name, name.replace("+", "p"), binary))
            else:
                missing.append(f"{name}: {binary} was not built (library not installed?)")
        else:
            missing.append(f"{name}: unknown engine")
    return engines, missing


def fingerprint(*paths: str, extra: str = "") -> str:
    """A digest of files (or every .py file of a directory) and a text."""
    h = hashlib.sha256(extra.encode())
    for p in paths:
        files = sorted(os.path.join(p, f) for f in os.listdir(p) if f.endswith(".py")) \
            if os.path.isdir(p) else [p]
        for name in files:
            h.update(name.encode())
            with open(name, "rb") as f:
                h.update(f.read())
    return h.hexdigest()[:16]


def builder_fingerprint(engine: Engine) -> str:
    if engine.program is not None:
        return fingerprint(engine.program)
    if engine.name == OURS:
        return fingerprint(WRITER, os.path.join(HARNESS, "quenda_engine.py"))
    import sqlite3
    return fingerprint(os.path.join(HARNESS, "fts5_engine.py"), extra=sqlite3.sqlite_version)

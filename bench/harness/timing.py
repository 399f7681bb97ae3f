"""The timing loop of the engines driven from Python, and the results file that
every engine process writes (the C++ peers write the same lines).

Results file, tab-separated:
  engine <name> <version>
  workload <name>
  q <query index> <check> <ns> <ns> ...   (one call's latency in nanoseconds each)
  error <message>                          (the workload failed; no q lines follow)
  unsupported                              (the engine has no such operation)
The check is the number of hits a search returned, the UTF-8 length of a fetched
document's body, or the document count the opened or reloaded index reports;
the driver compares it across engines. A call that times itself (the first
calls of a new process, taken inside that process) returns (check, ns).
"""

from __future__ import annotations

import gc
import subprocess
import sys
import time
from typing import Callable, TextIO

from .workloads import Workload


Calls = list[Callable[[], int]]


class Unsupported(Exception):
    """The engine offers no such operation."""


def time_workload(workload: Workload, calls: Calls) -> list[tuple[int, list[int]]]:
    """Warm up with one call per query, then time rounds of all queries; `calls`
    holds one prepared call per query, returning its check.

    Returns (check, latencies in ns) per query; the check is from the warm-up call.
    """
    clock = time.perf_counter_ns
    checks = [_check(call()) for call in calls]
    samples: list[list[int]] = [[] for _ in calls]
    gc.collect()
    gc.disable()
    try:
        start = clock()
        for r in range(workload.rounds):
            for call, out in zip(calls, samples):
                t0 = clock()
                got = call()
                out.append(got[1] if isinstance(got, tuple) else clock() - t0)
            if r + 1 >= workload.min_rounds and clock() - start > workload.budget_ms * 1_000_000:
                break
    finally:
        gc.enable()
    return list(zip(checks, samples))


def in_new_process(code: str, *args: str) -> tuple[int, int]:
    """Runs `code` in a new interpreter with `args` in sys.argv[1:]; it prints
    its check and the nanoseconds it measured. Returns both."""
    done = subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError((done.stderr.strip().splitlines() or [f"exit {done.returncode}"])[-1])
    check, ns = done.stdout.split()[-2:]
    return int(check), int(ns)


def _check(got) -> int:
    return got[0] if isinstance(got, tuple) else got


def write_results(out: TextIO, workload: Workload, make_calls: Callable[[Workload], Calls]) -> None:
    """Run one workload and write its lines; an exception becomes an error line."""
    out.write(f"workload\t{workload.name}\n")
    try:
        results = time_workload(workload, make_calls(workload))
    except Unsupported:
        out.write("unsupported\n")
        return
    except Exception as e:  # an engine failure is reported, not fatal to the run
        out.write(f"error\t{type(e).__name__}: {' '.join(str(e).split())}\n")
        print(f"  {workload.name}: {type(e).__name__}: {e}", file=sys.stderr)
        return
    for i, (check, ns) in enumerate(results):
        out.write(f"q\t{i}\t{check}\t{' '.join(map(str, ns))}\n")
    out.flush()


def read_results(path: str) -> tuple[str, str, dict[str, object]]:
    """(engine, version, {workload: [(check, [ns...])...], an error message, or
    None where the engine has no such operation})."""
    engine, version = "?", ""
    results: dict[str, object] = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if parts[0] == "engine":
                engine, version = parts[1], parts[2] if len(parts) > 2 else ""
            elif parts[0] == "workload":
                current = parts[1]
                results[current] = []
            elif parts[0] == "error" and current is not None:
                results[current] = parts[1] if len(parts) > 1 else "error"
            elif parts[0] == "unsupported" and current is not None:
                results[current] = None
            elif parts[0] == "q" and current is not None:
                ns = [int(x) for x in parts[3].split()] if len(parts) > 3 and parts[3] else []
                results[current].append((int(parts[2]), ns))
    return engine, version, results

"""The benchmark driver (scripts/bench runs it):

  python -m harness [--quick] [--corpora a,b] [--engines a,b] [--cpus N,M] [--build-dir DIR] [--jobs N]

Builds each corpus file and every engine's index once into DIR/bench-cache
(rebuilt when their inputs change), runs the same workloads against every
engine, each in its own process, and prints one table of median and p99
latencies; the table, the raw results and the plots go to DIR/bench-results.
"""

from __future__ import annotations

import argparse
import os
import sys
import time

from . import corpora as corpora_mod
from . import engines as engines_mod
from . import report, runs, workloads

FULL_CORPORA = ["kjv", "wordnet", "zipf-10k", "zipf-100k", "zipf-1m", "zipf-400seg"]
QUICK_CORPORA = ["kjv", "zipf-10k"]
ENGINES = ["quenda", "fts5", "xapian", "lucene++"]


def parse_args(argv):
    p = argparse.ArgumentParser(prog="scripts/bench", description=" ".join(__doc__.split("\n\n")[2].split()))
    p.add_argument("--quick", action="store_true", help="a smoke run of a minute or two")
    p.add_argument("--corpora", help=f"comma-separated, from {','.join(FULL_CORPORA)}")
    p.add_argument("--engines", default=",".join(ENGINES),
                   help=f"comma-separated, from {','.join(ENGINES)} (the fts5 index is built to count "
                        "the matches even when fts5 is not timed)")
    p.add_argument("--cpus", default="",
                   help="comma-separated CPU counts: also time quenda confined to that many CPUs, "
                        "as quenda@<N>cpu beside the unconfined quenda of the same run")
    p.add_argument("--build-dir", default="build-bench",
                   help="the Release build with the benchmarks; cache and results go inside")
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                   help="processes for building indexes (default: the CPU count)")
    return p.parse_args(argv)


def with_confined(engines, ours, counts):
    """`engines` with ours also confined to each of `counts` CPUs, where it is
    not already, each run right after ours."""
    if ours is None:
        return engines
    out = list(engines)
    have = {e.name for e in engines}
    for c in sorted(counts, reverse=True):
        extra = engines_mod.confined(ours, c)
        if extra.name not in have:
            out.insert(out.index(ours) + 1, extra)
    return out


def main(argv: list[str]) -> int:
    args = parse_args(argv)
    build_dir = os.path.abspath(args.build_dir)
    settings = workloads.QUICK if args.quick else workloads.FULL
    names = args.corpora.split(",") if args.corpora else (QUICK_CORPORA if args.quick else FULL_CORPORA)
    known = corpora_mod.all_corpora()
    unknown = [n for n in names if n not in known]
    if unknown:
        print(f"unknown corpora: {', '.join(unknown)}", file=sys.stderr)
        return 2
    engines, missing = engines_mod.available_engines(build_dir, args.engines.split(","))
    try:
        counts = sorted({int(c) for c in args.cpus.split(",") if c.strip()})
    except ValueError:
        counts = [0]
    if any(c < 1 or c > len(os.sched_getaffinity(0)) for c in counts):
        print(f"--cpus takes counts from 1 to {len(os.sched_getaffinity(0))}", file=sys.stderr)
        return 2
    ours = next((e for e in engines if e.name == engines_mod.OURS), None)
    if counts and ours is None:
        print("--cpus confines quenda, which is not among the engines", file=sys.stderr)
        return 2
    for c in reversed(counts):
        engines.insert(engines.index(ours) + 1, engines_mod.confined(ours, c))
    # The fts5 index counts the matching documents: built always, timed when asked for.
    built = engines if any(e.name == "fts5" for e in engines) else engines + [engines_mod.Engine("fts5", "fts5.db")]
    stamp = time.strftime("%Y%m%d-%H%M%S")
    out_dir = os.path.join(build_dir, "bench-results", stamp)
    os.makedirs(out_dir, exist_ok=True)
    cache = os.path.join(build_dir, "bench-cache")
    for m in missing:
        print(f"not run: {m}")

    load_at_start = " ".join(f"{x:.1f}" for x in os.getloadavg())
    rows = []
    plots = []
    skipped = []
    shown = list(engines)  # the table's engines: those of every corpus
    started = time.monotonic()
    for name in names:
        corpus = known[name]
        if not corpus.available():
            skipped.append(f"{name}: {corpus.description} is not installed")
            print(f"skipped: {skipped[-1]}")
            continue
        corpus_engines = with_confined(engines, ours, corpus.confined)
        prepared = runs.prepare(corpus, with_confined(built, ours, corpus.confined), cache, settings,
                                build_dir, args.jobs)
        corpus_out = os.path.join(out_dir, name)
        os.makedirs(corpus_out, exist_ok=True)
        shown = with_confined(shown, ours, corpus.confined)
        results = runs.run_engines(prepared, corpus_engines, corpus_out, build_dir)
        corpus_rows, series = runs.summarise(prepared, corpus_engines, results)
        runs.write_query_table(os.path.join(out_dir, f"{name}-queries.csv"), prepared, corpus_engines,
                               corpus_rows)
        rows += corpus_rows
        png = os.path.join(out_dir, f"{name}.png")
        if report.plot(png, name, series):
            plots.append(png)

    engine_names = [e.name for e in shown]
    text = report.table(rows, engine_names, engines_mod.OURS)
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    lines = [f"Latency in microseconds, measured inside each engine's process; "
             f"{engines_mod.OURS}/<peer> is our median divided by the peer's.",
             f"{'quick' if args.quick else 'full'} run on {os.cpu_count()} CPUs; load average "
             f"{load_at_start} at the start, {load} at the end.",
             *[f"{e.name}: quenda's timing process confined to CPU{'s' if len(e.cpus) > 1 else ''} "
               f"{','.join(map(str, e.cpus))}; "
               f"{e.name}/{engines_mod.OURS} is its median divided by the unconfined median."
               for e in shown if e.base],
             "", text, ""]
    for n in report.notes(rows):
        lines.append(f"note: {n}")
    for m in missing + skipped:
        lines.append(f"not run: {m}")
    for p in plots:
        lines.append(f"plot: {p}")
    lines.append(f"results: {out_dir} ({time.monotonic() - started:.0f} s)")
    output = "\n".join(lines)
    print()
    print(output)
    with open(os.path.join(out_dir, "table.txt"), "w", encoding="utf-8") as f:
        f.write(output + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

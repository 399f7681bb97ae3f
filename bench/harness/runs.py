"""One corpus through the benchmark: its file, every engine's index and the
workloads (each built once into the cache and rebuilt when its inputs change),
then every engine's timing process, then the summary rows."""

from __future__ import annotations

import csv
import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

from . import corpora, fts5_engine, report, timing, workloads
from .engines import HARNESS, OURS, Engine, builder_fingerprint, fingerprint, python_env

# Bump to rebuild every cached corpus file.
CORPUS_FORMAT = "1"


@dataclass
class Prepared:
    name: str
    corpus_path: str
    num_docs: int
    index_paths: dict[str, str]
    workload_path: str
    workloads: list[workloads.Workload]
    expected: dict[str, list[int]]      # workload name -> check per query
    matches: dict[str, list[int]]       # search workload name -> matching documents per query


def _stamp_ok(path: str, key: str) -> bool:
    try:
        with open(path + ".stamp", encoding="utf-8") as f:
            return f.read() == key
    except OSError:
        return False


def _write_stamp(path: str, key: str) -> None:
    with open(path + ".stamp", "w", encoding="utf-8") as f:
        f.write(key)


def _log(msg: str) -> None:
    print(msg, flush=True)


def _corpus_file(corpus: corpora.Corpus, cache_dir: str) -> tuple[str, int]:
    path = os.path.join(cache_dir, "corpus.tsv")
    key = fingerprint(os.path.join(HARNESS, "corpora.py"), os.path.join(HARNESS, "zipf.py"),
                      extra=CORPUS_FORMAT + corpus.name)
    if not _stamp_ok(path, key) or not os.path.exists(path):
        t = time.monotonic()
        n = corpora.write_corpus_file(path, corpus.documents())
        _write_stamp(path, key)
        _log(f"{corpus.name}: wrote {n:,} documents ({time.monotonic() - t:.0f} s)")
    with open(path, "rb") as f:
        n = sum(1 for _ in f)
    return path, n


def _build_index(engine: Engine, corpus: corpora.Corpus, corpus_path: str, num_docs: int,
                 index_path: str, build_dir: str, jobs: int) -> str | None:
    """Build one engine's index into `index_path`; returns an error text or None."""
    tmp = index_path + ".building"
    shutil.rmtree(tmp, ignore_errors=True)
    if os.path.exists(tmp):
        os.remove(tmp)
    if engine.name == OURS:
        cmd = engine.command("build", corpus_path, tmp, str(num_docs), str(corpus.segments), str(jobs))
    else:
        cmd = engine.command("build", corpus_path, tmp)
    t = time.monotonic()
    done = subprocess.run(cmd, env=python_env(build_dir), capture_output=True, text=True)
    if done.returncode != 0:
        return (done.stderr.strip().splitlines() or [f"exit {done.returncode}"])[-1]
    if os.path.isdir(index_path):
        shutil.rmtree(index_path)
    elif os.path.exists(index_path):
        os.remove(index_path)
    os.replace(tmp, index_path)
    _log(f"{corpus.name}: built the {engine.name} index ({time.monotonic() - t:.0f} s)")
    return None


def _workloads(corpus_path: str, num_docs: int, cache_dir: str, settings: workloads.Settings,
               fts5_path: str, corpus_key: str):
    """The workloads, their expected checks and the match counts (cached)."""
    mode = "quick" if settings is workloads.QUICK else "full"
    path = os.path.join(cache_dir, f"workloads-{mode}.txt")
    expect_path = os.path.join(cache_dir, f"expected-{mode}.txt")
    key = fingerprint(os.path.join(HARNESS, "workloads.py"), os.path.join(HARNESS, "fts5_engine.py"),
                      extra=corpus_key)
    if not (_stamp_ok(path, key) and os.path.exists(expect_path)):
        t = time.monotonic()
        words = [d.words for d in corpora.read_corpus_file(corpus_path)]
        chosen = workloads.make_workloads(words, settings)
        bodies = None
        conn, _ = fts5_engine.open_db(fts5_path)
        with open(expect_path, "w", encoding="utf-8") as f:
            for w in chosen:
                if w.op in ("term", "bool") or (w.op == "first" and w.limit > 0):
                    matches = [fts5_engine.match_count(conn, q) for q in w.queries]
                    checks = [min(m, w.limit) for m in matches]
                elif w.op == "doc":
                    if bodies is None:
                        bodies = [len(d.body.encode()) for d in corpora.read_corpus_file(corpus_path)]
                    matches = []
                    checks = [bodies[q.doc_id] for q in w.queries]
                else:
                    matches, checks = [], [num_docs] * len(w.queries)
                f.write(f"{w.name}\t{' '.join(map(str, checks))}\t{' '.join(map(str, matches))}\n")
        conn.close()
        workloads.write_workload_file(path, chosen)
        _write_stamp(path, key)
        _log(f"{os.path.basename(cache_dir)}: chose the {mode} workloads ({time.monotonic() - t:.0f} s)")
    expected, matches = {}, {}
    with open(expect_path, encoding="utf-8") as f:
        for line in f:
            name, checks, counts = line.rstrip("\n").split("\t")
            expected[name] = [int(x) for x in checks.split()]
            matches[name] = [int(x) for x in counts.split()]
    return path, workloads.read_workload_file(path), expected, matches


def prepare(corpus: corpora.Corpus, engines: list[Engine], cache: str,
            settings: workloads.Settings, build_dir: str, jobs: int) -> Prepared:
    cache_dir = os.path.join(cache, corpus.name)
    os.makedirs(cache_dir, exist_ok=True)
    corpus_path, num_docs = _corpus_file(corpus, cache_dir)
    with open(corpus_path + ".stamp", encoding="utf-8") as f:
        corpus_key = f.read()

    index_paths = {e.name: os.path.join(cache_dir, e.index_name) for e in engines}
    stale = []
    for e in engines:
        if e.base:
            continue        # a confined run shares its engine's index
        key = f"{corpus_key}|{builder_fingerprint(e)}|segments={corpus.segments}"
        if not (_stamp_ok(index_paths[e.name], key) and os.path.exists(index_paths[e.name])):
            stale.append((e, key))
    if stale:
        _log(f"{corpus.name}: building {', '.join(e.name for e, _ in stale)} ...")
        # quenda's writer uses the cores; the peers build alongside it.
        with ThreadPoolExecutor(max_workers=len(stale)) as pool:
            futures = {e.name: (pool.submit(_build_index, e, corpus, corpus_path, num_docs,
                                            index_paths[e.name], build_dir, max(1, jobs - 3)), key)
                       for e, key in stale}
            for name, (future, key) in futures.items():
                error = future.result()
                if error:
                    raise SystemExit(f"{corpus.name}: building the {name} index failed: {error}")
                _write_stamp(index_paths[name], key)

    path, chosen, expected, matches = _workloads(corpus_path, num_docs, cache_dir, settings,
                                                 index_paths["fts5"], corpus_key)
    return Prepared(corpus.name, corpus_path, num_docs, index_paths, path, chosen, expected, matches)


def run_engines(prepared: Prepared, engines: list[Engine], out_dir: str,
                build_dir: str) -> dict[str, object]:
    """Run each engine's timing process in turn; {engine: results or error text}."""
    out = {}
    for e in engines:
        results_path = os.path.join(out_dir, f"{e.results_name}.txt")
        t = time.monotonic()
        # Confined before exec, so every thread the engine starts inherits the mask.
        confine = (lambda cpus=e.cpus: os.sched_setaffinity(0, cpus)) if e.cpus else None
        done = subprocess.run(e.command("run", prepared.index_paths[e.name], prepared.workload_path,
                                        results_path),
                              env=python_env(build_dir), stderr=subprocess.PIPE, text=True,
                              preexec_fn=confine)
        if done.stderr:
            sys.stderr.write(done.stderr)
        if done.returncode != 0 and not os.path.exists(results_path):
            out[e.name] = (done.stderr.strip().splitlines() or [f"exit {done.returncode}"])[-1]
        else:
            out[e.name] = timing.read_results(results_path)[2]
            if done.returncode != 0:
                _log(f"{prepared.name}: {e.name} exited with {done.returncode}")
        _log(f"{prepared.name}: ran {e.name} ({time.monotonic() - t:.0f} s)")
    return out


def write_query_table(path: str, prepared: Prepared, engines: list[Engine],
                      rows: list[tuple[str, str, dict[str, report.Cell]]]) -> None:
    """Per search query: its matching documents and each engine's median, as CSV."""
    with open(path, "w", encoding="utf-8", newline="") as f:
        out = csv.writer(f)
        out.writerow(["workload", "query", "matches"] + [f"{e.name} p50 us" for e in engines])
        for (_, _, cells), w in zip(rows, prepared.workloads):
            if w.op not in ("term", "bool"):
                continue
            counts = prepared.matches.get(w.name) or []
            for i, q in enumerate(w.queries):
                medians = [cells[e.name].per_query[i:i + 1] for e in engines]
                out.writerow([w.name, q.label(), counts[i] if i < len(counts) else ""]
                             + [f"{m[0]:.1f}" if m else "" for m in medians])


def summarise(prepared: Prepared, engines: list[Engine], results: dict[str, object]):
    """Table rows for the corpus, and the plot series {engine: {limit: [(matches, us)]}}."""
    rows = []
    series: dict[str, dict[int, list]] = {e.name: {} for e in engines}
    for w in prepared.workloads:
        cells = {}
        for e in engines:
            r = results.get(e.name)
            if isinstance(r, str):
                cells[e.name] = report.Cell(note="error: " + r)
                continue
            cells[e.name] = report.summarise(r.get(w.name, "no result"), prepared.expected.get(w.name))
            counts = prepared.matches.get(w.name) or []
            if w.op in ("term", "bool") and len(counts) == len(cells[e.name].per_query):
                series[e.name].setdefault(w.limit, []).extend(zip(counts, cells[e.name].per_query))
        label = f"{w.name} ({prepared.num_docs:,} docs)" if w.op == "open" else w.name
        if w.op == "first" and w.limit == 0:
            label = f"{w.name} ({prepared.num_docs:,} docs)"
        rows.append((prepared.name, label, cells))
    return rows, series

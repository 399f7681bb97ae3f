"""The workloads every engine runs, chosen from a corpus's document frequencies,
and the plain-text workload file the engine processes read.

Workload file, one record a line, fields separated by tabs:
  workload <name> <op> <limit> <rounds> <min_rounds> <budget_ms>
  q <must words> <should words> <must-not words>     (op term/bool; words space-separated)
  q <doc id>                                         (op doc)
  q                                                  (op open, reload, open-cpu, reload-cpu)
  q <must words> <should words> <must-not words>     (op first; all empty: open only)
op is term (one must word), bool, doc (fetch a stored document by its line
number in the corpus file), open (open the index afresh), reload (reload an
open index), open-cpu and reload-cpu (the same two, timed in the CPU time of
the engine's whole process, every thread counted) or first (in a process of
its own, started for the call: open the index and run the query, or only open
it and count its documents; the time is taken inside that process, around the
two calls, the import not counted). Each engine runs every query once to warm
up, then runs all the queries in rounds until it has done `rounds` rounds, or
at least `min_rounds` and `budget_ms` have passed, timing every call on its
own.
"""

from __future__ import annotations

import random
from collections import Counter
from dataclasses import dataclass


@dataclass(frozen=True)
class Query:
    must: tuple[str, ...] = ()
    should: tuple[str, ...] = ()
    must_not: tuple[str, ...] = ()
    doc_id: int | None = None

    def text(self) -> str:
        if self.doc_id is not None:
            return str(self.doc_id)
        return "\t".join(" ".join(ws) for ws in (self.must, self.should, self.must_not))

    def label(self) -> str:
        if self.doc_id is not None:
            return f"doc {self.doc_id}"
        parts = [" AND ".join(self.must)] if self.must else []
        if self.should:
            parts.append(" OR ".join(self.should))
        if self.must_not:
            parts.append("NOT " + " NOT ".join(self.must_not))
        return " ".join(parts)


@dataclass(frozen=True)
class Workload:
    name: str
    op: str
    limit: int = 0
    queries: tuple[Query, ...] = (Query(),)
    rounds: int = 10
    min_rounds: int = 3
    budget_ms: int = 1000


@dataclass(frozen=True)
class Settings:
    queries: int            # queries per workload
    rounds: int
    min_rounds: int
    budget_ms: int
    doc_fetches: int
    open_rounds: int
    first_rounds: int       # processes per query of the first-call workloads


FULL = Settings(queries=10, rounds=40, min_rounds=5, budget_ms=2000, doc_fetches=200,
                open_rounds=50, first_rounds=5)
QUICK = Settings(queries=5, rounds=8, min_rounds=2, budget_ms=300, doc_fetches=100,
                 open_rounds=10, first_rounds=2)

LIMITS = (10, 1000)


def document_frequencies(word_lists) -> Counter:
    df = Counter()
    for ws in word_lists:
        df.update(set(ws.split()))
    return df


def _pick(rng: random.Random, pool: list[str], n: int) -> list[str]:
    return sorted(rng.sample(sorted(pool), min(n, len(pool))))


def term_bands(df: Counter, num_docs: int) -> list[tuple[str, list[str]]]:
    """Words grouped by document frequency: (band name, words), rare to common."""
    def between(lo: float, hi: float) -> list[str]:
        return [w for w, n in df.items() if lo <= n <= hi]
    n = num_docs
    return [
        ("df<=3", between(1, 3)),
        ("df~0.1%", between(max(4, n * 0.0005), n * 0.002)),
        ("df~1%", between(n * 0.005, n * 0.02)),
        ("df~10%", between(n * 0.05, n * 0.2)),
        ("df top10", [w for w, _ in df.most_common(10)]),
    ]


def make_workloads(docs_words: list[str], settings: Settings, seed: int = 7) -> list[Workload]:
    """All workloads for one corpus, given each document's space-separated words."""
    rng = random.Random(seed)
    num_docs = len(docs_words)
    df = document_frequencies(docs_words)
    q = settings.queries
    timing = dict(rounds=settings.rounds, min_rounds=settings.min_rounds,
                  budget_ms=settings.budget_ms)
    out: list[Workload] = []

    def add(name: str, op: str, queries: list[Query]) -> None:
        if not queries:
            return
        for limit in LIMITS:
            out.append(Workload(f"{name} k={limit}", op, limit, tuple(queries), **timing))

    for band, pool in term_bands(df, num_docs):
        add(f"term {band}", "term", [Query(must=(w,)) for w in _pick(rng, pool, q)])

    # Conjunctions of words that share a document, so that each one matches.
    common = {w for w, n in df.items() if n >= max(2, num_docs * 0.001)}
    for size in (2, 3):
        queries = []
        for _ in range(50 * q):
            if len(queries) == q:
                break
            ws = sorted(set(docs_words[rng.randrange(num_docs)].split()) & common)
            if len(ws) >= size:
                queries.append(Query(must=tuple(rng.sample(ws, size))))
        add(f"AND{size}", "bool", queries)

    medium = sorted(w for w, n in df.items() if num_docs * 0.001 <= n <= num_docs * 0.2)
    frequent = sorted(w for w, n in df.items() if num_docs * 0.01 <= n <= num_docs * 0.2)
    if medium:
        for size in (2, 3):
            add(f"OR{size}", "bool",
                [Query(should=tuple(rng.sample(medium, min(size, len(medium))))) for _ in range(q)])
    if len(frequent) >= 2:
        add("AND NOT", "bool",
            [Query(must=(a,), must_not=(b,)) for a, b in (rng.sample(frequent, 2) for _ in range(q))])

    ids = tuple(Query(doc_id=rng.randrange(num_docs)) for _ in range(settings.doc_fetches))
    out.append(Workload("get_document", "doc", 0, ids, rounds=max(3, settings.rounds // 8),
                        min_rounds=2, budget_ms=settings.budget_ms))
    out.append(Workload("open", "open", 0, (Query(),), rounds=settings.open_rounds,
                        min_rounds=5, budget_ms=settings.budget_ms))
    out.append(Workload("reload", "reload", 0, (Query(),), rounds=settings.open_rounds,
                        min_rounds=5, budget_ms=settings.budget_ms))
    # The same two calls in CPU time: the blocking threads' spinning counts.
    out.append(Workload("open, CPU time", "open-cpu", 0, (Query(),), rounds=settings.open_rounds,
                        min_rounds=5, budget_ms=settings.budget_ms))
    out.append(Workload("reload, CPU time", "reload-cpu", 0, (Query(),), rounds=settings.open_rounds,
                        min_rounds=5, budget_ms=settings.budget_ms))
    # A new process's first calls: the open alone, and the open with the first
    # query, each of the AND3 queries in turn.
    first = dict(min_rounds=2, budget_ms=settings.budget_ms)
    out.append(Workload("open, new process", "first", 0, (Query(),),
                        rounds=settings.first_rounds * settings.queries, **first))
    and3 = next((w for w in out if w.name == "AND3 k=10"), None)
    if and3 is not None:
        out.append(Workload("open+AND3 k=10, new process", "first", 10, and3.queries,
                            rounds=settings.first_rounds, **first))
    return out


def write_workload_file(path: str, workloads: list[Workload]) -> None:
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        for w in workloads:
            f.write(f"workload\t{w.name}\t{w.op}\t{w.limit}\t{w.rounds}\t{w.min_rounds}\t{w.budget_ms}\n")
            for query in w.queries:
                f.write(f"q\t{query.text()}\n")


def read_workload_file(path: str) -> list[Workload]:
    out: list[Workload] = []
    head = None
    queries: list[Query] = []

    def flush():
        if head is not None:
            name, op, limit, rounds, min_rounds, budget = head
            out.append(Workload(name, op, int(limit), tuple(queries), int(rounds),
                                int(min_rounds), int(budget)))

    with open(path, encoding="utf-8", newline="\n") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if parts[0] == "workload":
                flush()
                head, queries = parts[1:], []
            elif parts[0] == "q":
                op = head[1]
                if op == "doc":
                    queries.append(Query(doc_id=int(parts[1])))
                elif op in ("term", "bool", "first"):
                    must, should, must_not = (tuple(p.split()) for p in parts[1:4])
                    queries.append(Query(must, should, must_not))
                else:
                    queries.append(Query())
    flush()
    return out

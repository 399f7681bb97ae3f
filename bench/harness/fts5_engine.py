"""SQLite FTS5 through Python's sqlite3: one table whose `words` column is
indexed with the unicode61 tokenizer (no stemming, no stop words) and whose
title and body are stored unindexed; ranked by bm25 with ORDER BY rank LIMIT k.
The rowid of document i is i + 1."""

from __future__ import annotations

import os
import sqlite3

from .corpora import read_corpus_file
from .timing import Unsupported, in_new_process
from .workloads import Query, Workload

NAME = "fts5"


def version() -> str:
    return f"SQLite {sqlite3.sqlite_version}"


def build(corpus_path: str, db_path: str) -> None:
    tmp = db_path + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    conn = sqlite3.connect(tmp)
    conn.execute("PRAGMA journal_mode=OFF")
    conn.execute("PRAGMA synchronous=OFF")
    conn.execute("CREATE VIRTUAL TABLE docs USING fts5(title UNINDEXED, body UNINDEXED, words, "
                 "tokenize='unicode61 remove_diacritics 0')")
    with conn:
        conn.executemany("INSERT INTO docs(rowid, title, body, words) VALUES (?, ?, ?, ?)",
                         ((i + 1, d.title, d.body, d.words)
                          for i, d in enumerate(read_corpus_file(corpus_path))))
    with conn:
        conn.execute("INSERT INTO docs(docs) VALUES ('optimize')")
    conn.close()
    os.replace(tmp, db_path)


def _quoted(word: str) -> str:
    return '"' + word.replace('"', '""') + '"'


def match_expression(q: Query) -> str:
    """The MATCH text of a query; `should` words only score when `must` is set,
    which FTS5 cannot express, so the workloads never combine the two."""
    if q.must:
        expr = " AND ".join(map(_quoted, q.must))
    else:
        expr = " OR ".join(map(_quoted, q.should))
    if q.must_not:
        expr = f"({expr}) NOT ({' OR '.join(map(_quoted, q.must_not))})"
    return expr


def open_db(db_path: str) -> tuple[sqlite3.Connection, int]:
    """A read-only connection and the document count."""
    conn = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    (count,) = conn.execute("SELECT max(id) FROM docs_content").fetchone()
    return conn, count or 0


# A new process's first calls: the connection, then the query (or the
# document count, as open_db takes it); modules are imported before the clock
# starts.
FIRST_CALLS = """
import sqlite3, sys, time
from harness.fts5_engine import match_expression
from harness.workloads import Query
path, limit = sys.argv[1], int(sys.argv[2])
query = Query(*(tuple(ws.split()) for ws in sys.argv[3:6]))
t0 = time.perf_counter_ns()
conn = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
if limit:
    sql = "SELECT rowid, rank FROM docs WHERE docs MATCH ? ORDER BY rank LIMIT ?"
    check = len(conn.execute(sql, (match_expression(query), limit)).fetchall())
else:
    check = conn.execute("SELECT max(id) FROM docs_content").fetchone()[0] or 0
print(check, time.perf_counter_ns() - t0)
"""


def match_count(conn: sqlite3.Connection, q: Query) -> int:
    (n,) = conn.execute("SELECT count(*) FROM docs WHERE docs MATCH ?",
                        (match_expression(q),)).fetchone()
    return n


class Runner:
    def __init__(self, db_path: str):
        self.db_path = db_path
        self.conn, _ = open_db(db_path)

    def make_calls(self, workload: Workload):
        conn = self.conn
        if workload.op in ("term", "bool"):
            sql = "SELECT rowid, rank FROM docs WHERE docs MATCH ? ORDER BY rank LIMIT ?"
            return [lambda p=(match_expression(q), workload.limit): len(conn.execute(sql, p).fetchall())
                    for q in workload.queries]
        if workload.op == "doc":
            sql = "SELECT title, body FROM docs WHERE rowid = ?"
            return [lambda p=(q.doc_id + 1,): len(conn.execute(sql, p).fetchone()[1].encode())
                    for q in workload.queries]
        if workload.op == "first":
            return [lambda q=q: in_new_process(FIRST_CALLS, self.db_path, str(workload.limit),
                                               " ".join(q.must), " ".join(q.should), " ".join(q.must_not))
                    for q in workload.queries]
        if workload.op == "open":
            def reopen() -> int:
                c, n = open_db(self.db_path)
                c.close()
                return n
            return [reopen]
        raise Unsupported(workload.op)

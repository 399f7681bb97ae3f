"""quenda: the index is written by the test-support writer in several segments
(built in parallel processes), and searched through the quenda_python module."""

from __future__ import annotations

import os
import shutil
import sys
import time
from concurrent.futures import ProcessPoolExecutor
from dataclasses import replace

from .corpora import line_offsets, read_corpus_range
from .timing import Unsupported, in_new_process
from .workloads import Workload

NAME = "quenda"
FIELD = "body"
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _writer():
    support = os.path.join(REPO, "tests", "support")
    if support not in sys.path:
        sys.path.insert(0, support)
    import quenda_testindex
    return quenda_testindex


def _schema(qt):
    return qt.Schema((qt.FieldSpec("title", "text", indexed=False),
                      qt.FieldSpec(FIELD, "text")))


def _write_segment(corpus_path: str, index_path: str, segment_id: int, offset: int,
                   count: int) -> None:
    qt = _writer()
    docs = [qt.Doc(values={"title": d.title, FIELD: d.body}, terms={FIELD: d.words.split()})
            for d in read_corpus_range(corpus_path, offset, count)]
    segment = qt.build_segment(_schema(qt), docs, segment_id)
    for ext, data in segment.files.items():
        with open(os.path.join(index_path, segment.file_name(ext)), "wb") as f:
            f.write(data)


def build(corpus_path: str, index_path: str, num_docs: int, segments: int, jobs: int) -> None:
    """Write the index of a corpus file in `segments` segments of near-equal size."""
    qt = _writer()
    tmp = index_path + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    writer = qt.IndexWriter(tmp, _schema(qt))
    cuts = [num_docs * i // segments for i in range(segments + 1)]
    offsets = line_offsets(corpus_path, cuts)
    with ProcessPoolExecutor(max_workers=max(1, min(jobs, segments))) as pool:
        futures = [pool.submit(_write_segment, corpus_path, tmp, i + 1, offsets[i],
                               cuts[i + 1] - cuts[i]) for i in range(segments)]
        for f in futures:
            f.result()
    writer.write_segments(ids=list(range(1, segments + 1)))
    shutil.rmtree(index_path, ignore_errors=True)
    os.replace(tmp, index_path)


# A new process's first calls: the open, then the query (or the document
# count); the module is imported before the clock starts.
FIRST_CALLS = f"""
import sys, time
from quenda_python import QuendaIndex
path, limit = sys.argv[1], int(sys.argv[2])
must, should, must_not = ([({FIELD!r}, w) for w in ws.split()] for ws in sys.argv[3:6])
t0 = time.perf_counter_ns()
index = QuendaIndex.open(path)
check = len(index.search_boolean(must, should, must_not, limit)) if limit else index.num_docs()
print(check, time.perf_counter_ns() - t0)
"""


def version() -> str:
    import quenda_python
    return getattr(quenda_python, "__version__", "")


class Runner:
    def __init__(self, index_path: str):
        import quenda_python
        self.open = quenda_python.QuendaIndex.open
        self.index_path = index_path
        self.index = self.open(index_path)

    def make_calls(self, workload: Workload):
        index, limit = self.index, workload.limit
        if workload.op == "term":
            search = index.search_term
            return [lambda w=q.must[0]: len(search(FIELD, w, limit)) for q in workload.queries]
        if workload.op == "bool":
            search = index.search_boolean
            return [lambda m=[(FIELD, w) for w in q.must], s=[(FIELD, w) for w in q.should],
                    n=[(FIELD, w) for w in q.must_not]: len(search(m, s, n, limit))
                    for q in workload.queries]
        if workload.op == "doc":
            get = index.get_document
            return [lambda i=q.doc_id: len(get(i)[FIELD].encode()) for q in workload.queries]
        if workload.op == "open":
            open_, path = self.open, self.index_path
            return [lambda: open_(path).num_docs()]
        if workload.op == "first":
            return [lambda q=q: in_new_process(FIRST_CALLS, self.index_path, str(workload.limit),
                                               " ".join(q.must), " ".join(q.should), " ".join(q.must_not))
                    for q in workload.queries]
        if workload.op in ("open-cpu", "reload-cpu"):
            # CPU time of the whole process: the blocking threads' share counts.
            call = self.make_calls(replace(workload, op=workload.op.removesuffix("-cpu")))[0]
            cpu = time.process_time_ns

            def timed() -> tuple[int, int]:
                t0 = cpu()
                check = call()
                return check, cpu() - t0
            return [timed]
        if workload.op == "reload":
            def reload() -> int:
                index.reload()
                return index.num_docs()
            return [reload]
        raise Unsupported(workload.op)

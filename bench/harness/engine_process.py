"""One engine driven from Python, in a process of its own:

  python -m harness.engine_process run {quenda|fts5} <index> <workload file> <results file>
  python -m harness.engine_process build fts5 <corpus file> <index>
  python -m harness.engine_process build quenda <corpus file> <index> <docs> <segments> <jobs>
"""

from __future__ import annotations

import sys

from . import fts5_engine, quenda_engine
from .timing import write_results
from .workloads import read_workload_file

ENGINES = {"quenda": quenda_engine, "fts5": fts5_engine}


def run(engine: str, index_path: str, workload_path: str, results_path: str) -> None:
    module = ENGINES[engine]
    runner = module.Runner(index_path)
    with open(results_path, "w", encoding="utf-8") as out:
        out.write(f"engine\t{engine}\t{module.version()}\n")
        for workload in read_workload_file(workload_path):
            write_results(out, workload, runner.make_calls)


def main(argv: list[str]) -> int:
    if len(argv) >= 2 and argv[1] in ENGINES:
        if argv[0] == "run" and len(argv) == 5:
            run(*argv[1:])
            return 0
        if argv[0] == "build" and argv[1] == "fts5" and len(argv) == 4:
            fts5_engine.build(argv[2], argv[3])
            return 0
        if argv[0] == "build" and argv[1] == "quenda" and len(argv) == 7:
            quenda_engine.build(argv[2], argv[3], *map(int, argv[4:]))
            return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

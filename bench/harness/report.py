"""Summaries of the engines' results: the latency table, the checks compared
across engines, and the gnuplot plots of latency against matching documents."""

from __future__ import annotations

import math
import os
import shutil
import subprocess
from dataclasses import dataclass, field


def percentile(sorted_ns: list[int], p: float) -> float:
    """Nearest-rank percentile of sorted samples (p in 0..100)."""
    if not sorted_ns:
        return math.nan
    rank = max(1, math.ceil(p / 100 * len(sorted_ns)))
    return float(sorted_ns[rank - 1])


def median(sorted_ns: list[int]) -> float:
    n = len(sorted_ns)
    if n == 0:
        return math.nan
    mid = n // 2
    return float(sorted_ns[mid]) if n % 2 else (sorted_ns[mid - 1] + sorted_ns[mid]) / 2


@dataclass
class Cell:
    """One engine on one workload: latencies in microseconds, or why there are none."""
    p50: float = math.nan
    p99: float = math.nan
    samples: int = 0
    note: str = ""            # "error: ...", "n/a", or a failed check
    per_query: list[float] = field(default_factory=list)    # median per query


def summarise(result, expected: list[int] | None) -> Cell:
    """A workload's result of one engine against the expected checks."""
    if result is None:
        return Cell(note="n/a")
    if isinstance(result, str):
        return Cell(note="error: " + result)
    pooled = sorted(ns for _, samples in result for ns in samples)
    cell = Cell(median(pooled) / 1000, percentile(pooled, 99) / 1000, len(pooled))
    cell.per_query = [median(sorted(samples)) / 1000 for _, samples in result]
    if expected is not None:
        wrong = [i for i, ((check, _), want) in enumerate(zip(result, expected)) if check != want]
        if wrong or len(result) != len(expected):
            i = wrong[0] if wrong else len(result)
            got = result[i][0] if i < len(result) else "nothing"
            want = expected[i] if i < len(expected) else "nothing"
            cell.note = f"check: query {i} gave {got}, expected {want}"
    return cell


def fmt_us(x: float) -> str:
    if math.isnan(x):
        return "-"
    if x >= 1000:
        return f"{x:,.0f}"
    if x >= 10:
        return f"{x:.0f}"
    return f"{x:.1f}"


def fmt_ratio(ours: float, theirs: float) -> str:
    if math.isnan(ours) or math.isnan(theirs) or theirs <= 0:
        return "-"
    r = ours / theirs
    return f"{r:.2f}" if r < 10 else f"{r:.0f}"


def table(rows: list[tuple[str, str, dict[str, Cell]]], engines: list[str], ours: str) -> str:
    """Rows of (corpus, workload, {engine: Cell}) as a text table: per engine the
    median and p99 in microseconds, per peer our median divided by its median,
    and per confined run of ours ("ours@...") its median divided by ours."""
    variants = [e for e in engines if e.startswith(ours + "@")]
    peers = [e for e in engines if e != ours and e not in variants]
    head = ["corpus", "workload"]
    for e in engines:
        head += [f"{e} p50", f"{e} p99"]
    head += [f"{v}/{ours}" for v in variants]
    head += [f"{ours}/{p}" for p in peers]
    lines = [head]
    for corpus, workload, cells in rows:
        line = [corpus, workload]
        for e in engines:
            c = cells.get(e, Cell(note="n/a"))
            flag = "!" if c.note.startswith(("check", "error")) else ""
            line += [fmt_us(c.p50) + flag, fmt_us(c.p99)]
        mine = cells.get(ours, Cell()).p50
        line += [fmt_ratio(cells.get(v, Cell()).p50, mine) for v in variants]
        line += [fmt_ratio(mine, cells.get(p, Cell()).p50) for p in peers]
        lines.append(line)
    widths = [max(len(str(l[i])) for l in lines) for i in range(len(head))]
    out = []
    for n, l in enumerate(lines):
        cols = [str(v).ljust(widths[i]) if i < 2 else str(v).rjust(widths[i]) for i, v in enumerate(l)]
        out.append("  ".join(cols).rstrip())
        if n == 0:
            out.append("  ".join("-" * w for w in widths))
    return "\n".join(out)


def notes(rows: list[tuple[str, str, dict[str, Cell]]]) -> list[str]:
    return [f"{corpus} / {workload} / {engine}: {c.note}"
            for corpus, workload, cells in rows for engine, c in cells.items()
            if c.note and c.note != "n/a"]


def plot(path_png: str, corpus: str, series: dict[str, dict[int, list[tuple[int, float]]]]) -> bool:
    """Log-log scatter of per-query median latency against matching documents,
    one panel per limit; series = {engine: {limit: [(matches, us)]}}. Returns
    False when gnuplot is missing."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        return False
    data_dir = os.path.join(os.path.dirname(path_png), "plot-data")
    os.makedirs(data_dir, exist_ok=True)
    base = os.path.join(data_dir, os.path.splitext(os.path.basename(path_png))[0])
    limits = sorted({k for per in series.values() for k in per})
    commands = [
        "set terminal pngcairo size 1400,600 font ',10'" if _has_cairo(gnuplot)
        else "set terminal png size 1400,600",
        f"set output '{path_png}'",
        f"set multiplot layout 1,{max(1, len(limits))} title '{corpus}: term and boolean queries, median latency per query'",
        "set logscale xy", "set format xy '10^{%L}'", "set grid", "set key top left",
        "set xlabel 'matching documents'", "set ylabel 'latency (us)'",
    ]
    for limit in limits:
        plots = []
        for engine, per in series.items():
            points = [(m, us) for m, us in per.get(limit, []) if m > 0 and us > 0]
            if not points:
                continue
            data = f"{base}-{engine}-k{limit}.dat".replace("+", "p")
            with open(data, "w") as f:
                for m, us in sorted(points):
                    f.write(f"{m} {us}\n")
            plots.append(f"'{data}' using 1:2 with points title '{engine}'")
        commands.append(f"set title 'limit {limit}'")
        if plots:
            commands.append("plot " + ", ".join(plots))
    commands.append("unset multiplot")
    script = base + ".gp"
    with open(script, "w") as f:
        f.write("\n".join(commands) + "\n")
    return subprocess.run([gnuplot, script], capture_output=True).returncode == 0


def _has_cairo(gnuplot: str) -> bool:
    out = subprocess.run([gnuplot, "-e", "set terminal"], capture_output=True, text=True)
    return "pngcairo" in (out.stdout + out.stderr)

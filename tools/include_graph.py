#!/usr/bin/env python3
"""The quoted-include graph of the engine and the binding, checked against
their layering.

Each folder of core/src is a module, python/src is the module "binding". A
module may include only modules on a lower layer than its own; inside a
module, the files (a header and its .cpp counted as one unit) must not include
each other in a cycle.

    tools/include_graph.py           prints the edges between modules, then
                                     any fault
    tools/include_graph.py --files   also prints the edges inside each module
    tools/include_graph.py --check   prints only the faults; exit status 1
                                     when there is one
"""

import argparse
import collections
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Top to bottom. A module includes only modules of lower layers; modules of one
# layer do not include each other.
LAYERS = [
    ["binding"],
    ["query"],
    ["wand"],
    ["index"],
    ["segment"],
    # The schema keeps a field's sparse-vector settings as structures states
    # them (structures/sparse_vector.h, a leaf), so dsl sits above structures.
    ["dsl", "tokenizer"],
    ["structures"],
    ["compression"],
    ["directories"],
    ["runtime", "log"],
    ["error"],
    # The annotated locks, which every module may take.
    ["locks"],
]

# Cycles known and still to be broken: reported, not failed on. An entry whose
# cycle is gone is reported as such, to be removed.
KNOWN_CYCLES = []

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".cpp"}


def sources():
    """(module, path relative to its module's root) of every engine and
    binding source."""
    for path in sorted((ROOT / "core" / "src").rglob("*")):
        if path.suffix in SOURCE_SUFFIXES:
            rel = path.relative_to(ROOT / "core" / "src")
            yield rel.parts[0], rel, path
    for path in sorted((ROOT / "python" / "src").glob("*")):
        if path.suffix in SOURCE_SUFFIXES:
            yield "binding", pathlib.Path("binding") / path.name, path


def unit(rel):
    """A header and its source file are one unit."""
    return str(rel.with_suffix(""))


def build_graph():
    """Edges between modules (with the includes behind each) and edges between
    units inside each module."""
    module_edges = collections.defaultdict(list)
    unit_edges = collections.defaultdict(set)
    for module, rel, path in sources():
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if "/" in target:
                target_module = target.split("/", 1)[0]
                target_rel = pathlib.Path(target)
            else:  # the binding includes its own headers by bare name
                target_module = module
                target_rel = rel.parent / target
            if target_module == module:
                if unit(target_rel) != unit(rel):
                    unit_edges[module].add((unit(rel), unit(target_rel)))
            else:
                module_edges[(module, target_module)].append(f"{rel} -> {target}")
    return module_edges, unit_edges


def layer_faults(module_edges):
    rank = {m: i for i, layer in enumerate(LAYERS) for m in layer}
    faults = []
    for (src, dst), includes in sorted(module_edges.items()):
        for m in (src, dst):
            if m not in rank:
                faults.append(f"module {m} has no layer in {pathlib.Path(__file__).name}")
        if src in rank and dst in rank and rank[dst] <= rank[src]:
            what = "within its layer" if rank[dst] == rank[src] else "up"
            faults.append(f"{src} -> {dst} points {what}: " + "; ".join(includes))
    return sorted(set(faults))


def cycles(edges):
    """The strongly connected components of more than one unit (Tarjan)."""
    graph = collections.defaultdict(set)
    for a, b in edges:
        graph[a].add(b)
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="print only faults; fail on any")
    parser.add_argument("--files", action="store_true", help="also print the edges inside modules")
    args = parser.parse_args()

    module_edges, unit_edges = build_graph()
    faults = layer_faults(module_edges)
    notes = []
    seen_known = []
    for module, edges in sorted(unit_edges.items()):
        for component in cycles(edges):
            text = f"cycle inside {module}: " + " <-> ".join(component)
            if set(component) in KNOWN_CYCLES:
                seen_known.append(set(component))
                notes.append(f"known, still to be broken: {text}")
            else:
                faults.append(text)
    for known in KNOWN_CYCLES:
        if known not in seen_known:
            notes.append("known cycle gone, remove it from KNOWN_CYCLES: " + " <-> ".join(sorted(known)))

    if not args.check:
        print("between modules (includes):")
        for (src, dst), includes in sorted(module_edges.items()):
            print(f"  {src} -> {dst} ({len(includes)})")
        if args.files:
            for module, edges in sorted(unit_edges.items()):
                print(f"inside {module}:")
                for a, b in sorted(edges):
                    print(f"  {a} -> {b}")
    for note in notes:
        print(f"note: {note}")
    for fault in faults:
        print(f"fault: {fault}")
    if args.check and not faults:
        print(f"layering holds: {sum(len(v) for v in module_edges.values())} includes between "
              f"{len({m for e in module_edges for m in e})} modules, no cycle inside one but those known")
    return 1 if args.check and faults else 0


if __name__ == "__main__":
    sys.exit(main())

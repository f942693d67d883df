"""Times each operator beside its rivals in one run and prints a table.

Every bench/bench_*.py module with a `cases()` function returns Case rows from it
(bench_dask.py is a script of its own, run by `make bench-dask`).
Each row is timed REPEAT times, ours and every rival one after another in each
round, and the best time of each counts.
Usage: python bench/run.py [substring ...]  (only cases whose name contains one)
"""
from __future__ import annotations

import importlib
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))

from common import best_side_by_side  # noqa: E402


def fmt(seconds):
    if seconds < 1e-3:
        return f"{seconds * 1e6:9.2f} us"
    return f"{seconds * 1e3:9.2f} ms"


def main(argv):
    here = pathlib.Path(__file__).parent
    wanted = argv[1:]
    rows = []
    for path in sorted(here.glob("bench_*.py")):
        module = importlib.import_module(path.stem)
        if not hasattr(module, "cases"):  # a script of its own (bench_dask starts a cluster)
            continue
        for case in module.cases():
            if wanted and not any(w in case.name for w in wanted):
                continue
            names = list(case.rivals) + list(case.refs)
            times = best_side_by_side([case.ours, *case.rivals.values(), *case.refs.values()],
                                      number=case.number, setup=case.setup)
            ours, timed = times[0], dict(zip(names, times[1:]))
            rivals = {k: timed[k] for k in case.rivals}
            refs = {k: timed[k] for k in case.refs}
            best = min(rivals.values()) if rivals else None
            rows.append((case, ours, rivals, best))
            line = f"{case.name:<44} ours {fmt(ours)}"
            for k, v in rivals.items():
                line += f" | {k} {fmt(v)} ({v / ours:5.2f}x)"
            for k, v in refs.items():
                line += f" | [{k} {fmt(v)}, ours/{k} {ours / v:4.2f}]"
            print(line, flush=True)
    print()
    print("ratio = rival time / our time; above 1 means we are faster")
    summary = by_shape(rows)
    if summary:
        print()
        print("\n".join(summary))
    slower = [(c.name, o, b) for c, o, _, b in rows if b is not None and b < o]
    for n, o, b in slower:
        print(f"SLOWER than the fastest rival: {n}: ours {fmt(o)} vs {fmt(b)}")
    if rows:
        save(rows, summary, here / "results")


def by_shape(rows):
    """Speed-up over the fastest rival, one line per operator, one column per panel."""
    shapes, table = [], {}
    for case, ours, _, best in rows:
        if best is None or not case.shape:
            continue
        op = case.name.replace(case.shape, "").strip()
        if case.shape not in shapes:
            shapes.append(case.shape)
        table.setdefault(op, {})[case.shape] = best / ours
    if not table:
        return []
    width = max(len(op) for op in table)
    lines = ["speed-up over the fastest rival".ljust(width) + "".join(f" | {s:>18}" for s in shapes)]
    for op, cells in table.items():
        lines.append(op.ljust(width) + "".join(
            f" | {cells[s]:17.2f}x" if s in cells else f" | {'':>18}" for s in shapes))
    return lines


def save(rows, summary, folder):
    """A markdown table and a bar plot of the speed-up over the fastest rival."""
    folder.mkdir(exist_ok=True)
    lines = ["| case | ours | fastest rival | speed-up |", "|---|---|---|---|"]
    for case, ours, rivals, best in rows:
        if best is None:
            lines.append(f"| {case.name} | {fmt(ours)} | | |")
            continue
        who = min(rivals, key=rivals.get)
        lines.append(f"| {case.name} | {fmt(ours)} | {who} {fmt(best)} | {best / ours:.2f}x |")
    if summary:
        lines += ["", "```", *summary, "```"]
    (folder / "latest.md").write_text("\n".join(lines) + "\n")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return
    ranked = [(c.name, b / o) for c, o, _, b in rows if b is not None]
    if not ranked:
        return
    fig, ax = plt.subplots(figsize=(8, 0.3 * len(ranked) + 1))
    ax.barh([n for n, _ in ranked], [v for _, v in ranked],
            color=["tab:green" if v >= 1 else "tab:red" for _, v in ranked])
    ax.axvline(1.0, color="black", linewidth=0.8)
    ax.set_xscale("log")
    ax.invert_yaxis()
    ax.set_xlabel("fastest rival's time / ours (above 1: we are faster)")
    fig.tight_layout()
    fig.savefig(folder / "latest.png", dpi=100)


if __name__ == "__main__":
    main(sys.argv)

"""Times each operator beside its rivals in one run and prints a table.

Every bench/bench_*.py module has a `cases()` function returning Case rows.
Usage: python bench/run.py [substring ...]  (only cases whose name contains one)
"""
from __future__ import annotations

import importlib
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))

from common import best_of  # noqa: E402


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
        for case in module.cases():
            if wanted and not any(w in case.name for w in wanted):
                continue
            number = case.number
            ours = best_of(case.ours, number=number, setup=case.setup)
            rivals = {k: best_of(v, number=number, setup=case.setup) for k, v in case.rivals.items()}
            refs = {k: best_of(v, number=number, setup=case.setup) for k, v in case.refs.items()}
            best = min(rivals.values()) if rivals else None
            rows.append((case.name, ours, rivals, best))
            line = f"{case.name:<44} ours {fmt(ours)}"
            for k, v in rivals.items():
                line += f" | {k} {fmt(v)} ({v / ours:5.2f}x)"
            for k, v in refs.items():
                line += f" | [{k} {fmt(v)}, ours/{k} {ours / v:4.2f}]"
            print(line, flush=True)
    print()
    print("ratio = rival time / our time; above 1 means we are faster")
    slower = [(n, o, b) for n, o, _, b in rows if b is not None and b < o]
    for n, o, b in slower:
        print(f"SLOWER than the fastest rival: {n}: ours {fmt(o)} vs {fmt(b)}")
    if rows:
        save(rows, here / "results")


def save(rows, folder):
    """A markdown table and a bar plot of the speed-up over the fastest rival."""
    folder.mkdir(exist_ok=True)
    lines = ["| case | ours | fastest rival | speed-up |", "|---|---|---|---|"]
    for name, ours, rivals, best in rows:
        if best is None:
            lines.append(f"| {name} | {fmt(ours)} | | |")
            continue
        who = min(rivals, key=rivals.get)
        lines.append(f"| {name} | {fmt(ours)} | {who} {fmt(best)} | {best / ours:.2f}x |")
    (folder / "latest.md").write_text("\n".join(lines) + "\n")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return
    ranked = [(n, b / o) for n, o, _, b in rows if b is not None]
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

"""ts_backfill against pandas ffill and bottleneck push; per-call overhead of ts_ref."""
import numpy as np
import bottleneck as bn

import _algo
from common import Case, calls_per_timing, fixture, panels


def cases():
    out = [case for panel_args in panels() for case in panel_cases(*panel_args)]
    a = np.ones(10)
    b = np.ones(10)
    r10 = np.empty(10)
    out.append(Case("ts_ref call overhead (10 elements)", lambda: _algo.ts_ref(r10, a, 1),
                    {"np.add(out=)": lambda: np.add(a, b, out=r10)}, number=20000, setup=_algo.reset_ctx))
    return out


def panel_cases(dtype, groups, days):
    tag, x, r, x2, frame = fixture(dtype, groups, days, nan_ratio=0.1)
    return [Case(f"ts_backfill {tag}", lambda: _algo.ts_backfill(r, x), {
        "bn.push": lambda: bn.push(x2, axis=1),
        "pandas.ffill": frame.ffill,
    }, refs={"copy": lambda: np.copyto(r, x)}, number=calls_per_timing(x.size), shape=tag,
        setup=lambda: _algo.set_ctx(groups=groups, flags=0))]

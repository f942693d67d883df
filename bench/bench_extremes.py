"""Rolling extremes, drawdown and moving averages on the broad panel (2000 x 2500) in both
element types, against bottleneck move_max / move_min / move_argmax / move_argmin, pandas
rolling / ewm, polars rolling_* and numbagg move_exp_nanmean; a monotonically falling panel
for the highest (the worst case of a queue of positions, which keeps a whole window there);
ts_max_drawdown and ts_sma at two window sizes, as their cost per position grows with the
window."""
import numpy as np
import bottleneck as bn

import _algo
from common import LARGE, Case, calls_per_timing, fixture, label

try:
    import polars as pl
except ImportError:  # the bench extra has it; without it the rows have fewer rivals
    pl = None
try:
    import numbagg
except ImportError:
    numbagg = None

PERIODS = (20, 250)


def falling(dtype, groups, days):
    """Every instrument falls by one step a day: each value is the window's latest low and
    its oldest high."""
    x2 = np.tile(np.linspace(1000.0, 1.0, days), (groups, 1)).astype(dtype)
    return x2.ravel(), x2


def extreme_rivals(op, p, x2, frame, lazy):
    roll = frame.rolling(p)
    out = {}
    if op == "ts_hhv":
        out = {"bn.move_max": lambda: bn.move_max(x2, p, axis=1), "pandas.rolling": roll.max}
        if lazy is not None:
            out["polars.rolling_max"] = lambda: lazy.select(pl.all().rolling_max(p))
    elif op == "ts_llv":
        out = {"bn.move_min": lambda: bn.move_min(x2, p, axis=1), "pandas.rolling": roll.min}
        if lazy is not None:
            out["polars.rolling_min"] = lambda: lazy.select(pl.all().rolling_min(p))
    elif op == "ts_hhvbars":
        out = {"bn.move_argmax": lambda: bn.move_argmax(x2, p, axis=1)}
    elif op == "ts_llvbars":
        out = {"bn.move_argmin": lambda: bn.move_argmin(x2, p, axis=1)}
    elif op == "ts_min_max_diff":
        out = {"bn.move_max-min": lambda: bn.move_max(x2, p, axis=1) - bn.move_min(x2, p, axis=1),
               "pandas.rolling": lambda: roll.max() - roll.min()}
        if lazy is not None:
            out["polars.rolling_max-min"] = lambda: lazy.select(pl.all().rolling_max(p) - pl.all().rolling_min(p))
    return out


def cases():
    out = []
    groups, days = LARGE
    for dtype in (np.float64, np.float32):
        tag, x, r, x2, frame = fixture(dtype, groups, days)
        # polars keeps missing values as nulls; NaN would be an ordinary float to it
        lazy = pl.from_numpy(x2.T).fill_nan(None) if pl is not None else None
        common = dict(refs={"copy": lambda x=x, r=r: np.copyto(r, x)}, number=calls_per_timing(x.size),
                      shape=tag, setup=lambda: _algo.set_ctx(groups=groups, flags=0))
        fx, fx2 = falling(dtype, groups, days)
        flazy = pl.from_numpy(fx2.T) if pl is not None else None
        import pandas as pd
        fframe = pd.DataFrame(fx2.T)
        for op in ("ts_hhv", "ts_llv", "ts_hhvbars", "ts_llvbars", "ts_min_max_diff"):
            fn = getattr(_algo, op)
            for p in PERIODS:
                out.append(Case(f"{op} p={p} {tag}", lambda fn=fn, p=p, x=x, r=r: fn(r, x, p),
                                extreme_rivals(op, p, x2, frame, lazy), **common))
            if op in ("ts_llv", "ts_llvbars"):  # a falling series is the easy case of the lowest
                continue
            out.append(Case(f"{op} p=20 falling {tag}", lambda fn=fn, x=fx, r=r: fn(r, x, 20),
                            extreme_rivals(op, 20, fx2, fframe, flazy), **common))
        alpha = 2 / 21
        ema_rivals = {"pandas.ewm": lambda f=frame: f.ewm(alpha=alpha, adjust=False, ignore_na=True).mean()}
        if numbagg is not None:
            ema_rivals["numbagg.move_exp_nanmean"] = lambda x2=x2: numbagg.move_exp_nanmean(x2, alpha=alpha, axis=1)
        out.append(Case(f"ts_ema p=20 {tag}", lambda x=x, r=r: _algo.ts_ema(r, x, 20), ema_rivals, **common))
        for p in PERIODS:
            lwma_rivals = {}
            if pl is not None:  # polars' weighted windows refuse nulls: NaN stay floats there
                w = list(np.arange(1.0, p + 1) / (p * (p + 1) / 2))
                nan_lazy = pl.from_numpy(x2.T)
                lwma_rivals["polars.rolling_mean(weights)"] = lambda w=w, p=p, f=nan_lazy: f.select(
                    pl.all().rolling_mean(p, weights=w))
            out.append(Case(f"ts_lwma p={p} {tag}", lambda p=p, x=x, r=r: _algo.ts_lwma(r, x, p), lwma_rivals,
                            **common))
            out.append(Case(f"ts_weighted_delay p={p} {tag}",
                            lambda p=p, x=x, r=r: _algo.ts_weighted_delay(r, x, p), **common))
            out.append(Case(f"ts_max_drawdown p={p} {tag}",
                            lambda p=p, x=x, r=r: _algo.ts_max_drawdown(r, x, p), **common))
            out.append(Case(f"ts_sma p={p} {tag}", lambda p=p, x=x, r=r: _algo.ts_sma(r, x, 3, 1, p), **common))
    return out

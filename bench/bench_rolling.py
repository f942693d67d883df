"""Rolling sums and moments against bottleneck move_*, pandas rolling and polars rolling_*;
ts_moment's cost per position at two window sizes."""
import numpy as np
import bottleneck as bn

import _algo
from common import LARGE, Case, calls_per_timing, fixture, panels

try:
    import polars as pl
except ImportError:  # polars comes with the bench extra; without it the row has two rivals
    pl = None

PERIODS = 20


def bn_zscore(x2, p):
    return (x2 - bn.move_mean(x2, p, axis=1)) / bn.move_std(x2, p, axis=1, ddof=1)


def rivals_for(op, x2, frame, lazy):
    p = PERIODS
    roll = frame.rolling(p)
    bn_calls = {
        "ts_sum": lambda: bn.move_sum(x2, p, axis=1),
        "ts_ma": lambda: bn.move_mean(x2, p, axis=1),
        "ts_stddev": lambda: bn.move_std(x2, p, axis=1, ddof=1),
        "ts_zscore": lambda: bn_zscore(x2, p),
    }
    pandas_calls = {
        "ts_sum": roll.sum, "ts_ma": roll.mean, "ts_stddev": roll.std,
        "ts_zscore": lambda: (frame - roll.mean()) / roll.std(),
        "ts_skewness": roll.skew, "ts_kurtosis": roll.kurt,
    }
    out = {}
    if op in bn_calls:
        out["bn.move"] = bn_calls[op]
    out["pandas.rolling"] = pandas_calls[op]
    if lazy is not None:
        c = pl.all()
        polars_exprs = {
            "ts_sum": c.rolling_sum(p), "ts_ma": c.rolling_mean(p), "ts_stddev": c.rolling_std(p),
            "ts_zscore": (c - c.rolling_mean(p)) / c.rolling_std(p),
            "ts_skewness": c.rolling_skew(p, bias=False),
            "ts_kurtosis": c.rolling_kurtosis(p, bias=False),
        }
        out["polars.rolling"] = lambda e=polars_exprs[op]: lazy.select(e)
    return out


def cases():
    return [case for panel_args in panels() for case in panel_cases(*panel_args)]


def panel_cases(dtype, groups, days):
    out = []
    tag, x, r, x2, frame = fixture(dtype, groups, days)
    # polars keeps missing values as nulls; NaN would be an ordinary float to it
    lazy = pl.from_numpy(x2.T).fill_nan(None) if pl is not None else None
    common = dict(refs={"copy": lambda: np.copyto(r, x)}, number=calls_per_timing(x.size), shape=tag,
                  setup=lambda: _algo.set_ctx(groups=groups, flags=0))
    for op in ("ts_sum", "ts_ma", "ts_stddev", "ts_zscore", "ts_skewness", "ts_kurtosis"):
        out.append(Case(f"{op} p={PERIODS} {tag}", lambda f=getattr(_algo, op): f(r, x, PERIODS),
                        rivals_for(op, x2, frame, lazy), **common))
    if (groups, days) == LARGE:  # no rival: its cost per position at two window sizes
        for p in (20, 250):
            out.append(Case(f"ts_moment p={p} k=3 {tag}", lambda p=p: _algo.ts_moment(r, x, p, 3), **common))
    return out

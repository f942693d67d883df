"""The accurate path (`_accurate`) of the moment statistics beside its published counterpart in
`_algo` (shown as a yardstick: the goal is at most 1.5 times its time) and the peers, on the
large panel in both element types."""
import numpy as np
import bottleneck as bn

import _accurate
import _algo
from bench_rolling import PERIODS, rivals_for
from common import LARGE, Case, fixture

try:
    import polars as pl
except ImportError:
    pl = None

ROLLING = ["ts_var", "ts_stddev", "ts_zscore", "ts_skewness", "ts_kurtosis", "ts_sharpe"]
CROSS = ["cc_stddev", "cc_skew", "cc_kurt", "cc_zscore"]


def rolling_rivals(op, x2, frame, lazy):
    p = PERIODS
    if op == "ts_var":
        out = {"bn.move": lambda: bn.move_var(x2, p, axis=1, ddof=1), "pandas.rolling": frame.rolling(p).var}
        if lazy is not None:
            out["polars.rolling"] = lambda: lazy.select(pl.all().rolling_var(p))
        return out
    if op == "ts_sharpe":
        roll = frame.rolling(p, min_periods=2)
        return {"bn.move": lambda: bn.move_mean(x2, p, axis=1) / bn.move_std(x2, p, axis=1),
                "pandas.rolling": lambda: roll.mean() / roll.std(ddof=0)}
    return rivals_for(op, x2, frame, lazy)


def cross_rivals(op, x2, frame):
    if op == "cc_stddev":
        return {"bn.nanstd": lambda: bn.nanstd(x2, axis=0, ddof=1)}
    if op == "cc_zscore":
        return {"bn (x-nanmean)/nanstd": lambda: (x2 - bn.nanmean(x2, axis=0)) / bn.nanstd(x2, axis=0, ddof=1)}
    return {"pandas": lambda: frame.skew(axis=1) if op == "cc_skew" else frame.kurt(axis=1)}


def cases():
    out = []
    for dtype in (np.float64, np.float32):
        groups, days = LARGE
        tag, x, r, x2, frame = fixture(dtype, groups, days)
        lazy = pl.from_numpy(x2.T).fill_nan(None) if pl is not None else None

        def setup(groups=groups):
            _algo.set_ctx(groups=groups, flags=0)
            _accurate.set_ctx(groups=groups, flags=0)

        for op in ROLLING + CROSS:
            args = (PERIODS,) if op.startswith("ts_") else ()
            rivals = rolling_rivals(op, x2, frame, lazy) if op.startswith("ts_") else cross_rivals(op, x2, frame)
            published = getattr(_algo, op)
            out.append(Case(f"accurate {op}{' p=%d' % PERIODS if args else ''} {tag}",
                            lambda f=getattr(_accurate, op), a=args, r=r, x=x: f(r, x, *a), rivals,
                            refs={"_algo": lambda f=published, a=args, r=r, x=x: f(r, x, *a)},
                            setup=setup, shape=tag))
    return out

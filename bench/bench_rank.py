"""Rolling rank and quantile against bottleneck move_rank / move_median, pandas rolling rank and
quantile and polars rolling_rank / rolling_quantile, at three window sizes; ts_entropy's cost at two
(no rival computes it)."""
import numpy as np
import bottleneck as bn

import _algo
from common import LARGE, Case, fixture

try:
    import polars as pl
except ImportError:  # polars comes with the bench extra; without it the rows have fewer rivals
    pl = None

PERIODS = (20, 250, 1000)


def cases():
    return [case for dtype in (np.float64, np.float32) for case in panel_cases(dtype, *LARGE)]


def panel_cases(dtype, groups, days):
    out = []
    tag, x, r, x2, frame = fixture(dtype, groups, days)
    # polars keeps missing values as nulls; NaN would be an ordinary float to it
    lazy = pl.from_numpy(x2.T).fill_nan(None).lazy() if pl is not None else None
    common = dict(refs={"copy": lambda: np.copyto(r, x)}, shape=tag,
                  setup=lambda: _algo.set_ctx(groups=groups, flags=0))

    def polars(expr):
        return {} if lazy is None else {"polars.rolling": lambda: lazy.select(expr).collect()}

    for p in PERIODS:
        out.append(Case(f"ts_rank p={p} {tag}", lambda p=p: _algo.ts_rank(r, x, p), {
            "bn.move_rank": lambda p=p: bn.move_rank(x2, p, axis=1),
            "pandas.rolling": lambda p=p: frame.rolling(p).rank(method="min"),
            **polars(pl.all().rolling_rank(p, method="min") if pl else None),
        }, **common))
        out.append(Case(f"ts_quantile q=0.5 p={p} {tag}", lambda p=p: _algo.ts_quantile(r, x, p, 0.5), {
            "bn.move_median": lambda p=p: bn.move_median(x2, p, axis=1),
            **polars(pl.all().rolling_median(p) if pl else None),
        }, **common))
        out.append(Case(f"ts_quantile q=0.9 p={p} {tag}", lambda p=p: _algo.ts_quantile(r, x, p, 0.9), {
            "pandas.rolling": lambda p=p: frame.rolling(p).quantile(0.9, interpolation="linear"),
            **polars(pl.all().rolling_quantile(0.9, "linear", p) if pl else None),
        }, **common))
    for p in (20, 250):
        out.append(Case(f"ts_entropy p={p} bins=10 {tag}", lambda p=p: _algo.ts_entropy(r, x, p, 10), **common))
    return out

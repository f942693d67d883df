"""Cross-sectional ranks, picks and category groups against pandas, bottleneck and polars along
the instrument axis."""
import numpy as np
import bottleneck as bn

import _algo
from common import Case, calls_per_timing, check_same, fixture, spread

# Instruments x days: a broad universe over ten years and a broader one over four.
PANELS = [(np.float64, 2000, 2500), (np.float32, 2000, 2500), (np.float64, 5000, 1000), (np.float32, 5000, 1000)]
CATEGORIES = 30  # industries
BINS = 10
RATIO = 0.1


def cases():
    return [case for panel_args in PANELS for case in panel_cases(*panel_args)]


def panel_cases(dtype, groups, days):
    """The rows of one panel (a function of its own, so every closure sees its panel)."""
    import pandas as pd
    import polars as pl

    out = []
    tag, x, r, x2, frame = fixture(dtype, groups, days)  # rank x2 along axis 0
    rng = np.random.default_rng(7)
    # One industry per instrument, a few changes over time.
    c2 = np.repeat(rng.integers(0, CATEGORIES, (groups, 1)), days, axis=1).astype(dtype)
    c2[rng.random(c2.shape) < 0.01] = rng.integers(0, CATEGORIES)
    c = np.ascontiguousarray(c2).ravel()
    y2 = np.roll(x2, 3, axis=0) * dtype(0.5)
    y = np.ascontiguousarray(y2).ravel()
    wide = pl.DataFrame(x2, nan_to_null=True)  # one column per time index
    common = dict(refs={"copy": lambda: np.copyto(r, x)}, number=calls_per_timing(x.size), shape=tag,
                  setup=lambda g=groups: _algo.set_ctx(groups=g, flags=0))

    out.append(Case(f"cc_rank {tag}", lambda: _algo.cc_rank(r, x), {
        "pandas.rank(pct)": lambda: frame.rank(axis=1, pct=True),
        "bn.nanrankdata": lambda: bn.nanrankdata(x2, axis=0),
        "polars rank/count": lambda: wide.select(pl.all().rank() / pl.all().count()),
    }, **common))

    def pd_bins():
        rank = frame.rank(axis=1)
        return np.floor((rank - 1).mul(BINS).div(frame.count(axis=1), axis=0)).clip(upper=BINS - 1)

    def bn_bins():
        return np.minimum(np.floor((bn.nanrankdata(x2, axis=0) - 1) * BINS / (~np.isnan(x2)).sum(axis=0)), BINS - 1)

    out.append(Case(f"cc_bins({BINS}) {tag}", lambda: _algo.cc_bins(r, x, BINS), {
        "pandas rank->bucket": pd_bins,
        "bn.nanrankdata->bucket": bn_bins,
    }, **common))

    sort_frame, val_frame = frame, pd.DataFrame(y2.T)

    def pd_topk():
        h = np.maximum(1, np.ceil(RATIO * sort_frame.count(axis=1)))
        chosen = sort_frame.rank(axis=1, ascending=False, method="first").le(h, axis=0) & val_frame.notna()
        return val_frame.where(chosen).mean(axis=1)

    out.append(Case(f"cc_topk_mean({RATIO}) {tag}", lambda: _algo.cc_topk_mean(r, x, y, RATIO, 1), {
        "pandas rank+where+mean": pd_topk,
    }, **common))

    # The long form that group-by tools work on: one row per (time index, instrument).
    t = np.broadcast_to(np.arange(days), (groups, days)).ravel()
    long = pd.DataFrame({"t": t, "c": c.astype(np.float64), "x": x.astype(np.float64)})

    def by():
        # Grouped afresh in every call, as our calls group afresh: a kept GroupBy object
        # would keep its group codes from the first call.
        return long.groupby(["t", "c"])["x"]

    plong = pl.DataFrame({"t": t, "c": c.astype(np.float64), "x": pl.Series(x.astype(np.float64), nan_to_null=True)})
    grp = ["t", "c"]

    out.append(Case(f"cc_group_rank {tag}", lambda: _algo.cc_group_rank(r, c, x), {
        "pandas groupby.rank(pct)": lambda: by().rank(pct=True),
        "polars rank.over": lambda: plong.select(pl.col("x").rank().over(grp) / pl.col("x").count().over(grp)),
    }, **common))
    out.append(Case(f"cc_group_zscore {tag}", lambda: _algo.cc_group_zscore(r, c, x), {
        "pandas groupby.transform": lambda: (long["x"] - (g := by()).transform("mean")) / g.transform("std"),
        "polars over": lambda: plong.select((pl.col("x") - pl.col("x").mean().over(grp)) / pl.col("x").std().over(grp)),
    }, **common))

    def pd_neutralize():
        resid = long["x"] - by().transform("mean")
        n = resid.groupby(long["t"]).transform("count")
        return (resid.groupby(long["t"]).rank() - 1) / (n - 1)

    def pl_neutralize():
        resid = pl.col("x") - pl.col("x").mean().over(grp)
        return plong.select((resid.rank().over("t") - 1) / (resid.count().over("t") - 1))

    out.append(Case(f"cc_neutralize {tag}", lambda: _algo.cc_neutralize(r, c, x), {
        "pandas groupby demean+rank": pd_neutralize,
        "polars over demean+rank": pl_neutralize,
    }, **common))

    # Our picks write the picked value at every position where both inputs are valid, NaN
    # elsewhere; the rivals do the same (each checked against our result before it is timed).
    out2 = np.empty_like(x2)
    yframe = pd.DataFrame(y2.T)

    def np_pick(arg):
        key2 = np.where(np.isnan(y2), np.nan, x2)  # a pair counts only where both are valid
        at = arg(key2, axis=0)[None, :]
        return spread(np.take_along_axis(y2, at, axis=0)[0], key2, out2)

    def pd_pick(largest):
        key = frame.where(yframe.notna())
        at = (key.idxmax(axis=1) if largest else key.idxmin(axis=1)).to_numpy()[None, :]
        return spread(np.take_along_axis(y2, at, axis=0)[0], key.to_numpy().T, out2)

    picks = {
        "cc_argmax": {"np.nanargmax + take": lambda: np_pick(np.nanargmax),
                      "bn.nanargmax + take": lambda: np_pick(bn.nanargmax),
                      "pandas.idxmax + take": lambda: pd_pick(True)},
        "cc_argmin": {"np.nanargmin + take": lambda: np_pick(np.nanargmin),
                      "bn.nanargmin + take": lambda: np_pick(bn.nanargmin),
                      "pandas.idxmin + take": lambda: pd_pick(False)},
    }
    for name, rivals in picks.items():
        ours = (lambda op=getattr(_algo, name): op(r, x, y))
        common["setup"]()
        for rival in rivals.values():
            check_same(ours, rival, r, rtol=0)
        out.append(Case(f"{name} {tag}", ours, rivals, **common))

    def np_lag(shift=1):
        """Sort by the key, shift the values along the sorted order, scatter back."""
        at = np.argsort(x2, axis=0, kind="stable")
        moved = np.full(y2.shape, np.nan, y2.dtype)
        moved[shift:] = np.take_along_axis(y2, at, axis=0)[:-shift]
        out = np.empty_like(moved)
        np.put_along_axis(out, at, moved, axis=0)
        return out

    out.append(Case(f"cc_lag(1) {tag}", lambda: _algo.cc_lag(r, y, x, 1), {
        "np argsort + shift + scatter": np_lag,
    }, **common))
    return out

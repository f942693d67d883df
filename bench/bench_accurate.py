"""The accurate path (`_accurate`) of the moment, correlation and regression statistics beside
its published counterpart in `_algo` (shown as a yardstick: the goal is at most 1.5 times its
time) and the peers, on the large panel in both element types."""
import numpy as np
import bottleneck as bn

import _accurate
import _algo
from bench_corr import bn_slope, masked, np_cross_corr, np_cross_regresi
from bench_rolling import PERIODS, rivals_for
from common import LARGE, Case, fixture, panel

try:
    import polars as pl
except ImportError:
    pl = None

try:
    import numbagg
except ImportError:  # the bench extra has it; without it the pair rows have fewer rivals
    numbagg = None

ROLLING = ["ts_var", "ts_stddev", "ts_zscore", "ts_skewness", "ts_kurtosis", "ts_sharpe"]
CROSS = ["cc_stddev", "cc_skew", "cc_kurt", "cc_zscore"]
# Two inputs (the second a panel of its own), or one against time; rank 0 where there is one.
ROLLING_PAIRS = ["ts_cov", "ts_corr2", "ts_regbeta", "ts_regresi", "ts_alpha"]
TIME = ["ts_slope", "ts_intercept", "ts_corr"]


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


def pair_rivals(op, x2, y2, frame, other):
    """Rivals of the two-input rows (a = x2, b = y2) and of the rows against time (x2)."""
    p = PERIODS
    roll, roll_b = frame.rolling(p), other.rolling(p)
    if op in ("ts_slope", "ts_intercept"):
        out = {"bn moving means": lambda: bn_slope(x2, p)}
        if op == "ts_intercept":  # the line's value at the window's first position
            t = np.broadcast_to(np.arange(x2.shape[1], dtype=x2.dtype), x2.shape)
            out = {"bn moving means": lambda: bn.move_mean(x2, p, axis=1)
                   - bn_slope(x2, p) * (bn.move_mean(np.where(np.isnan(x2), np.nan, t), p, axis=1) - t + p - 1)}
        return out
    if op == "ts_corr":
        t = np.broadcast_to(np.arange(x2.shape[1], dtype=x2.dtype), x2.shape)
        return {"numbagg.move_corr(t)": lambda: numbagg.move_corr(x2, t, window=p, axis=-1)} if numbagg else {}
    out = {}
    if op == "ts_cov":
        out["pandas.rolling.cov"] = lambda: roll.cov(other)
    elif op == "ts_corr2":
        out["pandas.rolling.corr"] = lambda: roll.corr(other)
    elif op == "ts_regbeta":
        out["pandas cov/var"] = lambda: roll.cov(other) / roll_b.var()
    if numbagg is None:
        return out

    def fit():
        beta = numbagg.move_cov(x2, y2, window=p, axis=-1) / numbagg.move_var(y2, window=p, axis=-1)
        return beta, numbagg.move_mean(x2, window=p, axis=-1), numbagg.move_mean(y2, window=p, axis=-1)

    def regresi():
        beta, ma, mb = fit()
        return (x2 - ma) - (y2 - mb) * beta

    def alpha():
        beta, ma, mb = fit()
        return ma - beta * mb

    out.update({"ts_cov": {"numbagg.move_cov": lambda: numbagg.move_cov(x2, y2, window=p, axis=-1)},
                "ts_corr2": {"numbagg.move_corr": lambda: numbagg.move_corr(x2, y2, window=p, axis=-1)},
                "ts_regbeta": {"numbagg cov/var": lambda: fit()[0]},
                "ts_regresi": {"numbagg cov/var, means": regresi},
                "ts_alpha": {"numbagg cov/var, means": alpha}}[op])
    return out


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
        y = panel(dtype, seed=2, groups=groups, days=days)
        y2 = y.reshape(groups, days)
        other = frame.copy()
        other[:] = y2.T
        for op in ROLLING_PAIRS + TIME:
            inputs = (x, y) if op in ROLLING_PAIRS else (x,)
            args = inputs + (PERIODS,) + ((0,) if op in ("ts_corr", "ts_corr2") else ())
            out.append(Case(f"accurate {op} p={PERIODS} {tag}",
                            lambda f=getattr(_accurate, op), a=args, r=r: f(r, *a),
                            pair_rivals(op, x2, y2, frame, other),
                            refs={"_algo": lambda f=getattr(_algo, op), a=args, r=r: f(r, *a)},
                            setup=setup, shape=tag))
    return out + cross_pair_cases()


# The cross-sectional correlation and regression: two inputs, pairwise NaN; the rivals are NumPy's
# masked nan* sums about the means and pandas' row-wise correlation.
CROSS_PAIRS = ["cc_corr", "cc_regbeta", "cc_intercept", "cc_regresi", "cc_r2"]


def np_cross_fit(y2, x2):
    y, x = masked(y2, x2)
    dx, dy = x - np.nanmean(x, axis=0), y - np.nanmean(y, axis=0)
    sxy, sxx = np.nansum(dx * dy, axis=0), np.nansum(dx * dx, axis=0)
    return y, x, sxy / sxx, sxy, sxx, np.nansum(dy * dy, axis=0)


def cross_pair_rivals(op, y2, x2, frame, other):
    if op == "cc_corr":
        return {"np masked nan* sums": lambda: np_cross_corr(y2, x2),
                "pandas.corrwith": lambda: frame.corrwith(other, axis=1)}
    if op == "cc_regresi":
        return {"np masked nan* sums": lambda: np_cross_regresi(y2, x2)}

    def fit():
        y, x, beta, sxy, sxx, syy = np_cross_fit(y2, x2)
        if op == "cc_regbeta":
            return beta
        if op == "cc_intercept":
            return np.nanmean(y, axis=0) - beta * np.nanmean(x, axis=0)
        return beta * sxy / syy
    return {"np masked nan* sums": fit}


def cross_pair_cases():
    out = []
    for dtype in (np.float64, np.float32):
        groups, days = LARGE
        tag, y, r, y2, frame = fixture(dtype, groups, days)
        x = panel(dtype, seed=2, groups=groups, days=days)
        x2 = x.reshape(groups, days)
        other = frame.copy()
        other[:] = x2.T

        def setup(groups=groups):
            _algo.set_ctx(groups=groups, flags=0)
            _accurate.set_ctx(groups=groups, flags=0)

        for op in CROSS_PAIRS:
            out.append(Case(f"accurate {op} {tag}", lambda f=getattr(_accurate, op), r=r, y=y, x=x: f(r, y, x),
                            cross_pair_rivals(op, y2, x2, frame, other),
                            refs={"_algo": lambda f=getattr(_algo, op), r=r, y=y, x=x: f(r, y, x)},
                            setup=setup, shape=tag))
    return out

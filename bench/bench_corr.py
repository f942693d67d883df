"""Correlation and regression, rolling and cross-sectional, against pandas rolling corr/cov,
numbagg move_corr/move_cov and NumPy formulations along the instrument axis. Rolling rows carry
ts_stddev on the same panel as a yardstick: these read two inputs."""
import numpy as np
import bottleneck as bn

import _algo
from common import LARGE, Case, calls_per_timing, fixture, panel

try:
    import numbagg
except ImportError:  # the bench extra has it; without it the rows have fewer rivals
    numbagg = None


def cases():
    out = []
    for dtype in (np.float64, np.float32):
        out += panel_cases(dtype, *LARGE)
    return out


def masked(a2, b2):
    """Both inputs with NaN wherever either is NaN: pairwise deletion for NumPy."""
    both = np.isnan(a2) | np.isnan(b2)
    return np.where(both, np.nan, a2), np.where(both, np.nan, b2)


def np_cross_corr(a2, b2):
    a, b = masked(a2, b2)
    da, db = a - np.nanmean(a, axis=0), b - np.nanmean(b, axis=0)
    return np.nansum(da * db, axis=0) / np.sqrt(np.nansum(da * da, axis=0) * np.nansum(db * db, axis=0))


def np_cross_corr_rank(a2, b2):
    a, b = masked(a2, b2)
    return np_cross_corr(bn.nanrankdata(a, axis=0), bn.nanrankdata(b, axis=0))


def np_cross_fit(y2, x2):
    """Slope and intercept of y on x along the instrument axis."""
    y, x = masked(y2, x2)
    dx = x - np.nanmean(x, axis=0)
    beta = np.nansum(dx * (y - np.nanmean(y, axis=0)), axis=0) / np.nansum(dx * dx, axis=0)
    return beta, np.nanmean(y, axis=0) - beta * np.nanmean(x, axis=0)


def np_cross_regresi(y2, x2):
    y, x = masked(y2, x2)
    dx = x - np.nanmean(x, axis=0)
    beta = np.nansum(dx * (y - np.nanmean(y, axis=0)), axis=0) / np.nansum(dx * dx, axis=0)
    alpha = np.nanmean(y, axis=0) - beta * np.nanmean(x, axis=0)
    return y - (alpha + beta * x)


def bn_slope(y2, p):
    """The least-squares slope against time from moving means (bottleneck)."""
    t = np.broadcast_to(np.arange(y2.shape[1], dtype=y2.dtype), y2.shape)
    t = np.where(np.isnan(y2), np.nan, t)
    mt = bn.move_mean(t, p, axis=1)
    return (bn.move_mean(t * y2, p, axis=1) - mt * bn.move_mean(y2, p, axis=1)) / bn.move_var(t, p, axis=1)


def bn_intercept(y2, p):
    """The fitted value at the window's oldest position, from moving means (bottleneck)."""
    t = np.broadcast_to(np.arange(y2.shape[1], dtype=y2.dtype), y2.shape)
    t = np.where(np.isnan(y2), np.nan, t)
    mt, my = bn.move_mean(t, p, axis=1), bn.move_mean(y2, p, axis=1)
    slope = (bn.move_mean(t * y2, p, axis=1) - mt * my) / bn.move_var(t, p, axis=1)
    return my - slope * (mt - (t - (p - 1)))


def pd_alpha(roll, roll_b, bench):
    beta = roll.cov(bench) / roll_b.var()
    return roll.mean() - beta * roll_b.mean()


def pd_regresi(y, x, roll, roll_x):
    beta = roll.cov(x) / roll_x.var()
    return y - (roll.mean() - beta * roll_x.mean() + beta * x)


def panel_cases(dtype, groups, days):
    out = []
    tag, x, r, x2, frame = fixture(dtype, groups, days)
    y = panel(dtype, seed=2, groups=groups, days=days)
    y2 = y.reshape(groups, days)
    other = frame.copy()
    other[:] = y2.T
    ts = dict(number=calls_per_timing(x.size), shape=tag, setup=lambda: _algo.set_ctx(groups=groups, flags=0))
    cc = dict(ts, refs={"copy": lambda: np.copyto(r, x)})

    def stddev(p):
        return {"ts_stddev": lambda: _algo.ts_stddev(r, x, p)}

    for p in (20, 250):
        roll, roll_y = frame.rolling(p), other.rolling(p)
        corr_rivals = {"pandas.rolling.corr": lambda roll=roll: roll.corr(other)}
        cov_rivals = {"pandas.rolling.cov": lambda roll=roll: roll.cov(other)}
        beta_rivals = {"pandas cov/var": lambda roll=roll, roll_y=roll_y: roll.cov(other) / roll_y.var()}
        if numbagg is not None:
            corr_rivals["numbagg.move_corr"] = lambda p=p: numbagg.move_corr(x2, y2, window=p, axis=-1)
            cov_rivals["numbagg.move_cov"] = lambda p=p: numbagg.move_cov(x2, y2, window=p, axis=-1)
            beta_rivals["numbagg cov/var"] = lambda p=p: numbagg.move_cov(x2, y2, window=p, axis=-1) / numbagg.move_var(
                y2, window=p, axis=-1)
        out.append(Case(f"ts_corr2 p={p} {tag}", lambda p=p: _algo.ts_corr2(r, x, y, p, 0), corr_rivals,
                        refs=stddev(p), **ts))
        out.append(Case(f"ts_cov p={p} {tag}", lambda p=p: _algo.ts_cov(r, x, y, p), cov_rivals,
                        refs=stddev(p), **ts))
        out.append(Case(f"ts_regbeta p={p} {tag}", lambda p=p: _algo.ts_regbeta(r, x, y, p), beta_rivals,
                        refs=stddev(p), **ts))
        out.append(Case(f"ts_regresi p={p} {tag}", lambda p=p: _algo.ts_regresi(r, x, y, p),
                        {"pandas cov/var/mean": lambda roll=roll, roll_y=roll_y: pd_regresi(frame, other, roll, roll_y)},
                        refs=stddev(p), **ts))
        out.append(Case(f"ts_alpha p={p} {tag}", lambda p=p: _algo.ts_alpha(r, x, y, p),
                        {"pandas cov/var/mean": lambda roll=roll, roll_y=roll_y: pd_alpha(roll, roll_y, other)},
                        refs=stddev(p), **ts))
        out.append(Case(f"ts_intercept p={p} {tag}", lambda p=p: _algo.ts_intercept(r, x, p),
                        {"bn moving means": lambda p=p: bn_intercept(x2, p)}, refs=stddev(p), **ts))
        out.append(Case(f"ts_slope p={p} {tag}", lambda p=p: _algo.ts_slope(r, x, p),
                        {"bn moving means": lambda p=p: bn_slope(x2, p)}, refs=stddev(p), **ts))
    for p in (20, 60):  # no rival computes a rolling Spearman correlation
        out.append(Case(f"ts_corr2 rank p={p} {tag}", lambda p=p: _algo.ts_corr2(r, x, y, p, 1),
                        refs=stddev(p), **ts))
        out.append(Case(f"ts_corr rank p={p} {tag}", lambda p=p: _algo.ts_corr(r, x, p, 1), refs=stddev(p), **ts))
    out.append(Case(f"cc_corr {tag}", lambda: _algo.cc_corr(r, x, y),
                    {"np masked nan* sums": lambda: np_cross_corr(x2, y2)}, **cc))
    out.append(Case(f"cc_corr_rank {tag}", lambda: _algo.cc_corr_rank(r, x, y),
                    {"bn.nanrankdata + np": lambda: np_cross_corr_rank(x2, y2)}, **cc))
    out.append(Case(f"cc_regbeta {tag}", lambda: _algo.cc_regbeta(r, x, y),
                    {"np masked nan* sums": lambda: np_cross_fit(x2, y2)[0]}, **cc))
    out.append(Case(f"cc_intercept {tag}", lambda: _algo.cc_intercept(r, x, y),
                    {"np masked nan* sums": lambda: np_cross_fit(x2, y2)[1]}, **cc))
    out.append(Case(f"cc_r2 {tag}", lambda: _algo.cc_r2(r, x, y),
                    {"np masked nan* sums": lambda: np_cross_corr(x2, y2) ** 2}, **cc))
    out.append(Case(f"cc_regresi {tag}", lambda: _algo.cc_regresi(r, x, y),
                    {"np masked nan* sums": lambda: np_cross_regresi(x2, y2)}, **cc))
    return out

"""Correlation and regression, rolling and cross-sectional: the described cases as tables,
peers on random panels with NaN, the routines behind the rank modes in C++."""
import numpy as np
import pytest

import _algo

from conftest import cpp_check, needs_compiler, random_panel
from reference import REGISTRY, SKIP_NAN, FULL_WINDOW, assert_close, assert_same_bits

nan, inf = np.nan, np.inf


@needs_compiler
def test_average_ranks_and_pearson_corr(tmp_path):
    assert cpp_check(tmp_path, "ranks_check") == "ranks ok\n"


# ---------------------------------------------------------------------------
# Cross-sectional: one time index of `groups` instruments per case.
# ---------------------------------------------------------------------------

def cross(name, first, second, dtype=np.float64):
    first, second = np.asarray(first, dtype), np.asarray(second, dtype)
    _algo.set_ctx(groups=len(first))
    r = np.full(len(first), -7.0, dtype)
    getattr(_algo, name)(r, first, second)
    return r


CROSS_CASES = [
    # (operator, first input, second input, expected)
    ("cc_corr", [1, 2, 3, 4], [2, 4, 6, 8], [1, 1, 1, 1]),
    ("cc_corr", [1, 2, 3, 4], [8, 6, 4, 2], [-1, -1, -1, -1]),
    ("cc_corr", [3, 3, 3, 3], [1, 2, 3, 4], [nan] * 4),  # constant input: D = 0, not 0
    ("cc_corr", [1, nan, 3, nan], [1, 5, nan, 2], [nan] * 4),  # one valid pair
    ("cc_corr_rank", [1, 2, 3, 4], [1, 10, 100, 1000], [1, 1, 1, 1]),
    ("cc_corr_rank", [1, 1, 2], [1, 2, 3], [np.sqrt(0.75)] * 3),  # ranks 1.5, 1.5, 3
    ("cc_corr_rank", [1, 1, 1], [1, 2, 3], [nan] * 3),
    ("cc_regbeta", [3, 5, 7], [1, 2, 3], [2, 2, 2]),
    ("cc_intercept", [3, 5, 7], [1, 2, 3], [1, 1, 1]),
    ("cc_regresi", [3, 5, 7], [1, 2, 3], [0, 0, 0]),
    ("cc_r2", [3, 5, 7], [1, 2, 3], [1, 1, 1]),
    ("cc_regbeta", [5, 5, 5], [1, 2, 3], [0, 0, 0]),
    ("cc_intercept", [5, 5, 5], [1, 2, 3], [5, 5, 5]),
    ("cc_r2", [5, 5, 5], [1, 2, 3], [nan] * 3),  # SST = 0
    # constant x: every regression operator NaN everywhere
    *[(op, [1, 2, 3], [4, 4, 4], [nan] * 3) for op in ("cc_regbeta", "cc_intercept", "cc_regresi", "cc_r2")],
    # a NaN in either input blanks that position and leaves its pair out of the fit
    ("cc_regbeta", [3, 5, 100, 7, nan], [1, 2, nan, 3, 9], [2, 2, nan, 2, nan]),
    ("cc_regresi", [3, 5, 100, 7, nan], [1, 2, nan, 3, 9], [0, 0, nan, 0, nan]),
    # the fit undefined (one valid pair): NaN over the whole cross-section, the valid pair too
    ("cc_regresi", [3, nan, 7], [1, 2, nan], [nan] * 3),
]


@pytest.mark.parametrize("name, first, second, expected", CROSS_CASES)
def test_cross_cases(dtype, name, first, second, expected):
    r = cross(name, first, second, dtype)
    np.testing.assert_allclose(r, np.asarray(expected, np.float64), rtol=1e-6, atol=1e-6)


def test_cross_rank_ties_on_both_sorting_paths(dtype):
    """Many ties, cross-sections of 20 and 21 pairs and more: Spearman's correlation with average
    ranks, and the Pearson correlation, as SciPy and NumPy give them."""
    import scipy.stats
    rng = np.random.default_rng(3)
    for groups in (20, 21, 64):
        a = rng.integers(0, 5, (groups, 40)).astype(dtype)
        b = (a + rng.integers(0, 3, a.shape)).astype(dtype)
        a[rng.random(a.shape) < 0.05] = nan
        _algo.set_ctx(groups=groups)
        r_rank, r_corr = np.empty(a.size, dtype), np.empty(a.size, dtype)
        _algo.cc_corr_rank(r_rank, a.ravel(), b.ravel())
        _algo.cc_corr(r_corr, a.ravel(), b.ravel())
        r_rank, r_corr = r_rank.reshape(a.shape), r_corr.reshape(a.shape)
        for t in range(a.shape[1]):
            ok = ~np.isnan(a[:, t])
            u, v = a[ok, t].astype(np.float64), b[ok, t].astype(np.float64)
            np.testing.assert_allclose(r_rank[ok, t], scipy.stats.spearmanr(u, v)[0], rtol=1e-5)
            np.testing.assert_allclose(r_corr[ok, t], np.corrcoef(u, v)[0, 1], rtol=1e-5)
            assert np.isnan(r_rank[~ok, t]).all()


@pytest.mark.parametrize("name", ["cc_corr", "cc_corr_rank", "cc_regbeta", "cc_intercept", "cc_regresi", "cc_r2"])
def test_cross_against_peer_on_a_wide_panel(dtype, name):
    """Several blocks of time indexes and more instruments than a vector has lanes."""
    a = random_panel(37, 600, dtype, seed=5)
    b = (np.roll(a, 3, axis=1) * dtype(0.3) + random_panel(37, 600, dtype, seed=6, all_nan_instrument=False))
    b = b.astype(dtype)
    _algo.set_ctx(groups=37)
    r = np.empty(a.size, dtype)
    getattr(_algo, name)(r, a.ravel(), b.ravel())
    entry = REGISTRY[name]
    assert_same_bits(r, entry.reference(a.ravel(), b.ravel(), groups=37, flags=0))
    expected = entry.peer(a.ravel(), b.ravel(), groups=37, flags=0)
    assert_close(r, expected, entry.tolerance[dtype], name)


# ---------------------------------------------------------------------------
# Rolling: one series per case unless said otherwise.
# ---------------------------------------------------------------------------

def rolling(name, *args, flags=0, groups=1, dtype=np.float64):
    arrays = [np.asarray(a, dtype) for a in args if isinstance(a, (list, np.ndarray))]
    scalars = [a for a in args if not isinstance(a, (list, np.ndarray))]
    _algo.set_ctx(groups=groups, flags=flags)
    r = np.full(len(arrays[0]), -7.0, dtype)
    getattr(_algo, name)(r, *arrays, *scalars)
    return r


w = nan
ROLLING_CASES = [
    # (operator, arguments, flags, expected)
    ("ts_slope", ([3, 5, 7, 9, 11], 4), 0, [w, w, w, 2, 2]),
    ("ts_intercept", ([3, 5, 7, 9, 11], 4), 0, [w, w, w, 3, 5]),  # the fitted value at the oldest point
    ("ts_slope", ([1, 2, 3, 4], 4), 0, [w, w, w, 1]),
    ("ts_slope", ([1, 2, 3, 4], 4), SKIP_NAN, [w, 1, 1, 1]),
    ("ts_slope", ([1, 2, 3, 4], 4), SKIP_NAN | FULL_WINDOW, [w, w, w, 1]),
    *[(op, ([1, 2, 3, 4], 1), 0, [w] * 4) for op in ("ts_slope", "ts_intercept")],
    ("ts_corr", ([1, 2, 3, 4], 1, 0), 0, [w] * 4),
    ("ts_corr", ([1, 2, 3, 4], 1, 1), 0, [w] * 4),
    ("ts_cov", ([1, 2, 3, 4], [1, 3, 2, 5], 1), 0, [w] * 4),
    ("ts_corr2", ([1, 2, 3, 4], [1, 3, 2, 5], 0, 0), 0, [w] * 4),
    ("ts_corr", ([2, 4, 6, 8], 4, 0), 0, [w, w, w, 1]),
    ("ts_corr", ([2, 4, 6, 8], 4, 1), 0, [w, w, w, 1]),
    ("ts_corr", ([1, 2, 4, 8], 4, 1), 0, [w, w, w, 1]),
    ("ts_corr", ([1, 2, 4, 8], 4, 0), 0, [w, w, w, 0.9591663046625439]),
    ("ts_corr", ([1, 1, 1, 1], 4, 0), 0, [w] * 4),
    ("ts_corr", ([1, 1, 1, 1], 4, 1), 0, [w] * 4),
    ("ts_corr", ([1, nan, 2, 3], 4, 0), SKIP_NAN, [w, w, 1, 1]),  # the gap closes up
    ("ts_corr", ([1, nan, 2, 3], 4, 1), SKIP_NAN, [w, w, 1, 1]),
    ("ts_corr2", ([1, 2, 3, 4], [10, 20, 20, 40], 4, 1), 0, [w, w, w, 0.9486832980505138]),
    ("ts_regbeta", ([3, 5, 7, 9], [1, 1, 1, 1], 3), 0, [w] * 4),  # Vx exactly 0
    ("ts_regresi", ([3, 5, 7, 9], [1, 1, 1, 1], 3), 0, [w] * 4),
    ("ts_regbeta", ([3, 5, 7, 9, 11], [1, 2, 3, 4, 5], 3), 0, [w, w, 2, 2, 2]),
    ("ts_regresi", ([3, 5, 7, 9, 11], [1, 2, 3, 4, 5], 3), 0, [w, w, 0, 0, 0]),
    # ts_alpha counts short windows of two or more pairs; ts_cov does not
    ("ts_alpha", ([3, 1, 4, 1, 5], [1, 2, 3, 5, 8], 4), 0, [w, 5, 5 / 3, 3.1142857142857143, 0.7142857142857152]),
    ("ts_cov", ([1, 2, 3, 4, 5], [1, 3, 2, 5, 4], 4), 0, [w, w, w, 11 / 6, 1]),
    # a NaN in either input blanks the windows that hold it, unless SKIP_NAN leaves it out
    ("ts_cov", ([1, 2, 3, 4, 5, 6], [1, nan, 2, 5, 4, 6], 3), 0, [w, w, w, w, 1, 0.5]),
    ("ts_cov", ([1, nan, 3, 4, 5, 6], [1, 3, 2, 5, 4, 6], 3), SKIP_NAN, [w, w, 1, 1.5, 1, 0.5]),
]


@pytest.mark.parametrize("name, args, flags, expected", ROLLING_CASES)
def test_rolling_cases(dtype, name, args, flags, expected):
    r = rolling(name, *args, flags=flags, dtype=dtype)
    np.testing.assert_allclose(r, np.asarray(expected, np.float64), rtol=1e-5, atol=1e-6)


def test_rolling_errors():
    r, x, short = np.zeros(6), np.arange(6.0), np.arange(5.0)
    for periods in (0, 1):  # the period before the lengths
        before = r.copy()
        with pytest.raises(ValueError, match=rf"^invalid period: alpha requires periods >= 2, got {periods}$"):
            _algo.ts_alpha(r, x, short, periods)
        assert_same_bits(r, before)
    with pytest.raises(ValueError, match=r"^result length \(6\) should be the same as as input length \(6\)$"):
        _algo.ts_cov(r, x, short, 3)
    with pytest.raises(ValueError, match=r"^result length \(6\) should be the same as as input length \(5\)$"):
        _algo.ts_regbeta(r, short, x, 3)
    assert (r == 0).all()


def pair_args(name, a, b, periods, rank=None):
    two = name in ("ts_corr2", "ts_cov", "ts_regbeta", "ts_regresi", "ts_alpha")
    args = [a, b, periods] if two else [a, periods]
    return args + ([rank] if name in ("ts_corr", "ts_corr2") else [])


ROLLING_OPS = ["ts_slope", "ts_intercept", "ts_corr", "ts_corr2", "ts_cov", "ts_regbeta", "ts_regresi", "ts_alpha"]


@pytest.mark.parametrize("name", ROLLING_OPS)
def test_an_infinity_affects_only_the_windows_that_hold_it(name):
    """Once an infinity has left the window, results are those of a series with 0 in its place,
    bit for bit; while it is inside they are what the formula gives with it in the sums."""
    rng = np.random.default_rng(11)
    a = rng.normal(0.5, 1.0, 80)
    b = rng.normal(0.5, 1.0, 80)
    periods = 6
    for where in ("a", "b"):
        with_inf, with_zero = [a.copy(), b.copy()], [a.copy(), b.copy()]
        k = 0 if where == "a" else 1
        with_inf[k][20] = inf
        with_zero[k][20] = 0.0
        got = rolling(name, *pair_args(name, *with_inf, periods, 0))
        clean = rolling(name, *pair_args(name, *with_zero, periods, 0))
        assert_same_bits(got[26:], clean[26:])
        assert_same_bits(got[:20], clean[:20])
        assert_same_bits(got, REGISTRY[name].reference(*pair_args(name, *with_inf, periods, 0), groups=1, flags=0))


def test_an_infinity_inside_gives_the_formula_with_it():
    # cov: Sxy = +inf, Sx·Sy = -inf (Sy < 0): +inf; corr2 and slope: inf - inf
    x, y = [1, 2, inf, 3], [-5, -4, 1, -6]
    assert rolling("ts_cov", x, y, 4)[3] == inf
    assert np.isnan(rolling("ts_corr2", x, y, 4, 0)[3])
    assert np.isnan(rolling("ts_slope", x, 4)[3])


@pytest.mark.parametrize("name", ["ts_corr", "ts_corr2"])
@pytest.mark.parametrize("periods", [5, 25])
def test_rank_modes_against_spearmanr(dtype, name, periods):
    """Tied values, windows on both sides of 20 (insertion and merging), NaN in either input, every
    option mode: bit for bit beside the step-by-step reference, and scipy's spearmanr per window."""
    rng = np.random.default_rng(periods)
    groups, days = 4, 45
    a = np.round(rng.normal(0, 2, groups * days)).astype(dtype)
    b = (a + np.round(rng.normal(0, 2, groups * days))).astype(dtype)
    a[rng.random(a.size) < 0.08] = nan
    b[rng.random(b.size) < 0.08] = nan
    entry = REGISTRY[name]
    for flags in (0, SKIP_NAN, FULL_WINDOW, SKIP_NAN | FULL_WINDOW):
        args = pair_args(name, a, b, periods, 1)
        r = rolling(name, *args, flags=flags, groups=groups, dtype=dtype)
        assert_same_bits(r, entry.reference(*args, groups=groups, flags=flags))
        assert_close(r, entry.peer(*args, groups=groups, flags=flags), 1e-5, f"{name} flags={flags}")


@pytest.mark.parametrize("name", ROLLING_OPS)
def test_rolling_lanes_and_short_last_chunk(dtype, name):
    """Enough series for every lane shape, a short last chunk, a window longer than some series,
    NaN and infinities: the step-by-step reference bit for bit."""
    rng = np.random.default_rng(len(name))
    groups, days = 19, 61
    n = groups * days + 23  # chunks of 61 elements and a last one of 23
    a = rng.normal(0.5, 1.0, n).astype(dtype)
    b = (rng.normal(0.5, 1.0, n) + 0.3 * a).astype(dtype)
    for v in (a, b):
        v[rng.random(n) < 0.05] = nan
        v[rng.choice(n, 3, replace=False)] = [inf, -inf, inf]
    entry = REGISTRY[name]
    for periods in (7, 40):
        for flags in (0, SKIP_NAN):
            args = pair_args(name, a, b, periods, 0)
            r = rolling(name, *args, flags=flags, groups=groups, dtype=dtype)
            assert_same_bits(r, entry.reference(*args, groups=groups, flags=flags))


def test_real_bars():
    """Close against volume and close against its own lag on the bars in data/, beside pandas."""
    import pandas as pd
    bars = pd.read_csv(__import__("pathlib").Path(__file__).resolve().parents[1] / "data/daily_bars_252.csv")
    close, volume = bars["close"].to_numpy(), bars["volume"].to_numpy(np.float64)
    lag = np.concatenate([[nan], close[:-1]])
    for other in (volume, lag):
        for periods in (20, 60):
            c, o = pd.Series(close), pd.Series(other)
            corr = rolling("ts_corr2", close, other, periods, 0)
            cov = rolling("ts_cov", close, other, periods)
            beta = rolling("ts_regbeta", other, close, periods)
            expected_corr = c.rolling(periods).corr(o).to_numpy()
            expected_cov = c.rolling(periods).cov(o).to_numpy()
            np.testing.assert_allclose(corr, expected_corr, rtol=1e-6, atol=1e-8)
            np.testing.assert_allclose(cov, expected_cov, rtol=1e-6)
            np.testing.assert_allclose(beta, expected_cov / c.rolling(periods).var().to_numpy(), rtol=1e-6)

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

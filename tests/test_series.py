"""ts_ref and ts_backfill."""
import numpy as np
import pytest

import _algo
from conftest import random_panel
from reference import REGISTRY, SKIP_NAN, family

nan = np.nan

REF = [
    # input, periods, groups, flags, expected
    ([1, nan, 2, 3, nan, 4], 1, 0, 0, [nan, 1, nan, 2, 3, nan]),
    ([1, nan, 2, 3, nan, 4], 1, 0, 1, [nan, nan, 1, 2, nan, 3]),
    ([1, nan, 2, 3, nan, 4], 2, 0, 1, [nan, nan, nan, 1, nan, 2]),
    ([1, nan, 2, 3, nan, 4], 0, 0, 0, [1, nan, 2, 3, nan, 4]),
    ([1, nan, 2, 3, nan, 4], 0, 0, 1, [1, nan, 2, 3, nan, 4]),
    ([1, nan, 2, 3, nan, 4], 6, 0, 0, [nan] * 6),
    ([1, nan, 2, 3, nan, 4], 2**64 - 1, 0, 0, [nan] * 6),
    ([1, nan, 2, 3, nan, 4], 4, 0, 1, [nan] * 6),
    ([1, nan, 2, 3, nan, 4], 2**64 - 1, 0, 1, [nan] * 6),
    ([1, 2, 3, 4, 5, 6], 1, 2, 0, [nan, 1, 2, nan, 4, 5]),  # never across instruments
    ([1, 2, 3, 4, 5, 6], 1, 2, 1, [nan, 1, 2, nan, 4, 5]),
    (list(range(10)), 1, 3, 0, [nan, 0, 1, nan, 3, 4, nan, 6, 7, nan]),  # chunks 3,3,3,1
    ([1, 2], 1, 3, 0, [nan, nan]),  # fewer elements than groups: one-element series
    ([1, 2, 3, inf := np.inf, -np.inf], 1, 0, 2, [nan, 1, 2, 3, inf]),  # FULL_WINDOW has no effect
    ([], 1, 3, 0, []),
]


@pytest.mark.parametrize("x,periods,groups,flags,expected", REF)
def test_ts_ref_cases(dtype, x, periods, groups, flags, expected):
    _algo.set_ctx(groups=groups, flags=flags)
    x = np.array(x, dtype)
    r = np.full_like(x, -7)
    _algo.ts_ref(r, x, periods)
    np.testing.assert_array_equal(r, np.array(expected, dtype))


BACKFILL = [
    ([nan, 1, nan, nan, 2, nan], 0, 0, [nan, 1, 1, 1, 2, 2]),
    ([nan, nan, nan], 0, 0, [nan, nan, nan]),
    ([1, nan, nan, nan, 5, nan], 2, 0, [1, 1, 1, nan, 5, 5]),  # second series not filled from the first
    ([1, nan, nan, nan, 5, nan, nan], 3, 0, [1, 1, nan, nan, 5, 5, nan]),  # chunks 2,2,2,1
    ([np.inf, nan, -np.inf, nan], 0, 3, [np.inf, np.inf, -np.inf, -np.inf]),  # flags have no effect
    ([], 0, 0, []),
]


@pytest.mark.parametrize("x,groups,flags,expected", BACKFILL)
def test_ts_backfill_cases(dtype, x, groups, flags, expected):
    _algo.set_ctx(groups=groups, flags=flags)
    x = np.array(x, dtype)
    r = np.full_like(x, -7)
    _algo.ts_backfill(r, x)
    np.testing.assert_array_equal(r, np.array(expected, dtype))


@pytest.mark.parametrize("groups,days", [(37, 211), (400, 300), (1, 5000)])
def test_ts_backfill_matches_pandas_ffill(dtype, groups, days):
    x = random_panel(groups, days, dtype, nan_ratio=0.3, seed=groups)
    _algo.set_ctx(groups=groups)
    r = np.empty(x.size, dtype)
    _algo.ts_backfill(r, x.ravel())
    expected = REGISTRY["ts_backfill"].peer(x.ravel(), groups=groups, flags=0)  # pandas' ffill
    np.testing.assert_array_equal(r, expected)


@pytest.mark.parametrize("groups,n", [(50, 50 * 173), (7, 1000), (300, 300 * 120)])
@pytest.mark.parametrize("periods", [0, 1, 5, 200])
def test_ts_ref_matches_shift_on_a_panel(dtype, groups, n, periods):
    """Including N not a multiple of groups: the short last chunk is a series of its own."""
    rng = np.random.default_rng(periods)
    x = rng.normal(size=n).astype(dtype)
    x[rng.random(n) < 0.2] = np.nan
    entry = REGISTRY["ts_ref"]
    _algo.set_ctx(groups=groups, flags=0)
    r = np.empty_like(x)
    _algo.ts_ref(r, x, periods)
    expected = entry.peer(x, periods, groups=groups, flags=0)  # pandas' shift, chunk by chunk
    np.testing.assert_array_equal(r, expected.astype(dtype))
    _algo.set_ctx(flags=SKIP_NAN)
    _algo.ts_ref(r, x, periods)
    expected = entry.reference(x, periods, groups=groups, flags=SKIP_NAN)  # lag in valid values
    np.testing.assert_array_equal(r, expected)


@pytest.mark.parametrize("op", family("series"))
def test_length_mismatch_leaves_r_untouched(dtype, op):
    r = np.arange(5, dtype=dtype)
    with pytest.raises(ValueError) as info:
        getattr(_algo, op)(r, np.zeros(4, dtype), *REGISTRY[op].scalar_values)
    assert str(info.value) == "result length (5) should be the same as as input length (4)"
    np.testing.assert_array_equal(r, np.arange(5))

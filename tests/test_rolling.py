"""Rolling sums and moments: ts_sum, ts_ma, ts_var, ts_stddev, ts_zscore, ts_skewness, ts_kurtosis,
ts_moment, ts_sharpe."""
import numpy as np
import pytest

import _algo

from reference import (FLAG_MODES, FULL_WINDOW, REGISTRY, SKIP_NAN, assert_close, assert_same_bits,
                       family)

nan = np.nan
inf = np.inf

# Operators whose one scalar is the period; ts_moment (which also takes k) has tests of its own.
WINDOWED = [op for op in family("rolling") if list(REGISTRY[op].scalars) == ["periods"]]


def reference(op, x, periods, flags, groups, k=None):
    """The registry's step-by-step reference: the driver in NumPy scalars of the element type."""
    scalars = (periods,) if k is None else (periods, k)
    return REGISTRY[op].reference(x, *scalars, groups=groups, flags=flags)


def call(op, x, *scalars, groups=0, flags=0, fill=-7.0):
    _algo.set_ctx(groups=groups, flags=flags)
    r = np.full_like(x, fill)
    getattr(_algo, op)(r, x, *scalars)
    return r


def small_panel(groups, days, dtype, seed, nan_ratio=0.15, extra=0, inf_ratio=0.0):
    """Values around 1 with NaN (and infinities of both signs) sprinkled in, one
    all-NaN instrument and `extra` elements beyond groups * days (a short last chunk)."""
    rng = np.random.default_rng(seed)
    x = rng.normal(1.0, 2.0, groups * days + extra)
    x[rng.random(x.size) < inf_ratio] = inf
    x[rng.random(x.size) < inf_ratio] = -inf
    x[rng.random(x.size) < nan_ratio] = nan
    if groups > 1:
        x[days:2 * days] = nan
    return x.astype(dtype)


# ---------------------------------------------------------------------------
# Cases worked by hand.
# ---------------------------------------------------------------------------

CASES = [
    # op, input, periods, groups, flags, expected
    ("ts_sum", [1, 2, nan, 4, 5, 6, 7], 3, 0, 0, [1, 3, nan, nan, nan, 15, 18]),
    ("ts_sum", [1, 2, nan, 4, 5, 6, 7], 3, 0, SKIP_NAN, [1, 3, nan, 6, 9, 15, 18]),
    ("ts_sum", [1, 2, nan, 4, 5, 6, 7], 3, 0, FULL_WINDOW, [nan, nan, nan, nan, nan, 15, 18]),
    ("ts_sum", [1, 2, nan, 4, 5, 6, 7], 3, 0, SKIP_NAN | FULL_WINDOW, [nan, nan, nan, nan, nan, 15, 18]),
    ("ts_sum", [1, 2, nan, 4, 5, 6, 7], 3, 0, 4, [1, 3, nan, nan, nan, 15, 18]),  # unknown bits ignored
    ("ts_sum", [nan, 1, nan, 2], 0, 0, 0, [nan, 1, 1, 3]),  # running total
    ("ts_sum", [nan, 1, nan, 2], 0, 0, SKIP_NAN | FULL_WINDOW, [nan, 1, 1, 3]),
    ("ts_sum", [1, 2, 3, nan, 5, 6], 0, 2, 0, [1, 3, 6, nan, 5, 11]),  # restarts per instrument
    ("ts_sum", [1, 2, 3, 4], 9, 0, 0, [1, 3, 6, 10]),  # periods beyond the series
    ("ts_sum", [1, 2, 3, 4], 2, 2, 0, [1, 3, 3, 7]),  # never across instruments
    ("ts_sum", list(range(10)), 2, 3, 0, [0, 1, 3, 3, 7, 9, 6, 13, 15, 9]),  # chunks 3, 3, 3, 1
    ("ts_sum", [1, 2], 2, 3, 0, [1, 2]),  # fewer elements than groups: one-element series
    ("ts_ma", [1, 3, 5], 2, 0, 0, [1, 2, 4]),
    ("ts_ma", [1, 3, 5], 0, 0, 0, [nan, nan, nan]),
    ("ts_ma", [1, 2, 3, 4], 9, 0, 0, [1, 1.5, 2, 2.5]),
    ("ts_ma", [1, nan, 3, 5], 9, 0, 0, [1, nan, nan, nan]),
    ("ts_ma", [1, nan, 3, 5], 9, 0, SKIP_NAN, [1, nan, 2, 3]),
    ("ts_var", [1, 2, 3, 4], 3, 0, 0, [nan, nan, 1, 1]),
    ("ts_var", [1, 2, 3, 4], 3, 0, SKIP_NAN, [nan, 0.5, 1, 1]),
    ("ts_var", [1, 2, 3, 4], 3, 0, FULL_WINDOW, [nan, nan, 1, 1]),
    ("ts_var", [1, 2, 3, 4], 1, 0, SKIP_NAN, [nan] * 4),  # minimum count 2
    ("ts_var", [1, 2, 3, 4], 0, 0, 0, [nan] * 4),
    ("ts_var", [1, 2, 3, 4], 2, 2, 0, [nan, 0.5, nan, 0.5]),
    ("ts_var", [1, 2, 3, 4], 9, 0, 0, [nan] * 4),  # no short windows
    ("ts_var", [1, 2, nan, 4], 9, 0, SKIP_NAN, [nan, 0.5, nan, 7 / 3]),
    ("ts_var", [1, 2, 3, 4], 9, 0, FULL_WINDOW, [nan] * 4),
    ("ts_var", [5, 5, 5, 5], 3, 0, 0, [nan, nan, 0, 0]),
    ("ts_stddev", [1, 2, 3, 5], 3, 0, 0, [nan, nan, 1, np.sqrt(7 / 3)]),
    ("ts_stddev", [1, 2, 3, 4], 1, 0, 0, [nan] * 4),
    ("ts_zscore", [1, 2, 4], 3, 0, 0, [nan, nan, 5 / np.sqrt(21)]),
    ("ts_zscore", [3, 3, 3, 3], 3, 0, 0, [nan, nan, 0, 0]),  # constant window: 0, not NaN
    ("ts_zscore", [1, 2, 4], 1, 0, SKIP_NAN, [nan] * 3),
    ("ts_skewness", [1, 2, 4], 3, 0, 0, [nan, nan, 10 * np.sqrt(21) / 49]),
    ("ts_skewness", [1, 2, 3], 3, 0, 0, [nan, nan, 0]),
    ("ts_skewness", [2, 2, 2], 3, 0, 0, [nan, nan, 0]),
    ("ts_skewness", [1, 2, nan, 4], 4, 0, SKIP_NAN, [nan, nan, nan, 10 * np.sqrt(21) / 49]),
    ("ts_kurtosis", [1, 2, 3], 3, 0, SKIP_NAN, [nan] * 3),  # fewer than 4 values
    ("ts_kurtosis", [2, 2, 2, 2], 4, 0, 0, [nan, nan, nan, 0]),
    ("ts_sharpe", [1, 3], 2, 0, 0, [nan, 2]),
    ("ts_sharpe", [1, 3, 5], 9, 0, 0, [nan, 2, 3 / np.sqrt(8 / 3)]),  # short windows allowed
    ("ts_sharpe", [4, 4, 4], 2, 0, 0, [nan, nan, nan]),  # no spread: NaN
    ("ts_moment", [1, 2, 3], 3, 0, 0, [nan, nan, 2 / 3]),  # k = 2 (see MOMENT_K)
    ("ts_moment", [1, 2, 3], 0, 0, 0, [nan] * 3),
    ("ts_moment", [1, 2, nan, 3], 3, 0, SKIP_NAN, [nan, 0.25, nan, 0.25]),
    ("ts_moment", [1, 2, nan, 3], 3, 0, 0, [nan, nan, nan, nan]),
    ("ts_moment", [1, 2, 3, 4], 9, 0, 0, [nan] * 4),
    ("ts_moment", [1, 2, 3, 4], 2, 2, 0, [nan, 0.25, nan, 0.25]),
]
MOMENT_K = 2


@pytest.mark.parametrize("op,x,periods,groups,flags,expected", CASES)
def test_worked_cases(dtype, op, x, periods, groups, flags, expected):
    scalars = (periods, MOMENT_K) if op == "ts_moment" else (periods,)
    r = call(op, np.array(x, dtype), *scalars, groups=groups, flags=flags)
    tol = 1e-5 if dtype == np.float32 else 1e-12
    np.testing.assert_allclose(r, np.array(expected, dtype), rtol=tol, atol=tol)


def test_kurtosis_of_one_to_four(dtype):
    r = call("ts_kurtosis", np.array([1, 2, 3, 4], dtype), 4)
    assert np.isnan(r[:3]).all()
    assert r[3] == pytest.approx(-1.2, abs=1e-4 if dtype == np.float32 else 1e-12)


@pytest.mark.parametrize("k,expected", [(0, nan), (1, 0.0)])
def test_moment_order_zero_and_one(dtype, k, expected):
    r = call("ts_moment", np.array([1, 2, 3, 5], dtype), 3, k)
    assert np.isnan(r[:2]).all()
    np.testing.assert_allclose(r[2:], expected, atol=1e-6)


def test_moment_huge_order_is_quick():
    """A chain of 2**64 - 2 factors is settled once it is stuck at 0, ±1 or ±inf."""
    x = np.array([0.0, 3.0, 1.0, 1.5, -1.0, 1.0])
    r = call("ts_moment", x, 2, 2**64 - 2)
    # deviations of the windows: ±1.5 -> inf, ±1 -> 1, ±0.25 -> 0, ±1.25 -> inf, ±1 -> 1
    np.testing.assert_array_equal(r, [nan, inf, 1.0, 0.0, inf, 1.0])
    r = call("ts_moment", np.array([0.0, 3.0, 0.0, 2.0]), 2, 2**64 - 1)
    np.testing.assert_array_equal(r, [nan, nan, nan, 0.0])  # (-1.5)^odd + 1.5^odd = -inf + inf; -1 + 1


def test_moment_huge_order_settles_on_a_subnormal(dtype):
    """0.9 ** k sinks to a subnormal that a further factor 0.9 rounds back to itself (5 steps
    of the smallest subnormal in float64, 4 in float32): stuck there, not at zero."""
    x = np.array([0.0, 1.8], dtype)  # window deviations -0.9 and 0.9
    tiny = np.finfo(dtype).smallest_subnormal * (5 if dtype == np.float64 else 4)
    assert_same_bits(call("ts_moment", x, 2, 2**64 - 2), np.array([nan, tiny], dtype))  # mean of two
    assert_same_bits(call("ts_moment", x, 2, 2**64 - 1), np.array([nan, 0], dtype))  # -tiny + tiny


def test_ma_with_one_period_is_a_copy(dtype):
    rng = np.random.default_rng(3)
    x = rng.normal(size=200).astype(dtype)
    x[::7] = nan
    x[5], x[6] = inf, -inf
    r = call("ts_ma", x, 1, groups=3, flags=FULL_WINDOW)
    assert r.tobytes() == x.tobytes()


def test_empty_arrays(dtype):
    _algo.set_ctx(groups=4)
    for op in family("rolling"):
        x = np.empty(0, dtype)
        r = np.empty(0, dtype)
        scalars = (3, 2) if op == "ts_moment" else (3,)
        assert getattr(_algo, op)(r, x, *scalars) is None, op
        assert r.shape == (0,) and r.dtype == dtype


# ---------------------------------------------------------------------------
# Bit for bit against the step-by-step reference.
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("flags", FLAG_MODES)
@pytest.mark.parametrize("groups,days,extra,periods,inf_ratio", [
    (6, 40, 0, 5, 0.0), (5, 30, 3, 1, 0.0), (4, 25, 2, 60, 0.0), (1, 90, 0, 7, 0.0),
    (9, 50, 5, 4, 0.02),  # infinities in series advanced side by side
])
def test_bit_for_bit_with_the_step_by_step_reference(dtype, flags, groups, days, extra, periods, inf_ratio):
    x = small_panel(groups, days, dtype, seed=groups * 100 + periods, extra=extra, inf_ratio=inf_ratio)
    for op in WINDOWED:
        if op == "ts_sharpe" and periods < 2:
            continue
        r = call(op, x, periods, groups=groups, flags=flags)
        assert_same_bits(r, reference(op, x, periods, flags, groups))
    for k in (1, 2, 3):
        r = call("ts_moment", x, periods, k, groups=groups, flags=flags)
        assert_same_bits(r, reference("ts_moment", x, periods, flags, groups, k=k))


@pytest.mark.parametrize("flags", FLAG_MODES)
@pytest.mark.parametrize("groups,days,extra,periods", [
    (29, 3, 2, 2),    # series shorter than a tile
    (45, 19, 5, 5),   # lengths that are no multiple of any lane width
    (45, 40, 7, 20),
    (30, 33, 0, 60),  # windows that never slide
])
def test_wide_panels_bit_for_bit(dtype, flags, groups, days, extra, periods):
    """Enough instruments that series run in full groups of lanes, in a lone lane vector and one
    at a time, with a short last chunk, NaN and infinities spread over all of them."""
    x = small_panel(groups, days, dtype, seed=days + periods, extra=extra, inf_ratio=0.01)
    for op in WINDOWED:
        r = call(op, x, periods, groups=groups, flags=flags)
        assert_same_bits(r, reference(op, x, periods, flags, groups))


def test_float32_calls_compute_in_float32():
    """2**24 + 1 rounds back to 2**24 in float32, so once 2**24 leaves the window the
    float32 running sum has lost the ones that arrived beside it."""
    x = np.array([2.0**24, 1, 1, 1, 1, 1], np.float32)
    r = call("ts_sum", x, 3)
    assert_same_bits(r, np.array([2.0**24, 2.0**24, 2.0**24, 0, 0, 0], np.float32))
    assert_same_bits(r, reference("ts_sum", x, 3, 0, 0))
    r64 = call("ts_sum", x.astype(np.float64), 3)
    np.testing.assert_array_equal(r64, [2.0**24, 2.0**24 + 1, 2.0**24 + 2, 3, 3, 3])
    # The same holds for every formula: float32 equals its float32 reference and not the
    # float64 result rounded to float32.
    x = small_panel(3, 50, np.float32, seed=5, nan_ratio=0.0)
    for op in ("ts_var", "ts_zscore", "ts_skewness"):
        r = call(op, x, 10, groups=3)
        assert_same_bits(r, reference(op, x, 10, 0, 3))
        assert not np.array_equal(r, call(op, x.astype(np.float64), 10, groups=3).astype(np.float32))


# ---------------------------------------------------------------------------
# Infinities matter only while they are inside the window.
# ---------------------------------------------------------------------------

INF_SERIES = [1.5, -2.0, 0.25, inf, 3.0, 2.0, -1.0, 4.0, 0.5, 2.5, -3.0, 1.0]
POS = 3  # where the infinity is


@pytest.mark.parametrize("op", WINDOWED)
@pytest.mark.parametrize("flags", FLAG_MODES)
def test_an_infinity_touches_only_the_windows_holding_it(dtype, op, flags):
    periods = 4
    x = np.array(INF_SERIES, dtype)
    r = call(op, x, periods, flags=flags)
    # In its place a zero gives the same sums and the same count of valid values, so
    # every window without the infinity must come out the same, bit for bit.
    zero = x.copy()
    zero[POS] = 0
    r_zero = call(op, zero, periods, flags=flags)
    inside = np.arange(POS, POS + periods)
    after = np.arange(POS + periods, len(x))
    assert_same_bits(r[after], r_zero[after])
    assert_same_bits(r[:POS], r_zero[:POS])
    assert not np.isnan(r[after]).all()
    written = ~np.isnan(r_zero[inside])  # windows the operator admits
    expected = inf if op in ("ts_sum", "ts_ma") else nan
    np.testing.assert_array_equal(r[inside][written], expected)
    assert_same_bits(r, reference(op, x, periods, flags, 0))


@pytest.mark.parametrize("op", WINDOWED)
def test_infinities_of_both_signs(dtype, op):
    x = np.array([1.0, -inf, 2.0, inf, 3.0, 5.0, 4.0, 1.0, 2.0], dtype)
    r = call(op, x, 4, flags=SKIP_NAN)
    signed = op in ("ts_sum", "ts_ma")
    np.testing.assert_array_equal(r[1:3], -inf if signed else nan)
    np.testing.assert_array_equal(r[3:5], nan)  # both signs inside
    np.testing.assert_array_equal(r[5:7], inf if signed else nan)
    assert np.isfinite(r[7:]).all()
    assert_same_bits(r, reference(op, x, 4, SKIP_NAN, 0))


def test_running_total_keeps_an_infinity():
    """The running total has no window: an infinity stays in it for good."""
    x = np.array([1.0, inf, 2.0, nan, -inf, 3.0])
    np.testing.assert_array_equal(call("ts_sum", x, 0), [1, inf, inf, inf, nan, nan])


def test_ts_moment_infinity_stays_in_its_windows():
    x = np.array([1.0, 2.0, inf, 3.0, 5.0, 4.0, 2.0])
    r = call("ts_moment", x, 2, 2)
    np.testing.assert_array_equal(r[2:4], nan)
    np.testing.assert_array_equal(r[4:], [1.0, 0.25, 1.0])


# ---------------------------------------------------------------------------
# Against pandas on a random panel, every option mode.
# ---------------------------------------------------------------------------

GROUPS, DAYS = 30, 160


@pytest.mark.parametrize("flags", FLAG_MODES)
@pytest.mark.parametrize("periods", [4, 20])
def test_against_pandas_rolling(dtype, flags, periods):
    """pandas over the valid values of each window, masked as the option mode demands; z-score and
    Sharpe from pandas' mean and standard deviations."""
    rng = np.random.default_rng(periods + 10 * flags)
    x = rng.normal(0.5, 1.0, (GROUPS, DAYS))
    x[rng.random(x.shape) < 0.05] = nan
    x[1] = nan
    x = x.astype(dtype).ravel()
    for op in WINDOWED:
        if dtype == np.float32 and periods < 5 and op in ("ts_skewness", "ts_kurtosis"):
            continue  # see the tolerances in the registry
        entry = REGISTRY[op]
        r = call(op, x, periods, groups=GROUPS, flags=flags)
        assert_close(r, entry.peer(x, periods, groups=GROUPS, flags=flags), entry.tolerance[dtype], op)


@pytest.mark.parametrize("k", [2, 3, 4])
def test_moment_against_numpy(dtype, k):
    x = small_panel(4, 60, dtype, seed=k, nan_ratio=0.1)
    r = call("ts_moment", x, 8, k, groups=4, flags=SKIP_NAN)
    expected = REGISTRY["ts_moment"].peer(x, 8, k, groups=4, flags=SKIP_NAN)
    tol = REGISTRY["ts_moment"].tolerance[dtype]
    np.testing.assert_allclose(r, expected, rtol=tol, atol=tol)


# ---------------------------------------------------------------------------
# Bad input.
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("op", family("rolling"))
@pytest.mark.parametrize("periods", [0, 1, 3])
def test_length_mismatch_leaves_r_untouched(dtype, op, periods):
    r = np.arange(5, dtype=dtype)
    scalars = (periods, 2) if op == "ts_moment" else (periods,)
    if op == "ts_sharpe" and periods < 2:
        return  # the period is checked first, below
    with pytest.raises(ValueError) as info:
        getattr(_algo, op)(r, np.zeros(4, dtype), *scalars)
    assert str(info.value) == "result length (5) should be the same as as input length (4)"
    np.testing.assert_array_equal(r, np.arange(5))


@pytest.mark.parametrize("periods", [0, 1])
def test_sharpe_checks_the_period_before_the_lengths(dtype, periods):
    r = np.arange(5, dtype=dtype)
    with pytest.raises(ValueError) as info:
        _algo.ts_sharpe(r, np.zeros(3, dtype), periods)
    assert str(info.value) == f"invalid period: sharpe requires periods >= 2, got {periods}"
    np.testing.assert_array_equal(r, np.arange(5))


def test_all_nan_and_huge_periods_give_nan(dtype):
    x = np.full(50, nan, dtype)
    for op in WINDOWED:
        for flags in FLAG_MODES:
            assert np.isnan(call(op, x, 2**64 - 1, groups=5, flags=flags)).all()
    assert np.isnan(call("ts_sum", x, 0, groups=5)).all()
    assert np.isnan(call("ts_moment", x, 2**64 - 1, 2, groups=5, flags=SKIP_NAN)).all()


def test_docstrings_and_signatures():
    import inspect
    assert str(inspect.signature(_algo.ts_moment)) == "(r, input, periods, k)"
    for op in WINDOWED:
        assert str(inspect.signature(getattr(_algo, op))) == "(r, input, periods)"
    assert _algo.ts_ma.__doc__ == "简单移动平均（算术均值）。"
    assert _algo.ts_skewness.__doc__ == "滚动样本偏度（与 pandas 一致的修正 Fisher-Pearson 公式）："

"""Moving averages: ts_ema, ts_sma, ts_lwma, ts_weighted_delay."""
import pathlib

import numpy as np
import pytest

import _algo

from reference import FLAG_MODES, FULL_WINDOW, REGISTRY, SKIP_NAN, assert_close, assert_same_bits, family

nan = np.nan
inf = np.inf
OPS = family("ma")
DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "daily_bars_252.csv"


def call(op, x, *scalars, groups=0, flags=0, fill=-7.0):
    _algo.set_ctx(groups=groups, flags=flags)
    r = np.full_like(x, fill)
    getattr(_algo, op)(r, x, *scalars)
    return r


def reference(op, x, *scalars, groups, flags):
    return REGISTRY[op].reference(x, *scalars, groups=groups, flags=flags)


CASES = [
    # op, input, scalars, groups, flags, expected
    ("ts_ema", [1, 3, nan, 5], (3,), 0, 0, [1, 2, nan, 3.5]),
    ("ts_ema", [1, 3, nan, 5], (3,), 0, FULL_WINDOW, [nan, nan, nan, 4]),  # re-seeded to 3
    ("ts_ema", [1, 3, nan, 5], (3,), 0, SKIP_NAN, [1, 2, nan, 3.5]),  # not read
    ("ts_ema", [nan, 2, 4], (3,), 0, 0, [nan, 2, 3]),  # starts at the first valid value
    ("ts_ema", [1, nan, 3], (1,), 0, 0, [1, nan, 3]),  # alpha 1 copies
    ("ts_ema", [1, 2, 3], (0,), 0, 0, [nan, nan, nan]),
    ("ts_ema", [1, 2, 3], (9,), 0, FULL_WINDOW, [nan, nan, nan]),  # periods beyond the series
    ("ts_ema", [1, 3, 2, 6], (3,), 2, 0, [1, 2, 2, 4]),  # afresh per instrument
    ("ts_sma", [3, 6, 9, 12], (3, 1, 3), 0, 0, [3, 4, 17 / 3, 26 / 3]),  # the last restarted from 6
    ("ts_sma", [3, nan, 9, 12], (3, 1, 3), 0, 0, [3, nan, nan, nan]),
    ("ts_sma", [3, nan, 9, 12], (3, 1, 3), 0, SKIP_NAN, [3, nan, 5, 10]),
    ("ts_sma", [3, 6, 9, 12], (3, 1, 3), 0, FULL_WINDOW, [nan, nan, 17 / 3, 26 / 3]),
    ("ts_sma", [3, nan, 9], (3, 1, 1), 0, 0, [3, nan, 9]),  # a window of one value is its own seed
    ("ts_sma", [3, 6, 9], (3, 1, 0), 0, 0, [nan, nan, nan]),
    ("ts_sma", [3, 6, 9], (3, 0, 2), 0, 0, [3, 3, 6]),  # alpha 0 keeps the seed
    ("ts_sma", [3, 6, 9], (1, 2, 2), 0, 0, [3, 9, 12]),  # alpha 2 as it stands
    ("ts_sma", [3, 6, 9, 12], (3, 1, 9), 0, 0, [3, 4, 17 / 3, 70 / 9]),  # from the chunk's start
    ("ts_lwma", [1, 2, 3, 4], (3,), 0, 0, [nan, nan, 7 / 3, 10 / 3]),
    ("ts_lwma", [1, 2, 3, 4], (3,), 0, SKIP_NAN, [nan, nan, 7 / 3, 10 / 3]),
    ("ts_lwma", [1, 2, 3, 4], (3,), 0, FULL_WINDOW, [nan, nan, 7 / 3, 10 / 3]),  # not read
    ("ts_lwma", [1, 2, nan, 4, 5, 6, 7], (2,), 0, 0, [nan, 5 / 3, nan, nan, 14 / 3, 17 / 3, 20 / 3]),
    ("ts_lwma", [1, 2, nan, 4, 5, 6, 7], (2,), 0, SKIP_NAN, [nan, 5 / 3, nan, nan, 14 / 3, 17 / 3, 20 / 3]),
    ("ts_lwma", [1, nan, 3], (1,), 0, 0, [1, nan, 3]),
    ("ts_lwma", [1, 2, 3], (0,), 0, 0, [nan, nan, nan]),
    ("ts_lwma", [1, 2, 3], (9,), 0, 0, [nan, nan, nan]),
    ("ts_lwma", [1, 2, 3, 4, 5, 6], (2,), 2, 0, [nan, 5 / 3, 8 / 3, nan, 14 / 3, 17 / 3]),
    ("ts_weighted_delay", [1, 2, 3, nan], (2,), 0, 0, [nan, nan, 5 / 3, 8 / 3]),
    ("ts_weighted_delay", [1, nan, 3, 4, 5], (2,), 0, 0, [nan, nan, nan, nan, 11 / 3]),
    ("ts_weighted_delay", [1, nan, 3], (1,), 0, SKIP_NAN | FULL_WINDOW, [nan, 1, nan]),  # previous input
    ("ts_weighted_delay", [1, 2, 3], (0,), 0, 0, [nan, nan, nan]),
    ("ts_weighted_delay", [1, 2, 3], (3,), 0, 0, [nan, nan, nan]),
    ("ts_weighted_delay", [1, 2, 3, 4, 5, 6], (1,), 2, 0, [nan, 1, 2, nan, 4, 5]),
]


@pytest.mark.parametrize("op,x,scalars,groups,flags,expected", CASES)
def test_worked_cases(dtype, op, x, scalars, groups, flags, expected):
    r = call(op, np.array(x, dtype), *scalars, groups=groups, flags=flags)
    np.testing.assert_allclose(r, np.array(expected, dtype), rtol=1e-6, atol=1e-6)


def lane_panel(groups, days, dtype, seed, extra=0, inf_count=0):
    """A random walk with NaN runs, an all-NaN instrument, infinities and `extra` elements past
    groups * days (a short last chunk): more instruments than one bundle of lanes holds, and a
    remainder that runs one series at a time."""
    rng = np.random.default_rng(seed)
    x = np.cumsum(rng.normal(0, 1, groups * days + extra)) / 10
    x[rng.random(x.size) < 0.05] = nan
    x[days:2 * days] = nan
    for i, pos in enumerate(rng.choice(x.size, inf_count, replace=False)):
        x[pos] = inf if i % 2 else -inf
    return x.astype(dtype)


SCALARS = {"ts_ema": lambda p: (p,), "ts_sma": lambda p: (5, 2, p), "ts_lwma": lambda p: (p,),
           "ts_weighted_delay": lambda p: (p,)}


@pytest.mark.parametrize("flags", FLAG_MODES)
@pytest.mark.parametrize("periods", [1, 2, 7, 40, 200])
def test_bit_for_bit_with_the_step_by_step_reference(dtype, flags, periods):
    """19 instruments of 90 days and 7 more elements, infinities of both signs, windows up to
    beyond the series."""
    x = lane_panel(19, 90, dtype, seed=periods + flags, extra=7, inf_count=6)
    for op in OPS:
        scalars = SCALARS[op](periods)
        r = call(op, x, *scalars, groups=19, flags=flags)
        assert_same_bits(r, reference(op, x, *scalars, groups=19, flags=flags))


@pytest.mark.parametrize("flags", FLAG_MODES)
def test_against_pandas_and_numpy(dtype, flags):
    """pandas ewm(adjust=False, ignore_na=True) for ts_ema, plain NumPy weighted windows for
    ts_lwma and ts_weighted_delay, the closed form of the recursion for ts_sma."""
    x = lane_panel(30, 120, dtype, seed=flags)
    for op in OPS:
        entry = REGISTRY[op]
        for periods in (3, 20):
            scalars = SCALARS[op](periods)
            r = call(op, x, *scalars, groups=30, flags=flags)
            assert_close(r, entry.peer(x, *scalars, groups=30, flags=flags), entry.tolerance[dtype], op)


def test_real_bars_against_pandas_and_numpy(dtype):
    import pandas as pd
    close = pd.read_csv(DATA)["close"].to_numpy(dtype)
    tol = 1e-5 if dtype == np.float32 else 1e-12
    for periods in (5, 30):
        expected = pd.Series(close.astype(float)).ewm(span=periods, adjust=False).mean().to_numpy()
        np.testing.assert_allclose(call("ts_ema", close, periods), expected, rtol=tol)
        weights = np.arange(1.0, periods + 1)
        windows = np.lib.stride_tricks.sliding_window_view(close.astype(float), periods)
        expected = np.r_[np.full(periods - 1, nan), windows @ weights / weights.sum()]
        for flags in (0, SKIP_NAN):
            np.testing.assert_allclose(call("ts_lwma", close, periods, flags=flags), expected, rtol=tol)


# ---------------------------------------------------------------------------
# The running form of ts_lwma: its error stays bounded.
# ---------------------------------------------------------------------------

def test_lwma_forgets_a_huge_value_once_it_has_left():
    """A float32 3e7 followed by ones: the running weighted sum must not keep subtracting the
    residue the huge value left in the plain sum."""
    x = np.array([3e7] + [1.0] * 200, np.float32)
    r = call("ts_lwma", x, 2)
    assert r[1] == np.float32((3e7 + 2) / 3)
    np.testing.assert_array_equal(r[4:], 1.0)  # exact again within `periods` positions of leaving
    assert_same_bits(r, reference("ts_lwma", x, 2, groups=0, flags=0))


@pytest.mark.parametrize("periods", [2, 3, 17, 250])
def test_lwma_running_form_stays_within_rounding_of_the_direct_form(periods):
    """A long float32 series of spikes on a small level: the two forms agree to float32
    rounding of the largest value of the last 2 * periods positions (a spike's residue lasts
    until the next recomputation at the latest), however long the series."""
    rng = np.random.default_rng(periods)
    x = rng.normal(1.0, 0.1, 200_000)
    x[rng.random(x.size) < 0.01] *= 1e6
    x = x.astype(np.float32)
    running, direct = call("ts_lwma", x, periods), call("ts_lwma", x, periods, flags=SKIP_NAN)
    from numpy.lib.stride_tricks import sliding_window_view
    recent = np.r_[np.zeros(2 * periods - 1), np.abs(x.astype(float))]
    scale = sliding_window_view(recent, 2 * periods).max(axis=1)[periods - 1:]
    error = np.abs(running[periods - 1:].astype(float) - direct[periods - 1:])
    assert np.all(error <= 1e-6 * periods * scale)


@pytest.mark.parametrize("flags", [0, SKIP_NAN])
def test_lwma_infinity_affects_only_its_windows(dtype, flags):
    x = np.arange(1.0, 13.0).astype(dtype)
    x[5] = inf
    x[9] = -inf
    r = call("ts_lwma", x, 2, flags=flags)
    np.testing.assert_array_equal(r[[5, 6, 9, 10]], [inf, inf, -inf, -inf])
    finite = [1, 2, 3, 4, 7, 8, 11]
    np.testing.assert_allclose(r[finite], (x[np.array(finite) - 1] + 2 * x[finite]) / 3, rtol=1e-6)
    y = np.array([1, inf, -inf, 2, 3], dtype)
    np.testing.assert_array_equal(call("ts_lwma", y, 3, flags=flags), [nan, nan, nan, nan, -inf])


# ---------------------------------------------------------------------------
# Bad input.
# ---------------------------------------------------------------------------

def test_ema_rejects_the_wrapped_alpha_after_the_lengths(dtype):
    r = np.arange(3, dtype=dtype)
    with pytest.raises(ValueError) as info:
        _algo.ts_ema(r, np.ones(3, dtype), 2**64 - 1)
    assert str(info.value) == "invalid parameter: alpha must be finite and between 0 and 1"
    with pytest.raises(ValueError, match="result length"):
        _algo.ts_ema(r, np.ones(2, dtype), 2**64 - 1)
    np.testing.assert_array_equal(r, np.arange(3))
    x = np.array([1, 2, 4], dtype)
    np.testing.assert_array_equal(call("ts_ema", x, 2**64 - 2), [1, 1, 1])  # alpha tiny but valid


@pytest.mark.parametrize("periods", [0, 3])
def test_sma_rejects_n_zero_whatever_periods(dtype, periods):
    r = np.arange(3, dtype=dtype)
    with pytest.raises(ValueError) as info:
        _algo.ts_sma(r, np.ones(3, dtype), 0, 1, periods)
    assert str(info.value) == "invalid parameter: ts_sma requires n > 0 (alpha = m / n)"
    with pytest.raises(ValueError, match="result length"):
        _algo.ts_sma(r, np.ones(2, dtype), 0, 1, periods)
    np.testing.assert_array_equal(r, np.arange(3))


@pytest.mark.parametrize("op", OPS)
@pytest.mark.parametrize("periods", [0, 1, 3])
def test_length_mismatch_leaves_r_untouched(dtype, op, periods):
    r = np.arange(5, dtype=dtype)
    with pytest.raises(ValueError) as info:
        getattr(_algo, op)(r, np.zeros(4, dtype), *SCALARS[op](periods))
    assert str(info.value) == "result length (5) should be the same as as input length (4)"
    np.testing.assert_array_equal(r, np.arange(5))


def test_huge_periods_and_empty_arrays(dtype):
    x = np.arange(20, dtype=dtype)
    for op in OPS:
        for flags in FLAG_MODES:
            r = call(op, x, *SCALARS[op](2**63), groups=4, flags=flags)
            if op == "ts_ema" and not flags & FULL_WINDOW:
                assert np.isfinite(r).all()
            elif op == "ts_sma" and not flags & FULL_WINDOW:
                assert_same_bits(r, reference(op, x, *SCALARS[op](2**63), groups=4, flags=flags))
            else:
                assert np.isnan(r).all()
        getattr(_algo, op)(np.empty(0, dtype), np.empty(0, dtype), *SCALARS[op](3))


def test_docstrings_and_signatures():
    import inspect
    assert _algo.ts_ema.__doc__.split("\n\n")[:2] == ["Exponential Moving Average (variant of EMA)",
                                                      "alpha = 2 / (n + 1)"]
    assert _algo.ts_sma.__doc__ == "EMA 变体（GTJA 风格 SMA），权重 alpha = m / n，**带显式滚动窗口**。"
    assert _algo.ts_lwma.__doc__ == "线性加权移动平均（LWMA / DECAY_LINEAR）："
    assert _algo.ts_weighted_delay.__doc__ == (
        "加权滞后：weighted_delay(x, k) = (k * x[t-1] + (k-1) * x[t-2] + ... + 1 * x[t-k]) / (k * (k+1) / 2)。")
    assert str(inspect.signature(_algo.ts_sma)) == "(r, input, n, m, periods)"
    for op in ("ts_ema", "ts_lwma", "ts_weighted_delay"):
        assert str(inspect.signature(getattr(_algo, op))) == "(r, input, periods)"

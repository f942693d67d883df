"""Rolling extremes and drawdown: ts_hhv, ts_llv, ts_hhvbars, ts_llvbars, ts_min_max_diff,
ts_max_drawdown."""
import pathlib

import numpy as np
import pytest

import _algo

from reference import FLAG_MODES, FULL_WINDOW, REGISTRY, SKIP_NAN, assert_same_bits, family

nan = np.nan
inf = np.inf
OPS = family("extremes")
QUEUE_OPS = [op for op in OPS if op != "ts_max_drawdown"]
DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "daily_bars_252.csv"


def call(op, x, periods, groups=0, flags=0, fill=-7.0):
    _algo.set_ctx(groups=groups, flags=flags)
    r = np.full_like(x, fill)
    getattr(_algo, op)(r, x, periods)
    return r


def reference(op, x, periods, groups, flags):
    return REGISTRY[op].reference(x, periods, groups=groups, flags=flags)


CASES = [
    # op, input, periods, groups, flags, expected
    ("ts_hhv", [1, 3, 2, nan, 5, 4], 3, 0, 0, [1, 3, 3, nan, nan, nan]),
    ("ts_hhv", [1, 3, 2, nan, 5, 4], 3, 0, SKIP_NAN, [1, 3, 3, nan, 5, 5]),
    ("ts_hhv", [1, 3, 2, nan, 5, 4], 3, 0, FULL_WINDOW, [nan, nan, 3, nan, nan, nan]),
    ("ts_hhv", [1, 3, 2, nan, 5, 4], 3, 0, 4, [1, 3, 3, nan, nan, nan]),  # unknown bits ignored
    ("ts_llv", [3, 1, 2, 5, 4, 6], 3, 0, 0, [3, 1, 1, 1, 2, 4]),
    ("ts_hhvbars", [5, 5, 1], 3, 0, 0, [0, 0, 1]),  # ties point to the latest 5
    ("ts_llvbars", [2, 1, 1, 3], 3, 0, 0, [0, 0, 0, 1]),
    ("ts_hhvbars", [4, nan, 1, 0.5], 3, 0, SKIP_NAN, [0, nan, 2, 1]),  # NaN positions are counted
    ("ts_llvbars", [1, 2, 3, 4, 5], 9, 0, 0, [0, 1, 2, 3, 4]),  # periods beyond the series
    # cumulative mode
    ("ts_hhv", [1, 3, 2], 0, 0, 0, [1, 3, 3]),
    ("ts_hhv", [1, nan, 3], 0, 0, 0, [1, nan, nan]),
    ("ts_hhv", [1, nan, 3], 0, 0, SKIP_NAN, [1, nan, 3]),
    ("ts_hhv", [nan, 1, 2], 0, 0, 0, [nan, nan, nan]),
    ("ts_hhv", [1, 3, 2], 0, 0, FULL_WINDOW, [1, 3, 3]),  # no effect in this mode
    ("ts_hhvbars", [3, 1, 3, 2], 0, 0, 0, [0, 1, 0, 1]),
    ("ts_llvbars", [5, nan, 7, 4], 0, 0, SKIP_NAN, [0, nan, 2, 0]),
    ("ts_llv", [5, 1, nan, 2, 0], 0, 0, 0, [5, 1, nan, nan, nan]),  # blocked, still tracked
    ("ts_llv", [5, 1, 2, 0, -1, 3], 0, 2, 0, [5, 1, 1, 0, -1, -1]),  # restarts per instrument
    # range
    ("ts_min_max_diff", [1, 4, 2], 2, 0, 0, [0, 3, 2]),
    ("ts_min_max_diff", [1, 4, 2], 0, 0, 0, [nan, nan, nan]),
    ("ts_min_max_diff", [1, 4, nan, 2, 8], 2, 0, SKIP_NAN, [0, 3, nan, 0, 6]),
    ("ts_min_max_diff", [1, 4, 2, 0], 3, 0, FULL_WINDOW, [nan, nan, 3, 4]),
    # drawdown
    ("ts_max_drawdown", [100, 80, 90, 70], 3, 0, 0, [0, -0.2, -0.2, -2 / 9]),
    ("ts_max_drawdown", [0, 5, 4], 3, 0, 0, [nan, nan, nan]),  # first value of the window <= 0
    ("ts_max_drawdown", [-1, 5, 4, 3], 2, 0, 0, [nan, nan, -0.2, -0.25]),
    ("ts_max_drawdown", [10, -5], 2, 0, 0, [0, -1.5]),  # not bounded below
    ("ts_max_drawdown", [10, nan, 5, 8], 3, 0, SKIP_NAN, [0, nan, -0.5, 0]),
    ("ts_max_drawdown", [10, nan, 5, 8], 3, 0, 0, [0, nan, nan, nan]),
    ("ts_max_drawdown", [10, 5, 8, 4], 3, 0, FULL_WINDOW, [nan, nan, -0.5, -0.5]),
    # periods = 1
    ("ts_hhv", [2, nan, -1], 1, 0, 0, [2, nan, -1]),
    ("ts_llvbars", [2, nan, -1], 1, 0, 0, [0, nan, 0]),
    ("ts_min_max_diff", [2, nan, -1], 1, 0, 0, [0, nan, 0]),
    ("ts_max_drawdown", [2, nan, 3], 1, 0, 0, [0, nan, 0]),
    # never across instruments: chunks of 3, 3, 3 and 1
    ("ts_hhv", [9, 1, 2, 0, 8, 3, 7, 1, 1, 5], 2, 3, 0, [9, 9, 2, 0, 8, 8, 7, 7, 1, 5]),
]


@pytest.mark.parametrize("op,x,periods,groups,flags,expected", CASES)
def test_worked_cases(dtype, op, x, periods, groups, flags, expected):
    r = call(op, np.array(x, dtype), periods, groups=groups, flags=flags)
    np.testing.assert_allclose(r, np.array(expected, dtype), rtol=1e-6, atol=0)


def tied_panel(groups, days, dtype, seed, extra=0):
    """A random walk on a coarse grid (many equal values, both signed zeros) with NaN runs,
    an all-NaN instrument and `extra` elements past groups * days (a short last chunk)."""
    rng = np.random.default_rng(seed)
    x = np.round(np.cumsum(rng.normal(0, 1, groups * days + extra)) * 2) / 2 % 7 - 3
    x[rng.random(x.size) < 0.03] = -0.0
    x[rng.random(x.size) < 0.08] = nan
    x[days:2 * days] = nan
    return x.astype(dtype)


@pytest.mark.parametrize("flags", FLAG_MODES)
@pytest.mark.parametrize("periods", [0, 1, 4, 37, 2**64 - 1])
def test_queue_operators_bit_for_bit(dtype, flags, periods):
    """Ties everywhere, NaN runs, a short last chunk, windows beyond the series: every queue
    operator against its step-by-step reference; a periods far beyond the series allocates
    nothing more (the queue is sized by the series)."""
    x = tied_panel(9, 70, dtype, seed=periods % 1000 + flags, extra=5)
    x[17] = inf
    x[300] = -inf
    for op in QUEUE_OPS:
        assert_same_bits(call(op, x, periods, groups=9, flags=flags), reference(op, x, periods, 9, flags))



@pytest.mark.parametrize("flags", FLAG_MODES)
def test_special_values_across_blocks_and_bundles(dtype, flags):
    """Windows cut into blocks of `periods` positions, series advanced side by side in
    bundles, singly, and in a short last chunk: values drawn from a few specials (both signed
    zeros, both infinities, NaN), so that ties, infinite extremes beside NaN and NaN on block
    boundaries meet every path, bit for bit against the step-by-step reference."""
    rng = np.random.default_rng(flags)
    for groups, days in ((27, 12), (13, 19)):
        x = rng.choice([0.0, -0.0, 1.0, -1.0, inf, -inf, nan], groups * days + 3).astype(dtype)
        for periods in (1, 2, 3, 5, days, days + 1):
            for op in QUEUE_OPS:
                assert_same_bits(call(op, x, periods, groups=groups, flags=flags),
                                 reference(op, x, periods, groups, flags))

def test_latest_of_equal_extremes_counts_signed_zeros():
    x = np.array([0.0, -0.0, -1.0, 0.0, -0.0])
    hhv = call("ts_hhv", x, 3)
    assert np.signbit(hhv).tolist() == [False, True, True, False, True]
    np.testing.assert_array_equal(call("ts_hhvbars", x, 3), [0, 0, 1, 0, 0])


@pytest.mark.parametrize("flags", FLAG_MODES)
def test_against_pandas_and_bottleneck(dtype, flags):
    """pandas rolling max / min on data with ties; bottleneck move_argmax / move_argmin on
    tie-free data, both masked as the window rule demands."""
    groups, days = 25, 120
    peers = {op: REGISTRY[op].peer for op in QUEUE_OPS}
    tied = tied_panel(groups, days, dtype, seed=flags)
    rng = np.random.default_rng(flags)
    free = rng.permutation(groups * days).astype(dtype)
    free[rng.random(free.size) < 0.08] = nan
    for periods in (3, 20):
        for op in ("ts_hhv", "ts_llv", "ts_min_max_diff"):
            expected = peers[op](tied, periods, groups=groups, flags=flags)
            np.testing.assert_array_equal(call(op, tied, periods, groups, flags), expected.astype(dtype), op)
        for op in ("ts_hhvbars", "ts_llvbars"):
            expected = peers[op](free, periods, groups=groups, flags=flags)
            np.testing.assert_array_equal(call(op, free, periods, groups, flags), expected.astype(dtype), op)


@pytest.mark.parametrize("flags", [0, SKIP_NAN])
def test_cumulative_mode_against_numpy(dtype, flags):
    rng = np.random.default_rng(flags)
    x = rng.normal(size=(6, 50)).astype(dtype)
    x[rng.random(x.shape) < 0.05] = nan
    x[0, 0] = nan
    flat = x.ravel()
    acc = np.fmax.accumulate(x, axis=1)
    expected = np.where(np.isnan(x), nan, acc)
    if not flags & SKIP_NAN:
        expected[np.cumsum(np.isnan(x), axis=1) > 0] = nan
    np.testing.assert_array_equal(call("ts_hhv", flat, 0, groups=6, flags=flags), expected.ravel())
    assert_same_bits(call("ts_llvbars", flat, 0, groups=6, flags=flags), reference("ts_llvbars", flat, 0, 6, flags))


@pytest.mark.parametrize("flags", FLAG_MODES)
@pytest.mark.parametrize("periods", [1, 5, 30])
def test_drawdown_bit_for_bit(dtype, flags, periods):
    """Prices around 100 with NaN, an instrument that crosses zero, a short last chunk."""
    rng = np.random.default_rng(periods)
    x = 100 + np.cumsum(rng.normal(0, 3, 7 * 60 + 4))
    x[60:120] -= 100
    x[rng.random(x.size) < 0.06] = nan
    x = x.astype(dtype)
    r = call("ts_max_drawdown", x, periods, groups=7, flags=flags)
    assert_same_bits(r, reference("ts_max_drawdown", x, periods, 7, flags))
    peer = REGISTRY["ts_max_drawdown"].peer(x[:420], periods, groups=7, flags=flags)
    np.testing.assert_allclose(r[:420], peer, rtol=1e-5 if dtype == np.float32 else 1e-12, atol=1e-6)


def test_real_bars_against_pandas(dtype):
    import pandas as pd
    bars = pd.read_csv(DATA)
    high, low = bars["high"].to_numpy(dtype), bars["low"].to_numpy(dtype)
    for periods in (5, 20):
        np.testing.assert_array_equal(call("ts_hhv", high, periods),
                                      pd.Series(high).rolling(periods, min_periods=1).max().to_numpy())
        np.testing.assert_array_equal(call("ts_llv", low, periods, flags=FULL_WINDOW),
                                      pd.Series(low).rolling(periods).min().to_numpy())
    np.testing.assert_array_equal(call("ts_hhv", high, 0), np.maximum.accumulate(high))


# ---------------------------------------------------------------------------
# Bad input.
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("op", OPS)
@pytest.mark.parametrize("periods", [0, 3])
def test_length_mismatch_leaves_r_untouched(dtype, op, periods):
    r = np.arange(5, dtype=dtype)
    with pytest.raises(ValueError) as info:
        getattr(_algo, op)(r, np.zeros(4, dtype), periods)
    assert str(info.value) == "result length (5) should be the same as as input length (4)"
    np.testing.assert_array_equal(r, np.arange(5))


def test_drawdown_rejects_zero_periods(dtype):
    r = np.arange(4, dtype=dtype)
    with pytest.raises(ValueError) as info:
        _algo.ts_max_drawdown(r, np.ones(4, dtype), 0)
    assert str(info.value) == "invalid period: max_drawdown requires periods >= 1, got 0"
    np.testing.assert_array_equal(r, np.arange(4))


def test_empty_arrays(dtype):
    for op in OPS:
        for periods in (0, 1, 5) if op != "ts_max_drawdown" else (1, 5):
            r = np.empty(0, dtype)
            getattr(_algo, op)(r, np.empty(0, dtype), periods)


def test_docstrings_and_signatures():
    import inspect
    docs = {
        "ts_hhv": "向前 `periods` 个周期内的最高值（HHV）。",
        "ts_llv": "向前 `periods` 个周期内的最低值（LLV）。",
        "ts_hhvbars": "距离 `periods` 周期内最高点的 bar 数（HHVBARS）。",
        "ts_llvbars": "距离 `periods` 周期内最低点的 bar 数（LLVBARS）。",
        "ts_min_max_diff": "滚动极差：ts_max(x, d) - ts_min(x, d)，使用两个单调队列单遍计算。",
        "ts_max_drawdown": "滚动最大回撤：窗口内峰值到谷底的最大下跌幅度，",
    }
    assert sorted(docs) == sorted(OPS)
    for op, doc in docs.items():
        assert getattr(_algo, op).__doc__ == doc
        assert str(inspect.signature(getattr(_algo, op))) == "(r, input, periods)"

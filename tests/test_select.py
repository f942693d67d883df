"""Window selection statistics (ts_topk_mean, ts_split, ts_cut, ts_wsum) and cc_wsum."""
import numpy as np
import pandas as pd
import pytest

import _algo

from reference import FLAG_MODES, FULL_WINDOW, REGISTRY, SKIP_NAN, assert_same_bits, chunks

nan = np.nan
inf = np.inf
U64_MAX = 2**64 - 1


def call(op, key, val, *scalars, dtype=np.float64, groups=0, flags=0):
    _algo.set_ctx(groups=groups, flags=flags)
    key = np.asarray(key, dtype)
    val = np.asarray(val, dtype)
    r = np.full_like(key, -7)
    getattr(_algo, op)(r, key, val, *scalars)
    return r


def reference(op, key, val, *scalars, groups=0, flags=0):
    return REGISTRY[op].reference(key, val, *scalars, groups=groups, flags=flags)


# ---------------------------------------------------------------------------
# Cases worked by hand.
# ---------------------------------------------------------------------------

K5 = [1, 5, 3, 4, 2]
V5 = [10, 50, 30, 40, 20]
IDX10 = list(range(10))

CASES = [
    # op, key, val, scalars, flags, expected
    ("ts_topk_mean", K5, V5, (3, 2, 1), 0, [nan, nan, 40, 45, 35]),
    ("ts_topk_mean", K5, V5, (3, 2, 0), 0, [nan, nan, 20, 35, 25]),
    ("ts_topk_mean", K5, V5, (3, 2, 7), 0, [nan, nan, 40, 45, 35]),  # any non-zero is descending
    ("ts_topk_mean", K5, V5, (3, 9, 1), 0, [nan, nan, 30, 40, 30]),  # k >= periods: the mean
    ("ts_topk_mean", K5, V5, (3, 2, 1), SKIP_NAN, [10, 30, 40, 45, 35]),
    ("ts_topk_mean", [1, nan, 3, 4, 2], V5, (3, 2, 1), SKIP_NAN, [10, nan, 20, 35, 35]),
    ("ts_topk_mean", [1, 2, 3, 4], [1, nan, 3, 4], (2, 1, 1), 0, [nan, nan, nan, 4]),  # NaN value blanks
    ("ts_topk_mean", K5, V5, (0, 2, 1), 0, [nan] * 5),
    ("ts_topk_mean", K5, V5, (3, 0, 1), 0, [nan] * 5),
    # ratio 0.25 of 10 takes 3 pairs, 0.01 one, 1 the whole window
    ("ts_split", IDX10, IDX10, (10, 0.25, 0, 1), 0, [nan] * 9 + [1]),
    ("ts_split", IDX10, IDX10, (10, 0.25, 1, 1), 0, [nan] * 9 + [8]),
    ("ts_split", IDX10, IDX10, (10, 0.01, 1, 0), 0, [nan] * 9 + [9]),
    ("ts_split", IDX10, IDX10, (10, 1.0, 0, 0), 0, [nan] * 9 + [45]),
    ("ts_split", IDX10, IDX10, (10, 0.01, 0, 2), 0, [nan] * 9 + [0]),  # one pair: std 0
    ("ts_split", [3, 1, 2, 1], [1, 2, 3, 4], (4, 0.5, 0, 2), 0, [nan, nan, nan, np.sqrt(2)]),
    # equal keys at the boundary: ascending takes the older pairs, descending the newer
    ("ts_split", [5, 5, 5, 5], [1, 2, 3, 4], (4, 0.5, 0, 0), 0, [nan, nan, nan, 3]),
    ("ts_split", [5, 5, 5, 5], [1, 2, 3, 4], (4, 0.5, 1, 0), 0, [nan, nan, nan, 7]),
    ("ts_split", [5, 5, 5, 5], [1, 2, 3, 4], (4, 0.5, 0, 0), SKIP_NAN, [1, 3, 3, 3]),
    # ts_cut: short windows as soon as w pairs are there; w = ceil(4 * 0.5) = 2
    ("ts_cut", [4, 1, 3, 2], [40, 10, 30, 20], (4, 0.5, 0, 0), 0, [nan, 0, 15, 20]),  # 2 pairs: one group
    ("ts_cut", [4, 1, 3, 2], [40, 10, 30, 20], (4, 0.5, 1, 1), 0, [nan, 100, 110, 100]),
    ("ts_cut", [4, 1, 3, 2], [40, 10, 30, 20], (4, 0.5, 3, 1), 0, [nan, 50, 70, 70]),
    ("ts_cut", [4, 1, 3, 2], [40, 10, 30, 20], (4, 0.5, 4, 1), 0, [nan, 50, 40, 30]),
    ("ts_cut", [4, 1, 3, 2], [40, 10, 30, 20], (4, 0.5, 0, 0), FULL_WINDOW, [nan, nan, nan, 20]),
    ("ts_cut", [4, 1, 3, 2], [40, 10, 30, 20], (4, 0.25, 0, 2), 0, [nan] * 4),  # w = 1: std NaN
    ("ts_cut", [1, 2], [0, 5], (2, 0.5, 2, 0), 0, [0, 5 / 1e-9]),  # ratio style, bottom 0
    ("ts_cut", [2, 1, 3], [5, 0, -5], (3, 0.25, 2, 1), 0, [5 / (5 + 1e-9), 5 / 1e-9, -5 / 1e-9]),
    ("ts_cut", [1, nan, 2], [1, 2, 3], (3, 0.5, 1, 1), 0, [nan, nan, nan]),
    ("ts_cut", [1, nan, 2, 4], [1, 2, 3, 7], (3, 0.5, 1, 1), SKIP_NAN, [nan, nan, 8, 20]),
    # ts_wsum: shifted weights 0, 1, 2; constant weights give the mean
    ("ts_wsum", [1, 2, 3], [10, 20, 30], (3,), 0, [10, 20, 80 / 3]),
    ("ts_wsum", [5, 5, 5], [10, 20, 30], (3,), 0, [10, 15, 20]),
    ("ts_wsum", [-3, -2, -1, -5], [10, 20, 30, 40], (3,), 0, [10, 20, 80 / 3, 180 / 7]),
    ("ts_wsum", [1, 2, nan, 3], [10, 20, 30, 40], (2,), 0, [10, 20, nan, nan]),
    ("ts_wsum", [1, 2, nan, 3], [10, 20, 30, 40], (2,), SKIP_NAN, [10, 20, nan, 40]),
    ("ts_wsum", [1, 2, 3], [10, 20, 30], (0,), 0, [nan] * 3),
]


@pytest.mark.parametrize("op,key,val,scalars,flags,expected", CASES)
def test_cases(dtype, op, key, val, scalars, flags, expected):
    r = call(op, key, val, *scalars, dtype=dtype, flags=flags)
    np.testing.assert_allclose(r, np.asarray(expected, np.float64), rtol=1e-6 if dtype == np.float32 else 1e-14)


def test_float32_ratio_is_rounded_before_the_count():
    """ceil(10 * 0.1) is 1 in float64, 2 from the float32 rounding of 0.1 (slightly above)."""
    key = np.arange(10.0)
    assert call("ts_split", key, key, 10, 0.1, 0, 0)[-1] == 0
    assert call("ts_split", key, key, 10, 0.1, 0, 0, dtype=np.float32)[-1] == 1


def test_periods_beyond_any_series_saturate_the_count():
    """ceil(periods * ratio) beyond 2**64 saturates; with SKIP_NAN the short windows aggregate
    everything seen so far, without a window buffer of `periods` pairs."""
    key = np.array([3.0, 1.0, nan, 2.0])
    val = np.array([1.0, 2.0, 3.0, 4.0])
    r = call("ts_split", key, val, U64_MAX, 1.0, 0, 0, flags=SKIP_NAN)
    np.testing.assert_array_equal(r, [1, 3, nan, 7])
    assert np.isnan(call("ts_split", key, val, U64_MAX, 1.0, 0, 0)).all()
    r = call("ts_topk_mean", key, val, U64_MAX, U64_MAX, 1, flags=SKIP_NAN)
    np.testing.assert_array_equal(r, [1, 1.5, nan, 7 / 3])
    assert np.isnan(call("ts_cut", key, val, U64_MAX, 0.5, 0, 0, flags=SKIP_NAN)).all()
    np.testing.assert_array_equal(call("ts_wsum", key, val, U64_MAX, flags=SKIP_NAN), [1, 1, nan, 2])


def test_series_are_separate_and_the_last_chunk_may_be_short():
    key = np.array([1.0, 2, 3, 4, 5, 6, 7])
    val = key * 10
    r = call("ts_wsum", key, val, 3, groups=3)  # series [0, 2), [2, 4), [4, 6), [6, 7)
    np.testing.assert_allclose(r, [10, 20, 30, 40, 50, 60, 70])
    r = call("ts_topk_mean", key, val, 2, 1, 0, groups=3)
    np.testing.assert_array_equal(r, [nan, 10, nan, 30, nan, 50, nan])


# ---------------------------------------------------------------------------
# Checks, in their order.
# ---------------------------------------------------------------------------

def invalid(text):
    return f"invalid parameter: {text}"


ERRORS = [
    # op, scalars, dtype, message
    ("ts_split", (10, 0.0, 0, 0), np.float64, invalid("ts_split requires ratio in (0, 1], got 0")),
    ("ts_split", (10, -0.0, 0, 0), np.float64, invalid("ts_split requires ratio in (0, 1], got -0")),
    ("ts_split", (10, 1.5, 0, 0), np.float64, invalid("ts_split requires ratio in (0, 1], got 1.5")),
    ("ts_split", (10, nan, 0, 0), np.float64, invalid("ts_split requires ratio in (0, 1], got NaN")),
    ("ts_split", (10, inf, 0, 0), np.float64, invalid("ts_split requires ratio in (0, 1], got inf")),
    ("ts_split", (10, -1e-7, 0, 0), np.float64, invalid("ts_split requires ratio in (0, 1], got -0.0000001")),
    ("ts_split", (10, 1e22, 0, 0), np.float64,
     invalid("ts_split requires ratio in (0, 1], got 10000000000000000000000")),
    ("ts_split", (10, 1.1, 0, 0), np.float32,
     invalid("ts_split requires ratio in (0, 1], got 1.100000023841858")),
    ("ts_split", (10, 1.5, 0, 3), np.float64, invalid("ts_split requires ratio in (0, 1], got 1.5")),  # ratio first
    ("ts_split", (10, 0.5, 0, 3), np.float64, invalid("ts_split agg must be 0..=2 (sum/avg/std), got 3")),
    ("ts_cut", (10, 0.6, 0, 0), np.float64, invalid("ts_cut requires ratio in (0, 0.5], got 0.6")),
    ("ts_cut", (10, 0.6, 0, 0), np.float32, invalid("ts_cut requires ratio in (0, 0.5], got 0.6000000238418579")),
    ("ts_cut", (10, 0.0, 0, 0), np.float64, invalid("ts_cut requires ratio in (0, 0.5], got 0")),
    ("ts_cut", (10, 0.6, 5, 3), np.float64, invalid("ts_cut requires ratio in (0, 0.5], got 0.6")),
    ("ts_cut", (10, 0.5, 5, 3), np.float64,
     invalid("ts_cut style must be 0..=4 (diff/add/ratio/top/bottom), got 5")),
    ("ts_cut", (10, 0.5, 4, 3), np.float64, invalid("ts_cut agg must be 0..=2 (mean/sum/std), got 3")),
]


@pytest.mark.parametrize("op,scalars,dtype,message", ERRORS)
def test_parameter_errors_leave_r_untouched(op, scalars, dtype, message):
    x = np.arange(6, dtype=dtype)
    r = np.full_like(x, 5)
    with pytest.raises(ValueError) as info:
        getattr(_algo, op)(r, x, x, *scalars)
    assert str(info.value) == message
    np.testing.assert_array_equal(r, 5)


@pytest.mark.parametrize("op,scalars", [
    ("ts_split", (0, nan, 0, 9)), ("ts_cut", (0, 0.9, 9, 9)), ("ts_topk_mean", (0, 3, 1)), ("ts_wsum", (0,)),
])
def test_zero_periods_comes_before_the_parameter_checks(dtype, op, scalars):
    x = np.arange(6, dtype=dtype)
    r = np.full_like(x, 5)
    getattr(_algo, op)(r, x, x, *scalars)
    assert np.isnan(r).all()
    # ... but after the lengths
    with pytest.raises(ValueError, match=r"result length \(6\) should be the same as as input length \(5\)"):
        getattr(_algo, op)(r, x[:5], x, *scalars)
    with pytest.raises(ValueError, match=r"result length \(6\) should be the same as as input length \(6\)"):
        getattr(_algo, op)(r, x, x[:5], *scalars)


# ---------------------------------------------------------------------------
# Random panels with ties and NaN against the step-by-step reference, bit for
# bit: of pairs with tied keys at the boundary, the largest keys end with the
# newer ones and the smallest begin with the older ones, as in a stable sort.
# ---------------------------------------------------------------------------

def tied_panel(groups, days, dtype, seed, extra=0):
    """Keys drawn from few integers (many ties, −0 among the zeros), values normal, both with
    NaN of their own; `extra` elements make a short last chunk."""
    rng = np.random.default_rng(seed)
    n = groups * days + extra
    key = rng.integers(-3, 4, n).astype(np.float64)
    key[key == 0] = np.where(rng.random((key == 0).sum()) < 0.5, 0.0, -0.0)
    val = rng.normal(1.0, 2.0, n)
    key[rng.random(n) < 0.08] = nan
    val[rng.random(n) < 0.08] = nan
    return key.astype(dtype), val.astype(dtype)


SWEEP = [
    ("ts_topk_mean", [(7, 3, 1), (7, 3, 0), (5, 1, 1), (4, 9, 0), (30, 4, 1)]),
    ("ts_split", [(7, 0.3, 0, 0), (7, 0.3, 1, 1), (7, 0.5, 1, 2), (25, 0.9, 0, 2), (30, 1.0, 1, 1)]),
    ("ts_cut", [(7, 0.3, s, a) for s in range(5) for a in range(3)] + [(25, 0.5, 0, 2), (30, 0.2, 2, 1)]),
    ("ts_wsum", [(1,), (7,), (30,)]),
]


@pytest.mark.parametrize("op,params", SWEEP, ids=[op for op, _ in SWEEP])
def test_random_panels_with_ties_against_reference(dtype, op, params):
    groups, days = 6, 40
    key, val = tied_panel(groups, days, dtype, seed=len(op), extra=3)
    for scalars in params:
        for flags in FLAG_MODES:
            r = call(op, key, val, *scalars, dtype=dtype, groups=groups, flags=flags)
            assert_same_bits(r, reference(op, key, val, *scalars, groups=groups, flags=flags))


def pandas_window(key, val, periods, stat):
    """stat(keys, values) of each full window's valid pairs, through pandas rolling apply on
    the positions of one series; NaN where the window or the current pair holds a NaN."""
    def at(idx):
        idx = idx.astype(int)
        return stat(key[idx], val[idx])
    pos = pd.Series(np.arange(len(key), dtype=np.float64))
    out = pos.rolling(periods).apply(at, raw=True).to_numpy()
    bad = pd.Series(np.isnan(key) | np.isnan(val)).rolling(periods, min_periods=1).sum().to_numpy()
    return np.where(bad == 0, out, nan)


def peer_topk(k, descending):
    def stat(kk, vv):
        order = np.argsort(-kk if descending else kk, kind="stable")
        return vv[order[:k]].mean()
    return stat


def test_full_windows_against_pandas_rolling_apply(dtype):
    """Without ties the selected pairs are fixed, so only the last bits of a sum may differ."""
    rng = np.random.default_rng(11)
    tol = 1e-12 if dtype == np.float64 else 2e-5
    for _ in range(3):
        key = rng.normal(0, 1, 120)
        val = rng.normal(0, 1, 120)
        key[rng.random(120) < 0.05] = nan
        val[rng.random(120) < 0.05] = nan
        k32, v32 = key.astype(dtype).astype(np.float64), val.astype(dtype).astype(np.float64)
        cases = [
            ("ts_topk_mean", (8, 3, 1), peer_topk(3, True)),
            ("ts_topk_mean", (8, 3, 0), peer_topk(3, False)),
            ("ts_split", (8, 0.5, 1, 2), lambda kk, vv: vv[np.argsort(kk)[4:]].std(ddof=1)),
            ("ts_cut", (8, 0.25, 0, 0),
             lambda kk, vv: vv[np.argsort(kk)[6:]].mean() - vv[np.argsort(kk)[:2]].mean()),
            ("ts_wsum", (8,), lambda kk, vv: np.average(vv, weights=kk - kk.min())),
        ]
        for op, scalars, stat in cases:
            r = call(op, key, val, *scalars, dtype=dtype, flags=FULL_WINDOW)
            expected = pandas_window(k32, v32, scalars[0], stat)
            np.testing.assert_array_equal(np.isnan(r), np.isnan(expected), err_msg=op)
            np.testing.assert_allclose(r, expected, rtol=tol, atol=tol, err_msg=op)


def test_topk_with_k_at_least_periods_is_the_rolling_mean(dtype):
    rng = np.random.default_rng(3)
    key = rng.normal(0, 1, 200)
    val = rng.normal(0, 1, 200)
    val[rng.random(200) < 0.1] = nan
    frame = pd.Series(val.astype(dtype).astype(np.float64))
    tol = 1e-12 if dtype == np.float64 else 2e-5
    r = call("ts_topk_mean", key, val, 9, 9, 1, dtype=dtype)
    np.testing.assert_allclose(r, frame.rolling(9).mean(), rtol=tol, atol=tol)
    r = call("ts_topk_mean", key, val, 9, 20, 0, dtype=dtype, flags=SKIP_NAN)
    expected = np.where(frame.isna(), nan, frame.rolling(9, min_periods=1).mean())
    np.testing.assert_allclose(r, expected, rtol=tol, atol=tol)


# ---------------------------------------------------------------------------
# cc_wsum
# ---------------------------------------------------------------------------

CC_CASES = [
    # weights, values, expected (one cross-section)
    ([1, 2, 3], [10, 20, 30], [80 / 3] * 3),
    ([5, 5, 5], [10, 20, 30], [20] * 3),
    ([-1, -2, -3], [10, 20, 30], [(2 * 10 + 1 * 20) / 3] * 3),
    ([1, nan, 3], [10, 20, 30], [30, nan, 30]),
    ([1, 2, 3], [10, nan, 30], [30, nan, 30]),
    ([nan, 7, nan], [1, 4, 2], [nan, 4, nan]),  # one valid pair: its value
    ([nan, nan, 1], [1, 2, nan], [nan, nan, nan]),
]


@pytest.mark.parametrize("w,v,expected", CC_CASES)
def test_cc_wsum_cases(dtype, w, v, expected):
    _algo.set_ctx(groups=3, flags=SKIP_NAN | FULL_WINDOW)  # the option bits change nothing
    w, v = np.asarray(w, dtype), np.asarray(v, dtype)
    r = np.full_like(w, -7)
    _algo.cc_wsum(r, w, v)
    np.testing.assert_allclose(r, expected, rtol=1e-6 if dtype == np.float32 else 1e-14)


def test_cc_wsum_frame_errors():
    x = np.arange(6.0)
    r = np.full_like(x, 5)
    with pytest.raises(ValueError, match=r"ta_cc_wsum requires ctx.groups >= 2 \(got 0\)"):
        _algo.cc_wsum(r, x, x)
    _algo.set_ctx(groups=4)
    with pytest.raises(ValueError, match=r"result length \(6\) should be the same as as input length \(4\)"):
        _algo.cc_wsum(r, x, x)
    np.testing.assert_array_equal(r, 5)


def test_cc_wsum_wide_panels_against_reference(dtype):
    """Panels longer than a block of time indexes and with ties of the smallest weight."""
    groups, days = 37, 1100
    key, val = tied_panel(groups, days, dtype, seed=5)
    key[: days * 3] = 2.0  # instruments 0-2 tie on the weight
    _algo.set_ctx(groups=groups)
    r = np.full_like(key, -7)
    _algo.cc_wsum(r, key, val)
    assert_same_bits(r, REGISTRY["cc_wsum"].reference(key, val, groups=groups, flags=0))

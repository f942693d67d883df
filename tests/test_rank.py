"""Rolling rank, quantile and entropy: ts_rank, ts_quantile, ts_entropy; and the quantile rule's
fraction of 0 across instruments."""
import math

import numpy as np
import pytest

import _algo

from reference import FLAG_MODES, FULL_WINDOW, REGISTRY, SKIP_NAN, assert_close, assert_same_bits, family

nan = np.nan
inf = np.inf
LN2 = math.log(2)


def call(op, x, *scalars, groups=0, flags=0, dtype=np.float64):
    x = np.asarray(x, dtype)
    _algo.set_ctx(groups=groups, flags=flags)
    r = np.full_like(x, -7.0)
    getattr(_algo, op)(r, x, *scalars)
    return r


# ---------------------------------------------------------------------------
# Cases worked by hand.
# ---------------------------------------------------------------------------

CASES = [
    # op, input, scalars, flags, expected
    ("ts_rank", [5, 5, 5], (3,), 0, [1, 1, 1]),  # ties take the lowest rank
    ("ts_rank", [1, 2, 3], (3,), 0, [1, 2, 3]),  # short windows count
    ("ts_rank", [3, 1, 3, 2], (4,), 0, [1, 1, 2, 2]),
    ("ts_rank", [3, 1, 3, 3], (4,), 0, [1, 1, 2, 2]),
    ("ts_rank", [-0.0, 0.0, -inf, inf], (4,), 0, [1, 1, 1, 4]),  # -0 and +0 are one value
    ("ts_rank", [1, nan, 3, 2, 0], (2,), 0, [1, nan, nan, 1, 1]),
    ("ts_rank", [1, nan, 3, 2, 0], (2,), SKIP_NAN, [1, nan, 1, 1, 1]),
    ("ts_rank", [1, nan, 3, 2, 0], (3,), SKIP_NAN, [1, nan, 2, 1, 1]),
    ("ts_rank", [1, 2, 3, 0], (3,), FULL_WINDOW, [nan, nan, 3, 1]),
    ("ts_rank", [1, nan, 3, 2], (1,), FULL_WINDOW, [1, nan, 1, 1]),
    ("ts_rank", [1, nan, 3], (0,), SKIP_NAN, [nan] * 3),
    ("ts_quantile", [1, 2, 3, 4], (4, 0.5), 0, [1, 1.5, 2, 2.5]),
    ("ts_quantile", [4, 3, 2, 1], (4, 0.0), 0, [4, 3, 2, 1]),
    ("ts_quantile", [1, 2, 3, 4], (4, 1.0), 0, [1, 2, 3, 4]),
    ("ts_quantile", [1, 2, 3, 4], (2, 0.25), FULL_WINDOW, [nan, 1.25, 2.25, 3.25]),
    ("ts_quantile", [1, nan, 3, 5], (3, 0.5), SKIP_NAN, [1, nan, 2, 4]),
    ("ts_quantile", [1, nan, 3, 5], (3, 0.5), 0, [1, nan, nan, nan]),
    ("ts_quantile", [1, 2], (2, 1.5), 0, [nan, nan]),
    ("ts_quantile", [1, 2], (2, nan), SKIP_NAN, [nan, nan]),
    ("ts_quantile", [1, 2], (2, -0.0), 0, [1, 1]),
    ("ts_quantile", [1, 2], (0, 0.5), 0, [nan, nan]),
    # a fraction of 0 gives the order statistic itself, never 0 * inf
    ("ts_quantile", [inf, -inf, 2.5, nan], (1, 0.5), 0, [inf, -inf, 2.5, nan]),
    ("ts_quantile", [1, inf], (2, 0.0), 0, [1, 1]),
    ("ts_quantile", [inf, 1], (2, 1.0), 0, [inf, inf]),
    ("ts_quantile", [-inf, 0, inf], (3, 0.5), 0, [-inf, -inf, 0]),
    ("ts_quantile", [1, inf], (2, 0.5), 0, [1, inf]),  # between a value and inf: inf
    ("ts_quantile", [-inf, inf], (2, 0.5), 0, [-inf, nan]),  # -inf and inf in between: NaN
    ("ts_entropy", [0, 1], (2, 2), 0, [0, LN2]),
    ("ts_entropy", [0, 1], (2, 0), 0, [0, LN2]),  # ten buckets
    ("ts_entropy", [0, 1, 2, 3], (4, 2), 0, [0, LN2, 0.6365141682948128, LN2]),
    ("ts_entropy", [7, 7, 7, 7], (3, 2**63), 0, [0, 0, 0, 0]),  # constant: 0 for any number of buckets
    ("ts_entropy", [0, 1, 2, 3], (4, 2**63), 0, [0, LN2, math.log(3), math.log(4)]),
    ("ts_entropy", [nan, 1, nan, 2], (2, 4), SKIP_NAN, [nan, 0, nan, 0]),  # one valid value: 0
    ("ts_entropy", [1, 2, 3, nan, 4], (3, 2), 0, [0, LN2, 0.6365141682948128, nan, nan]),
    ("ts_entropy", [1, 2, 3], (2, 3), FULL_WINDOW, [nan, LN2, LN2]),
    # width inf: 1 and 2 give quotients 0, inf gives NaN (the last bucket)
    ("ts_entropy", [1, 2, inf], (3, 3), 0, [0, LN2, 0.6365141682948128]),
    ("ts_entropy", [1, 2], (1, 3), 0, [0, 0]),
    ("ts_entropy", [1, 2], (0, 3), SKIP_NAN, [nan, nan]),
]


@pytest.mark.parametrize("op,x,scalars,flags,expected", CASES)
def test_cases(dtype, op, x, scalars, flags, expected):
    r = call(op, x, *scalars, flags=flags, dtype=dtype)
    np.testing.assert_allclose(r, np.array(expected, dtype), rtol=1e-6 if dtype == np.float32 else 1e-15)


@pytest.mark.parametrize("op", family("rank"))
def test_length_mismatch_leaves_r_untouched(op):
    r = np.full(4, 3.0)
    with pytest.raises(ValueError, match=r"result length \(4\) should be the same as as input length \(5\)"):
        getattr(_algo, op)(r, np.zeros(5), *REGISTRY[op].scalar_values)
    assert (r == 3.0).all()


# ---------------------------------------------------------------------------
# Against the step-by-step reference, bit for bit: the counted and sorted short
# windows and the ranked long ones, every option mode, both element types.
# ---------------------------------------------------------------------------

def series_panel(kind, dtype, groups=3, days=230, extra=17, seed=5):
    """groups x days (and a short last series of `extra`) with NaN; "ties": few distinct
    values with signed zeros and infinities of both signs."""
    rng = np.random.default_rng(seed)
    n = groups * days + extra
    if kind == "normal":
        x = rng.normal(0.5, 1.0, n)
    else:
        x = rng.choice([-2.0, -0.0, 0.0, 1.0, 1.5, 3.0, inf, -inf], n, p=[.15, .15, .15, .15, .15, .15, .05, .05])
    x[rng.random(n) < 0.08] = nan
    x[days // 2: days // 2 + 15] = nan  # a gap longer than short windows
    return x.astype(dtype)


@pytest.mark.parametrize("kind", ["normal", "ties"])
@pytest.mark.parametrize("op,scalars", [
    ("ts_rank", (1,)), ("ts_rank", (2,)), ("ts_rank", (21,)), ("ts_rank", (200,)), ("ts_rank", (400,)),
    ("ts_quantile", (2, 0.5)), ("ts_quantile", (21, 0.25)), ("ts_quantile", (21, 1.0)),
    ("ts_quantile", (150, 0.9)), ("ts_quantile", (400, 0.5)), ("ts_quantile", (150, 0.0)),
    ("ts_entropy", (2, 0)), ("ts_entropy", (21, 7)), ("ts_entropy", (60, 2**40)), ("ts_entropy", (150, 300)),
])
def test_against_reference(dtype, kind, op, scalars):
    x = series_panel(kind, dtype)
    for flags in FLAG_MODES:
        r = call(op, x, *scalars, groups=3, flags=flags, dtype=dtype)
        assert_same_bits(r, REGISTRY[op].reference(x, *scalars, groups=3, flags=flags))


@pytest.mark.parametrize("kind", ["outliers", "extremes"])
def test_long_windows_on_data_that_crowd_the_buckets(dtype, kind):
    # a few huge values leave the rest in one bucket of the series' range, or the range overflows
    rng = np.random.default_rng(8)
    x = rng.normal(size=3 * 240)
    big = 1e12 if kind == "outliers" else np.finfo(dtype).max
    x[rng.random(x.size) < 0.01] = big
    x[rng.random(x.size) < 0.01] = -big
    x[rng.random(x.size) < 0.05] = nan
    x = x.astype(dtype)
    for op, scalars in (("ts_rank", (200,)), ("ts_quantile", (150, 0.5))):
        for flags in (0, SKIP_NAN):
            r = call(op, x, *scalars, groups=3, flags=flags, dtype=dtype)
            assert_same_bits(r, REGISTRY[op].reference(x, *scalars, groups=3, flags=flags))


def test_quantile_keeps_the_sign_of_a_zero_order_statistic():
    # equal values keep their positions' order in the sorted window, on both paths: the
    # oldest of them leaves first
    for periods in (3, 200):
        x = np.array([0.0, -0.0] + [5.0] * (periods - 2) + [-0.0, 0.0])
        r = call("ts_quantile", x, periods, 0.0)[periods - 1:]
        np.testing.assert_array_equal(np.signbit(r), [False, True, True])


# ---------------------------------------------------------------------------
# Against pandas on a random panel with NaN and many ties, long windows.
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("op,scalars", [("ts_rank", (180,)), ("ts_quantile", (180, 0.9)),
                                        ("ts_quantile", (180, 0.5)), ("ts_entropy", (180, 6))])
def test_against_peer_on_long_windows(dtype, op, scalars):
    groups, days = 4, 400
    rng = np.random.default_rng(3)
    x = np.round(rng.normal(0, 3, groups * days))  # about 20 distinct values: many ties
    x[rng.random(x.size) < 0.05] = nan
    x = x.astype(dtype)
    entry = REGISTRY[op]
    for flags in FLAG_MODES:
        r = call(op, x, *scalars, groups=groups, flags=flags, dtype=dtype)
        assert_close(r, entry.peer(x, *scalars, groups=groups, flags=flags), entry.tolerance[dtype], f"{flags}")


def test_huge_windows_and_buckets_take_no_memory_beyond_the_series():
    x = np.random.default_rng(0).normal(size=1000)
    expected = REGISTRY["ts_entropy"].reference(x[:40], 2**62, 2**62, groups=1, flags=0)
    np.testing.assert_array_equal(call("ts_entropy", x[:40], 2**62, 2**62), expected)
    for op, scalars in (("ts_rank", (2**63,)), ("ts_quantile", (2**63, 0.5))):
        expected = REGISTRY[op].reference(x, 5000, *scalars[1:], groups=1, flags=0)
        assert_same_bits(call(op, x, *scalars), expected)


# ---------------------------------------------------------------------------
# The cross-sectional quantile rule: a fraction of 0 gives the order statistic.
# ---------------------------------------------------------------------------

def test_cross_quantile_at_the_ends_is_the_extreme(dtype):
    rng = np.random.default_rng(9)
    groups, days = 7, 300
    x = rng.normal(size=groups * days)
    x[rng.random(x.size) < 0.1] = nan
    x[rng.random(x.size) < 0.1] = inf
    x[rng.random(x.size) < 0.1] = -inf
    x = x.astype(dtype)
    for q, extreme in ((1.0, _algo.cc_max), (0.0, _algo.cc_min)):
        expected = call(extreme.__name__, x, groups=groups, dtype=dtype)
        assert_same_bits(call("cc_quantile", x, q, groups=groups, dtype=dtype), expected)

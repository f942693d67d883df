"""ts_count, ts_count_nans, ts_barslast, ts_barssince, ts_sumif, ts_product, ts_sumbars and ts_fret."""
import numpy as np
import pytest

import _algo
from conftest import random_panel
from reference import FLAG_MODES, REGISTRY, SKIP_NAN, FULL_WINDOW, assert_close, assert_same_bits

nan, inf = np.nan, np.inf
T, F = True, False
U64_MAX = 2**64 - 1


def call(op, arrays, scalars, dtype, groups=0, flags=0):
    """op on r of dtype; float arrays converted to dtype, bool lists kept bool."""
    _algo.set_ctx(groups=groups, flags=flags)
    args = [np.array(a, bool) if isinstance(a[0] if len(a) else 0.0, bool) else np.array(a, dtype) for a in arrays]
    n = len(args[0])
    r = np.full(n, -7, dtype)
    getattr(_algo, op)(r, *args, *scalars)
    return r


CASES = [
    # op, arrays, scalars, groups, flags, expected
    ("ts_count", [[T, F, T, T]], [2], 0, 0, [1, 1, 1, 2]),
    ("ts_count", [[T, F, T, T]], [2], 0, FULL_WINDOW, [nan, 1, 1, 2]),
    ("ts_count", [[T, F, T, T]], [2], 0, SKIP_NAN, [1, 1, 1, 2]),
    ("ts_count", [[T, F, T, T]], [0], 0, FULL_WINDOW, [1, 1, 2, 3]),
    ("ts_count", [[T, T, T, T, F, T]], [2], 2, 0, [1, 2, 2, 1, 1, 1]),  # restarts per series
    ("ts_count", [[T, T, T]], [U64_MAX], 0, FULL_WINDOW, [nan, nan, nan]),
    ("ts_count_nans", [[1, nan, nan, 2]], [2], 0, 0, [0, 1, 2, 1]),
    ("ts_count_nans", [[1, nan, nan, 2]], [2], 0, FULL_WINDOW, [nan, 1, 2, 1]),
    ("ts_count_nans", [[1, nan, nan, 2]], [0], 0, 0, [0, 1, 2, 2]),
    ("ts_count_nans", [[nan, inf, nan, nan, 1]], [0], 2, 0, [1, 1, 1, 2, 0]),  # chunks 2, 2, 1
    ("ts_barslast", [[F, T, F, F, T, F]], [], 0, 0, [nan, 0, 1, 2, 0, 1]),
    ("ts_barssince", [[F, T, F, F, T, F]], [], 0, 0, [nan, 0, 1, 2, 3, 4]),
    ("ts_barslast", [[T, F, F, F, F, T]], [], 2, 0, [0, 1, 2, nan, nan, 0]),
    ("ts_barssince", [[F, F, F, F, T, F]], [], 2, 0, [nan, nan, nan, nan, 0, 1]),
    ("ts_sumif", [[1, 2, nan, 4], [T, F, T, T]], [2], 0, 0, [1, 1, nan, nan]),
    ("ts_sumif", [[1, 2, nan, 4], [T, F, T, T]], [2], 0, SKIP_NAN, [1, 1, nan, 4]),
    ("ts_sumif", [[1, 2, nan, 4], [T, F, T, T]], [2], 0, SKIP_NAN | FULL_WINDOW, [nan, 1, nan, nan]),
    ("ts_sumif", [[1, 2, 3, 4], [F, F, T, F]], [2], 0, FULL_WINDOW, [nan, 0, 3, 3]),
    ("ts_sumif", [[1, nan, 3, 4], [T, F, F, T]], [2], 0, 0, [1, nan, 0, 4]),  # unselected NaN never counts
    ("ts_sumif", [[1, nan, 3], [T, T, T]], [0], 0, 0, [1, nan, nan]),  # poisoned
    ("ts_sumif", [[1, nan, 3], [T, T, T]], [0], 0, SKIP_NAN, [1, nan, 4]),
    ("ts_sumif", [[5, 1, nan, 3], [F, T, F, F]], [0], 0, 0, [nan, 1, nan, 1]),
    ("ts_sumif", [[1, inf, 2, 3, -inf, 4, 5], [T] * 7], [2], 0, 0, [1, inf, inf, 5, -inf, -inf, 9]),
    ("ts_sumif", [[inf, -inf, 1, 2], [T] * 4], [2], 0, 0, [inf, nan, -inf, 3]),
    ("ts_product", [[2, 0, 3, 4]], [2], 0, 0, [2, 0, 0, 12]),
    ("ts_product", [[2, 0, 3, 4]], [0], 0, 0, [2, 0, 0, 0]),
    ("ts_product", [[nan, 2, nan, 3]], [0], 0, FULL_WINDOW, [nan, 2, 2, 6]),
    ("ts_product", [[2, nan, 3, 4]], [2], 0, 0, [2, nan, nan, 12]),
    ("ts_product", [[2, nan, 3, 4]], [2], 0, SKIP_NAN, [2, nan, 3, 12]),
    ("ts_product", [[2, 3, 4]], [2], 0, FULL_WINDOW, [nan, 6, 12]),
    # an infinity matters only to the windows that hold it
    ("ts_product", [[2, inf, 3, 4, 5]], [2], 0, 0, [2, inf, inf, 12, 20]),
    ("ts_product", [[-2, -inf, 3, 0, 5, 6]], [2], 0, 0, [-2, inf, -inf, 0, 0, 30]),
    ("ts_product", [[inf, 0, 2]], [2], 0, 0, [inf, 0, 0]),
    ("ts_sumbars", [[1, 2, 3, 4]], [4, 0.5, 0], 0, 0, [1, 1, 1, 2]),
    ("ts_sumbars", [[1, 2, 3, 4]], [4, 0.5, 1], 0, 0, [1, 2, 2, 3]),
    ("ts_sumbars", [[1, 2, 3, 4]], [4, 0.5, 1], 0, FULL_WINDOW, [nan, nan, nan, 3]),
    ("ts_sumbars", [[1, nan, 3, 4]], [4, 0.5, 1], 0, 0, [1, nan, nan, nan]),
    ("ts_sumbars", [[1, nan, 3, 4]], [4, 0.5, 1], 0, SKIP_NAN, [1, nan, 2, 2]),
    ("ts_sumbars", [[1, 2, 3, 4]], [0, 7.0, 9], 0, 0, [nan] * 4),
    ("ts_sumbars", [[-1, -2]], [2, 0.5, 0], 0, 0, [nan, nan]),  # negative totals: target never reached
    ("ts_fret", [[10] * 4, [11, 12, 13, 14], [1] * 4], [0, 1], 0, 0, [0.1, 0.2, 0.3, 0.4]),
    ("ts_fret", [[10] * 4, [11, 12, 13, 14], [1] * 4], [1, 2], 0, 0, [0.3, 0.4, nan, nan]),
    ("ts_fret", [[10] * 4, [11, 12, 13, 14], [1, 0, 1, 1]], [1, 2], 1, 0, [nan, 0.4, nan, nan]),
    ("ts_fret", [[10, 0, nan, 10], [11] * 4, [1, 1, 1, nan]], [0, 1], 0, 0, [0.1, nan, nan, nan]),
    ("ts_fret", [[10, -0.0], [11, 11], [1, 1]], [0, 1], 0, 0, [0.1, nan]),
    ("ts_fret", [[1, 2, 3, 4, 5, 6, 7, 8], [2, 3, 4, 5, 6, 7, 8, 9], [1] * 8], [1, 3], 2, 0,
     [(5 - 2) / 2, nan, nan, nan, (9 - 6) / 6, nan, nan, nan]),
    ("ts_fret", [[10] * 4, [11] * 4, [1] * 4], [3, 2], 0, 0, [nan] * 4),
    ("ts_fret", [[10] * 4, [11] * 4, [1] * 4], [5, 0], 0, 0, [nan] * 4),
    # arguments whose sums wrap around 64 bits leave the series NaN and read nothing outside it
    ("ts_fret", [[10] * 4, [11] * 4, [1] * 4], [U64_MAX, 2], 0, 0, [nan] * 4),
    ("ts_fret", [[10] * 4, [11] * 4, [1] * 4], [2, U64_MAX], 0, 0, [nan] * 4),
    ("ts_fret", [[10] * 4, [11] * 4, [1] * 4], [2**63, 2**63 + 1], 0, 0, [nan] * 4),
]


@pytest.mark.parametrize("op,arrays,scalars,groups,flags,expected", CASES)
def test_cases(dtype, op, arrays, scalars, groups, flags, expected):
    r = call(op, arrays, scalars, dtype, groups, flags)
    np.testing.assert_array_equal(r, np.array(expected, dtype))


def test_sumif_window_sums_through_an_infinity_that_left_for_a_long_series(dtype):
    """No NaN left behind by inf - inf, however long after."""
    x = np.ones(1000, dtype)
    x[10], x[20] = inf, -inf
    _algo.set_ctx(groups=1)
    r = np.empty_like(x)
    _algo.ts_sumif(r, x, np.ones(1000, bool), 5)
    assert r[10] == inf and r[20] == -inf and np.all(r[25:] == 5) and np.all(r[15:20] == 5)


# Running products that overflow or underflow while the window's own product does not: the
# product is rebuilt from the window, so later windows read their true product.
PRODUCT_RANGE = [
    (np.float32, [1e-30, 1e-30, 2, 3, 4], 2, [1e-30, 0, 2e-30, 6, 12]),
    (np.float64, [1e200, 1e200, 2, 3, 4], 2, [1e200, inf, 2e200, 6, 12]),
    (np.float64, [1e-200, 1e-200, 1e-200, 5, 7, 1], 3, [1e-200, 0, 0, 0, 35e-200, 35]),
    (np.float64, [2, 1e300, 1e300, 1e300, 3, 5, 7], 2, [2, 2e300, inf, inf, 3e300, 15, 35]),
]


@pytest.mark.parametrize("dtype_,x,periods,expected", PRODUCT_RANGE)
def test_product_recovers_from_overflow_and_underflow(dtype_, x, periods, expected):
    x = np.array(x, dtype_)
    r = np.empty_like(x)
    _algo.ts_product(r, x, periods)
    np.testing.assert_allclose(r, np.array(expected, dtype_), rtol=1e-6)
    assert_same_bits(r, REGISTRY["ts_product"].reference(x, periods, groups=0, flags=0))


SUMBARS_ERRORS = [
    # periods, ratio, direction, message for float64 calls, for float32 calls
    (1, 7, 0, "got 7", "got 7"),
    (1, 1.1, 9, "got 1.1", "got 1.100000023841858"),  # ratio checked before direction
    (1, 0.0, 0, "got 0", "got 0"),
    (1, -0.5, 0, "got -0.5", "got -0.5"),
    (1, 1e-7 + 1, 0, "got 1.0000001", "got 1.0000001192092896"),
    (1, 1e20, 0, "got 100000000000000000000", "got 100000002004087730000"),
    (1, nan, 0, "got NaN", "got NaN"),
    (1, inf, 0, "got inf", "got inf"),
    (1, -inf, 0, "got -inf", "got -inf"),
]


@pytest.mark.parametrize("periods,ratio,direction,text64,text32", SUMBARS_ERRORS)
def test_sumbars_ratio_errors(dtype, periods, ratio, direction, text64, text32):
    r = np.arange(3, dtype=dtype)
    with pytest.raises(ValueError) as info:
        _algo.ts_sumbars(r, np.ones(3, dtype), periods, ratio, direction)
    text = text64 if dtype == np.float64 else text32
    assert str(info.value) == f"invalid parameter: ts_sumbars requires ratio in (0, 1], {text}"
    np.testing.assert_array_equal(r, np.arange(3))


def test_sumbars_direction_error_and_check_order(dtype):
    r = np.arange(3, dtype=dtype)
    with pytest.raises(ValueError) as info:
        _algo.ts_sumbars(r, np.ones(3, dtype), 2, 1.0, 2)
    assert str(info.value) == ("invalid parameter: ts_sumbars direction must be 0 (backward) or 1 (forward), "
                               "got 2")
    with pytest.raises(ValueError, match="length"):  # the lengths come first
        _algo.ts_sumbars(r, np.ones(4, dtype), 0, 7.0, 9)
    np.testing.assert_array_equal(r, np.arange(3))
    _algo.ts_sumbars(r, np.ones(3, dtype), 0, nan, U64_MAX)  # periods 0: no check, all NaN
    assert np.isnan(r).all()


def test_sumbars_float32_compares_with_the_float32_ratio():
    """100 * 0.07 is 7.000000000000001 in float64 but 7 in float32: 8 ones, or 7."""
    x = np.ones(100)
    r = np.empty(100)
    _algo.ts_sumbars(r, x, 100, 0.07, 1)
    r32 = np.empty(100, np.float32)
    _algo.ts_sumbars(r32, x.astype(np.float32), 100, 0.07, 1)
    assert r[99] == 8 and r32[99] == 7


def test_fret_layout_and_length_errors(dtype):
    def fret(n, groups, periods=1, n_close=None):
        _algo.set_ctx(groups=groups)
        r = np.arange(n, dtype=dtype)
        x = np.ones(n, dtype)
        try:
            _algo.ts_fret(r, x, np.ones(n if n_close is None else n_close, dtype), x, 0, periods)
        finally:
            np.testing.assert_array_equal(r, np.arange(n))  # untouched on failure

    for n, groups, shown in [(10, 3, 9), (2, 3, 3), (0, 3, 3), (0, 0, 1)]:
        with pytest.raises(ValueError) as info:
            fret(n, groups)
        assert str(info.value) == f"result length ({n}) should be the same as as input length ({shown})"
    with pytest.raises(ValueError) as info:
        fret(4, 1, n_close=3)
    assert str(info.value) == "result length (4) should be the same as as input length (4)"
    _algo.set_ctx(groups=3)
    r = np.full(10, 5, dtype)
    _algo.ts_fret(r, np.ones(10, dtype), np.ones(10, dtype), np.ones(10, dtype), 0, 0)  # periods 0: no layout
    assert np.isnan(r).all()
    _algo.ts_fret(np.empty(0, dtype), *[np.empty(0, dtype)] * 3, 0, 0)


@pytest.mark.parametrize("op,arrays", [
    ("ts_count", ["cond"]), ("ts_barslast", ["cond"]), ("ts_barssince", ["cond"]),
    ("ts_sumif", ["x", "cond"]),
])
@pytest.mark.parametrize("wrong", [np.float64, np.float32, np.int8, np.uint8])
def test_conditions_must_be_bool_arrays(op, arrays, wrong):
    scalars = list(REGISTRY[op].scalar_values)
    args = [np.ones(4) if a == "x" else np.ones(4, wrong) for a in arrays]
    r = np.arange(4.0)
    with pytest.raises(ValueError, match="^invalid input$"):
        getattr(_algo, op)(r, *args, *scalars)
    np.testing.assert_array_equal(r, np.arange(4.0))


def test_sumif_length_error_names_the_input(dtype):
    r = np.arange(4, dtype=dtype)
    with pytest.raises(ValueError) as info:
        _algo.ts_sumif(r, np.ones(4, dtype), np.ones(5, bool), 2)
    assert str(info.value) == "result length (4) should be the same as as input length (4)"
    np.testing.assert_array_equal(r, np.arange(4))


# Differential runs beyond the registry's one set of scalars: random panels with NaN (one
# instrument without data), a length that is not a multiple of groups where the operator
# allows it, both element types, every option mode.
SCALARS = {
    "ts_count": [(0,), (1,), (7,), (500,)],
    "ts_count_nans": [(0,), (1,), (7,), (500,)],
    "ts_barslast": [()],
    "ts_barssince": [()],
    "ts_sumif": [(0,), (1,), (7,), (500,)],
    "ts_product": [(0,), (1,), (4,), (500,)],
    "ts_sumbars": [(1, 0.5, 0), (6, 0.3, 1), (20, 1.0, 0), (20, 0.999, 1), (500, 0.5, 1)],
    "ts_fret": [(0, 1), (2, 5), (0, 37), (36, 1), (37, 1)],
}


def differential_inputs(op, dtype, groups, days, seed):
    x = random_panel(groups, days, dtype, nan_ratio=0.15, seed=seed)
    rng = np.random.default_rng(seed + 1)
    if op == "ts_product":  # values near 1, so long windows neither vanish nor overflow
        x = (1 + np.abs(x) / 1000 * rng.choice([-1, 1], x.shape)).astype(dtype)
    flat = x.ravel()
    cond = rng.random(flat.size) < 0.4
    if op in ("ts_count", "ts_barslast", "ts_barssince"):
        return [cond]
    if op == "ts_sumif":
        return [flat, cond]
    if op == "ts_fret":
        close = (flat * dtype(1.01)).astype(dtype)
        mask = rng.choice(np.array([0, 1, 2, nan], dtype), flat.size, p=[0.1, 0.6, 0.2, 0.1])
        return [flat, close, mask]
    return [flat]


@pytest.mark.parametrize("op", sorted(SCALARS))
def test_against_reference_and_peer_on_random_panels(dtype, op):
    entry = REGISTRY[op]
    groups, days = (6, 37) if op == "ts_fret" else (7, 41)
    for seed, n_extra in enumerate([0, 5]):
        if op == "ts_fret" and n_extra:
            continue  # its arrays must split into equal series
        args = differential_inputs(op, dtype, groups, days, seed)
        args = [a if not n_extra else np.concatenate([a, a[:n_extra]]) for a in args]
        for scalars in SCALARS[op]:
            for flags in FLAG_MODES:
                _algo.set_ctx(groups=groups, flags=flags)
                r = np.full(len(args[0]), -7, dtype)
                getattr(_algo, op)(r, *args, *scalars)
                what = f"{op}{scalars} flags={flags} extra={n_extra}"
                expected = entry.expected(entry.reference, [*args, *scalars], dtype, groups=groups, flags=flags)
                assert_same_bits(r, expected)
                if not n_extra:  # the peers split equal series
                    peer = entry.expected(entry.peer, [*args, *scalars], dtype, groups=groups, flags=flags)
                    assert_close(r, peer, entry.tolerance[dtype], what)


@pytest.mark.parametrize("direction", [0, 1])
def test_sumbars_long_series_in_blocks(dtype, direction):
    """Long series, where full windows are walked many positions at a time: ties of the target
    (small integers), NaN, infinities of both signs and a negative stretch."""
    rng = np.random.default_rng(direction)
    x = rng.integers(-2, 6, 3 * 700).astype(dtype)
    x[rng.random(x.size) < 0.03] = nan
    x[[50, 900]], x[[400, 1500]] = inf, -inf
    x[1000:1100] -= 5
    entry = REGISTRY["ts_sumbars"]
    for periods, ratio in [(40, 0.5), (3, 1.0), (64, 0.25)]:
        for flags in FLAG_MODES:
            _algo.set_ctx(groups=3, flags=flags)
            r = np.full_like(x, -7)
            _algo.ts_sumbars(r, x, periods, ratio, direction)
            assert_same_bits(r, entry.reference(x, periods, ratio, direction, groups=3, flags=flags))

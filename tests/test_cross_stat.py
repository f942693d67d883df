"""Cross-sectional statistics and standardisation: cc_sum .. cc_mad, cc_zscore, cc_robust_zscore, cc_winsorize."""
import inspect
import math

import numpy as np
import pytest

import _algo

from reference import REGISTRY, family
from conftest import cpp_check, needs_compiler

nan = np.nan
inf = np.inf

# name, kernel name in messages, scalar arguments that pass the operator's own check
OPS = [(name, REGISTRY[name].kernel, REGISTRY[name].scalar_values) for name in family("cross_stat")]
OP_IDS = [name for name, _, _ in OPS]


def literal(name, x, *scalars):
    """The registry's reference on a (groups, T) panel: the formula in the element type of x."""
    flat = REGISTRY[name].reference(x.ravel(), *scalars, groups=x.shape[0], flags=0)
    return flat.reshape(x.shape)


def peer(name, x, *scalars):
    """The registry's peer on a (groups, T) panel: NumPy and SciPy on float64 data."""
    return REGISTRY[name].peer(x.ravel(), *scalars, groups=x.shape[0], flags=0).reshape(x.shape)


def cross(op, columns, *scalars, dtype=np.float64, flags=0):
    """Runs op on a panel given as a list of cross-sections; returns the result the same way."""
    x = np.array(columns, dtype).T  # (groups, T): instrument-major
    _algo.set_ctx(groups=x.shape[0], flags=flags)
    flat = np.ascontiguousarray(x).ravel()
    r = np.full_like(flat, -7)
    op(r, flat, *scalars)
    return r.reshape(x.shape).T


def test_signatures_and_kernel_names():
    for name, _, scalars in OPS:
        params = list(inspect.signature(getattr(_algo, name)).parameters)
        assert params[:2] == ["r", "input"] and len(params) == 2 + len(scalars), name
    assert list(inspect.signature(_algo.cc_quantile).parameters) == ["r", "input", "q"]
    assert list(inspect.signature(_algo.cc_winsorize).parameters) == ["r", "input", "lo", "hi"]
    assert _algo.cc_median.__doc__ == (
        "截面中位数：等价于 `cc_quantile(input, 0.5)`，单独提供以避免 Python 侧多传一个 `f64`。")
    assert _algo.cc_zscore.__doc__ == "截面 Z-Score：在每个时间点对所有 group 计算 (x - mean) / stddev；"


# ---------------------------------------------------------------- the frame's errors

def context_error(kernel, groups):
    return (f"invalid parameter: {kernel} requires ctx.groups >= 2 (got {groups}); "
            "set_ctx(groups=N) before calling")


def lengths_error(a, b):
    return f"result length ({a}) should be the same as as input length ({b})"


FRAME_ERRORS = [
    # groups (None: after reset_ctx), len(r), len(input), message(kernel)
    (None, 6, 6, lambda k: context_error(k, 0)),
    (1, 6, 6, lambda k: context_error(k, 1)),
    (3, 10, 10, lambda k: lengths_error(10, 9)),
    (3, 2, 2, lambda k: lengths_error(2, 3)),
    (3, 0, 0, lambda k: lengths_error(0, 3)),
    (4, 1, 1, lambda k: lengths_error(1, 4)),
    (3, 6, 7, lambda k: lengths_error(6, 7)),  # the lengths come first ...
    (None, 6, 5, lambda k: lengths_error(6, 5)),  # ... even before the context
    (1, 10, 10, lambda k: context_error(k, 1)),  # the context before the layout
]


@pytest.mark.parametrize("name,kernel,scalars", OPS, ids=OP_IDS)
@pytest.mark.parametrize("groups,nr,nx,message", FRAME_ERRORS)
def test_frame_errors_leave_r_untouched(dtype, name, kernel, scalars, groups, nr, nx, message):
    if groups is not None:
        _algo.set_ctx(groups=groups)
    r = np.arange(nr, dtype=dtype) - 3.5
    r[::3] = nan
    before = r.copy()
    x = np.arange(nx, dtype=dtype)
    with pytest.raises(ValueError) as e:
        getattr(_algo, name)(r, x, *scalars)
    assert str(e.value) == message(kernel)
    np.testing.assert_array_equal(r, before)


@pytest.mark.parametrize("call", [
    lambda r, x: _algo.cc_quantile(r, x, nan),
    lambda r, x: _algo.cc_quantile(r, x, 2.0),
    lambda r, x: _algo.cc_winsorize(r, x, 0.9, 0.1),
])
def test_frame_errors_come_before_the_operator_checks(call):
    r = np.full(10, 5.0)
    x = np.arange(10.0)
    _algo.set_ctx(groups=3)
    with pytest.raises(ValueError, match=r"\(10\) should be the same as as input length \(9\)"):
        call(r, x)
    _algo.set_ctx(groups=1)
    with pytest.raises(ValueError, match="requires ctx.groups >= 2"):
        call(r, x)
    np.testing.assert_array_equal(r, 5.0)


# ---------------------------------------------------------------- parameter rules

@pytest.mark.parametrize("q", [-0.1, 1.5, nan, -inf, 1.0000001])
def test_quantile_out_of_range_fills_r_with_nan(q):
    r = cross(_algo.cc_quantile, [[1, 2, 3], [4, nan, 6]], q)
    assert np.isnan(r).all()


@pytest.mark.parametrize("lo,hi", [(0.8, 0.2), (-0.1, 0.5), (0.5, 1.2), (nan, 0.5), (0.2, nan), (-inf, inf)])
def test_winsorize_bad_bounds(dtype, lo, hi):
    _algo.set_ctx(groups=3)
    r = np.full(6, 9.0, dtype)
    with pytest.raises(ValueError) as e:
        _algo.cc_winsorize(r, np.arange(6, dtype=dtype), lo, hi)
    assert str(e.value) == "invalid parameter: ta_cc_winsorize requires 0 <= lo <= hi <= 1"
    np.testing.assert_array_equal(r, 9.0)


def test_float32_rounds_the_scalars_before_the_checks():
    cols = [[1, 2, 3, 4, 5]]
    above = 1.00000001  # 1.0 in float32, above 1 in float64
    assert np.isnan(cross(_algo.cc_quantile, cols, above)).all()
    np.testing.assert_array_equal(cross(_algo.cc_quantile, cols, above, dtype=np.float32), [[5] * 5])
    with pytest.raises(ValueError):
        cross(_algo.cc_winsorize, cols, 0.0, above)
    np.testing.assert_array_equal(cross(_algo.cc_winsorize, cols, 0.0, above, dtype=np.float32), cols)
    # q is rounded once, to float32, and then used in float32: p = 4 * q32
    q = 0.30000001
    v = np.float32(4) * np.float32(q)
    h = math.floor(v)
    expected = (np.float32(1) - (v - np.float32(h))) * np.float32(h + 1) + (v - np.float32(h)) * np.float32(h + 2)
    assert cross(_algo.cc_quantile, cols, q, dtype=np.float32)[0][0] == expected


# ---------------------------------------------------------------- degenerate cross-sections

R2 = 1 / math.sqrt(2)
S = 1.4826

CASES = [
    # operator, scalars, one cross-section, expected (None: same value at every valid position)
    ("cc_sum", (), [nan, nan, nan], [nan, nan, nan]),
    ("cc_sum", (), [nan, 2, nan], [nan, 2, nan]),
    ("cc_sum", (), [1, nan, 2.5], [3.5, nan, 3.5]),
    ("cc_mean", (), [nan, 2, nan], [nan, 2, nan]),
    ("cc_mean", (), [inf, -inf, 1], [nan, nan, nan]),
    ("cc_mean", (), [inf, 1, 1], [inf, inf, inf]),
    ("cc_min", (), [nan, 3, -inf, 2], [nan, -inf, -inf, -inf]),
    ("cc_max", (), [nan, 3, inf, 2], [nan, inf, inf, inf]),
    ("cc_max", (), [nan, nan], [nan, nan]),
    ("cc_stddev", (), [nan, 2, nan], [nan, nan, nan]),
    ("cc_stddev", (), [1, nan, 3], [math.sqrt(2), nan, math.sqrt(2)]),
    ("cc_stddev", (), [4, 4, nan, 4], [0, 0, nan, 0]),
    ("cc_stddev", (), [1, 2, inf], [nan, nan, nan]),  # NaN residue passes the clamp
    ("cc_skew", (), [1, 3, nan], [nan, nan, nan]),
    ("cc_skew", (), [1, 2, 10], [1.6523167403329908] * 3),
    ("cc_skew", (), [5, 5, 5, nan], [0, 0, 0, nan]),
    ("cc_kurt", (), [1, 2, 10], [nan, nan, nan]),
    ("cc_kurt", (), [1, 2, 3, 10], [3.228] * 4),
    ("cc_kurt", (), [-2, -2, -2, -2, nan], [0, 0, 0, 0, nan]),
    ("cc_quantile", (0.25,), [1, 2, 3, 4, 5], [2] * 5),
    ("cc_quantile", (0.5,), [4, nan, 1, 3, 2], [2.5, nan, 2.5, 2.5, 2.5]),
    ("cc_quantile", (0.9,), [nan, 7, nan], [nan, 7, nan]),
    ("cc_quantile", (0.0,), [3, -inf, 1], [-inf] * 3),
    # a fraction of 0 gives the order statistic itself, never 0 * inf
    ("cc_quantile", (1.0,), [3, inf, 1], [inf] * 3),
    ("cc_quantile", (1.0,), [inf, 1, 2, 3], [inf] * 4),
    ("cc_quantile", (0.0,), [1, inf], [1, 1]),
    ("cc_median", (), [-inf, 0, inf], [0, 0, 0]),
    ("cc_mad", (), [1, 2, inf], [1] * 3),  # median 2, deviations 1, 0, inf
    ("cc_robust_zscore", (), [1, 2, inf], [-1 / S, 0, inf]),
    ("cc_winsorize", (0.0, 0.5), [1, 2, inf], [1, 2, 2]),
    ("cc_quantile", (0.75,), [3, inf, 1, 2], [inf] * 4),
    ("cc_median", (), [5, 1, 3, nan], [3, 3, 3, nan]),
    ("cc_median", (), [nan, nan], [nan, nan]),
    ("cc_mad", (), [1, 2, 3, 4, 100], [1] * 5),
    ("cc_mad", (), [nan, 8, nan], [nan, 0, nan]),
    ("cc_mad", (), [1, 1, 1, 5], [0] * 4),
    ("cc_mad", (), [1, 2, inf, inf], [nan] * 4),  # the median is infinite
    ("cc_mad", (), [1, 2, 3, inf], [1] * 4),
    ("cc_zscore", (), [nan, 3, nan], [nan, nan, nan]),
    ("cc_zscore", (), [2, nan, 5], [-R2, nan, R2]),
    ("cc_zscore", (), [7, 7, nan, 7], [0, 0, nan, 0]),
    ("cc_zscore", (), [1, 2, 3], [-1, 0, 1]),
    ("cc_robust_zscore", (), [1, 2, 3, 4, 100], [-2 / S, -1 / S, 0, 1 / S, 97 / S]),
    ("cc_robust_zscore", (), [1, 1, 1, 5], [0, 0, 0, 0]),
    ("cc_robust_zscore", (), [nan, 4, nan], [nan, 0, nan]),
    ("cc_robust_zscore", (), [nan, nan], [nan, nan]),
    # median 0.5, deviations 0.5, 0.5, 0.5, inf: MAD 0.5
    ("cc_robust_zscore", (), [0, 0, 1, inf], [-1 / S, -1 / S, 1 / S, inf]),
    ("cc_robust_zscore", (), [1, 2, inf, inf], [nan] * 4),  # the median is infinite
    ("cc_winsorize", (0.25, 0.75), [1, 2, 3, 4, 5], [2, 2, 3, 4, 4]),
    ("cc_winsorize", (0.5, 0.5), [5, nan, 1, 3, 2], [2.5, nan, 2.5, 2.5, 2.5]),
    ("cc_winsorize", (0.0, 1.0), [5, nan, -1, 3, 2], [5, nan, -1, 3, 2]),
    ("cc_winsorize", (0.2, 0.4), [nan, 6, nan], [nan, 6, nan]),
    ("cc_winsorize", (0.1, 0.9), [nan, nan], [nan, nan]),
]


@pytest.mark.parametrize("name,scalars,column,expected", CASES)
def test_degenerate_cross_sections(dtype, name, scalars, column, expected):
    # The case shares its call (and so its block of time indexes) with a plain cross-section.
    plain = [float(i) for i in range(len(column))]
    r = cross(getattr(_algo, name), [column, plain], *scalars, dtype=dtype)
    rtol = 1e-14 if dtype == np.float64 else 1e-6
    np.testing.assert_allclose(r[0], np.array(expected, dtype), rtol=rtol, atol=0)


def test_min_max_keep_the_first_of_equal_values():
    r = cross(_algo.cc_min, [[nan, -0.0, 0.0], [0.0, -0.0, nan]])
    assert np.signbit(r[0][1:]).all() and not np.signbit(r[1][:2]).any()
    r = cross(_algo.cc_max, [[0.0, -0.0], [-0.0, 0.0]])
    assert not np.signbit(r[0]).any() and np.signbit(r[1]).all()


def test_variance_below_epsilon_is_zero():
    # standard deviation about 7e-10 < 1.49e-8: exactly 0
    cols = [[1.0, 1.0 + 1e-9, 1.0], [1.0, 1.0 + 1e-7, 1.0]]
    sd = cross(_algo.cc_stddev, cols)
    assert (sd[0] == 0).all() and (sd[1] > 0).all()
    assert (cross(_algo.cc_skew, cols)[0] == 0).all()
    assert (cross(_algo.cc_zscore, cols)[0] == 0).all()


# ---------------------------------------------------------------- against references

def special_panel(groups, days, dtype, seed):
    """Normal values with NaN; cross-sections 0..4 hold 0, 1, 2, 3 and 4 valid values, 5 is constant."""
    rng = np.random.default_rng(seed)
    x = rng.normal(0.5, 2.0, (groups, days))
    x[rng.random((groups, days)) < 0.15] = nan
    for t, n in enumerate(range(5)):
        x[:, t] = nan
        x[rng.choice(groups, n, replace=False), t] = rng.normal(0, 3, n)
    x[:, 5] = 1.25
    x[::4, 5] = nan
    x[3] = nan  # one instrument without data
    return x.astype(dtype)


@pytest.mark.parametrize("name,kernel,scalars", OPS, ids=OP_IDS)
@pytest.mark.parametrize("groups,days", [(41, 37), (300, 701), (5, 2053)])
def test_bit_identical_to_the_formulas(dtype, name, kernel, scalars, groups, days):
    x = special_panel(groups, days, dtype, seed=groups)
    expected = literal(name, x, *scalars)
    for flags in (0, 3):  # flags have no effect
        _algo.set_ctx(groups=groups, flags=flags)
        r = np.full(x.size, -7, dtype)
        getattr(_algo, name)(r, x.ravel(), *scalars)
        np.testing.assert_array_equal(r.reshape(groups, days), expected)


@pytest.mark.parametrize("name,kernel,scalars", OPS, ids=OP_IDS)
def test_agrees_with_numpy_and_scipy(dtype, name, kernel, scalars):
    groups, days = 60, 90
    x = special_panel(groups, days, dtype, seed=7)
    _algo.set_ctx(groups=groups)
    r = np.full(x.size, -7, dtype)
    getattr(_algo, name)(r, x.ravel(), *scalars)
    r = r.reshape(groups, days)
    expected = peer(name, x, *scalars)
    # The constant cross-section: the peers divide by a zero spread, we write 0 by rule.
    if name in ("cc_skew", "cc_kurt", "cc_zscore", "cc_robust_zscore"):
        assert np.all(r[:, 5][~np.isnan(x[:, 5])] == 0)
        r, expected, x = r[:, 6:], expected[:, 6:], x[:, 6:]
    tol = REGISTRY[name].tolerance[dtype]
    np.testing.assert_allclose(r, expected, rtol=tol, atol=tol)
    assert np.array_equal(np.isnan(r), np.isnan(expected) | np.isnan(x))


def awkward_panel(dtype):
    """Large cross-sections that a selection finds hard: ties, sorted runs, a lone outlier."""
    groups = 1500
    rng = np.random.default_rng(3)
    cols = [
        rng.integers(0, 3, groups).astype(float),  # three values, many ties
        np.arange(groups, dtype=float),  # ascending
        np.arange(groups, 0, -1, dtype=float),  # descending
        np.where(np.arange(groups) == 700, 5.0, 1.0),  # one value differs
        np.concatenate([np.arange(groups // 2), np.arange(groups - groups // 2, 0, -1)]).astype(float),
        np.where(rng.random(groups) < 0.5, nan, rng.integers(0, 2, groups)),  # two values and NaN
        np.full(groups, -0.0),
    ]
    return np.array(cols, dtype).T.copy()


@pytest.mark.parametrize("name,scalars", [
    ("cc_quantile", (0.0,)), ("cc_quantile", (0.3,)), ("cc_quantile", (0.999,)), ("cc_quantile", (1.0,)),
    ("cc_median", ()), ("cc_mad", ()), ("cc_robust_zscore", ()), ("cc_winsorize", (0.05, 0.95)),
    ("cc_winsorize", (0.5, 0.5)),
])
def test_order_statistics_on_ties_and_sorted_runs(dtype, name, scalars):
    x = awkward_panel(dtype)
    _algo.set_ctx(groups=x.shape[0])
    r = np.full(x.size, -7, dtype)
    getattr(_algo, name)(r, x.ravel(), *scalars)
    np.testing.assert_array_equal(r.reshape(x.shape), literal(name, x, *scalars))


@needs_compiler
def test_selection_matches_a_sort(tmp_path):
    assert cpp_check(tmp_path, "select_check", flags=["-O2"]) == "select ok\n"

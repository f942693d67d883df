"""Cross-sectional ranking and selection: cc_rank, cc_bins, cc_argmax, cc_argmin, cc_topk_mean, cc_lag."""
import inspect
import math

import numpy as np
import pytest

import _algo

from reference import REGISTRY, family

nan = np.nan
inf = np.inf

OPS = family("cross_rank")


def cross(op, columns, *scalars, dtype=np.float64, groups=None):
    """Runs op on inputs given as lists of cross-sections (one list per input array); returns r
    the same way."""
    panels = [np.array(c, dtype).T for c in columns]  # (groups, T): instrument-major
    _algo.set_ctx(groups=panels[0].shape[0] if groups is None else groups)
    flat = [np.ascontiguousarray(p).ravel() for p in panels]
    r = np.full_like(flat[0], -7)
    op(r, *flat, *scalars)
    return r.reshape(panels[0].shape).T


def call(name, arrays, dtype):
    op = getattr(_algo, name)
    return lambda r: op(r, *[np.asarray(a, dtype) for a in arrays], *REGISTRY[name].scalar_values)


def lengths_error(a, b):
    return f"result length ({a}) should be the same as as input length ({b})"


def context_error(kernel, groups):
    return f"invalid parameter: {kernel} requires ctx.groups >= 2 (got {groups}); set_ctx(groups=N) before calling"


@pytest.mark.parametrize("name,params,doc", [
    ("cc_rank", "(r, input)", "截面百分位 rank：跨 group 维度排序后归一到 [0, 1]；并列值取均值。"),
    ("cc_bins", "(r, input, bins)", "截面分箱：把每个时间点跨 group 的值离散化到 0..n-1 共 n 个桶；并列值进同一个桶。"),
    ("cc_argmax", "(r, sort, val)", "截面 argmax：sort 取最大值时对应 val 的标量，广播到整截面。"),
    ("cc_argmin", "(r, sort, val)", "截面 argmin：sort 取最小值时对应 val 的标量，广播到整截面。"),
    ("cc_topk_mean", "(r, sort, val, ratio, descending)", "截面 top-k / bottom-k 均值（按 ratio 切比例）。"),
    ("cc_lag", "(r, val, order, shift)",
     "截面按序滞后：按 `order` 升序排序有效标的后，对 `val` 序列位移 `shift`，映射回原位置。"),
])
def test_signature_and_docstring(name, params, doc):
    assert str(inspect.signature(getattr(_algo, name))) == params
    assert getattr(_algo, name).__doc__ == doc


# ---------------------------------------------------------------- the frame

FRAME = [
    # groups (None: after reset_ctx), len(r), lengths of the inputs, message(kernel)
    (None, 6, (6, 6), lambda k: context_error(k, 0)),
    (1, 6, (6, 6), lambda k: context_error(k, 1)),
    (3, 10, (10, 10), lambda k: lengths_error(10, 9)),
    (3, 0, (0, 0), lambda k: lengths_error(0, 3)),
    (3, 6, (6, 5), lambda k: lengths_error(6, 6)),  # the first input's length, also when the second differs
    (None, 6, (7, 6), lambda k: lengths_error(6, 7)),  # lengths before the context
]


@pytest.mark.parametrize("name", [n for n in OPS if n != "cc_bins"])
@pytest.mark.parametrize("groups,nr,lengths,message", FRAME)
def test_frame_errors_leave_r_untouched(dtype, name, groups, nr, lengths, message):
    if groups is not None:
        _algo.set_ctx(groups=groups)
    count = len(inspect.signature(getattr(_algo, name)).parameters) - 1 - len(REGISTRY[name].scalars)
    if count < len(set(lengths)):
        pytest.skip("a case for two inputs")
    arrays = [np.arange(n, dtype=dtype) for n in lengths][:count]
    r = np.arange(nr, dtype=dtype) - 2.5
    before = r.copy()
    with pytest.raises(ValueError) as e:
        call(name, arrays, dtype)(r)
    assert str(e.value) == message(REGISTRY[name].kernel)
    np.testing.assert_array_equal(r, before)


@pytest.mark.parametrize("groups,length,message", [
    (3, 10, lengths_error(10, 9)),
    (None, 0, lengths_error(0, 1)),  # groups 0 acts as 1: no context error, an empty array still fails
    (1, 0, lengths_error(0, 1)),
])
def test_bins_has_no_context_check(dtype, groups, length, message):
    if groups is not None:
        _algo.set_ctx(groups=groups)
    r = np.full(length, 5, dtype)
    with pytest.raises(ValueError) as e:
        _algo.cc_bins(r, np.arange(length, dtype=dtype), 3)
    assert str(e.value) == message
    np.testing.assert_array_equal(r, 5)


@pytest.mark.parametrize("groups", [None, 1])
def test_bins_with_one_instrument(dtype, groups):
    if groups is not None:
        _algo.set_ctx(groups=groups)
    x = np.array([3.0, nan, -1.0, inf], dtype)
    for bins in (0, 1, 7):
        r = np.full(4, -7, dtype)
        _algo.cc_bins(r, x, bins)
        np.testing.assert_array_equal(r, [0, nan, 0, 0])


@pytest.mark.parametrize("ratio", [1.5, nan, -0.1, -inf, inf])
def test_topk_ratio_outside_0_1(dtype, ratio):
    _algo.set_ctx(groups=3)
    r = np.full(6, 9, dtype)
    with pytest.raises(ValueError) as e:
        _algo.cc_topk_mean(r, np.arange(6, dtype=dtype), np.arange(6, dtype=dtype), ratio, 1)
    assert str(e.value) == "invalid parameter: ta_cc_topk_mean requires 0 <= ratio <= 1"
    np.testing.assert_array_equal(r, 9)
    _algo.set_ctx(groups=4)  # the frame's errors come first
    with pytest.raises(ValueError, match="should be the same"):
        _algo.cc_topk_mean(r, np.arange(6, dtype=dtype), np.arange(6, dtype=dtype), ratio, 1)


def test_topk_ratio_is_rounded_to_float32_first():
    above = 1.00000001  # 1.0 in float32, above 1 in float64
    cols = [[[1, 2, 3, 4]], [[10, 20, 30, 40]]]
    with pytest.raises(ValueError):
        cross(_algo.cc_topk_mean, cols, above, 1)
    np.testing.assert_array_equal(cross(_algo.cc_topk_mean, cols, above, 1, dtype=np.float32), [[25] * 4])


# ---------------------------------------------------------------- cases

R3 = 1 / 3
CASES = [
    # operator, scalars, inputs (one cross-section each), expected
    ("cc_rank", (), [[10, 20, 20, 40]], [0.25, 0.625, 0.625, 1]),
    ("cc_rank", (), [[nan, 5, nan]], [nan, 1, nan]),
    ("cc_rank", (), [[nan, nan, nan]], [nan, nan, nan]),
    ("cc_rank", (), [[0.0, -0.0, -1, inf, -inf]], [0.7, 0.7, 0.4, 1, 0.2]),
    ("cc_bins", (2,), [[10, 20, 30, 40]], [0, 0, 1, 1]),
    ("cc_bins", (4,), [[10, 20, 20, 40]], [0, 1, 1, 3]),
    ("cc_bins", (10,), [[40, 10, nan, 20]], [6, 0, nan, 3]),  # more buckets than values: ⌊a·B / n⌋
    ("cc_bins", (1,), [[3, nan, 1]], [0, nan, 0]),
    ("cc_bins", (0,), [[3, nan, 1, inf]], [0, nan, 0, 0]),  # NaN stays NaN, +0.0 elsewhere
    ("cc_bins", (2**64 - 1,), [[3, 1, 2]], [2 * 2**64 / 3, 0, 2**64 / 3]),
    ("cc_argmax", (), [[3, 7, 7], [1, 2, 3]], [2, 2, 2]),  # the first maximum wins
    ("cc_argmax", (), [[3, 9, 7], [1, nan, 3]], [3, nan, 3]),  # never a NaN val
    ("cc_argmax", (), [[nan, -inf, -inf], [1, 2, 3]], [nan, 2, 2]),
    ("cc_argmax", (), [[nan, 1], [1, nan]], [nan, nan]),
    ("cc_argmin", (), [[3, 1, 1], [1, 2, 3]], [2, 2, 2]),
    ("cc_argmin", (), [[nan, 1, 5], [4, 2, 3]], [nan, 2, 2]),
    ("cc_topk_mean", (0.0, 1), [[5, 1, 9, 3], [50, 10, 90, 30]], [90] * 4),
    ("cc_topk_mean", (0.0, 0), [[5, 1, 9, 3], [50, 10, 90, 30]], [10] * 4),
    ("cc_topk_mean", (1.0, 0), [[5, 1, 9, 3], [50, 10, 90, 30]], [45] * 4),
    ("cc_topk_mean", (0.5, 7), [[1, 2, 3, 4, 5], [1, 2, 3, 4, 5]], [4] * 5),  # ⌈2.5⌉ = 3 values
    ("cc_topk_mean", (0.5, 0), [[1, 2, 3, nan, 5], [1, 2, 3, 4, nan]], [1.5, 1.5, 1.5, nan, nan]),
    ("cc_topk_mean", (0.2, 1), [[nan, nan], [1, 2]], [nan, nan]),
    ("cc_lag", (1,), [[30, 10, 20], [3, 1, 2]], [20, nan, 10]),
    ("cc_lag", (-1,), [[30, 10, 20], [3, 1, 2]], [nan, 20, 30]),
    ("cc_lag", (0.5,), [[30, 10, 20], [3, 1, 2]], [20, nan, 10]),  # halves away from zero
    ("cc_lag", (-0.5,), [[30, 10, 20], [3, 1, 2]], [nan, 20, 30]),
    ("cc_lag", (2.4,), [[30, 10, 20], [3, 1, 2]], [10, nan, nan]),
    ("cc_lag", (0,), [[30, nan, 20], [3, 1, nan]], [30, nan, nan]),
    ("cc_lag", (1,), [[1, 2, 3, 4], [5, 5, 0, 5]], [3, 1, nan, 2]),  # equal keys by ascending instrument
    ("cc_lag", (3,), [[30, 10, 20], [3, 1, 2]], [nan] * 3),
    ("cc_lag", (-3,), [[30, 10, 20], [3, 1, 2]], [nan] * 3),
    # Shifts that round outside [-2^63, 2^63) shift everything out; a NaN shift acts as 0.
    ("cc_lag", (inf,), [[30, 10, 20], [3, 1, 2]], [nan] * 3),
    ("cc_lag", (-inf,), [[30, 10, 20], [3, 1, 2]], [nan] * 3),
    ("cc_lag", (1e30,), [[30, 10, 20], [3, 1, 2]], [nan] * 3),
    ("cc_lag", (-1e30,), [[30, 10, 20], [3, 1, 2]], [nan] * 3),
    ("cc_lag", (2.0**63,), [[30, 10, 20], [3, 1, 2]], [nan] * 3),
    ("cc_lag", (-(2.0**63),), [[30, 10, 20], [3, 1, 2]], [nan] * 3),  # k = -2^63: no overflow in p - k
    ("cc_lag", (nan,), [[30, 10, 20], [3, 1, 2]], [30, 10, 20]),
]


@pytest.mark.parametrize("name,scalars,inputs,expected", CASES)
def test_cases(dtype, name, scalars, inputs, expected):
    # The case shares its call (and so its block of time indexes) with a plain cross-section.
    plain = [[float(i) for i in range(len(inputs[0]))] for _ in inputs]
    r = cross(getattr(_algo, name), [[c, p] for c, p in zip(inputs, plain)], *scalars, dtype=dtype)
    np.testing.assert_allclose(r[0], np.array(expected, dtype), rtol=1e-15 if dtype == np.float64 else 1e-7)


def test_lag_shift_is_rounded_in_the_element_type():
    # 2.4999999 is 2.5 in float32: the float32 call rounds it to 3.
    cols = [[[1, 2, 3, 4, 5]], [[1, 2, 3, 4, 5]]]
    np.testing.assert_array_equal(cross(_algo.cc_lag, cols, 2.4999999), [[nan, nan, 1, 2, 3]])
    np.testing.assert_array_equal(cross(_algo.cc_lag, cols, 2.4999999, dtype=np.float32), [[nan, nan, nan, 1, 2]])


def test_topk_ties_at_the_edge_take_h_of_the_most_extreme():
    r = cross(_algo.cc_topk_mean, [[[1, 2, 2, 3]], [[1, 10, 20, 100]]], 0.5, 1)
    assert r[0][0] in (55, 60) and (r[0] == r[0][0]).all()


# ---------------------------------------------------------------- against references and peers

def ties_panel(groups, days, dtype, seed):
    """Values on a coarse grid (many ties, -0.0 beside +0.0), NaN, a few infinities, an all-NaN
    instrument and an all-NaN time index."""
    rng = np.random.default_rng(seed)
    x = np.round(rng.normal(0, 3, (groups, days)), 1) * 1.0
    x[x == 0] = np.where(rng.random((x == 0).sum()) < 0.5, -0.0, 0.0)
    x[rng.random(x.shape) < 0.1] = nan
    x[rng.random(x.shape) < 0.003] = inf
    x[rng.random(x.shape) < 0.003] = -inf
    x[1] = nan
    x[:, 3] = nan
    return x.astype(dtype)


SHAPES = [(7, 30), (60, 40), (700, 19)]  # few and many instruments: short lists and long ones


@pytest.mark.parametrize("name", OPS)
@pytest.mark.parametrize("groups,days", SHAPES)
def test_bit_identical_to_the_reference(dtype, name, groups, days):
    entry = REGISTRY[name]
    x = ties_panel(groups, days, dtype, seed=groups)
    y = ties_panel(groups, days, dtype, seed=groups + 1)
    arrays = [x.ravel(), y.ravel()][: 1 if name in ("cc_rank", "cc_bins") else 2]
    variants = ({}, {"bins": 3}, {"ratio": 0.0}, {"ratio": 0.7, "descending": 0}, {"shift": -3.5})
    for values in {tuple({**entry.scalars, **{k: v for k, v in s.items() if k in entry.scalars}}.values())
                   for s in variants}:
        r = np.full(x.size, -7, dtype)
        _algo.set_ctx(groups=groups, flags=3)  # flags have no effect
        getattr(_algo, name)(r, *arrays, *values)
        expected = entry.reference(*arrays, *values, groups=groups, flags=0)
        np.testing.assert_array_equal(r, expected, strict=True)


def random_panel(groups, days, dtype, seed, grid=None):
    rng = np.random.default_rng(seed)
    x = rng.normal(0, 1, (groups, days))
    if grid:
        x = np.round(x * grid) / grid
    x[rng.random(x.shape) < 0.08] = nan
    return x.astype(dtype)


@pytest.mark.parametrize("groups,days", [(13, 50), (500, 30)])
def test_rank_agrees_with_pandas(dtype, groups, days):
    import pandas as pd
    x = random_panel(groups, days, dtype, seed=5, grid=4)  # many ties
    r = cross(_algo.cc_rank, [x.T])
    expected = pd.DataFrame(x.T.astype(np.float64)).rank(axis=1, method="average", pct=True).to_numpy()
    np.testing.assert_allclose(r, expected, rtol=1e-15 if dtype == np.float64 else 1e-6)
    assert np.array_equal(np.isnan(r), np.isnan(x.T))


@pytest.mark.parametrize("groups,days", [(13, 50), (500, 30)])
@pytest.mark.parametrize("ratio,descending", [(0.0, 1), (0.1, 1), (0.37, 0), (1.0, 0)])
def test_topk_agrees_with_a_sort(dtype, groups, days, ratio, descending):
    sort = random_panel(groups, days, dtype, seed=6)  # no ties among the keys
    val = random_panel(groups, days, dtype, seed=7)
    r = cross(_algo.cc_topk_mean, [sort.T, val.T], ratio, descending)
    expected = REGISTRY["cc_topk_mean"].peer(sort.ravel(), val.ravel(), ratio, descending, groups=groups, flags=0)
    np.testing.assert_allclose(r.T.ravel(), expected, rtol=1e-13 if dtype == np.float64 else 2e-5)


@pytest.mark.parametrize("name", ["cc_argmax", "cc_argmin", "cc_lag"])
@pytest.mark.parametrize("shift", [1.0, -7.0, 0.0])
def test_picks_and_lag_agree_with_numpy(dtype, name, shift):
    groups, days = 300, 40
    a = random_panel(groups, days, dtype, seed=8, grid=2)  # ties among the keys
    b = random_panel(groups, days, dtype, seed=9, grid=2)
    first, second = (b, a) if name == "cc_lag" else (a, b)  # cc_lag(val, order): the key second
    scalars = (shift,) if name == "cc_lag" else ()
    r = cross(getattr(_algo, name), [first.T, second.T], *scalars)
    expected = REGISTRY[name].peer(first.ravel(), second.ravel(), *scalars, groups=groups, flags=0)
    np.testing.assert_array_equal(r.T.ravel(), expected)


def test_rank_of_a_lone_member_per_block_position():
    # One valid value at a different instrument at each time index of a long block.
    groups, days = 50, 600
    x = np.full((groups, days), nan)
    x[np.arange(days) % groups, np.arange(days)] = np.arange(days, dtype=float)
    r = cross(_algo.cc_rank, [x.T])
    np.testing.assert_array_equal(r, np.where(np.isnan(x.T), nan, 1.0))
    assert math.isnan(r[0][1])

"""Category-grouped operators: cc_group_rank, cc_group_zscore, cc_neutralize."""
import inspect
import math

import numpy as np
import pytest

import _algo

from reference import REGISTRY, family

nan = np.nan
inf = np.inf

OPS = family("group")


def grouped(op, category, x, dtype=np.float64, groups=None):
    """op over cross-sections given as lists (one per time index) of categories and values;
    returns r the same way."""
    c, v = np.array(category, dtype).T, np.array(x, dtype).T  # (groups, T)
    _algo.set_ctx(groups=c.shape[0] if groups is None else groups)
    r = np.full(c.size, -7, dtype)
    op(r, np.ascontiguousarray(c).ravel(), np.ascontiguousarray(v).ravel())
    return r.reshape(c.shape).T


@pytest.mark.parametrize("name,doc", [
    ("cc_group_rank", "组内截面百分位 rank：在每个时间点按 `category` 分组后，"),
    ("cc_group_zscore", "组内截面 Z-Score：在每个时间点按 `category` 分组后，"),
    ("cc_neutralize", "行业中性化（先组内减均值，再做全局截面 rank pct）："),
])
def test_signature_and_docstring(name, doc):
    assert str(inspect.signature(getattr(_algo, name))) == "(r, category, input)"
    assert getattr(_algo, name).__doc__ == doc


def lengths_error(a, b):
    return f"result length ({a}) should be the same as as input length ({b})"


CONTEXT = "invalid parameter: ta_cc_neutralize requires ctx.groups >= 2 (got {}); set_ctx(groups=N) before calling"

# groups (None: after reset_ctx), len(r), len(category), len(input), message
FRAME = [
    (3, 6, 5, 6, lengths_error(6, 6)),  # category differs: the length of input
    (3, 6, 6, 5, lengths_error(6, 5)),
    (3, 10, 10, 10, lengths_error(10, 9)),
    (None, 0, 0, 0, lengths_error(0, 1)),  # the layout before the context, even for cc_neutralize
    (1, 0, 0, 0, lengths_error(0, 1)),
    (None, 6, 7, 6, lengths_error(6, 6)),
]


@pytest.mark.parametrize("name", OPS)
@pytest.mark.parametrize("groups,nr,nc,nx,message", FRAME)
def test_frame_errors_leave_r_untouched(dtype, name, groups, nr, nc, nx, message):
    if groups is not None:
        _algo.set_ctx(groups=groups)
    r = np.arange(nr, dtype=dtype) - 2.5
    before = r.copy()
    with pytest.raises(ValueError) as e:
        getattr(_algo, name)(r, np.ones(nc, dtype), np.arange(nx, dtype=dtype))
    assert str(e.value) == message
    np.testing.assert_array_equal(r, before)


@pytest.mark.parametrize("groups", [None, 1])
def test_one_instrument(dtype, groups):
    if groups is not None:
        _algo.set_ctx(groups=groups)
    c = np.array([1, 1, nan, 2], dtype)
    x = np.array([5, nan, 3, inf], dtype)
    for name, value in [("cc_group_rank", 0.5), ("cc_group_zscore", nan)]:
        r = np.full(4, -7, dtype)
        getattr(_algo, name)(r, c, x)
        np.testing.assert_array_equal(r, [value, nan, nan, value])
    r = np.full(4, -7, dtype)
    with pytest.raises(ValueError) as e:
        _algo.cc_neutralize(r, c, x)
    assert str(e.value) == CONTEXT.format(0 if groups is None else 1)
    np.testing.assert_array_equal(r, -7)


R2 = 1 / math.sqrt(2)
CASES = [
    # operator, categories, values (one cross-section), expected
    ("cc_group_rank", [1, 1, 2, 2], [10, 20, 30, 30], [0.5, 1, 0.75, 0.75]),
    ("cc_group_rank", [3, 1, 3, 3], [7, 9, -1, 7], [5 / 6, 0.5, 1 / 3, 5 / 6]),  # a lone member: 0.5
    ("cc_group_rank", [1, nan, 1, 1], [2, 1, nan, 1], [1, nan, nan, 0.5]),  # NaN category or value: left out
    ("cc_group_rank", [-0.0, 0.0, 2, 2], [1, 2, -0.0, 0.0], [0.5, 1, 0.75, 0.75]),  # -0 == +0
    ("cc_group_zscore", [1, 1, 2, 2, 3], [10, 20, 30, 30, 5], [-R2, R2, 0, 0, nan]),
    ("cc_group_zscore", [1, 5, 1, 1], [1, 2, nan, 3], [-R2, nan, nan, R2]),
    ("cc_group_zscore", [4, 4, 4], [1, 2, inf], [nan, nan, nan]),
    ("cc_group_zscore", [-0.0, 0.0, 7], [1, 3, 4], [-R2, R2, nan]),
    ("cc_neutralize", [1, 1, 2, 2], [1, 3, 10, 30], [1 / 3, 2 / 3, 0, 1]),
    ("cc_neutralize", [1, 2, 2, nan], [5, 3, 7, 1], [0.5, 0, 1, nan]),  # a lone member's residual is 0
    ("cc_neutralize", [nan, 2, 2, 1], [5, 3, nan, 1], [nan, 0.5, nan, 0.5]),  # a lone member overall
    ("cc_neutralize", [nan, 2, nan], [5, 3, nan], [nan, 0.5, nan]),
    ("cc_neutralize", [1, 1, 1], [nan, nan, nan], [nan, nan, nan]),
    ("cc_neutralize", [2, 2, 1, 1], [-0.0, 0.0, 3, 3], [0.5, 0.5, 0.5, 0.5]),  # every residual is 0
    # Group 1: mean inf, residuals -inf and NaN; a NaN residual sorts first and ties with nothing.
    ("cc_neutralize", [1, 1, 2, 2], [1, inf, 3, 5], [1 / 3, 0, 2 / 3, 1]),
    ("cc_neutralize", [1, 1, 2, 2], [inf, -inf, 3, 5], [0, 1 / 3, 2 / 3, 1]),
]


@pytest.mark.parametrize("name,category,values,expected", CASES)
def test_cases(dtype, name, category, values, expected):
    # The case shares its call (and so its block of time indexes) with another cross-section.
    other = [float(i % 2) for i in range(len(category))]
    r = grouped(getattr(_algo, name), [category, other], [values, other], dtype)
    np.testing.assert_allclose(r[0], np.array(expected, dtype), rtol=1e-15 if dtype == np.float64 else 1e-6)


def test_categories_are_the_floating_point_values(dtype):
    above = np.nextafter(dtype(1), dtype(2))  # the next value above 1.0: another category
    r = grouped(_algo.cc_group_rank, [[1, above, 1, 1]], [[1, 2, 3, inf]], dtype)
    np.testing.assert_allclose(r, [[1 / 3, 0.5, 2 / 3, 1]], rtol=1e-7)
    r = grouped(_algo.cc_group_zscore, [[above, 1, above, 1.4]], [[1, 5, 3, 9]], dtype)
    np.testing.assert_allclose(r, [[-R2, nan, R2, nan]], rtol=1e-7)


def test_zscore_of_a_constant_group_is_zero():
    # Five members of 3.3: the variance computes as about -1.8e-15, beyond ε below zero.
    c, x = [[1.0] * 5 + [2.0] * 3], [[3.3] * 5 + [0.1] * 3]
    np.testing.assert_array_equal(grouped(_algo.cc_group_zscore, c, x), [[0.0] * 8])
    np.testing.assert_array_equal(grouped(_algo.cc_group_zscore, c, x, np.float32), [[0.0] * 8])


def test_flags_have_no_effect(dtype):
    rng = np.random.default_rng(2)
    c = rng.integers(0, 3, (20, 9)).astype(dtype)
    x = rng.normal(size=(20, 9)).astype(dtype)
    for name in OPS:
        results = []
        for flags in (0, 1, 2, 3):
            _algo.set_ctx(groups=9, flags=flags)
            r = np.full(c.size, -7, dtype)
            getattr(_algo, name)(r, c.T.ravel(), x.T.ravel())
            results.append(r)
        for r in results[1:]:
            np.testing.assert_array_equal(r, results[0])


# ---------------------------------------------------------------- against references and peers

def category_panel(groups, days, dtype, seed, categories=30, grid=True):
    """Integer categories (-0.0 beside +0.0 for category 0) with NaN; values (on a grid: ties) with
    NaN; a constant group at time index 2; an instrument without data."""
    rng = np.random.default_rng(seed)
    c = rng.integers(0, categories, (groups, days)).astype(float)
    c[c == 0] = np.where(rng.random((c == 0).sum()) < 0.5, -0.0, 0.0)
    c[rng.random(c.shape) < 0.05] = nan
    x = rng.normal(0, 2, (groups, days))
    x = np.round(x, 1) if grid else x
    x[rng.random(x.shape) < 0.08] = nan
    x[:, 2] = 3.3
    x[4] = nan
    return c.astype(dtype), x.astype(dtype)


@pytest.mark.parametrize("name", OPS)
@pytest.mark.parametrize("groups,days,categories", [(9, 30, 3), (80, 25, 30), (600, 9, 30), (600, 9, 2)])
def test_bit_identical_to_the_reference(dtype, name, groups, days, categories):
    c, x = category_panel(groups, days, dtype, seed=groups + categories, categories=categories)
    x[rng_positions(x.shape, 5, seed=groups)] = inf
    x[rng_positions(x.shape, 5, seed=groups + 1)] = -inf
    _algo.set_ctx(groups=groups)
    r = np.full(x.size, -7, dtype)
    getattr(_algo, name)(r, c.ravel(), x.ravel())
    np.testing.assert_array_equal(r, REGISTRY[name].reference(c.ravel(), x.ravel(), groups=groups, flags=0),
                                  strict=True)


def rng_positions(shape, count, seed):
    rng = np.random.default_rng(seed)
    return np.unravel_index(rng.choice(shape[0] * shape[1], count, replace=False), shape)


@pytest.mark.parametrize("name", OPS)
@pytest.mark.parametrize("groups,days", [(40, 30), (700, 8)])
def test_agrees_with_pandas_and_numpy(dtype, name, groups, days):
    """pandas groupby(...).rank / transform per time index, NumPy for the neutralisation."""
    # Residuals of grid values tie across groups in float64 but not in float32: no grid there.
    c, x = category_panel(groups, days, dtype, seed=3, grid=name != "cc_neutralize")
    _algo.set_ctx(groups=groups)
    r = np.full(x.size, -7, dtype)
    getattr(_algo, name)(r, c.ravel(), x.ravel())
    r = r.reshape(groups, days)
    expected = REGISTRY[name].peer(c.ravel(), x.ravel(), groups=groups, flags=0).reshape(groups, days)
    # The constant groups of time index 2: plain sums in the element type leave residues (mean
    # and variance) that ranks and scales see; the references check those bit for bit.
    r, expected = np.delete(r, 2, axis=1), np.delete(expected, 2, axis=1)
    if name == "cc_group_zscore":
        same = np.isfinite(expected) | np.isnan(r)  # pandas: 0 / 0 where a group's values tie
        assert (r[~same] == 0).all()
        r, expected = np.where(same, r, nan), np.where(same, expected, nan)
    tol = REGISTRY[name].tolerance[dtype]
    np.testing.assert_allclose(r, expected, rtol=tol, atol=tol)
    assert np.array_equal(np.isnan(r), np.isnan(expected))

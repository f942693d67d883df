"""The accurate path of the cross-sectional correlation and regression (`_accurate`): against
exact references on cross-sections where the published plain sums Σx², Σx·y lose their digits
(price levels, a 1e12 tick, tiny-variance returns), and against `_algo` on the rules it shares
(pairwise NaN, degenerate outputs, option bits ignored, errors)."""
import inspect
from fractions import Fraction

import numpy as np
import pytest

import _accurate
import _algo

from reference import FLAG_MODES, REGISTRY

nan, inf = np.nan, np.inf
LD = np.longdouble

# The two-input cross-sectional operators of the accurate path, from its own list.
PAIRS = [n for n in _accurate.__all__ if n.startswith("cc_")
         and len(inspect.signature(getattr(_accurate, n)).parameters) == 3]

# The goals: relative error, absolute where the statistic is below 1.
GOAL = {np.float64: {"cc_corr": 1e-9, "cc_regbeta": 1e-9, "cc_intercept": 1e-9, "cc_regresi": 1e-9, "cc_r2": 1e-9},
        np.float32: {"cc_corr": 1e-3, "cc_regbeta": 1e-4, "cc_intercept": 1e-4, "cc_regresi": 1e-3, "cc_r2": 1e-3}}


@pytest.fixture(autouse=True)
def accurate_context():
    _accurate.reset_ctx()
    yield
    _accurate.reset_ctx()


def call(module, op, y, x, groups, flags=0):
    module.set_ctx(groups=groups, flags=flags)
    r = np.full_like(y, -7.0)
    getattr(module, op)(r, y, x)
    return r


def test_the_pair_operators_are_there():
    assert {"cc_corr", "cc_regbeta", "cc_intercept", "cc_regresi", "cc_r2"} <= set(PAIRS)


# ---------------------------------------------------------------------------
# The exact reference: long double over each cross-section's valid pairs (two
# passes, the mean corrected once); a side whose valid values are all equal
# has exactly zero spread, and an infinity among the valid pairs gives NaN.
# ---------------------------------------------------------------------------

def exact(op, y, x, groups):
    Y, X = y.reshape(groups, -1).astype(np.float64), x.reshape(groups, -1).astype(np.float64)
    ok = ~np.isnan(Y) & ~np.isnan(X)
    cnt = ok.sum(0)
    with np.errstate(all="ignore"):
        def centred(v):
            z = np.where(ok, v, 0).astype(LD)
            mean = z.sum(0) / cnt
            mean = mean + ((z - mean) * ok).sum(0) / cnt
            return mean, (z - mean) * ok, np.where(ok, v, -inf).max(0) == np.where(ok, v, inf).min(0)

        my, dy, flat_y = centred(Y)
        mx, dx, flat_x = centred(X)
        sxx, syy, sxy = (dx * dx).sum(0), (dy * dy).sum(0), (dx * dy).sum(0)
        undefined = (cnt < 2) | flat_x
        beta = np.where(undefined, nan, np.where(flat_y, 0, sxy / sxx))
        value = {
            "cc_corr": lambda: np.where((cnt < 2) | flat_x | flat_y, nan, sxy / np.sqrt(sxx * syy)),
            "cc_regbeta": lambda: beta,
            "cc_intercept": lambda: my - mx * beta,
            "cc_r2": lambda: np.where(undefined | flat_y, nan, sxy * sxy / (sxx * syy)),
            "cc_regresi": lambda: np.where(flat_y & ~undefined, 0, dy - beta * dx),
        }[op]()
        value = np.broadcast_to(value, Y.shape).astype(np.float64)
    value = np.where((ok & (np.isinf(Y) | np.isinf(X))).any(0), nan, value)
    return np.where(ok, value, nan).ravel()


def assert_goal(got, want, tol, what):
    assert np.array_equal(np.isnan(got), np.isnan(want)), f"{what}: NaN positions differ"
    ok = ~np.isnan(want)
    g, w = got[ok].astype(np.float64), want[ok]
    err = np.abs(g - w) / np.maximum(np.abs(w), 1)
    worst = int(np.argmax(err)) if err.size else 0
    assert not err.size or err[worst] <= tol, (
        f"{what}: error {err[worst]:.3g} > {tol:g} (got {g[worst]!r}, exact {w[worst]!r})")


# ---------------------------------------------------------------------------
# The cross-sections where plain sums fail, (groups, days) before the cast:
# the element type's own values are the exact reference's input. y follows x
# partly, so that slopes, fits and correlations are far from 0 and from 1.
# ---------------------------------------------------------------------------

def pair_panel(kind, groups=500, days=40, seed=0):
    rng = np.random.default_rng(seed)
    spread = rng.uniform(0.001, 0.01, days)  # per cross-section: 0.1 - 1 % dispersion
    u, v = rng.normal(0, 1, (2, groups, days))
    if kind in ("price100", "price60k", "spike"):
        level = 60000.0 if kind == "price60k" else 100.0
        x = level * np.exp(spread * u)
        y = 0.8 * level * np.exp(spread * (0.6 * u + 0.8 * v))
        if kind == "spike":  # a bad tick in x, in y, and in both at one instrument
            x[3, 5] = y[7, 9] = x[11, 13] = y[11, 13] = 1e12
    else:  # returns: a tiny spread around a small mean
        x = 2e-4 + 100 * spread * 2e-4 * u / 10
        y = 1e-4 + 0.5 * (x - 2e-4) + 100 * spread * 2e-4 * v / 10
    x[rng.random(x.shape) < 0.04] = nan
    y[rng.random(y.shape) < 0.04] = nan
    return y, x


PANELS = ["price100", "price60k", "spike", "returns"]


def goal_reference(op, kind, y, x):
    """The exact values the goals apply to. Where one instrument carries 1e12 in both inputs
    (cross-section 13 of the spike panel) the line runs from the others to it: the slope is 1
    within 2e-11, and the intercept is the difference of two terms of 2e9 (so are the residuals,
    which hold it). Rounding the slope to the element type moves them by 2e9 units in its last
    place, 2e-7 in float64 and hundreds in float32: beyond any arithmetic of the element type,
    so those two statistics have no goal there."""
    want = exact(op, y, x, 500)
    if kind == "spike" and op in ("cc_intercept", "cc_regresi"):
        want = want.reshape(500, -1).copy()
        want[:, 13] = nan
        want = want.ravel()
    return want


@pytest.mark.parametrize("kind", PANELS)
@pytest.mark.parametrize("op", PAIRS)
def test_meets_the_goals_against_the_exact_reference(op, kind, dtype):
    y, x = (v.astype(dtype).ravel() for v in pair_panel(kind))
    got = call(_accurate, op, y, x, 500)
    want = goal_reference(op, kind, y, x)
    if kind == "spike" and op in ("cc_intercept", "cc_regresi"):
        got.reshape(500, -1)[:, 13] = nan
    assert_goal(got, want, GOAL[dtype][op], f"{op} {kind}")


@pytest.mark.parametrize("kind", ["price100", "returns"])
def test_the_float32_panels_defeat_the_published_sums(kind):
    """The panels are hard: there the published kernels miss the goals (wrong values on price
    levels, NaN for the tiny spreads of returns)."""
    y, x = (v.astype(np.float32).ravel() for v in pair_panel(kind))
    for op in PAIRS:
        with np.errstate(all="ignore"), pytest.raises(AssertionError):
            assert_goal(call(_algo, op, y, x, 500), goal_reference(op, kind, y, x), GOAL[np.float32][op], op)


def test_small_cross_sections_against_fractions(dtype):
    """Exact rational arithmetic on a few cross-sections of prices near 60,000, as a check of the
    long-double reference."""
    y = np.array([[60000.5, 60003.25, 59999.0, 60001.75],
                  [60001.25, nan, 60000.0, 60000.5],
                  [59998.75, 60002.5, 60002.0, 60000.25],
                  [60002.0, 60000.75, nan, 59999.75],
                  [60000.0, 60001.5, 60001.0, 60002.25]], dtype)
    x = np.array([[100.25, 100.75, 99.5, 100.0],
                  [100.5, 100.25, nan, 99.75],
                  [99.75, 101.0, 100.5, 100.25],
                  [100.0, 100.5, 100.0, 99.5],
                  [100.75, 100.25, 100.25, 100.75]], dtype)
    for op in PAIRS:
        got = call(_accurate, op, y.ravel(), x.ravel(), 5).reshape(5, 4)
        np.testing.assert_array_equal(np.isnan(got), np.isnan(y) | np.isnan(x), err_msg=op)
        for t in range(4):
            ok = ~np.isnan(y[:, t]) & ~np.isnan(x[:, t])
            ys, xs = [Fraction(float(v)) for v in y[ok, t]], [Fraction(float(v)) for v in x[ok, t]]
            n = len(ys)
            my, mx = sum(ys) / n, sum(xs) / n
            sxx = sum((v - mx) ** 2 for v in xs)
            syy = sum((v - my) ** 2 for v in ys)
            sxy = sum((u - my) * (v - mx) for u, v in zip(ys, xs))
            beta = sxy / sxx
            want = {"cc_corr": float(sxy) / (float(sxx) * float(syy)) ** 0.5, "cc_regbeta": float(beta),
                    "cc_intercept": float(my - mx * beta), "cc_r2": float(sxy * sxy / (sxx * syy))}
            for i, g in enumerate(np.flatnonzero(ok)):
                w = want.get(op, float((ys[i] - my) - beta * (xs[i] - mx)))
                assert abs(got[g, t] - w) <= GOAL[dtype][op] * max(1, abs(w)), (op, t, g, got[g, t], w)
        assert_goal(got.ravel(), exact(op, y.ravel(), x.ravel(), 5), GOAL[dtype][op], op)


# ---------------------------------------------------------------------------
# The rules shared with `_algo`: on well-conditioned data the accurate path
# writes NaN exactly where `_algo` does and otherwise the exact values (which
# `_algo` misses by its rounding); the option bits change nothing.
# ---------------------------------------------------------------------------

def well_conditioned(dtype, groups=37, days=60, seed=2):
    rng = np.random.default_rng(seed)
    x = rng.normal(0.5, 2.0, (groups, days))
    y = 1.5 - 0.7 * x + rng.normal(0, 1.5, (groups, days))
    for v in (x, y):
        v[rng.random(v.shape) < 0.06] = nan
    x[4, 20], y[9, 21], x[2, 22], y[2, 22], x[5, 23], y[6, 23] = inf, -inf, inf, inf, -inf, nan
    x[:, 10] = nan  # no pair
    y[1:, 11] = nan  # one pair
    x[3:, 12] = nan  # three pairs
    x[:, 13] = 1.25  # x constant: the fit is undefined
    y[:, 14] = 0.1  # y constant: slope 0, residuals 0, no correlation or R²
    y[:, 15] = 3 * x[:, 15] - 0.5  # an exact line (in exact arithmetic)
    return y.astype(dtype).ravel(), x.astype(dtype).ravel()


@pytest.mark.parametrize("op", PAIRS)
def test_follows_the_published_rules(op, dtype):
    y, x = well_conditioned(dtype)
    published = call(_algo, op, y, x, 37)
    got = call(_accurate, op, y, x, 37)
    # NaN wherever the published kernel writes no number; an infinite y may leave it an
    # infinity of whatever sign its plain sums take, where the statistic is undefined: NaN here.
    assert np.all(np.isnan(got)[~np.isfinite(published)]), op
    # And NaN where it writes a number only for the constant y of cross-section 14 (float32
    # rounding leaves its plain sums a spread, and the correlation a value).
    extra = (np.isnan(got) & np.isfinite(published)).reshape(37, 60).any(0)
    assert set(np.flatnonzero(extra)) <= {14}, op
    assert_goal(got, exact(op, y, x, 37), GOAL[dtype][op], op)
    for flags in FLAG_MODES[1:]:
        assert np.array_equal(call(_accurate, op, y, x, 37, flags), got, equal_nan=True), flags
    cols = got.reshape(37, 60)
    valid = ~np.isnan(y.reshape(37, 60)[:, 14])
    if op == "cc_regbeta" or op == "cc_regresi":
        assert np.all(cols[valid, 14] == 0)
    if op == "cc_intercept":
        assert np.all(cols[valid, 14] == dtype(0.1))
    if op in ("cc_corr", "cc_r2"):
        assert np.all(np.isnan(cols[:, 14]))
    # An independent peer (SciPy, NumPy) on the cross-sections without infinities.
    finite = ~np.isinf(y.reshape(37, 60)).any(0) & ~np.isinf(x.reshape(37, 60)).any(0)
    peer = REGISTRY[op].peer(y, x, groups=37, flags=0).reshape(37, 60)
    np.testing.assert_allclose(cols[:, finite], peer[:, finite], rtol=REGISTRY[op].tolerance[dtype],
                               atol=REGISTRY[op].tolerance[dtype], err_msg=op)


@pytest.mark.parametrize("name", [n for n in _accurate.__all__ if not n.endswith("_ctx")])
def test_errors_are_those_of_the_published_kernels(name):
    """Every operator of the accurate path: the published message for a result of the wrong
    length and for a cross-section without groups, and r untouched."""
    scalars = [REGISTRY[name].scalars[p] for p in inspect.signature(getattr(_accurate, name)).parameters
               if p in REGISTRY[name].scalars]
    arrays = len(inspect.signature(getattr(_accurate, name)).parameters) - 1 - len(scalars)
    for size, groups in ((3, 2), (4, 0)):
        r = np.arange(float(size))
        args = [r] + [np.zeros(4)] * arrays + scalars
        messages = []
        for module in (_algo, _accurate):
            module.set_ctx(groups=groups, flags=0)
            try:
                getattr(module, name)(*args)
                messages.append(None)
            except ValueError as e:
                messages.append(str(e))
            module.reset_ctx()
            assert np.array_equal(r, np.arange(float(size))) or messages[-1] is None, module
        assert messages[0] == messages[1], (size, groups)

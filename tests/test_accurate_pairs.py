"""The accurate path of the rolling correlation, covariance and regression operators
(`_accurate`): against exact references on the data where plain running sums lose their digits,
and against `_algo` on the rules they share (windows, NaN, infinities, option bits, rank modes,
degenerate outputs)."""
import inspect
from fractions import Fraction

import numpy as np
import pytest

import _accurate
import _algo

from reference import FLAG_MODES, FULL_WINDOW, SKIP_NAN
from test_accurate import CROSS, LD, ROLLING, call, panel, well_conditioned
from test_accurate_cross_pairs import GOAL as CROSS_PAIR_GOALS

nan, inf = np.nan, np.inf


# ---------------------------------------------------------------------------
# Exact references: long double over each window's valid pairs (two passes,
# the mean corrected once). An operator against time is the two-input one
# with the window's ordinals 0 .. n - 1 as its second input: `ts_slope` is the
# regression slope on them, `ts_intercept` the alpha, `ts_corr` the
# correlation. Flat: all valid values of an input equal.
# ---------------------------------------------------------------------------

def _beta(c):
    return c["ab"] / c["bb"]


EXACT = {
    # name: (value from the centred sums c, NaN where, against time, short windows)
    "ts_cov": (lambda c: c["ab"] / (c["n"] - 1), lambda c: False, False, False),
    "ts_corr2": (lambda c: c["ab"] / np.sqrt(c["aa"] * c["bb"]), lambda c: c["flat_a"] | c["flat_b"], False, False),
    "ts_regbeta": (_beta, lambda c: c["flat_b"], False, False),
    "ts_regresi": (lambda c: (c["a"] - c["ma"]) - (c["b"] - c["mb"]) * _beta(c), lambda c: c["flat_b"], False, False),
    "ts_alpha": (lambda c: c["ma"] - _beta(c) * c["mb"], lambda c: c["flat_b"], False, True),
    "ts_slope": (_beta, lambda c: False, True, False),
    "ts_intercept": (lambda c: c["ma"] - _beta(c) * c["mb"], lambda c: False, True, False),
    "ts_corr": (lambda c: c["ab"] / np.sqrt(c["aa"] * c["bb"]), lambda c: c["flat_a"], True, False),
}
OPS = [name for name in _accurate.__all__ if name in EXACT]

# The goals: relative error, absolute where the statistic is below 1, or where the statistic is
# a difference of larger terms, relative to those terms: no rounding of them can do better. The
# terms of a covariance or a slope are the products of the deviations, Σ|a - ā|·|b - b̄| over its
# divisor; alpha and the intercept are ā - β·b̄, the residual (a - ā) - (b - b̄)·β. They matter
# where a 1e12 tick sits in the window: a slope of 1 or a residual of 0.01 is then the difference
# of terms of 1e10.
def _spread(c):
    return c["abs_ab"] / c["bb"]


TERMS = {
    "ts_cov": lambda c: c["abs_ab"] / (c["n"] - 1),
    "ts_corr2": lambda c: c["abs_ab"] / np.sqrt(c["aa"] * c["bb"]),
    "ts_corr": lambda c: c["abs_ab"] / np.sqrt(c["aa"] * c["bb"]),
    "ts_regbeta": _spread,
    "ts_slope": _spread,
    "ts_regresi": lambda c: np.maximum(np.abs(c["a"] - c["ma"]), np.abs(c["b"] - c["mb"]) * _spread(c)),
    "ts_alpha": lambda c: np.maximum(np.abs(c["ma"]), np.abs(c["mb"]) * _spread(c)),
    "ts_intercept": lambda c: np.maximum(np.abs(c["ma"]), np.abs(c["mb"]) * _spread(c)),
}
GOAL = {np.float64: dict.fromkeys(EXACT, 1e-9),
        np.float32: {**dict.fromkeys(EXACT, 1e-4), "ts_corr2": 1e-3, "ts_corr": 1e-3, "ts_regresi": 1e-3}}


def inputs_of(name):
    """The array parameters of an operator after `r`, from its published signature."""
    params = list(inspect.signature(getattr(_algo, name)).parameters)[1:]
    return [p for p in params if p not in ("periods", "rank")]


def run(module, name, arrays, periods, groups=0, flags=0, rank=0):
    module.set_ctx(groups=groups, flags=flags)
    r = np.full_like(arrays[0], -7.0)
    params = list(inspect.signature(getattr(_algo, name)).parameters)[1:]
    it = iter(arrays)
    args = [periods if p == "periods" else rank if p == "rank" else next(it) for p in params]
    getattr(module, name)(r, *args)
    return r


def centred(wa, wb, valid):
    """Count, means and centred sums of the valid pairs of each window (rows), in long double."""
    n = valid.sum(1).astype(LD)
    with np.errstate(all="ignore"):
        za, zb = np.where(valid, wa, 0).astype(LD), np.where(valid, wb, 0).astype(LD)
        ma, mb = za.sum(1) / n, zb.sum(1) / n
        ma = ma + ((za - ma[:, None]) * valid).sum(1) / n
        mb = mb + ((zb - mb[:, None]) * valid).sum(1) / n
        da, db = (za - ma[:, None]) * valid, (zb - mb[:, None]) * valid
        flat_a = np.where(valid, wa, -inf).max(1) == np.where(valid, wa, inf).min(1)
        flat_b = np.where(valid, wb, -inf).max(1) == np.where(valid, wb, inf).min(1)
    return {"n": n, "ma": ma, "mb": mb, "aa": (da * da).sum(1), "bb": (db * db).sum(1), "ab": (da * db).sum(1),
            "abs_ab": np.abs(da * db).sum(1), "flat_a": flat_a, "flat_b": flat_b}


def exact(name, arrays, periods, groups, flags):
    """The exact value of every position; also the scale its error is measured against."""
    value_of, nan_where, against_time, short = EXACT[name]
    a = arrays[0]
    out, scale = np.full(len(a), nan), np.ones(len(a))
    if periods == 0:
        return out, scale
    chunk = len(a) // max(groups, 1)
    for s0 in range(0, len(a), chunk):
        sa = a[s0:s0 + chunk].astype(np.float64)
        sb = sa if against_time else arrays[1][s0:s0 + chunk].astype(np.float64)
        m = len(sa)
        pad = np.full(periods - 1, nan)
        wa = np.lib.stride_tricks.sliding_window_view(np.concatenate([pad, sa]), periods)[:m]
        wb = np.lib.stride_tricks.sliding_window_view(np.concatenate([pad, sb]), periods)[:m]
        valid = ~np.isnan(wa) & ~np.isnan(wb)
        current = ~np.isnan(sa) & ~np.isnan(sb)
        if against_time:  # the ordinals of the valid values
            wb = np.where(valid, np.cumsum(valid, 1) - 1, nan).astype(np.float64)
            sb = wb[:, -1]
        length = np.minimum(np.arange(m) + 1, periods)
        nans = (~valid).sum(1) - (periods - length)
        c = centred(wa, wb, valid)
        c["a"], c["b"] = sa.astype(LD), sb.astype(LD)
        if flags & FULL_WINDOW:
            admitted = (length == periods) & (nans == 0)
        elif flags & SKIP_NAN:
            admitted = np.ones(m, bool)
        else:
            admitted = (nans == 0) & (short | (length == periods))
        with np.errstate(all="ignore"):
            value = value_of(c)
            write = current & admitted & (c["n"] >= 2)
            out[s0:s0 + m] = np.where(write & ~nan_where(c), value.astype(np.float64), nan)
            scale[s0:s0 + m] = np.nan_to_num(np.maximum(TERMS[name](c), 1).astype(np.float64), nan=1)
    return out, scale


def errors(got, want, scale):
    ok = ~np.isnan(want)
    return np.abs(got[ok].astype(np.float64) - want[ok]) / np.maximum(np.abs(want[ok]), scale[ok])


def assert_goal(got, want, scale, tol, what):
    assert np.array_equal(np.isnan(got), np.isnan(want)), f"{what}: NaN positions differ"
    err = errors(got, want, scale)
    worst = int(np.argmax(err)) if err.size else 0
    assert not err.size or err[worst] <= tol, f"{what}: error {err[worst]:.3g} > {tol:g}"


def test_every_accurate_operator_has_an_exact_reference():
    covered = set(EXACT) | set(ROLLING) | set(CROSS) | {"set_ctx", "reset_ctx"}
    covered |= set(CROSS_PAIR_GOALS[np.float64]) & set(CROSS_PAIR_GOALS[np.float32])
    assert set(_accurate.__all__) <= covered, set(_accurate.__all__) - covered


# ---------------------------------------------------------------------------
# The panels where plain running sums fail (those of the moment tests): each
# series against another of the same kind, and prices ~100 against ~60,000.
# ---------------------------------------------------------------------------

PAIRED = [("price100", "price100"), ("price60k", "price60k"), ("price100", "price60k"), ("spike", "spike"),
          ("drift", "drift"), ("returns", "returns")]


def paired_panels(kinds, dtype):
    a, b = panel(kinds[0], seed=0), panel(kinds[1], seed=1)
    return a.shape[0], [a.astype(dtype).ravel(), b.astype(dtype).ravel()]


@pytest.mark.parametrize("kinds", PAIRED, ids="-".join)
@pytest.mark.parametrize("name", OPS)
def test_meets_the_goals_against_the_exact_reference(name, kinds, dtype):
    groups, arrays = paired_panels(kinds, dtype)
    arrays = arrays[:len(inputs_of(name))]
    for flags, periods in zip(FLAG_MODES, (20, 7, 63, 20)):
        got = run(_accurate, name, arrays, periods, groups, flags)
        want, scale = exact(name, arrays, periods, groups, flags)
        assert_goal(got, want, scale, GOAL[dtype][name], f"{name} {kinds} flags={flags} periods={periods}")


def test_small_panel_against_fractions(dtype):
    """Exact rational arithmetic on a few windows with NaN, as a check of the long-double reference."""
    a = np.array([60000.5, 60001.25, nan, 60000.75, 59999.5, 60002.0, 60001.0, 60000.25, 60003.5], dtype)
    b = np.array([101.5, 100.25, 100.75, nan, 102.0, 101.0, 99.5, 100.5, 101.25], dtype)
    for name in OPS:
        against_time = EXACT[name][2]
        got = run(_accurate, name, [a, b][:len(inputs_of(name))], 5, flags=SKIP_NAN)
        for j in range(len(a)):
            lo = max(0, j - 4)
            if against_time:
                pairs = [(Fraction(float(u)), Fraction(k)) for k, u in enumerate(u for u in a[lo:j + 1] if u == u)]
            else:
                pairs = [(Fraction(float(u)), Fraction(float(v))) for u, v in zip(a[lo:j + 1], b[lo:j + 1])
                         if u == u and v == v]
            if np.isnan(a[j]) or (not against_time and np.isnan(b[j])) or len(pairs) < 2:
                assert np.isnan(got[j]), (name, j)
                continue
            n = len(pairs)
            ma, mb = sum(u for u, _ in pairs) / n, sum(v for _, v in pairs) / n
            ab = sum((u - ma) * (v - mb) for u, v in pairs)
            aa, bb = sum((u - ma) ** 2 for u, _ in pairs), sum((v - mb) ** 2 for _, v in pairs)
            cur = pairs[-1]
            want = {"ts_cov": lambda: ab / (n - 1), "ts_corr2": lambda: float(ab) / float(aa * bb) ** 0.5,
                    "ts_corr": lambda: float(ab) / float(aa * bb) ** 0.5, "ts_regbeta": lambda: ab / bb,
                    "ts_slope": lambda: ab / bb, "ts_regresi": lambda: (cur[0] - ma) - (cur[1] - mb) * ab / bb,
                    "ts_alpha": lambda: ma - ab / bb * mb, "ts_intercept": lambda: ma - ab / bb * mb}[name]()
            c = {"n": n, "a": cur[0], "b": cur[1], "ma": ma, "mb": mb, "aa": float(aa), "bb": float(bb),
                 "abs_ab": float(sum(abs((u - ma) * (v - mb)) for u, v in pairs))}
            scale = float(TERMS[name](c))
            assert abs(got[j] - float(want)) <= GOAL[dtype][name] * max(1, float(scale), abs(float(want))), (name, j)


# ---------------------------------------------------------------------------
# The rules shared with `_algo`, on well-conditioned data (values around 0,
# NaN and infinities sprinkled in, a short last chunk): the same non-finite
# outputs (NaN where nothing is written, ±∞ or NaN where a window holds an
# infinity), and values that meet the goals everywhere else.
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("name", OPS)
def test_follows_the_published_rules(name, dtype):
    size = 6 * 120 + 5  # 6 series and a short last chunk
    arrays = [well_conditioned(dtype, size, seed=1), well_conditioned(dtype, size, seed=11)][:len(inputs_of(name))]
    for flags in FLAG_MODES:
        for periods in (0, 1, 2, 5, 30, 130):
            if name == "ts_alpha" and periods < 2:
                continue
            what = f"{name} flags={flags} periods={periods}"
            published = run(_algo, name, arrays, periods, 6, flags)
            got = run(_accurate, name, arrays, periods, 6, flags)
            want, scale = exact(name, arrays, periods, 6, flags)
            # Nothing written, or a window holding an infinity: the published NaN or ±∞, bit for bit.
            special = ~np.isfinite(want)
            np.testing.assert_array_equal(got[special], published[special], err_msg=what)
            # Elsewhere a value, also where the published sums' rounding made a variance <= 0.
            assert np.all(np.isfinite(got[~special])), what
            assert_goal(np.where(special, nan, got), np.where(special, nan, want), scale, GOAL[dtype][name], what)


@pytest.mark.parametrize("name", [n for n in OPS if "rank" in inspect.signature(getattr(_algo, n)).parameters])
def test_rank_modes_give_the_published_bits(name, dtype):
    arrays = [well_conditioned(dtype, 7 * 150, seed=4, infs=False), well_conditioned(dtype, 7 * 150, seed=5)]
    arrays = arrays[:len(inputs_of(name))]
    for flags in FLAG_MODES:
        for periods in (1, 4, 30):
            np.testing.assert_array_equal(run(_accurate, name, arrays, periods, 7, flags, rank=1),
                                          run(_algo, name, arrays, periods, 7, flags, rank=1))


def test_flat_inputs_give_nan_at_any_level(dtype):
    # periods 5, blocks at 0, 5, 10, ...: with 10 and 11 NaN, the anchor of the block at 10 is the
    # other level at 9, outside the constant windows that follow, so only a threshold relative to
    # the data's scale sees that they have no spread.
    c = np.full(40, 61234.567, dtype)
    c[9] = c[0] * np.float32(0.97)
    c[10] = c[11] = nan
    moving = np.arange(40, dtype=dtype) * dtype(0.5) + dtype(60000)
    flat_second = {"ts_corr2": [moving, c], "ts_regbeta": [moving, c], "ts_regresi": [moving, c],
                   "ts_alpha": [moving, c], "ts_corr": [c]}
    for name, arrays in flat_second.items():
        got = run(_accurate, name, arrays, 5, flags=SKIP_NAN)
        assert np.all(np.isnan(got[14:])) and np.all(np.isnan(got[1:9])), name
        assert not np.any(np.isnan(got[[9, 12, 13]])), name  # windows that hold both levels


def test_a_huge_value_leaves_no_trace():
    rng = np.random.default_rng(7)
    a = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, 3000)))
    b = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, 3000)))
    a[100] = 1e12
    for name in OPS:
        arrays = [a, b][:len(inputs_of(name))]
        got = run(_accurate, name, arrays, 20)
        want, scale = exact(name, arrays, 20, 0, 0)
        assert np.all(errors(got[120:], want[120:], scale[120:]) < 1e-11), name

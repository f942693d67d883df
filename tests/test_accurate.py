"""The accurate path of the moment statistics (`_accurate`): against exact references on the
data where plain running power sums lose their digits, and against `_algo` on the rules it
shares (windows, NaN, option bits, errors, degenerate outputs)."""
import json
import os
import subprocess
import sys
from fractions import Fraction

import numpy as np
import pytest

import _accurate
import _algo

from reference import FLAG_MODES, FULL_WINDOW, SKIP_NAN

nan, inf = np.nan, np.inf
LD = np.longdouble

ROLLING = ["ts_var", "ts_stddev", "ts_zscore", "ts_skewness", "ts_kurtosis", "ts_sharpe"]
CROSS = ["cc_stddev", "cc_skew", "cc_kurt", "cc_zscore"]
MIN_COUNT = {"ts_var": 2, "ts_stddev": 2, "ts_zscore": 2, "ts_sharpe": 2, "ts_skewness": 3,
             "ts_kurtosis": 4, "cc_stddev": 2, "cc_zscore": 2, "cc_skew": 3, "cc_kurt": 4}
SHORT = {"ts_sharpe"}

# The goals: relative error, absolute where the statistic is below 1.
GOAL = {
    np.float64: {"ts_var": 1e-9, "ts_stddev": 1e-9, "ts_zscore": 1e-9, "ts_sharpe": 1e-9,
                 "ts_skewness": 1e-7, "ts_kurtosis": 1e-7,
                 "cc_stddev": 1e-9, "cc_zscore": 1e-9, "cc_skew": 1e-7, "cc_kurt": 1e-7},
    np.float32: {"ts_var": 2e-4, "ts_stddev": 1e-4, "ts_zscore": 1e-3, "ts_sharpe": 1e-3,
                 "ts_skewness": 1e-2, "ts_kurtosis": 1e-2,
                 "cc_stddev": 1e-4, "cc_zscore": 1e-3, "cc_skew": 1e-2, "cc_kurt": 1e-2},
}


@pytest.fixture(autouse=True)
def accurate_context():
    _accurate.reset_ctx()
    yield
    _accurate.reset_ctx()


def call(module, op, x, *scalars, groups=0, flags=0):
    module.set_ctx(groups=groups, flags=flags)
    r = np.full_like(x, -7.0)
    getattr(module, op)(r, x, *scalars)
    return r


# ---------------------------------------------------------------------------
# Exact references: long double over each window's or cross-section's valid
# values (two passes, the mean corrected once), the statistic's own rules
# around them. A window or cross-section whose finite values are all equal
# has exactly zero spread.
# ---------------------------------------------------------------------------

def statistic(op, n, mean, m2, m3, m4, x, flat):
    with np.errstate(all="ignore"):
        var = m2 / (n - 1)
        sd = np.sqrt(var)
        if op in ("ts_var",):
            return np.where(flat, 0, var)
        if op in ("ts_stddev", "cc_stddev"):
            return np.where(flat, 0, sd)
        if op in ("ts_zscore", "cc_zscore"):
            return np.where(flat, 0, (x - mean) / sd)
        if op == "ts_sharpe":
            return np.where(flat, nan, mean / np.sqrt(m2 / n))
        if op in ("ts_skewness", "cc_skew"):
            return np.where(flat, 0, n / ((n - 1) * (n - 2)) * m3 / sd ** 3)
        a = (n + 1) * n / ((n - 1) * (n - 2) * (n - 3))
        b = 3 * (n - 1) ** 2 / ((n - 2) * (n - 3))
        return np.where(flat, 0, a * m4 / var ** 2 - b)


def moments(w, axis):
    """Count, mean and central sums of the finite values of w along axis, in long double."""
    fin = np.isfinite(w)
    cnt = fin.sum(axis).astype(LD)
    with np.errstate(all="ignore"):
        z = np.where(fin, w, 0).astype(LD)
        mean = z.sum(axis) / cnt
        d = (z - np.expand_dims(mean, axis)) * fin
        mean = mean + d.sum(axis) / cnt  # the rounding of the first mean, corrected
        d = (z - np.expand_dims(mean, axis)) * fin
        d2 = d * d
        flat = np.where(fin, w, -inf).max(axis) == np.where(fin, w, inf).min(axis)
    return cnt, mean, d2.sum(axis), (d2 * d).sum(axis), (d2 * d2).sum(axis), flat


def exact_rolling(op, x, periods, groups, flags):
    out = np.full(len(x), nan)
    if periods == 0:
        return out
    chunk = len(x) // max(groups, 1)
    for b in range(0, len(x), chunk):
        s = x[b:b + chunk]
        m = len(s)
        padded = np.concatenate([np.full(periods - 1, nan), s.astype(np.float64)])
        w = np.lib.stride_tricks.sliding_window_view(padded, periods)[:m]
        length = np.minimum(np.arange(m) + 1, periods)
        nans = np.isnan(w).sum(1) - (periods - length)
        cnt, mean, m2, m3, m4, flat = moments(w, 1)
        has_inf = np.isinf(w).any(1)
        if flags & FULL_WINDOW:
            admitted = (length == periods) & (nans == 0)
        elif flags & SKIP_NAN:
            admitted = np.ones(m, bool)
        else:
            admitted = (nans == 0) & ((op in SHORT) | (length == periods))
        write = ~np.isnan(s) & admitted & (length - nans >= MIN_COUNT[op])
        value = statistic(op, cnt, mean, m2, m3, m4, s.astype(LD), flat)
        out[b:b + m] = np.where(write, np.where(has_inf, nan, value.astype(np.float64)), nan)
    return out


def exact_cross(op, x, groups):
    panel = x.reshape(groups, -1).astype(np.float64)
    cnt, mean, m2, m3, m4, flat = moments(panel, 0)
    value = statistic(op, cnt, mean, m2, m3, m4, panel.astype(LD) if op == "cc_zscore" else 0, flat)
    value = np.where(np.isinf(panel).any(0) | (cnt + np.isinf(panel).sum(0) < MIN_COUNT[op]), nan,
                     value.astype(np.float64))
    return np.where(np.isnan(panel), nan, value).ravel()


def assert_goal(got, want, tol, what):
    assert np.array_equal(np.isnan(got), np.isnan(want)), f"{what}: NaN positions differ"
    ok = ~np.isnan(want)
    g, w = got[ok].astype(np.float64), want[ok]
    err = np.abs(g - w) / np.maximum(np.abs(w), 1)
    worst = int(np.argmax(err)) if err.size else 0
    assert not err.size or err[worst] <= tol, (
        f"{what}: error {err[worst]:.3g} > {tol:g} (got {g[worst]!r}, exact {w[worst]!r})")


# ---------------------------------------------------------------------------
# The panels where plain power sums fail, (groups, days) float64 before the
# cast: the element type's own values are the exact reference's input.
# ---------------------------------------------------------------------------

def walk(rng, groups, days, level, moves):
    steps = rng.normal(0, 1, (groups, days)) * rng.uniform(*moves, (groups, 1))
    return level * np.exp(np.cumsum(steps, axis=1))


def panel(kind, groups=8, days=250, seed=0):
    rng = np.random.default_rng(seed)
    if kind == "price100":
        x = walk(rng, groups, days, 100.0, (0.001, 0.01))
    elif kind == "price60k":
        x = walk(rng, groups, days, 60000.0, (0.001, 0.01))
    elif kind == "spike":
        x = rng.normal(0, 1, (groups, days))
        x[:, days // 3] = 1e12  # a bad tick in every series (and in one cross-section)
    elif kind == "drift":
        x = walk(rng, groups, days, 100.0, (0.001, 0.003)) * np.geomspace(1, 10, days)
    elif kind == "returns":  # tiny spread around a small mean, as intraday returns
        x = rng.normal(2e-4, rng.uniform(2e-6, 2e-4, (groups, 1)), (groups, days))
    elif kind == "turnover":  # traded amounts, 1e9 .. 1e13: cubes and fourth powers leave float32's range
        x = np.exp(rng.normal(np.log(1e11), 1.5, (groups, days)))
    x[rng.random(x.shape) < 0.04] = nan
    return x


PANELS = ["price100", "price60k", "spike", "drift", "returns", "turnover"]


@pytest.mark.parametrize("kind", PANELS)
@pytest.mark.parametrize("op", ROLLING)
def test_rolling_meets_the_goals_against_the_exact_reference(op, kind, dtype):
    x = panel(kind).astype(dtype)
    flat = x.ravel()
    for flags, periods in zip(FLAG_MODES, (20, 7, 63, 20)):
        got = call(_accurate, op, flat, periods, groups=x.shape[0], flags=flags)
        want = exact_rolling(op, flat, periods, x.shape[0], flags)
        assert_goal(got, want, GOAL[dtype][op], f"{op} {kind} flags={flags} periods={periods}")


@pytest.mark.parametrize("kind", PANELS)
@pytest.mark.parametrize("op", CROSS)
def test_cross_sections_meet_the_goals_against_the_exact_reference(op, kind, dtype):
    x = panel(kind, groups=500, days=40).astype(dtype)
    got = call(_accurate, op, x.ravel(), groups=500)
    assert_goal(got, exact_cross(op, x.ravel(), 500), GOAL[dtype][op], f"{op} {kind}")


def test_the_issue_cases_that_plain_sums_get_wrong():
    rng = np.random.default_rng(3)
    # float32 prices around 100 with 1 % moves: kurtosis in the thousands on the plain path.
    x = walk(rng, 1, 2000, 100.0, (0.01, 0.01)).ravel().astype(np.float32)
    assert_goal(call(_accurate, "ts_kurtosis", x, 20), exact_rolling("ts_kurtosis", x, 20, 0, 0), 1e-2,
                "float32 kurtosis at 100")
    # One 1e12 tick: the standard deviation 900 positions later is right again.
    y = rng.normal(0, 1, 3000)
    y[100] = 1e12
    got = call(_accurate, "ts_stddev", y, 20)
    want = exact_rolling("ts_stddev", y, 20, 0, 0)
    assert abs(got[1000] - want[1000]) < 1e-12 and np.allclose(got[120:], want[120:], rtol=1e-12)
    # float32 intraday returns with a spread below 3e-4: the z-score is not 0.
    z = rng.normal(0, 1e-4, 500).astype(np.float32)
    got = call(_accurate, "ts_zscore", z, 20)
    assert np.count_nonzero(got[19:]) == 481


def test_small_panel_against_fractions(dtype):
    """Exact rational arithmetic on a few windows with NaN, as a check of the long-double reference."""
    x = np.array([60000.5, 60001.25, nan, 60000.75, 59999.5, 60002.0, 60001.0, 60000.25], dtype)
    for op in ROLLING:
        got = call(_accurate, op, x, 5, flags=SKIP_NAN)
        for j in range(2, len(x)):
            vals = [Fraction(float(v)) for v in x[max(0, j - 4): j + 1] if not np.isnan(v)]
            if np.isnan(x[j]) or len(vals) < MIN_COUNT[op]:
                assert np.isnan(got[j])
                continue
            n = len(vals)
            mean = sum(vals) / n
            m = [sum((v - mean) ** k for v in vals) for k in (2, 3, 4)]
            var = m[0] / (n - 1)
            z = Fraction(float(x[j])) - mean
            want = {"ts_var": lambda: float(var), "ts_stddev": lambda: float(var) ** 0.5,
                    "ts_zscore": lambda: float(z) / float(var) ** 0.5,
                    "ts_sharpe": lambda: float(mean) / float(m[0] / n) ** 0.5,
                    "ts_skewness": lambda: n / ((n - 1) * (n - 2)) * float(m[1]) / float(var) ** 1.5,
                    "ts_kurtosis": lambda: (float((n + 1) * n * m[2] / ((n - 1) * (n - 2) * (n - 3) * var ** 2))
                                            - 3 * (n - 1) ** 2 / ((n - 2) * (n - 3)))}[op]()
            assert abs(got[j] - want) <= GOAL[dtype][op] * max(1, abs(want)), (op, j, got[j], want)


# ---------------------------------------------------------------------------
# The rules shared with `_algo`: on well-conditioned data (values around 0,
# NaN and infinities sprinkled in, a short last chunk) the accurate path
# writes exactly where `_algo` writes, and agrees with it to a few units in
# the last place.
# ---------------------------------------------------------------------------

def well_conditioned(dtype, size, seed, infs=True):
    rng = np.random.default_rng(seed)
    x = rng.normal(0.5, 2.0, size)
    if infs:
        x[rng.random(size) < 0.01] = inf
        x[rng.random(size) < 0.01] = -inf
    x[rng.random(size) < 0.08] = nan
    return x.astype(dtype)


@pytest.mark.parametrize("op", ROLLING)
def test_rolling_follows_the_published_rules(op, dtype):
    """Written where `_algo` writes (values: the exact reference's, which `_algo` misses by its
    rounding), with infinities, NaN, every option mode, short and long periods."""
    x = well_conditioned(dtype, 9 * 203 + 5, seed=1)  # 9 series and a short last chunk
    for flags in FLAG_MODES:
        for periods in (0, 1, 2, 5, 30, 250):
            if op == "ts_sharpe" and periods < 2:
                continue
            what = f"{op} flags={flags} periods={periods}"
            published = call(_algo, op, x, periods, groups=9, flags=flags)
            got = call(_accurate, op, x, periods, groups=9, flags=flags)
            if op == "ts_sharpe":  # the published rounding may give a variance <= 0: NaN
                assert np.all(np.isnan(published)[np.isnan(got)]), what
            else:
                assert np.array_equal(np.isnan(got), np.isnan(published)), what
            assert_goal(got, exact_rolling(op, x, periods, 9, flags), GOAL[dtype][op], what)


@pytest.mark.parametrize("op", CROSS)
def test_cross_sections_follow_the_published_rules(op, dtype):
    x = well_conditioned(dtype, 37 * 50, seed=2, infs=False)
    x[::37 * 7] = inf  # some cross-sections hold an infinity
    p = x.reshape(37, 50)
    p[:, 10] = nan  # an all-NaN cross-section
    p[3:, 11] = nan  # three valid values
    p[:, 12] = 1.25  # constant: exactly 0
    got = call(_accurate, op, x, groups=37)
    assert np.array_equal(np.isnan(got), np.isnan(call(_algo, op, x, groups=37)))
    assert_goal(got, exact_cross(op, x, 37), GOAL[dtype][op], op)
    assert np.all(got.reshape(37, 50)[:, 12] == 0)


def test_constant_windows_give_exactly_zero_at_any_level(dtype):
    # periods 5: blocks start at 0, 5, 10, ... With 10 and 11 NaN, the anchor of the block at 10
    # is the other level at 9, outside the constant window 10 .. 14 (three values): its shifted
    # sums leave a rounding residue, and only the relative threshold sees that there is no spread.
    c = 61234.567
    x = np.full(40, c, dtype)
    x[9] = c * 0.97
    x[10] = x[11] = nan
    for op, zero in (("ts_var", 0), ("ts_stddev", 0), ("ts_zscore", 0), ("ts_skewness", 0),
                     ("ts_kurtosis", 0), ("ts_sharpe", nan)):
        got = call(_accurate, op, x, 5, flags=SKIP_NAN)
        np.testing.assert_array_equal(got[4:9], np.full(5, zero, dtype), err_msg=op)
        np.testing.assert_array_equal(got[16:], np.full(24, zero, dtype), err_msg=op)
        np.testing.assert_array_equal(got[14], nan if op == "ts_kurtosis" else zero, err_msg=op)


@pytest.mark.parametrize("op, args, message", [
    ("ts_sharpe", (np.zeros(3), np.zeros(4), 1), "invalid period: sharpe requires periods >= 2, got 1"),
    ("ts_var", (np.zeros(3), np.zeros(4), 5), "result length (3) should be the same as as input length (4)"),
    ("cc_kurt", (np.zeros(4), np.zeros(4)),
     "invalid parameter: ta_cc_kurt requires ctx.groups >= 2 (got 0); set_ctx(groups=N) before calling"),
])
def test_errors_are_those_of_the_published_kernels(op, args, message):
    r = args[0].copy()
    with pytest.raises(ValueError) as e:
        getattr(_accurate, op)(*args)
    assert str(e.value) == message
    assert np.array_equal(r, args[0])


@pytest.mark.parametrize("case", ["r shorter", "second input shorter", "periods 1", "periods 0"])
def test_every_operator_fails_as_the_published_one(case):
    """For each operator, a bad call raises what `_algo`'s raises (or both succeed alike), and
    leaves r untouched when it fails."""
    import inspect
    for name in _accurate.__all__:
        if name.endswith("_ctx"):
            continue
        params = list(inspect.signature(getattr(_algo, name)).parameters)[1:]
        results = []
        for module in (_algo, _accurate):
            module.set_ctx(groups=2, flags=0)
            r = np.full(8 if case == "r shorter" else 10, 5.0)
            arrays = iter([np.arange(10.0), np.arange(9.0 if case == "second input shorter" else 10.0)])
            periods = {"periods 1": 1, "periods 0": 0}.get(case, 3)
            args = [periods if p == "periods" else 0 if p == "rank" else next(arrays) for p in params]
            try:
                getattr(module, name)(r, *args)
                results.append(("ok", np.isnan(r).tobytes()))
            except ValueError as e:
                assert np.all(r == 5.0), (name, case)
                results.append(("error", str(e).replace("ta_", "")))
        assert results[0] == results[1], (name, case, results)


def test_surface_mirrors_the_published_signatures():
    import inspect
    for name in _accurate.__all__:
        assert inspect.signature(getattr(_accurate, name)) == inspect.signature(getattr(_algo, name))
    assert _accurate.InternalFault is _algo.InternalFault
    assert _accurate._isa == _algo._isa
    assert not set(_algo.__all__) & {"accurate", "_accurate"}
    with pytest.raises(_algo.InternalFault):
        x = np.zeros(10)
        _accurate.ts_var(x, x, 3)


# Same bits on both instruction-set paths and with one worker: series in lanes of 2, 4 or 8,
# or alone, and float32 series with values beyond 2^24 (float64 sums) among ordinary ones.
PATHS_SCRIPT = """
import hashlib, json, os, sys
if sys.argv[1] == "pin":
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import numpy as np
import _accurate
sys.path.insert(0, sys.argv[2])
from reference import REGISTRY, generic_args
groups, days = 123, 400
rng = np.random.default_rng(5)
base = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, (groups, days)), axis=1)).ravel()
base[rng.random(base.size) < 0.05] = np.nan
base[rng.choice(base.size, 30, replace=False)] = np.inf
base[rng.choice(base.size, 30, replace=False)] = -np.inf
base[rng.choice(base.size, 10, replace=False)] = 3e9
out = {}
for dtype in (np.float64, np.float32):
    x = base.astype(dtype)
    y = np.roll(base, 7).astype(dtype)  # a second input, with NaN and infinities elsewhere
    for name in _accurate.__all__:
        if name.endswith("_ctx"):
            continue
        for flags in REGISTRY[name].flag_modes:
            _accurate.set_ctx(groups=groups, flags=flags)
            r = np.empty_like(x)
            getattr(_accurate, name)(r, *generic_args(name, x))
            out[f"{name}-{dtype.__name__}-{flags}"] = hashlib.sha256(r.tobytes()).hexdigest()
print(json.dumps(out))
"""


def test_same_bits_on_every_path_and_any_number_of_workers():
    def run(isa, pin):
        env = {k: v for k, v in os.environ.items() if k != "VARQUILL_ISA"}
        if isa:
            env["VARQUILL_ISA"] = isa
        done = subprocess.run([sys.executable, "-c", PATHS_SCRIPT, pin, os.path.dirname(__file__)], env=env,
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.splitlines()[-1])

    default = run(None, "all")
    assert run("baseline", "all") == default
    assert run(None, "pin") == default

"""The reference registry: one entry per operator of `_algo`, keyed by name.

An entry holds what a test needs to check an operator without knowing it:
- `reference`: a slow, step-by-step computation in the element type of the call, expected to
  match the operator bit for bit;
- `peer`: the same result from NumPy, pandas or SciPy (in float64), matched within `tolerance`;
- `scalars`: the scalar arguments of a generic call, by parameter name;
- `bool_inputs` / `bool_result`: which arrays are NumPy bool arrays;
- `kernel`: the name the operator's messages use; `window`: a rolling operator's admission rule.

Both `reference` and `peer` are called as `f(*args, groups=..., flags=...)` with the arguments
after `r` (arrays flat, instrument-major) and return the expected `r`; where every array after
`r` is bool, they also get `dtype=`, the element type of `r` (`Entry.expected`). Peers may assume that
the length is a multiple of `groups`.

Adding an operator: write its reference (and a peer, where one exists) beside its family's
others and add a line for it to the table at the end of this file: `register(...)`, or the
family's shorthand (`rolling(...)`, `cross_stat(...)`). The registry tests fail for any
operator of `_algo.__all__` without an entry, and run every entry against its reference and
peer in every element type and option mode.

Peers import pandas and SciPy when first called, so that subprocess checks can import the
registry cheaply.
"""
import inspect
import warnings
from dataclasses import dataclass, field
from functools import partial
from typing import Callable, Optional

import numpy as np

import _algo

nan = np.nan
inf = np.inf
SKIP_NAN, FULL_WINDOW = 1, 2
FLAG_MODES = [0, SKIP_NAN, FULL_WINDOW, SKIP_NAN | FULL_WINDOW]
CONTEXT_FUNCTIONS = ("set_ctx", "reset_ctx")


def operators():
    """Every operator of the module, in registration order."""
    return [n for n in _algo.__all__ if n not in CONTEXT_FUNCTIONS]


@dataclass(frozen=True)
class Window:
    """When a rolling operator writes: at least `min_count` valid values in the window, and
    (without option bits) whether windows shorter than `periods` at a series' start count."""
    min_count: int
    short: bool


@dataclass(frozen=True)
class Entry:
    name: str
    family: str  # the test file that owns the operator's own cases: series, rolling, cross_stat
    scalars: dict
    reference: Optional[Callable] = None
    peer: Optional[Callable] = None
    tolerance: dict = field(default_factory=dict)  # element type -> worst error beside the peer
    bool_inputs: frozenset = frozenset()
    bool_result: bool = False
    kernel: str = ""
    window: Optional[Window] = None

    @property
    def scalar_values(self):
        return tuple(self.scalars.values())

    @property
    def typed_by_r(self):
        """No float array after r: the element type of a call comes from r alone, so reference
        and peer get it as `dtype=`."""
        return "float" not in call_plan(self.name)

    def expected(self, fn, args, dtype, **ctx):
        """reference or peer called for a call on panels of dtype."""
        return fn(*args, **ctx, **({"dtype": dtype} if self.typed_by_r else {}))

    @property
    def flag_modes(self):
        """Time-series operators read the option bits; the others run without bits and with
        both, which they must ignore."""
        return FLAG_MODES if self.name.startswith("ts_") else [0, SKIP_NAN | FULL_WINDOW]


REGISTRY: dict = {}


def register(name, family, scalars=None, *, reference=None, peer=None, tol64=None, tol32=None,
             bool_inputs=(), bool_result=False, kernel=None, window=None):
    assert name not in REGISTRY, f"{name} registered twice"
    tolerance = {} if tol64 is None else {np.float64: tol64, np.float32: tol32}
    REGISTRY[name] = Entry(name, family, dict(scalars or {}), reference, peer, tolerance,
                           frozenset(bool_inputs), bool_result, kernel or f"ta_{name}", window)


def family(name):
    """The registered operators that one test file owns, in registration order."""
    return [n for n in operators() if n in REGISTRY and REGISTRY[n].family == name]


# ---------------------------------------------------------------------------
# Generic calls: arguments for any registered operator.
# ---------------------------------------------------------------------------

def call_plan(name):
    """Per argument after r: "float" or "bool" for an array, else the scalar value."""
    entry = REGISTRY[name]
    plan = []
    for p in list(inspect.signature(getattr(_algo, name)).parameters)[1:]:
        if p in entry.scalars:
            plan.append(entry.scalars[p])
        else:
            plan.append("bool" if p in entry.bool_inputs else "float")
    return plan


def generic_args(name, x):
    """The arguments after r for a call on the panel x: the first float array is x itself, each
    further array a shifted variant of it (so that two-input operators see two series), bool
    arrays mark where that variant is above zero."""
    args = []
    arrays = 0
    for slot in call_plan(name):
        if slot in ("float", "bool"):
            v = x if arrays == 0 else np.roll(x, 7 * arrays) * x.dtype.type(0.5) + x.dtype.type(arrays)
            with np.errstate(invalid="ignore"):
                args.append(v > 0 if slot == "bool" else np.ascontiguousarray(v))
            arrays += 1
        else:
            args.append(slot)
    return args


def result_for(name, x):
    """A result array for name on panels like x, filled with a sentinel."""
    if REGISTRY[name].bool_result:
        return np.ones(x.size, bool)
    return np.full(x.size, -7, x.dtype)


def chunks(n, groups):
    """(start, length) of the series of a flat array of n elements holding `groups` series."""
    size = 1 if (n == 0 or n < max(groups, 1)) else n // max(groups, 1)
    return [(b, min(size, n - b)) for b in range(0, n, size)]


def by_chunk(series_fn, x, groups):
    out = np.empty_like(x)
    for b, length in chunks(len(x), groups):
        out[b:b + length] = series_fn(x[b:b + length])
    return out


def assert_same_bits(actual, expected):
    """Equal values, NaN where NaN: the same numbers, not merely close ones."""
    assert actual.dtype == expected.dtype
    np.testing.assert_array_equal(actual, expected, strict=True)


def assert_close(actual, expected, tol, what):
    """The same NaN positions, and values within tol (relative above 1, absolute below)."""
    if tol == 0:
        np.testing.assert_array_equal(actual, np.asarray(expected).astype(actual.dtype), err_msg=what)
        return
    np.testing.assert_array_equal(np.isnan(actual), np.isnan(expected), err_msg=what)
    both = ~np.isnan(expected)
    error = np.abs(actual[both] - expected[both]) / np.maximum(1.0, np.abs(expected[both]))
    assert error.max(initial=0) <= tol, (what, error.max())


# ---------------------------------------------------------------------------
# Shift and fill.
# ---------------------------------------------------------------------------

def lag(series, periods):
    out = np.full_like(series, nan)
    for j in range(len(series)):
        if j >= periods:
            out[j] = series[j - periods]
    return out


def valid_lag(series, periods):
    """Lag counted in valid values, one series."""
    out = np.full_like(series, nan)
    valid = np.flatnonzero(~np.isnan(series))
    if periods < len(valid):
        out[valid[periods:]] = series[valid[: len(valid) - periods]]
    return out


def ref_ts_ref(x, periods, *, groups, flags):
    shift = valid_lag if flags & SKIP_NAN else lag
    return by_chunk(lambda s: shift(s, periods), x, groups)


def peer_ts_ref(x, periods, *, groups, flags):
    import pandas as pd

    def shift(s):
        s = pd.Series(s)
        if flags & SKIP_NAN:
            return s.dropna().shift(periods).reindex(s.index).to_numpy()
        return s.shift(periods).to_numpy()
    return by_chunk(shift, x, groups)


def fill_forward(series):
    out = np.empty_like(series)
    last = series.dtype.type(nan)
    for j, v in enumerate(series):
        if not np.isnan(v):
            last = v
        out[j] = last
    return out


def ref_ts_backfill(x, *, groups, flags):
    return by_chunk(fill_forward, x, groups)


def peer_ts_backfill(x, *, groups, flags):
    import pandas as pd
    return by_chunk(lambda s: pd.Series(s).ffill().to_numpy(), x, groups)


# ---------------------------------------------------------------------------
# Rolling sums and moments: the driver written out in NumPy scalars of the
# element type, one series at a time. Its running sums skip infinities and
# count them beside the sums, so an infinity matters only while it is inside.
# ---------------------------------------------------------------------------

def admit(length, periods, nans, flags, short):
    if flags & FULL_WINDOW:
        return length == periods and nans == 0
    if flags & SKIP_NAN:
        return True
    return nans == 0 and (short or length == periods)


def formula(op, s, n, x, T):
    s1, s2, s3, s4 = s
    n = T(n)
    one, eps = T(1), np.finfo(T).eps
    if op == "ts_sum":
        return s1
    if op == "ts_ma":
        return s1 / n
    if op in ("ts_var", "ts_stddev", "ts_zscore"):
        v = (s2 - (s1 * s1) / n) / (n - one)
        if op == "ts_var":
            return T(0) if v < 0 else v
        if op == "ts_stddev":
            return T(0) if v < 0 else np.sqrt(v)
        return T(0) if (abs(v) < eps or v < 0) else (x - s1 / n) / np.sqrt(v)
    if op == "ts_sharpe":
        mu = s1 / n
        p = s2 / n - mu * mu
        return T(nan) if p <= 0 else mu / np.sqrt(p)
    mu = s1 / n
    if op == "ts_skewness":
        v = (s2 - mu * (mu * n)) / (n - one)
        if abs(v) < eps:
            return T(0)
        sd = np.sqrt(v)
        c3 = mu * (mu * ((T(2) * n) * mu)) + (s3 + s2 * (T(-3) * mu))
        return (n / ((n - one) * (n - T(2)))) * (c3 / (sd * (sd * sd)))
    q = mu * mu
    v = (s2 - q * n) / (n - one)
    if abs(v) < eps:
        return T(0)
    c4 = (T(-3) * n) * (q * q) + (s2 * (T(6) * q) + (s4 + s3 * (T(-4) * mu)))
    a = ((n + one) * n) / (((n - T(3)) * (n - T(2))) * (n - one))
    b = ((T(3) * (n - one)) * (n - one)) / ((n - T(3)) * (n - T(2)))
    return a * (c4 / (v * v)) - b


def ref_series(op, x, periods, flags):
    T = x.dtype.type
    out = np.full(len(x), nan, x.dtype)
    min_count, short = REGISTRY[op].window.min_count, REGISTRY[op].window.short
    s = [T(0)] * 4
    n = m = pinf = ninf = 0

    def update(v, sign):
        nonlocal n, m, pinf, ninf
        if np.isnan(v):
            m += sign
            return
        n += sign
        if np.isinf(v):
            if v > 0:
                pinf += sign
            else:
                ninf += sign
            return
        v2 = v * v
        terms = (v, v2, v * v2, v2 * v2)
        for i in range(4):
            s[i] = s[i] + terms[i] if sign > 0 else s[i] - terms[i]

    with np.errstate(all="ignore"):
        for j, x_j in enumerate(x):
            update(x_j, +1)
            if j >= periods:
                update(x[j - periods], -1)
            if np.isnan(x_j) or n < min_count:
                continue
            if not admit(min(j + 1, periods), periods, m, flags, short):
                continue
            if pinf or ninf:
                signed = op in ("ts_sum", "ts_ma") and not (pinf and ninf)
                out[j] = (inf if pinf else -inf) if signed else nan
            else:
                out[j] = formula(op, s, n, x_j, T)
    return out


def ref_moment_series(x, periods, k, flags):
    T = x.dtype.type
    out = np.full(len(x), nan, x.dtype)
    with np.errstate(all="ignore"):
        for j in range(len(x)):
            if np.isnan(x[j]):
                continue
            w = x[max(0, j + 1 - periods): j + 1]
            valid = w[~np.isnan(w)]
            if len(valid) < 2 or not admit(len(w), periods, len(w) - len(valid), flags, False):
                continue
            total = T(0)
            for v in valid:
                total = total + v
            mean = total / T(len(valid))
            acc = T(0)
            for v in valid:
                d = v - mean
                p = d
                for _ in range(k - 1):
                    p = p * d
                acc = acc + p
            out[j] = acc / T(len(valid))
    return out


def ref_cumulative_sum(x):
    """The running total from the first valid value on, carried through NaN; no option bits."""
    out = np.full(len(x), nan, x.dtype)
    total, seen = x.dtype.type(0), False
    with np.errstate(all="ignore"):
        for j, v in enumerate(x):
            if not np.isnan(v):
                total, seen = total + v, True
            if seen:
                out[j] = total
    return out


def rolling_reference(op, x, periods, k=None, *, groups, flags):
    if op == "ts_sum" and periods == 0:
        return by_chunk(ref_cumulative_sum, x, groups)
    if op == "ts_ma" and periods == 1:
        return x.copy()  # the mean of one value is that value
    if op == "ts_moment":
        return by_chunk(lambda s: ref_moment_series(s, periods, k, flags), x, groups)
    return by_chunk(lambda s: ref_series(op, s, periods, flags), x, groups)


def rolling_admitted(frame, periods, flags, window):
    """Where the option mode lets a rolling operator write, from pandas' window counts."""
    days = len(frame)
    nans = frame.isna().astype(float).rolling(periods, min_periods=1).sum().to_numpy()
    count = frame.notna().astype(float).rolling(periods, min_periods=1).sum().to_numpy()
    length = np.minimum(np.arange(days) + 1, periods)[:, None]
    valid = frame.notna().to_numpy()
    if flags & FULL_WINDOW:
        mask = valid & (length == periods) & (nans == 0)
    elif flags & SKIP_NAN:
        mask = valid
    else:
        mask = valid & (nans == 0) & (window.short | (length == periods))
    return mask & (count >= window.min_count)


def central_moments(frame, periods, k):
    """The k-th central moment of each window's valid values, NumPy window by window."""
    a = frame.to_numpy()
    out = np.full(a.shape, nan)
    for g in range(a.shape[1]):
        for j in range(a.shape[0]):
            w = a[max(0, j + 1 - periods): j + 1, g]
            w = w[~np.isnan(w)]
            if len(w) >= 2:
                out[j, g] = np.mean((w - w.mean()) ** k)
    return out


ROLLING_PEERS = {
    "ts_sum": lambda frame, w, k: w.sum(),
    "ts_ma": lambda frame, w, k: w.mean(),
    "ts_var": lambda frame, w, k: w.var(),
    "ts_stddev": lambda frame, w, k: w.std(),
    "ts_zscore": lambda frame, w, k: (frame - w.mean()) / w.std(),
    "ts_skewness": lambda frame, w, k: w.skew(),
    "ts_kurtosis": lambda frame, w, k: w.kurt(),
    "ts_sharpe": lambda frame, w, k: w.mean() / w.std(ddof=0),
}


def rolling_peer(op, x, periods, k=None, *, groups, flags):
    """pandas (NumPy for the central moment) over the valid values of each window, masked as
    the option mode demands."""
    import pandas as pd
    frame = pd.DataFrame(x.reshape(groups, -1).T.astype(np.float64))
    window = REGISTRY[op].window
    if op == "ts_moment":
        value = central_moments(frame, periods, k)
    else:
        value = ROLLING_PEERS[op](frame, frame.rolling(periods, min_periods=window.min_count), k)
        value = np.asarray(value, np.float64)
    return np.where(rolling_admitted(frame, periods, flags, window), value, nan).T.ravel()


# ---------------------------------------------------------------------------
# Cross-sectional statistics and standardisation. These work on a (groups, T)
# panel; the registered functions reshape the flat arrays.
# ---------------------------------------------------------------------------

def power_sums(x):
    """Count and power sums per cross-section, plain additions in ascending instrument order."""
    dt = x.dtype.type
    a = np.where(np.isnan(x), dt(0), x)
    s = [np.zeros(x.shape[1], x.dtype) for _ in range(4)]
    for row in a:
        a2 = row * row
        s[0] = s[0] + row
        s[1] = s[1] + a2
        s[2] = s[2] + row * a2
        s[3] = s[3] + a2 * a2
    return (~np.isnan(x)).sum(axis=0), s


def quantile_rule(v, q):
    """The interpolated quantile, scalar by scalar in the element type; the order statistic
    itself when the fraction is 0."""
    dt = v.dtype.type
    n = len(v)
    if n == 0:
        return dt(nan)
    if n == 1:
        return v[0]
    v = np.sort(v)
    p = dt(n - 1) * dt(q)
    h = np.floor(p)
    i = min(n - 1, int(h))
    j = min(n - 1, i + 1)
    f = p - h
    if f == 0:
        return v[i]
    return (dt(1) - f) * v[i] + f * v[j]


def literal(name, x, *scalars):
    """The statistic or standardisation written out from its formula, in the element type of x."""
    dt = x.dtype.type
    eps = np.finfo(x.dtype).eps
    count, (s1, s2, s3, s4) = power_sums(x)
    n = count.astype(x.dtype)
    valid = ~np.isnan(x)
    with np.errstate(all="ignore"):
        if name == "cc_sum":
            s = np.where(count >= 1, s1, nan)
        elif name == "cc_mean":
            s = np.where(count >= 1, s1 / n, nan)
        elif name in ("cc_min", "cc_max"):
            s = (np.fmin if name == "cc_min" else np.fmax).reduce(x, axis=0)
        elif name == "cc_stddev":
            d = s2 - s1 * s1 / n
            d = np.where(d < 0, dt(0), d)
            v = d / (n - 1)
            s = np.where(count >= 2, np.where(np.abs(v) < eps, dt(0), np.sqrt(v)), nan)
        elif name == "cc_skew":
            m = s1 / n
            v = (s2 - m * (m * n)) / (n - 1)
            sd = np.sqrt(v)
            m3 = (s3 + s2 * (-3 * m)) + m * (m * ((n + n) * m))
            g = (n / ((n - 1) * (n - 2))) * (m3 / (sd * (sd * sd)))
            s = np.where(count >= 3, np.where(np.abs(v) < eps, dt(0), g), nan)
        elif name == "cc_kurt":
            m = s1 / n
            m2 = m * m
            v = (s2 - m2 * n) / (n - 1)
            m4 = s4 + s3 * (-4 * m) + s2 * (6 * m2) + (-3 * n) * (m2 * m2)
            a = ((n + 1) * n) / ((n - 3) * ((n - 1) * (n - 2)))
            b = (3 * (n - 1) * (n - 1)) / ((n - 3) * (n - 2))
            g = a * (m4 / (v * v)) - b
            s = np.where(count >= 4, np.where(np.abs(v) < eps, dt(0), g), nan)
        elif name == "cc_zscore":
            v = (s2 - (s1 * s1) / n) / (n - 1)
            z = (x - s1 / n) / np.sqrt(v)
            z = np.where((v < 0) | (np.abs(v) < eps), dt(0), z)
            return np.where(valid & (count >= 2), z, nan).astype(x.dtype)
        else:
            out = np.full_like(x, nan)
            for t in range(x.shape[1]):
                col = x[:, t]
                vals = col[~np.isnan(col)]
                if name in ("cc_quantile", "cc_median"):
                    out[:, t] = quantile_rule(vals, scalars[0] if scalars else 0.5)
                elif name == "cc_mad":
                    med = quantile_rule(vals, 0.5)
                    out[:, t] = quantile_rule(np.abs(vals - med), 0.5)
                elif name == "cc_robust_zscore":
                    med = quantile_rule(vals, 0.5)
                    scale = quantile_rule(np.abs(vals - med), 0.5) * dt(1.4826)
                    out[:, t] = dt(0) if abs(scale) < eps else (col - med) / scale
                elif name == "cc_winsorize":
                    lo = quantile_rule(vals, scalars[0])
                    hi = quantile_rule(vals, scalars[1])
                    out[:, t] = np.where(lo > col, lo, np.where(hi < col, hi, col))
            return np.where(valid, out, nan).astype(x.dtype)
    return np.where(valid, s[None, :], nan).astype(x.dtype)


def numpy_scipy(name, x, *scalars):
    """The same statistic from NumPy and SciPy, on float64 data."""
    import scipy.stats
    x = x.astype(np.float64)
    count = (~np.isnan(x)).sum(axis=0)
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        if name == "cc_sum":
            s = np.where(count >= 1, np.nansum(x, axis=0), nan)
        elif name == "cc_mean":
            s = np.nanmean(x, axis=0)
        elif name == "cc_min":
            s = np.nanmin(x, axis=0)
        elif name == "cc_max":
            s = np.nanmax(x, axis=0)
        elif name == "cc_stddev":
            s = np.where(count >= 2, np.nanstd(x, axis=0, ddof=1), nan)
        elif name in ("cc_skew", "cc_kurt"):
            f = (lambda c: scipy.stats.skew(c, bias=False)) if name == "cc_skew" else (
                lambda c: scipy.stats.kurtosis(c, bias=False))
            s = np.array([f(c[~np.isnan(c)]) for c in x.T])
            s[count < (3 if name == "cc_skew" else 4)] = nan
        elif name == "cc_quantile":
            s = np.nanquantile(x, scalars[0], axis=0)
        elif name == "cc_median":
            s = np.nanmedian(x, axis=0)
        elif name == "cc_mad":
            s = np.nanmedian(np.abs(x - np.nanmedian(x, axis=0)), axis=0)
        elif name == "cc_zscore":
            return (x - np.nanmean(x, axis=0)) / np.nanstd(x, axis=0, ddof=1)
        elif name == "cc_robust_zscore":
            med = np.nanmedian(x, axis=0)
            return (x - med) / (1.4826 * np.nanmedian(np.abs(x - med), axis=0))
        elif name == "cc_winsorize":
            lo, hi = np.nanquantile(x, scalars, axis=0)
            return np.clip(x, lo, hi)
    return np.where(np.isnan(x), nan, s[None, :])


def on_panel(fn, name):
    """fn(name, (groups, T) panel, *scalars) as a registry function of flat arrays."""
    def flat(x, *scalars, groups, flags):
        return fn(name, x.reshape(groups, -1), *scalars).ravel()
    return flat


# ---------------------------------------------------------------------------
# The table.
# ---------------------------------------------------------------------------

register("ts_ref", "series", {"periods": 5}, reference=ref_ts_ref, peer=peer_ts_ref, tol64=0, tol32=0)
register("ts_backfill", "series", reference=ref_ts_backfill, peer=peer_ts_backfill, tol64=0, tol32=0)


def rolling(name, window, tol64, tol32, scalars=(("periods", 10),)):
    register(name, "rolling", scalars, window=window, tol64=tol64, tol32=tol32,
             reference=partial(rolling_reference, name), peer=partial(rolling_peer, name))


# Worst relative error allowed beside pandas' compensated sums. Float32 skewness and
# kurtosis of windows of 4 values amplify the rounding of float32 sums beyond any
# useful bound; those are covered bit for bit by the step-by-step reference instead,
# and generic calls use windows of 10, where only SKIP_NAN at a series' start meets them.
rolling("ts_sum", Window(1, True), 1e-12, 5e-5)
rolling("ts_ma", Window(1, True), 1e-12, 5e-5)
rolling("ts_var", Window(2, False), 1e-12, 5e-5)
rolling("ts_stddev", Window(2, False), 1e-12, 5e-5)
rolling("ts_zscore", Window(2, False), 1e-10, 1e-3)
rolling("ts_skewness", Window(3, False), 1e-9, 1e-3)
rolling("ts_kurtosis", Window(4, False), 1e-7, 1e-2)
rolling("ts_sharpe", Window(2, True), 1e-10, 1e-3)
rolling("ts_moment", Window(2, False), 1e-12, 1e-4, scalars=(("periods", 10), ("k", 3)))


def cross_stat(name, scalars=(), kernel=None):
    register(name, "cross_stat", scalars, kernel=kernel, tol64=1e-10, tol32=2e-4,
             reference=on_panel(literal, name), peer=on_panel(numpy_scipy, name))


cross_stat("cc_sum")
cross_stat("cc_mean")
cross_stat("cc_min")
cross_stat("cc_max")
cross_stat("cc_stddev")
cross_stat("cc_skew")
cross_stat("cc_kurt")
cross_stat("cc_quantile", {"q": 0.3})
cross_stat("cc_median", kernel="ta_cc_quantile")
cross_stat("cc_mad")
cross_stat("cc_zscore")
cross_stat("cc_robust_zscore")
cross_stat("cc_winsorize", {"lo": 0.1, "hi": 0.8})


# ---------------------------------------------------------------------------
# Counts, bars, conditional sums, products, crossings and forward returns.
# Operators whose arrays after r are all bool (ts_count, ts_barslast,
# ts_barssince) take their element type from r alone: their reference and
# peer get it as `dtype=` (Entry.typed_by_r).
# ---------------------------------------------------------------------------

def series_of(fn, arrays, groups, dtype):
    """fn(*one series of each array) chunk by chunk, into a result of dtype."""
    out = np.empty(len(arrays[0]), dtype)
    for b, length in chunks(len(arrays[0]), groups):
        out[b:b + length] = fn(*(a[b:b + length] for a in arrays))
    return out


def counting(events, periods, flags, T):
    """The events in the window (from the series start for periods 0), as the kernel counts."""
    out = np.full(len(events), nan, T)
    c = 0
    for j, e in enumerate(events):
        c += int(e)
        if periods and j >= periods:
            c -= int(events[j - periods])
        if periods == 0 or not flags & FULL_WINDOW or j + 1 >= periods:
            out[j] = c
    return out


def ref_ts_count(cond, periods, *, groups, flags, dtype):
    return series_of(lambda c: counting(c, periods, flags, dtype), [cond], groups, dtype)


def ref_ts_count_nans(x, periods, *, groups, flags):
    return series_of(lambda s: counting(np.isnan(s), periods, flags, x.dtype), [x], groups, x.dtype)


def rolling_events(events, periods, flags):
    import pandas as pd
    e = pd.Series(events.astype(np.float64))
    if periods == 0:
        return e.cumsum().to_numpy()
    return e.rolling(periods, min_periods=periods if flags & FULL_WINDOW else 1).sum().to_numpy()


def peer_ts_count(cond, periods, *, groups, flags, dtype):
    return by_chunk(lambda c: rolling_events(c, periods, flags), cond.astype(np.float64), groups)


def peer_ts_count_nans(x, periods, *, groups, flags):
    return by_chunk(lambda s: rolling_events(np.isnan(s), periods, flags), x.astype(np.float64), groups)


def bars(cond, T, first_only):
    out = np.full(len(cond), nan, T)
    t = None
    for j, c in enumerate(cond):
        if c and (t is None or not first_only):
            t = j
        if t is not None:
            out[j] = j - t
    return out


def ref_ts_barslast(cond, *, groups, flags, dtype):
    return series_of(lambda c: bars(c, dtype, False), [cond], groups, dtype)


def ref_ts_barssince(cond, *, groups, flags, dtype):
    return series_of(lambda c: bars(c, dtype, True), [cond], groups, dtype)


def peer_ts_barslast(cond, *, groups, flags, dtype):
    """Bars since the start of the group that each true condition opens."""
    import pandas as pd

    def one(c):
        s = pd.Series(np.arange(len(c), dtype=np.float64))
        group = pd.Series(c).cumsum()
        return s.groupby(group).cumcount().where(group > 0).to_numpy(np.float64)
    return by_chunk(one, cond.astype(np.float64), groups)


def peer_ts_barssince(cond, *, groups, flags, dtype):
    def one(c):
        c = c.astype(bool)
        if not c.any():
            return np.full(len(c), nan)
        d = np.arange(len(c)) - np.argmax(c)
        return np.where(d >= 0, d, nan)
    return by_chunk(one, cond.astype(np.float64), groups)


def sumif_window(x, cond, periods, flags):
    """Infinities counted beside the running sum, as in the rolling sums."""
    T = x.dtype.type
    out = np.full(len(x), nan, x.dtype)
    s, k, pinf, ninf = T(0), 0, 0, 0

    def update(v, sign):
        nonlocal s, k, pinf, ninf
        if np.isnan(v):
            k += sign
        elif v == inf:
            pinf += sign
        elif v == -inf:
            ninf += sign
        else:
            s = s + v if sign > 0 else s - v

    for j in range(len(x)):
        if cond[j]:
            update(x[j], +1)
        if j >= periods and cond[j - periods]:
            update(x[j - periods], -1)
        if np.isnan(x[j]) or not admit(min(j + 1, periods), periods, k, flags, True):
            continue
        out[j] = (inf if not ninf else -inf if not pinf else nan) if (pinf or ninf) else s
    return out


def sumif_running(x, cond, flags):
    T = x.dtype.type
    out = np.full(len(x), nan, x.dtype)
    s, started = T(0), False
    with np.errstate(invalid="ignore"):
        for j in range(len(x)):
            if np.isnan(x[j]):
                if cond[j] and not flags & SKIP_NAN:
                    break  # poisoned: nothing more is written
                continue
            if cond[j]:
                s = s + x[j]
                started = True
            if started:
                out[j] = s
    return out


def ref_ts_sumif(x, cond, periods, *, groups, flags):
    fn = (lambda s, c: sumif_window(s, c, periods, flags)) if periods else (lambda s, c: sumif_running(s, c, flags))
    return series_of(fn, [x, cond], groups, x.dtype)


def peer_ts_sumif(x, cond, periods, *, groups, flags):
    """pandas over the selected values (0 elsewhere), masked as the option mode demands."""
    import pandas as pd

    def one(s, c):
        c = c.astype(bool)
        selected = pd.Series(np.where(c, s, 0.0))
        blocked = pd.Series((c & np.isnan(s)).astype(np.float64))
        valid = ~np.isnan(s)
        if periods == 0:
            total = selected.fillna(0.0).cumsum().to_numpy()
            started = np.cumsum(c & valid) > 0
            poisoned = (blocked.cumsum() > 0).to_numpy() if not flags & SKIP_NAN else False
            return np.where(valid & started & ~poisoned, total, nan)
        total = selected.rolling(periods, min_periods=1).sum().fillna(0.0).to_numpy()
        k = blocked.rolling(periods, min_periods=1).sum().to_numpy()
        length = np.minimum(np.arange(len(s)) + 1, periods)
        if flags & FULL_WINDOW:
            ok = (length == periods) & (k == 0)
        else:
            ok = np.ones(len(s), bool) if flags & SKIP_NAN else k == 0
        return np.where(valid & ok, total, nan)
    return series_of(one, [x.astype(np.float64), cond], groups, np.float64)


def finite_nonzero(v):
    return v != 0 and np.isfinite(v)


def product_window(x, periods, flags):
    """A running product of the finite non-zero values, zeros and infinities counted; rebuilt
    from the window's finite non-zero values in position order whenever it is no longer a
    finite non-zero number."""
    T = x.dtype.type
    out = np.full(len(x), nan, x.dtype)
    h, zeros, nans, infs, ninf = T(1), 0, 0, 0, 0

    def update(v, sign):
        nonlocal h, zeros, nans, infs, ninf
        if np.isnan(v):
            nans += sign
        elif v == 0:
            zeros += sign
        elif np.isinf(v):
            infs += sign
            ninf += sign * (v < 0)
        else:
            h = h * v if sign > 0 else h / v

    with np.errstate(all="ignore"):
        for j in range(len(x)):
            update(x[j], +1)
            if j >= periods:
                update(x[j - periods], -1)
            if not finite_nonzero(h):
                h = T(1)
                for v in x[max(0, j + 1 - periods): j + 1]:
                    if finite_nonzero(v):
                        h = h * v
            if np.isnan(x[j]) or not admit(min(j + 1, periods), periods, nans, flags, True):
                continue
            out[j] = T(0) if zeros else (h * T(-inf if ninf % 2 else inf) if infs else h)
    return out


def product_running(x):
    T = x.dtype.type
    out = np.full(len(x), nan, x.dtype)
    h, started = T(1), False
    with np.errstate(all="ignore"):
        for j, v in enumerate(x):
            if not np.isnan(v):
                h = h * v
                started = True
            if started:
                out[j] = h
    return out


def ref_ts_product(x, periods, *, groups, flags):
    fn = (lambda s: product_window(s, periods, flags)) if periods else product_running
    return series_of(fn, [x], groups, x.dtype)


def peer_ts_product(x, periods, *, groups, flags):
    """pandas' rolling apply of np.prod over the valid values, masked as the option mode demands."""
    import pandas as pd

    def one(s):
        valid = ~np.isnan(s)
        if periods == 0:
            return np.where(np.cumsum(valid) > 0, np.cumprod(np.where(valid, s, 1.0)), nan)
        prod = pd.Series(s).rolling(periods, min_periods=1).apply(lambda w: np.prod(w[~np.isnan(w)]), raw=True)
        k = pd.Series(np.isnan(s).astype(float)).rolling(periods, min_periods=1).sum().to_numpy()
        length = np.minimum(np.arange(len(s)) + 1, periods)
        ok = admit_vector(length, periods, k, flags)
        return np.where(valid & ok, prod.to_numpy(), nan)
    return by_chunk(one, x.astype(np.float64), groups)


def admit_vector(length, periods, nans, flags):
    """admit_window for an operator with short windows, position by position."""
    if flags & FULL_WINDOW:
        return (length == periods) & (nans == 0)
    if flags & SKIP_NAN:
        return np.ones(len(length), bool)
    return nans == 0


def sumbars_series(x, periods, ratio, direction, flags, walk):
    """walk(values, target) -> the count that reaches target, or None."""
    T = x.dtype.type
    out = np.full(len(x), nan, x.dtype)
    with np.errstate(all="ignore"):
        for j in range(len(x)):
            w = x[max(0, j + 1 - periods): j + 1]
            v = w[~np.isnan(w)]
            if np.isnan(x[j]) or not admit(len(w), periods, len(w) - len(v), flags, True):
                continue
            total = T(0)
            for value in v:
                total = total + value
            count = walk(v if direction else v[::-1], total * T(ratio))
            if count is not None:
                out[j] = count
    return out


def walk_step_by_step(values, target):
    run = values.dtype.type(0)
    for n, v in enumerate(values, 1):
        run = run + v
        if target <= run:
            return n
    return None


def walk_cumsum(values, target):
    """NumPy's cumsum adds in order, in the element type: the same totals as the walk."""
    reached = np.flatnonzero(target <= np.cumsum(values))
    return reached[0] + 1 if len(reached) else None


def ref_ts_sumbars(x, periods, ratio, direction, *, groups, flags):
    if periods == 0:
        return np.full_like(x, nan)
    return by_chunk(lambda s: sumbars_series(s, periods, ratio, direction, flags, walk_step_by_step), x, groups)


def peer_ts_sumbars(x, periods, ratio, direction, *, groups, flags):
    if periods == 0:
        return np.full_like(x, nan)
    return by_chunk(lambda s: sumbars_series(s, periods, ratio, direction, flags, walk_cumsum), x, groups)


CROSS_SIDES = {  # operator: (side a leaves, side a reaches), False where a value is NaN
    "ts_cross": (lambda a, b: b > a, lambda a, b: a >= b),
    "ts_longcross": (lambda a, b: b > a, lambda a, b: a >= b),
    "ts_rcross": (lambda a, b: a > b, lambda a, b: b >= a),
    "ts_rlongcross": (lambda a, b: a > b, lambda a, b: b >= a),
}


def cross_series(op, a, b, n, flags):
    """The crossing operators bar by bar, as written."""
    before, after = CROSS_SIDES[op]
    out = np.zeros(len(a), bool)
    skip = bool(flags & SKIP_NAN)
    persistent = op in ("ts_longcross", "ts_rlongcross")
    was_before, run = False, 0
    for i in range(len(a)):
        valid = not (np.isnan(a[i]) or np.isnan(b[i]))
        if persistent and n == 0:
            out[i] = after(a[i], b[i])
        elif persistent:
            if not valid:
                run = run if skip else 0
            elif before(a[i], b[i]):
                run += 1
            else:
                out[i] = run >= n
                run = 0
        elif skip:
            if valid:
                out[i] = was_before and after(a[i], b[i])
                was_before = before(a[i], b[i])
        elif i >= 1:
            out[i] = after(a[i], b[i]) and before(a[i - 1], b[i - 1])
    return out


def ref_cross(op, a, b, n=0, *, groups, flags):
    return series_of(lambda s, t: cross_series(op, s, t, n, flags), [a, b], groups, bool)


def peer_cross(op, a, b, n=0, *, groups, flags):
    """NumPy and pandas on whole arrays: shifted comparisons, and run lengths from groupby over
    the cumulative count of the bars that end a run. SKIP_NAN: the same on the valid pairs
    alone, scattered back."""
    import pandas as pd
    before, after = CROSS_SIDES[op]
    persistent = op in ("ts_longcross", "ts_rlongcross")

    def on_pairs(s, t):
        with np.errstate(invalid="ignore"):
            side, reached = before(s, t), after(s, t)
        if persistent:
            if n == 0:
                return reached
            runs = pd.Series(side.astype(int)).groupby((~side).cumsum()).cumsum().to_numpy()
            prior = np.concatenate([[0], runs[:-1]])
            return reached & (prior >= n)
        return reached & np.concatenate([[False], side[:-1]])

    def one(s, t):
        if not flags & SKIP_NAN or (persistent and n == 0):
            return on_pairs(s, t)
        valid = ~(np.isnan(s) | np.isnan(t))
        out = np.zeros(len(s), bool)
        out[valid] = on_pairs(s[valid], t[valid])
        return out
    return series_of(one, [a, b], groups, bool)


def ref_ts_fret(open_, close, is_calc, delay, periods, *, groups, flags):
    T = open_.dtype.type
    out = np.full(len(open_), nan, open_.dtype)
    if periods == 0:
        return out
    for b, length in chunks(len(open_), groups):
        for t in range(length):
            exit_ = t + delay + periods - 1
            if exit_ >= length:
                break
            o, c, m = open_[b + t + delay], close[b + exit_], is_calc[b + t + delay]
            if m != 0 and not np.isnan(m) and o != 0 and not np.isnan(o) and not np.isnan(c):
                with np.errstate(invalid="ignore"):
                    out[b + t] = (c - o) / o
    return out


def peer_ts_fret(open_, close, is_calc, delay, periods, *, groups, flags):
    """Shifted (groups, T) arrays."""
    g = max(groups, 1)
    o, c, m = (a.reshape(g, -1) for a in (open_, close, is_calc))
    out = np.full(o.shape, nan, o.dtype)
    exit_ = delay + periods - 1
    if periods == 0 or exit_ >= o.shape[1]:
        return out.ravel()
    span = o.shape[1] - exit_
    entry, price, sold = m[:, delay:delay + span], o[:, delay:delay + span], c[:, exit_:exit_ + span]
    with np.errstate(all="ignore"):
        ok = (entry != 0) & ~np.isnan(entry) & (price != 0) & ~np.isnan(price) & ~np.isnan(sold)
        out[:, :span] = np.where(ok, (sold - price) / price, nan)
    return out.ravel()


register("ts_count", "counts", {"periods": 5}, reference=ref_ts_count, peer=peer_ts_count, tol64=0, tol32=0,
         bool_inputs={"input"})
register("ts_count_nans", "counts", {"periods": 5}, reference=ref_ts_count_nans, peer=peer_ts_count_nans,
         tol64=0, tol32=0)
register("ts_barslast", "counts", reference=ref_ts_barslast, peer=peer_ts_barslast, tol64=0, tol32=0,
         bool_inputs={"input"})
register("ts_barssince", "counts", reference=ref_ts_barssince, peer=peer_ts_barssince, tol64=0, tol32=0,
         bool_inputs={"input"})
register("ts_sumif", "counts", {"periods": 5}, reference=ref_ts_sumif, peer=peer_ts_sumif, tol64=1e-12,
         tol32=5e-5, bool_inputs={"condition"})
register("ts_product", "counts", {"periods": 5}, reference=ref_ts_product, peer=peer_ts_product, tol64=1e-12,
         tol32=1e-5)
register("ts_sumbars", "counts", {"periods": 10, "ratio": 0.5, "direction": 0}, reference=ref_ts_sumbars,
         peer=peer_ts_sumbars, tol64=0, tol32=0)
register("ts_fret", "counts", {"delay": 1, "periods": 3}, reference=ref_ts_fret, peer=peer_ts_fret, tol64=0,
         tol32=0)
for _op in CROSS_SIDES:
    register(_op, "crossing", {"n": 3} if "long" in _op else {}, reference=partial(ref_cross, _op),
             peer=partial(peer_cross, _op), tol64=0, tol32=0, bool_result=True)
# Window selection statistics (ts_topk_mean, ts_split, ts_cut, ts_wsum) and the
# cross-sectional shifted-weight average cc_wsum. References: each window's
# valid (key, value) pairs in position order, worked through in NumPy scalars
# of the element type. Peers: the same statistics from NumPy on a sliding
# window view, in float64.
# ---------------------------------------------------------------------------

def selection_count(periods, ratio, dtype):
    """ceil(periods * ratio) in float64, from the ratio as an element-type kernel receives it."""
    return max(1, int(np.ceil(float(periods) * float(dtype(ratio)))))


def pairs_sum(values, T):
    total = T(0)
    for v in values:
        total = total + v
    return total


def pairs_std(values, T):
    m = len(values)
    mean = pairs_sum(values, T) / T(m)
    acc = T(0)
    for v in values:
        d = v - mean
        acc = acc + d * d
    return np.sqrt(acc / T(m - 1))


def select_stat(op, pairs, T, params):
    """The statistic of one window's valid pairs (position order), or None for no value."""
    n = len(pairs)
    if op == "ts_wsum":
        low = min(k for k, _ in pairs)
        ws, sv, swv = T(0), T(0), T(0)
        for k, v in pairs:
            s = k - low
            ws, sv, swv = ws + s, sv + v, swv + s * v
        return sv / T(n) if ws <= np.finfo(T).eps else swv / ws
    ordered = [v for _, v in sorted(pairs, key=lambda p: p[0])]  # stable: older first among ties
    if op == "ts_topk_mean":
        k, descending = params
        m = min(n, k)
        return pairs_sum(ordered[n - m:] if descending else ordered[:m], T) / T(m)
    if op == "ts_split":
        count, descending, agg = params
        m = min(n, count)
        taken = ordered[n - m:] if descending else ordered[:m]
        if agg == 0:
            return pairs_sum(taken, T)
        if agg == 1:
            return pairs_sum(taken, T) / T(m)
        return T(0) if m == 1 else pairs_std(taken, T)
    width, style, agg = params
    if n < width:
        return None

    def group(vals):
        if agg == 0:
            return pairs_sum(vals, T) / T(width)
        if agg == 1:
            return pairs_sum(vals, T)
        return T(nan) if width == 1 else pairs_std(vals, T)
    bottom, top = group(ordered[:width]), group(ordered[n - width:])
    return [top - bottom, bottom + top, top / (bottom + T(1e-9)), top, bottom][style]


SELECT_SHORT = {"ts_topk_mean": False, "ts_split": False, "ts_cut": True, "ts_wsum": True}


def select_params(op, periods, scalars, dtype):
    if op == "ts_topk_mean":
        k, descending = scalars
        return k, bool(descending)
    if op == "ts_split":
        ratio, descending, agg = scalars
        return min(periods, selection_count(periods, ratio, dtype)), bool(descending), agg
    if op == "ts_cut":
        ratio, style, agg = scalars
        return selection_count(periods, ratio, dtype), style, agg
    return ()


def select_reference(op, key, val, periods, *scalars, groups, flags):
    T = key.dtype.type
    params = select_params(op, periods, scalars, T)
    out = np.full(len(key), nan, key.dtype)
    if periods == 0 or (op == "ts_topk_mean" and scalars[0] == 0):
        return out
    with np.errstate(all="ignore"):
        for b, length in chunks(len(key), groups):
            for j in range(length):
                i = b + j
                if np.isnan(key[i]) or np.isnan(val[i]):
                    continue
                lo = b + max(0, j + 1 - periods)
                pairs = [(key[p], val[p]) for p in range(lo, i + 1)
                         if not (np.isnan(key[p]) or np.isnan(val[p]))]
                width = i + 1 - lo
                if not admit(width, periods, width - len(pairs), flags, SELECT_SHORT[op]):
                    continue
                s = select_stat(op, pairs, T, params)
                if s is not None:
                    out[i] = s
    return out


def select_peer(op, key, val, periods, *scalars, groups, flags):
    """NumPy over a sliding window view of each series, float64, windows masked by validity."""
    from numpy.lib.stride_tricks import sliding_window_view
    params = select_params(op, periods, scalars, key.dtype.type)
    out = np.full(len(key), nan)
    for b, length in chunks(len(key), groups):
        k = key[b:b + length].astype(np.float64)
        v = val[b:b + length].astype(np.float64)
        pad = np.full(periods - 1, nan)
        kw = sliding_window_view(np.concatenate([pad, k]), periods)
        vw = sliding_window_view(np.concatenate([pad, v]), periods)
        ok = ~(np.isnan(kw) | np.isnan(vw))
        width = np.minimum(np.arange(length) + 1, periods)
        nans = width - ok.sum(axis=1)
        for j in range(length):
            if not ok[j, -1] or not admit(width[j], periods, nans[j], flags, SELECT_SHORT[op]):
                continue
            kk, vv = kw[j][ok[j]], vw[j][ok[j]]
            n = len(kk)
            order = np.argsort(kk, kind="stable")
            with np.errstate(all="ignore"):
                if op == "ts_topk_mean":
                    m = min(n, params[0])
                    out[b + j] = vv[order[n - m:] if params[1] else order[:m]].mean()
                elif op == "ts_wsum":
                    s = kk - kk.min()
                    out[b + j] = vv.mean() if s.sum() <= np.finfo(key.dtype).eps else np.average(vv, weights=s)
                elif op == "ts_split":
                    m = min(n, params[0])
                    taken = vv[order[n - m:] if params[1] else order[:m]]
                    out[b + j] = [taken.sum(), taken.mean(), taken.std(ddof=1) if m > 1 else 0.0][params[2]]
                elif n >= params[0]:
                    w = params[0]
                    groups_ = [vv[order[:w]], vv[order[n - w:]]]
                    bottom, top = [[g.mean(), g.sum(), g.std(ddof=1) if w > 1 else nan][params[2]]
                                   for g in groups_]
                    out[b + j] = [top - bottom, bottom + top, top / (bottom + 1e-9), top, bottom][params[1]]
    return out


def ref_cc_wsum(w, v, *, groups, flags):
    """Per cross-section: first smallest weight, shifted sums in ascending instrument order."""
    T = w.dtype.type
    w2, v2 = w.reshape(groups, -1), v.reshape(groups, -1)
    out = np.full(w2.shape, nan, w.dtype)
    with np.errstate(all="ignore"):
        for t in range(w2.shape[1]):
            rows = [g for g in range(groups) if not (np.isnan(w2[g, t]) or np.isnan(v2[g, t]))]
            if not rows:
                continue
            low = w2[rows[0], t]
            for g in rows:
                low = w2[g, t] if w2[g, t] < low else low
            ws, sv, swv = T(0), T(0), T(0)
            for g in rows:
                s = w2[g, t] - low
                ws, sv, swv = ws + s, sv + v2[g, t], swv + s * v2[g, t]
            out[rows, t] = sv / T(len(rows)) if ws <= np.finfo(T).eps else swv / ws
    return out.ravel()


def peer_cc_wsum(w, v, *, groups, flags):
    w2 = w.reshape(groups, -1).astype(np.float64)
    v2 = v.reshape(groups, -1).astype(np.float64)
    ok = ~(np.isnan(w2) | np.isnan(v2))
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        s = np.where(ok, w2 - np.nanmin(np.where(ok, w2, nan), axis=0), 0.0)
        vz = np.where(ok, v2, 0.0)
        total = s.sum(axis=0)
        mean = vz.sum(axis=0) / ok.sum(axis=0)
        stat = np.where(total <= np.finfo(w.dtype).eps, mean, (s * vz).sum(axis=0) / total)
    return np.where(ok, stat[None, :], nan).ravel()


def select(name, scalars, tol64=1e-12, tol32=1e-5):
    register(name, "select", scalars, reference=partial(select_reference, name),
             peer=partial(select_peer, name), tol64=tol64, tol32=tol32,
             window=Window(1, SELECT_SHORT[name]))


select("ts_topk_mean", {"periods": 10, "k": 3, "descending": 1})
select("ts_split", {"periods": 10, "ratio": 0.3, "descending": 0, "agg": 2})
select("ts_cut", {"periods": 10, "ratio": 0.25, "style": 0, "agg": 2}, tol32=1e-4)
select("ts_wsum", {"periods": 10}, tol32=1e-4)
register("cc_wsum", "select", reference=ref_cc_wsum, peer=peer_cc_wsum, tol64=1e-12, tol32=1e-4)
# Rolling extremes, drawdown and moving averages. The references follow each
# operator's rule one position at a time in NumPy scalars of the element type;
# the peers are bottleneck, pandas and plain NumPy windows in float64.
# ---------------------------------------------------------------------------

def ref_extreme_series(x, periods, flags, highest, bars):
    """The window's extreme (the latest position among equal ones) or the positions since it;
    periods = 0: from the start of the series, blocked by the first NaN without SKIP_NAN."""
    T = x.dtype.type
    out = np.full(len(x), nan, x.dtype)
    better = (lambda v, e: v >= e) if highest else (lambda v, e: v <= e)
    if periods == 0:
        seen = blocked = False
        for j, v in enumerate(x):
            if np.isnan(v):
                blocked = blocked or not flags & SKIP_NAN
                continue
            if not seen or better(v, e):
                e, at = v, j
            seen = True
            if not blocked:
                out[j] = T(j - at) if bars else e
        return out
    for j, v in enumerate(x):
        s = max(0, j + 1 - periods)
        w = x[s:j + 1]
        if np.isnan(v) or not admit(len(w), periods, int(np.isnan(w).sum()), flags, True):
            continue
        at = None
        for i in range(s, j + 1):
            if not np.isnan(x[i]) and (at is None or better(x[i], x[at])):
                at = i
        out[j] = T(j - at) if bars else x[at]
    return out


def ref_extreme(highest, bars):
    def ref(x, periods, *, groups, flags):
        return by_chunk(lambda s: ref_extreme_series(s, periods, flags, highest, bars), x, groups)
    return ref


def ref_ts_min_max_diff(x, periods, *, groups, flags):
    if periods == 0:
        return np.full_like(x, nan)
    hi = ref_extreme(True, False)(x, periods, groups=groups, flags=flags)
    lo = ref_extreme(False, False)(x, periods, groups=groups, flags=flags)
    with np.errstate(invalid="ignore"):  # inf - inf
        return hi - lo


def window_frame(x, groups):
    import pandas as pd
    return pd.DataFrame(x.reshape(groups, -1).T.astype(np.float64))


def masked(frame, value, periods, flags):
    """value where a rolling operator with short windows may write, NaN elsewhere; flat."""
    mask = rolling_admitted(frame, periods, flags, Window(1, True))
    return np.where(mask, value, nan).T.ravel()


def peer_extreme(op):
    """pandas rolling max / min for the values, bottleneck move_argmax / move_argmin for the
    bars (positions back from the window's end); cumulative mode from NumPy's accumulations."""
    def peer(x, periods, *, groups, flags):
        import bottleneck as bn
        frame = window_frame(x, groups)
        a = frame.to_numpy()
        if op in ("ts_hhv", "ts_llv", "ts_min_max_diff"):
            roll = frame.rolling(periods, min_periods=1)
            hi, lo = roll.max().to_numpy(), roll.min().to_numpy()
            value = {"ts_hhv": hi, "ts_llv": lo, "ts_min_max_diff": hi - lo}[op]
        else:
            move = bn.move_argmax if op == "ts_hhvbars" else bn.move_argmin
            value = move(a, periods, axis=0, min_count=1)
        return masked(frame, value, periods, flags)
    return peer


def ref_drawdown_series(x, periods, flags):
    T = x.dtype.type
    out = np.full(len(x), nan, x.dtype)
    with np.errstate(all="ignore"):
        for j, v in enumerate(x):
            s = max(0, j + 1 - periods)
            w = x[s:j + 1]
            if np.isnan(v) or not admit(len(w), periods, int(np.isnan(w).sum()), flags, True):
                continue
            peak, worst, failed = None, T(0), False
            for u in w[~np.isnan(w)]:
                peak = u if peak is None else max(peak, u)
                if peak <= 0:
                    failed = True
                else:
                    fall = (u - peak) / peak
                    if fall < worst:
                        worst = fall
            if not failed:
                out[j] = worst
    return out


def ref_ts_max_drawdown(x, periods, *, groups, flags):
    return by_chunk(lambda s: ref_drawdown_series(s, periods, flags), x, groups)


def peer_ts_max_drawdown(x, periods, *, groups, flags):
    """NumPy: the running peak of each window's valid values by maximum.accumulate."""
    frame = window_frame(x, groups)
    a = frame.to_numpy()
    value = np.full(a.shape, nan)
    with np.errstate(all="ignore"):
        for g in range(a.shape[1]):
            for j in range(a.shape[0]):
                w = a[max(0, j + 1 - periods): j + 1, g]
                w = w[~np.isnan(w)]
                if len(w) and w[0] > 0:
                    peak = np.maximum.accumulate(w)
                    value[j, g] = min(0.0, np.nanmin((w - peak) / peak))
    return masked(frame, value, periods, flags)


def ref_ema_series(x, periods, flags):
    T = x.dtype.type
    alpha = T(2) / T((periods + 1) % 2**64)
    beta = T(1) - alpha
    out = np.full(len(x), nan, x.dtype)
    e, seen = T(0), False
    with np.errstate(invalid="ignore"):  # inf - inf: the average is NaN from there on
        for j, v in enumerate(x):
            if np.isnan(v):
                continue
            if flags & FULL_WINDOW and j + 1 < periods:
                e, seen = v, True
                continue
            e = v * alpha + e * beta if seen else v
            seen = True
            out[j] = e
    return out


def ref_ts_ema(x, periods, *, groups, flags):
    if periods == 0:
        return np.full_like(x, nan)
    return by_chunk(lambda s: ref_ema_series(s, periods, flags), x, groups)


def peer_ts_ema(x, periods, *, groups, flags):
    """pandas ewm(adjust=False, ignore_na=True) at the valid positions. With FULL_WINDOW the
    average starts at the last valid value of the warm-up, and the warm-up writes nothing."""
    import pandas as pd

    def series(s):
        s = s.astype(np.float64)
        out = np.full(len(s), nan)
        start = 0
        if flags & FULL_WINDOW:
            warm = np.flatnonzero(~np.isnan(s[:max(periods - 1, 0)]))
            start = warm[-1] if len(warm) else 0
        ewm = pd.Series(s[start:]).ewm(alpha=2 / (periods + 1), adjust=False, ignore_na=True).mean()
        out[start:] = ewm.to_numpy()
        out[np.isnan(s)] = nan
        if flags & FULL_WINDOW:
            out[:max(periods - 1, 0)] = nan
        return out
    return by_chunk(series, x, groups)


def ref_sma_series(x, n, m, periods, flags):
    T = x.dtype.type
    alpha = T(m) / T(n)
    beta = T(1) - alpha
    out = np.full(len(x), nan, x.dtype)
    for j, v in enumerate(x):
        if np.isnan(v):
            continue
        w = x[max(0, j + 1 - periods): j + 1]
        a = None
        with np.errstate(invalid="ignore"):  # inf - inf
            for u in w[~np.isnan(w)]:
                a = u if a is None else u * alpha + a * beta
        if admit(len(w), periods, int(np.isnan(w).sum()), flags, True):
            out[j] = a
    return out


def ref_ts_sma(x, n, m, periods, *, groups, flags):
    if periods == 0:
        return np.full_like(x, nan)
    return by_chunk(lambda s: ref_sma_series(s, n, m, periods, flags), x, groups)


def peer_ts_sma(x, n, m, periods, *, groups, flags):
    """The recursion in closed form over each window's valid values v_0 .. v_k:
    (1 - a)^k v_0 + sum over i >= 1 of a (1 - a)^(k - i) v_i."""
    frame = window_frame(x, groups)
    a = frame.to_numpy()
    alpha = m / n
    value = np.full(a.shape, nan)
    for g in range(a.shape[1]):
        for j in range(a.shape[0]):
            w = a[max(0, j + 1 - periods): j + 1, g]
            w = w[~np.isnan(w)]
            if len(w):
                k = len(w) - 1
                weights = alpha * (1 - alpha) ** (k - np.arange(k + 1))
                weights[0] = (1 - alpha) ** k
                value[j, g] = weights @ w
    return masked(frame, value, periods, flags)


def ref_lwma_series(x, periods, flags):
    """SKIP_NAN: the weighted sum of each full NaN-free window. Otherwise the running form
    N = (N + x p) - S over the finite values, with NaN and infinities counted beside the sums,
    and N and S recomputed from the window at every periods-th position."""
    T = x.dtype.type
    p, total = T(periods), T(periods * (periods + 1) // 2)
    out = np.full(len(x), nan, x.dtype)

    def direct(w):
        acc = T(0)
        for i, u in enumerate(w):
            acc = acc + T(i + 1) * u
        return acc

    if flags & SKIP_NAN:
        with np.errstate(invalid="ignore"):
            for j in range(periods - 1, len(x)):
                acc = direct(x[j + 1 - periods: j + 1])
                if not np.isnan(acc):
                    out[j] = acc / total
        return out
    finite = np.where(np.isfinite(x), x, T(0))
    s = n = T(0)
    for j, v in enumerate(x):
        s_next = s + finite[j]
        if j >= periods:
            s_next = s_next - finite[j - periods]
        if j % periods == periods - 1:
            w = finite[j + 1 - periods: j + 1]
            s, n = T(0), direct(w)
            for u in w:
                s = s + u
        else:
            n = (n + finite[j] * p) - s
            s = s_next
        w = x[max(0, j + 1 - periods): j + 1]
        if j + 1 < periods or np.isnan(w).any():
            continue
        up, down = (w == inf).any(), (w == -inf).any()
        out[j] = (nan if down else inf) if up else (-inf if down else n / total)
    return out


def ref_ts_lwma(x, periods, *, groups, flags):
    if periods == 0:
        return np.full_like(x, nan)
    if periods == 1:
        return x.copy()
    return by_chunk(lambda s: ref_lwma_series(s, periods, flags), x, groups)


def peer_weighted_window(x, periods, *, groups, weights, lag):
    """A plain NumPy weighted window: each position's `periods` values ending `lag` positions
    back, times weights, over their total; NaN where any of them is NaN."""
    from numpy.lib.stride_tricks import sliding_window_view
    out = np.full(len(x), nan)
    for b, length in chunks(len(x), groups):
        s = x[b:b + length].astype(np.float64)
        if length >= periods + lag:
            windows = sliding_window_view(s, periods)[: length - periods + 1 - lag]
            out[b + periods - 1 + lag: b + length] = windows @ weights / weights.sum()
    return out


def peer_ts_lwma(x, periods, *, groups, flags):
    out = peer_weighted_window(x, periods, groups=groups, weights=np.arange(1.0, periods + 1), lag=0)
    return np.where(np.isnan(x), nan, out)


def ref_weighted_delay_series(x, k):
    T = x.dtype.type
    total = T(k * (k + 1) // 2)
    out = np.full(len(x), nan, x.dtype)
    for t in range(k, len(x)):
        acc = T(0)
        for l in range(1, k + 1):
            if np.isnan(x[t - l]):
                break
            acc = acc + T(k - l + 1) * x[t - l]
        else:
            out[t] = acc / total
    return out


def ref_ts_weighted_delay(x, periods, *, groups, flags):
    if periods == 0:
        return np.full_like(x, nan)
    return by_chunk(lambda s: ref_weighted_delay_series(s, periods), x, groups)


def peer_ts_weighted_delay(x, periods, *, groups, flags):
    return peer_weighted_window(x, periods, groups=groups, weights=np.arange(1.0, periods + 1), lag=1)


for _name, _highest, _bars in [("ts_hhv", True, False), ("ts_llv", False, False),
                               ("ts_hhvbars", True, True), ("ts_llvbars", False, True)]:
    register(_name, "extremes", {"periods": 6}, reference=ref_extreme(_highest, _bars),
             peer=peer_extreme(_name), tol64=0, tol32=0, window=Window(1, True))
register("ts_min_max_diff", "extremes", {"periods": 6}, reference=ref_ts_min_max_diff,
         peer=peer_extreme("ts_min_max_diff"), tol64=1e-15, tol32=1e-6, window=Window(1, True))
register("ts_max_drawdown", "extremes", {"periods": 6}, reference=ref_ts_max_drawdown,
         peer=peer_ts_max_drawdown, tol64=1e-12, tol32=1e-5, window=Window(1, True))
register("ts_ema", "ma", {"periods": 5}, reference=ref_ts_ema, peer=peer_ts_ema, tol64=1e-12, tol32=1e-5)
register("ts_sma", "ma", {"n": 3, "m": 1, "periods": 6}, reference=ref_ts_sma, peer=peer_ts_sma,
         tol64=1e-12, tol32=1e-5, window=Window(1, True))
register("ts_lwma", "ma", {"periods": 5}, reference=ref_ts_lwma, peer=peer_ts_lwma, tol64=1e-12, tol32=1e-5)
register("ts_weighted_delay", "ma", {"periods": 5}, reference=ref_ts_weighted_delay,
         peer=peer_ts_weighted_delay, tol64=1e-12, tol32=1e-5)
# Cross-sectional ranks, picks, lag and category groups: one cross-section at a
# time, in scalars of the element type.
# ---------------------------------------------------------------------------

def per_time_index(column_fn):
    """column_fn(columns of one time index..., *scalars) -> that column of r, as a registry
    function of flat arrays; groups 0 and 1 act as 1."""
    def flat(*args, groups, flags):
        arrays = [a for a in args if isinstance(a, np.ndarray)]
        scalars = [a for a in args if not isinstance(a, np.ndarray)]
        panels = [a.reshape(max(groups, 1), -1) for a in arrays]
        out = np.full(panels[0].shape, nan, arrays[0].dtype)
        with np.errstate(all="ignore"):
            for t in range(out.shape[1]):
                out[:, t] = column_fn(*[p[:, t] for p in panels], *scalars)
        return out.ravel()
    return flat


def runs(values):
    """(s, l) of each run of equal values (==, so -0.0 ties with +0.0) in a sorted list."""
    s = 0
    while s < len(values):
        l = s
        while l + 1 < len(values) and values[l + 1] == values[s]:
            l += 1
        yield s, l
        s = l + 1


def ascending(keys, members):
    """The members sorted stably by their keys (Python's sort is stable; -0.0 == +0.0)."""
    return sorted(members, key=lambda g: keys[g])


def rank_column(x, bins=None):
    T = x.dtype.type
    out = np.full(len(x), nan, x.dtype)
    idx = ascending(x, np.flatnonzero(~np.isnan(x)))
    n = len(idx)
    if bins == 0:
        out[idx] = T(0)
        return out
    for s, l in runs([x[g] for g in idx]):
        if bins is None:
            v = T((s + 1) + (l + 1)) * T(0.5) / T(n)
        else:
            a = T((s + 1) + (l + 1)) * T(0.5) - T(1)
            v = np.floor(a * T(bins) / T(n))
            if T(bins) <= v:
                v = T(bins) - T(1)
        out[idx[s:l + 1]] = v
    return out


def peer_rank(x, bins=None, *, groups, flags):
    import pandas as pd
    panel = x.reshape(groups, -1).astype(np.float64)
    rank = pd.DataFrame(panel.T).rank(axis=1, method="average", pct=True).to_numpy().T
    if bins is None:
        return rank.ravel()
    if bins == 0:
        return np.where(np.isnan(rank), nan, 0.0).ravel()
    n = (~np.isnan(panel)).sum(axis=0)
    return np.minimum(np.floor((rank * n - 1) * bins / n), bins - 1).ravel()


def pick_column(largest):
    def column(sort, val):
        out = np.full(len(sort), nan, sort.dtype)
        best = None
        for g in range(len(sort)):
            if np.isnan(sort[g]) or np.isnan(val[g]):
                continue
            if best is None or (sort[g] > sort[best] if largest else sort[g] < sort[best]):
                best = g
        both = ~np.isnan(sort) & ~np.isnan(val)
        out[both] = val[best] if best is not None else nan
        return out
    return column


def peer_pick(largest):
    def peer(sort, val, *, groups, flags):
        s = np.where(np.isnan(val), nan, sort).reshape(groups, -1)
        v = val.reshape(groups, -1)
        out = np.full(s.shape, nan)
        for t in range(s.shape[1]):
            if not np.isnan(s[:, t]).all():
                g = (np.nanargmax if largest else np.nanargmin)(s[:, t])  # the first extreme
                out[:, t] = np.where(np.isnan(s[:, t]), nan, v[g, t])
        return out.ravel()
    return peer


def topk_count(ratio, j, T):
    if T(ratio) == 0:
        return 1
    return min(j, max(1, int(np.ceil(T(ratio) * T(j)))))


def topk_column(sort, val, ratio, descending):
    """The h most extreme keys: those beyond the h-th key, then the lowest instruments of those
    equal to it; their values added in ascending instrument order."""
    T = sort.dtype.type
    out = np.full(len(sort), nan, sort.dtype)
    members = np.flatnonzero(~np.isnan(sort) & ~np.isnan(val))
    j = len(members)
    if j == 0:
        return out
    h = topk_count(ratio, j, T)
    keys = np.sort(sort[members])
    edge = keys[j - h] if descending else keys[h - 1]
    beyond = [(sort[g] > edge if descending else sort[g] < edge) for g in members]
    ties = h - sum(beyond)
    total = T(0)
    for g, b in zip(members, beyond):
        if b or h == j:
            total = total + val[g]
        elif sort[g] == edge and ties > 0:
            total = total + val[g]
            ties -= 1
    out[members] = total / T(h)
    return out


def peer_topk(sort, val, ratio, descending, *, groups, flags):
    """A full sort in float64: the mean of the h values with the most extreme keys (keys without
    ties decide the same members)."""
    s, v = sort.reshape(groups, -1), val.reshape(groups, -1)
    out = np.full(s.shape, nan)
    for t in range(s.shape[1]):
        both = ~np.isnan(s[:, t]) & ~np.isnan(v[:, t])
        j = both.sum()
        if j:
            order = np.argsort(s[both, t].astype(np.float64), kind="stable")
            h = topk_count(ratio, j, sort.dtype.type)
            chosen = order[::-1][:h] if descending else order[:h]
            out[both, t] = v[both, t].astype(np.float64)[chosen].mean()
    return out.ravel()


def lag_shift(shift, T):
    """The shift rounded half away from zero in the element type (a Python int, so never
    overflowing); NaN acts as 0, a rounded shift outside [-2^63, 2^63) as one farther than any
    cross-section."""
    s = float(T(shift))
    if s != s:
        return 0
    if abs(s) == inf:
        return 2 ** 64 if s > 0 else -2 ** 64
    whole = int(np.floor(abs(s)))
    k = whole + (abs(s) - whole >= 0.5)
    k = k if s > 0 else -k
    if not -2 ** 63 <= k < 2 ** 63:
        return 2 ** 64 if k > 0 else -2 ** 64
    return k


def lag_column(val, order, shift):
    out = np.full(len(val), nan, val.dtype)
    k = lag_shift(shift, val.dtype.type)
    idx = ascending(order, np.flatnonzero(~np.isnan(val) & ~np.isnan(order)))
    for p, g in enumerate(idx):
        if 0 <= p - k < len(idx):
            out[g] = val[idx[p - k]]
    return out


def peer_lag(val, order, shift, *, groups, flags):
    """NumPy's stable argsort of each cross-section's members, the values moved by k places."""
    v, o = val.reshape(groups, -1), order.reshape(groups, -1)
    k = lag_shift(shift, val.dtype.type)
    out = np.full(v.shape, nan, val.dtype)
    for t in range(v.shape[1]):
        members = np.flatnonzero(~np.isnan(v[:, t]) & ~np.isnan(o[:, t]))
        idx = members[np.argsort(o[members, t], kind="stable")]
        n = len(idx)
        if abs(k) < n:
            src = np.arange(n) - k
            ok = (src >= 0) & (src < n)
            out[idx[ok], t] = v[idx[src[ok]], t]
    return out.ravel()


def category_groups(category, members):
    """The members grouped by category (ascending, -0.0 == +0.0), ascending instrument order
    within each group."""
    idx = ascending(category, members)
    return [idx[s:l + 1] for s, l in runs([category[g] for g in idx])]


def group_members(category, x):
    return np.flatnonzero(~np.isnan(category) & ~np.isnan(x))


def group_rank_column(category, x):
    T = x.dtype.type
    out = np.full(len(x), nan, x.dtype)
    for grp in category_groups(category, group_members(category, x)):
        k = len(grp)
        if k == 1:
            out[grp] = T(0.5)
            continue
        idx = ascending(x, grp)
        for s, l in runs([x[g] for g in idx]):
            out[idx[s:l + 1]] = T((s + 1) + (l + 1)) * T(0.5) / T(k)
    return out


def group_zscore_column(category, x):
    T = x.dtype.type
    eps = np.finfo(x.dtype).eps
    out = np.full(len(x), nan, x.dtype)
    for grp in category_groups(category, group_members(category, x)):
        k = T(len(grp))
        if len(grp) == 1:
            continue
        s1 = s2 = T(0)
        for g in grp:
            s1 = s1 + x[g]
            s2 = s2 + x[g] * x[g]
        v = (s2 - (s1 * s1) / k) / (k - T(1))
        for g in grp:
            out[g] = T(0) if (abs(v) < eps or v < 0) else (x[g] - s1 / k) / np.sqrt(v)
    return out


def neutralize_column(category, x):
    T = x.dtype.type
    out = np.full(len(x), nan, x.dtype)
    members = group_members(category, x)
    n = len(members)
    if n == 1:
        out[members] = T(0.5)
        return out
    residuals = []  # (residual, instrument), group by group
    for grp in category_groups(category, members):
        total = T(0)
        for g in grp:
            total = total + x[g]
        mean = total / T(len(grp))
        residuals += [(x[g] - mean, g) for g in grp]
    # NaN first, in list order, each a run of its own; then the values ascending, stably.
    ordered = [e for e in residuals if np.isnan(e[0])] + sorted(
        (e for e in residuals if not np.isnan(e[0])), key=lambda e: e[0])
    s = 0
    while s < n:
        l = s
        if not np.isnan(ordered[s][0]):
            while l + 1 < n and ordered[l + 1][0] == ordered[s][0]:
                l += 1
        for _, g in ordered[s:l + 1]:
            out[g] = (T((s + 1) + (l + 1)) * T(0.5) - T(1)) / T(n - 1)
        s = l + 1
    return out


def grouped_frames(category, x, groups):
    """One long DataFrame of the members: time index, category, value (float64)."""
    import pandas as pd
    c, v = category.reshape(groups, -1), x.reshape(groups, -1)
    t = np.broadcast_to(np.arange(c.shape[1]), c.shape)
    frame = pd.DataFrame({"t": t.ravel(), "c": c.ravel().astype(np.float64) + 0.0,
                          "x": v.ravel().astype(np.float64)})
    return frame, frame["c"].notna() & frame["x"].notna()


def peer_group_rank(category, x, *, groups, flags):
    frame, members = grouped_frames(category, x, groups)
    f = frame[members]
    by = f.groupby(["t", "c"])["x"]
    rank = by.rank(method="average", pct=True).where(by.transform("size") > 1, 0.5)
    return rank.reindex(frame.index).to_numpy()


def peer_group_zscore(category, x, *, groups, flags):
    frame, members = grouped_frames(category, x, groups)
    by = frame[members].groupby(["t", "c"])["x"]
    z = (frame["x"][members] - by.transform("mean")) / by.transform("std")
    return z.reindex(frame.index).to_numpy()


def peer_neutralize(category, x, *, groups, flags):
    """NumPy: the group means from the inverse of np.unique, the residuals ranked with SciPy's
    average ranks, (rank - 1) / (n - 1)."""
    import scipy.stats
    c, v = category.reshape(groups, -1).astype(np.float64), x.reshape(groups, -1).astype(np.float64)
    out = np.full(c.shape, nan)
    for t in range(c.shape[1]):
        m = ~np.isnan(c[:, t]) & ~np.isnan(v[:, t])
        if not m.any():
            continue
        _, inverse = np.unique(c[m, t] + 0.0, return_inverse=True)
        means = np.bincount(inverse, v[m, t]) / np.bincount(inverse)
        resid = v[m, t] - means[inverse]
        n = m.sum()
        out[m, t] = 0.5 if n == 1 else (scipy.stats.rankdata(resid) - 1) / (n - 1)
    return out.ravel()


def cross_rank(name, column_fn, peer, scalars=(), tol64=0, tol32=0, family="cross_rank"):
    register(name, family, scalars, reference=per_time_index(column_fn), peer=peer, tol64=tol64, tol32=tol32)


cross_rank("cc_rank", rank_column, peer_rank, tol64=1e-15, tol32=1e-6)
cross_rank("cc_bins", rank_column, peer_rank, {"bins": 5})
cross_rank("cc_argmax", pick_column(True), peer_pick(True))
cross_rank("cc_argmin", pick_column(False), peer_pick(False))
cross_rank("cc_topk_mean", topk_column, peer_topk, {"ratio": 0.3, "descending": 1}, tol64=1e-14, tol32=1e-6)
cross_rank("cc_lag", lag_column, peer_lag, {"shift": 2.0})
cross_rank("cc_group_rank", group_rank_column, peer_group_rank, tol64=1e-15, tol32=1e-6, family="group")
cross_rank("cc_group_zscore", group_zscore_column, peer_group_zscore, tol64=1e-10, tol32=1e-4, family="group")
cross_rank("cc_neutralize", neutralize_column, peer_neutralize, tol64=1e-15, tol32=1e-6, family="group")


# ---------------------------------------------------------------------------
# Rolling rank, quantile and entropy: the ordered map of counts, the sorted
# window and the bucket counts, one position at a time in NumPy scalars of the
# element type.
# ---------------------------------------------------------------------------

def c_log(dtype):
    """The C library's natural logarithm of the element type (NumPy's own may differ by an
    ulp)."""
    import ctypes
    import ctypes.util
    libm = ctypes.CDLL(ctypes.util.find_library("m"))
    single = np.dtype(dtype) == np.float32
    fn = libm.logf if single else libm.log
    c_type = ctypes.c_float if single else ctypes.c_double
    fn.restype, fn.argtypes = c_type, [c_type]
    T = np.dtype(dtype).type
    return lambda p: T(fn(float(p)))


def order_windows(series, periods, flags):
    """(position, current value, the window's valid values in position order) of every
    position the operators write: the current value valid and the window admitted."""
    valid = ~np.isnan(series)
    for j in map(int, np.flatnonzero(valid)):
        a = max(0, j + 1 - periods)
        vals = series[a: j + 1][valid[a: j + 1]]
        if admit(j + 1 - a, periods, j + 1 - a - len(vals), flags, True):
            yield j, series[j], vals


def rank_series(series, periods, flags):
    """An ordered map from each distinct valid value of the window (== merges -0 and +0) to
    its count, updated as positions enter and leave; the rank walks the keys below x."""
    out = np.full(len(series), nan, series.dtype)
    if periods == 0:
        return out
    if periods == 1:
        return np.where(np.isnan(series), out, series.dtype.type(1))
    counts = {}
    nans = 0
    for j, x in enumerate(series):
        if np.isnan(x):
            nans += 1
        else:
            counts[x] = counts.get(x, 0) + 1
        if j >= periods:
            old = series[j - periods]
            if np.isnan(old):
                nans -= 1
            else:
                counts[old] -= 1
                if counts[old] == 0:
                    del counts[old]
        if np.isnan(x) or not admit(min(j + 1, periods), periods, nans, flags, True):
            continue
        below = 0
        for key in sorted(counts):
            if not key < x:
                break
            below += counts[key]
        out[j] = series.dtype.type(1 + below)
    return out


def quantile_of_sorted(s, q, T):
    """Between the order statistics around (n - 1) q; the lower one itself when the fraction
    is 0."""
    n = len(s)
    h = T(n - 1) * T(q)
    lo = np.floor(h)
    frac = h - lo
    i = min(int(lo), n - 1)
    j = min(i + 1, n - 1)
    if frac == 0:
        return s[i]
    return (T(1) - frac) * s[i] + frac * s[j]


def quantile_series(series, periods, q, flags):
    """The window's valid values sorted by straight insertion (a value moves left past the
    strictly greater ones, so equal values keep their order: a stable sort), then
    interpolated."""
    T = series.dtype.type
    out = np.full(len(series), nan, series.dtype)
    if periods == 0 or not (T(0) <= T(q) <= T(1)):
        return out
    with np.errstate(all="ignore"):
        for j, _, vals in order_windows(series, periods, flags):
            out[j] = quantile_of_sorted(np.sort(vals, kind="stable"), q, T)
    return out


def entropy_of(vals, bins, T, log):
    """The bucket of every value in the element type (elementwise NumPy arithmetic rounds
    as scalar arithmetic does), then the sum over the non-empty buckets in ascending order."""
    v = len(vals)
    if v < 2:
        return T(0)
    mn, mx = vals.min(), vals.max()
    if mn == mx:
        return T(0)
    width = (mx - mn) / T(bins)
    qv = (vals - mn) / width
    last = np.isnan(qv) | (qv <= -1) | (qv >= 2.0 ** 64)
    index = [bins - 1 if end else min(int(q), bins - 1) for q, end in zip(qv, last)]
    h = T(0)
    for c in np.unique(index, return_counts=True)[1]:
        p = T(c) / T(v)
        h = h - log(p) * p
    return h


def entropy_series(series, periods, bins, flags):
    T = series.dtype.type
    out = np.full(len(series), nan, series.dtype)
    if periods == 0:
        return out
    log = c_log(series.dtype)
    with np.errstate(all="ignore"):
        for j, _, vals in order_windows(series, periods, flags):
            out[j] = entropy_of(vals, bins or 10, T, log)
    return out


def ref_ts_rank(x, periods, *, groups, flags):
    return by_chunk(lambda s: rank_series(s, periods, flags), x, groups)


def ref_ts_quantile(x, periods, q, *, groups, flags):
    return by_chunk(lambda s: quantile_series(s, periods, q, flags), x, groups)


def ref_ts_entropy(x, periods, bins, *, groups, flags):
    return by_chunk(lambda s: entropy_series(s, periods, bins, flags), x, groups)


def order_peer(op, x, *scalars, groups, flags):
    """pandas' rolling rank (method "min") and quantile (linear), and NumPy's histogram for
    the entropy, over the valid values of each window, masked as the option mode demands."""
    import pandas as pd
    periods = scalars[0]
    frame = pd.DataFrame(x.reshape(groups, -1).T.astype(np.float64))
    roll = frame.rolling(periods, min_periods=1)
    if op == "ts_rank":
        value = roll.rank(method="min").to_numpy()
    elif op == "ts_quantile":
        value = roll.quantile(float(x.dtype.type(scalars[1])), interpolation="linear").to_numpy()
    else:
        bins = scalars[1] or 10

        def entropy(w):
            w = w[~np.isnan(w)]
            if len(w) < 2 or w.min() == w.max():
                return 0.0
            p = np.histogram(w, bins=bins, range=(w.min(), w.max()))[0] / len(w)
            p = p[p > 0]
            return -np.sum(p * np.log(p))
        value = roll.apply(entropy, raw=True).to_numpy()
    return np.where(rolling_admitted(frame, periods, flags, REGISTRY[op].window), value, nan).T.ravel()


register("ts_rank", "rank", {"periods": 10}, window=Window(1, True), reference=ref_ts_rank,
         peer=partial(order_peer, "ts_rank"), tol64=0, tol32=0)
register("ts_quantile", "rank", {"periods": 10, "q": 0.3}, window=Window(1, True), reference=ref_ts_quantile,
         peer=partial(order_peer, "ts_quantile"), tol64=1e-12, tol32=2e-5)  # q rounds to float32
register("ts_entropy", "rank", {"periods": 10, "bins": 5}, window=Window(1, True), reference=ref_ts_entropy,
         peer=partial(order_peer, "ts_entropy"), tol64=1e-12, tol32=1e-5)


# ---------------------------------------------------------------------------
# Correlation and regression, rolling and cross-sectional. The references work
# in NumPy scalars of the element type, step by step; the peers are pandas,
# NumPy and SciPy in float64.
# ---------------------------------------------------------------------------

def ranks_ref(values, base=0):
    """Average ranks: a stable sort, equal values (==) share (s + e) * 0.5, counted from base."""
    T = values.dtype.type
    order = sorted(range(len(values)), key=lambda i: values[i])  # Python's sort is stable
    out = np.zeros(len(values), values.dtype)
    s = 0
    while s < len(order):
        e = s
        while e + 1 < len(order) and values[order[e + 1]] == values[order[s]]:
            e += 1
        for k in range(s, e + 1):
            out[order[k]] = T(s + e + 2 * base) * T(0.5)
        s = e + 1
    return out


def pearson_ref(a, b):
    T = a.dtype.type
    n = len(a)
    if n < 2:
        return T(nan)
    sa = sb = saa = sbb = sab = T(0)
    with np.errstate(all="ignore"):
        for u, v in zip(a, b):
            sa, sb, saa, sbb, sab = sa + u, sb + v, saa + u * u, sbb + v * v, sab + u * v
        N = T(n)
        va, vb = saa - (sa * sa) / N, sbb - (sb * sb) / N
        va, vb = (T(0) if va < 0 else va), (T(0) if vb < 0 else vb)
        d = np.sqrt(va * vb)
        return (sab - (sa * sb) / N) / d if d > np.finfo(T).eps else T(nan)


def cross_pairs(fn):
    """fn(a, b) of the valid pairs of a cross-section (in ascending instrument order, as arrays
    of the element type), broadcast to the valid pairs; a registry function of flat arrays."""
    def flat(a, b, *, groups, flags):
        a2, b2 = a.reshape(groups, -1), b.reshape(groups, -1)
        out = np.full(a2.shape, nan, a.dtype)
        for t in range(a2.shape[1]):
            ok = ~np.isnan(a2[:, t]) & ~np.isnan(b2[:, t])
            with np.errstate(all="ignore"):
                out[ok, t] = fn(a2[ok, t], b2[ok, t])
        return out.ravel()
    return flat


def fit_ref(y, x):
    """The regression core: (beta, alpha), both NaN when the fit is undefined."""
    T = y.dtype.type
    n = len(y)
    X = Y = P = Q = T(0)
    for u, v in zip(y, x):
        X, Y, P, Q = X + v, Y + u, P + v * u, Q + v * v
    N = T(n)
    V = Q - (X * X) / N
    V = T(0) if V < 0 else V
    if n < 2 or abs(V) < np.finfo(T).eps:
        return T(nan), T(nan)
    beta = (P - (Y * X) / N) / V
    return beta, Y / N - (X / N) * beta


def r2_ref(y, x):
    T = y.dtype.type
    beta, alpha = fit_ref(y, x)
    if np.isnan(beta):
        return T(nan)
    Y = T(0)
    for u in y:
        Y = Y + u
    mean = Y / T(len(y))
    sst = sse = T(0)
    for u, v in zip(y, x):
        e = u - (v * beta + alpha)
        sst, sse = sst + (u - mean) * (u - mean), sse + e * e
    return T(nan) if abs(sst) < np.finfo(T).eps else T(1) - sse / sst


def residuals_ref(y, x):
    beta, alpha = fit_ref(y, x)
    return y - (alpha + beta * x)


def linregress_peer(what):
    def fn(y, x):
        import scipy.stats
        y, x = y.astype(np.float64), x.astype(np.float64)
        if len(y) < 2 or np.ptp(x) == 0:
            return nan
        fit = scipy.stats.linregress(x, y)
        if what == "beta":
            return fit.slope
        if what == "alpha":
            return fit.intercept
        if what == "resid":
            return y - (fit.intercept + fit.slope * x)
        return fit.rvalue ** 2 if np.ptp(y) > 0 else nan
    return fn


def corrcoef_peer(a, b):
    a, b = a.astype(np.float64), b.astype(np.float64)
    if len(a) < 2 or np.ptp(a) == 0 or np.ptp(b) == 0:
        return nan
    return np.corrcoef(a, b)[0, 1]


def spearman_peer(a, b):
    import scipy.stats
    a, b = a.astype(np.float64), b.astype(np.float64)
    if len(a) < 2 or np.ptp(a) == 0 or np.ptp(b) == 0:
        return nan
    return scipy.stats.spearmanr(a, b)[0]


def cross_pair(name, reference, peer, tol64=1e-9, tol32=2e-3):
    register(name, "corr", reference=cross_pairs(reference), peer=cross_pairs(peer), tol64=tol64, tol32=tol32)


cross_pair("cc_corr", pearson_ref, corrcoef_peer)
cross_pair("cc_corr_rank", lambda a, b: pearson_ref(ranks_ref(a, 1), ranks_ref(b, 1)), spearman_peer)
cross_pair("cc_regbeta", lambda y, x: fit_ref(y, x)[0], linregress_peer("beta"))
cross_pair("cc_intercept", lambda y, x: fit_ref(y, x)[1], linregress_peer("alpha"))
cross_pair("cc_regresi", residuals_ref, linregress_peer("resid"))
cross_pair("cc_r2", r2_ref, linregress_peer("r2"))


# Rolling: the running sums of the driver written out, one series at a time. The sums keep
# finite terms only (0 in place of a term an infinite value makes); while a window holds an
# infinity, its infinite terms are added back for the value, so an infinity matters only while
# it is inside.

PAIR_OPS = ("ts_corr2", "ts_cov", "ts_regbeta", "ts_regresi", "ts_alpha")


def time_value(op, sums, n, T):
    """ts_slope, ts_intercept, ts_corr from n, S, W, Q and the closed forms for x = 0 .. n - 1."""
    S, W, Q = sums
    N = T(n)
    sx = ((N - T(1)) * N) * T(0.5)
    sxx = (((N - T(1)) * N) * (T(2) * N - T(1))) / T(6)
    sxy = W - S
    d = sxx * N - sx * sx
    if op == "ts_slope":
        return (sxy * N - sx * S) / d if d != 0 else T(nan)
    if op == "ts_intercept":
        return (sxx * S - sxy * sx) / d if d != 0 else T(nan)
    den = d * (Q * N - S * S)
    return (sxy * N - sx * S) / np.sqrt(den) if den > 0 else T(nan)


def pair_value(op, sums, n, a, b, T):
    """The two-input formulas; a, b the current pair (x, y for ts_corr2 and ts_cov; y, x for the
    regressions)."""
    sa, sb, saa, sbb, sab = sums
    N, eps = T(n), np.finfo(T).eps
    clamp = lambda v: T(0) if v < 0 else v  # NaN passes
    if op == "ts_cov":
        return (sab - (sa * sb) / N) / (N - T(1))
    if op == "ts_corr2":
        d = np.sqrt(clamp(saa - (sa * sa) / N) * clamp(sbb - (sb * sb) / N))
        return (sab - (sa * sb) / N) / d if d > eps else T(nan)
    if op == "ts_alpha":
        den = sbb * N - sb * sb
        return (sa - sb * ((sab * N - sa * sb) / den)) / N if den != 0 else T(nan)
    vx = sbb - (sb * sb) / N
    if not abs(vx) > eps:
        return T(nan)
    beta = (sab - (sb * sa) / N) / vx
    return beta if op == "ts_regbeta" else (a - sa / N) - (b - sb / N) * beta


def ref_fit_series(op, a, b, periods, flags):
    T = a.dtype.type
    out = np.full(len(a), nan, a.dtype)
    two = op in PAIR_OPS
    short = op == "ts_alpha"
    finite = lambda v: bool(np.isfinite(v))
    valid = lambda j: not (np.isnan(a[j]) or np.isnan(b[j]))
    s = [T(0)] * 5  # one input: n, S, W, Q; two: Σa, Σb, Σa², Σb², Σab
    n = nans = 0

    def update(j, sign):
        nonlocal n, nans
        if not valid(j):
            nans += sign
            return
        n += sign
        u = a[j] if finite(a[j]) else T(0)
        v = b[j] if finite(b[j]) else T(0)
        if two:
            terms = (u, v, u * u, v * v, u * v)
            s[:] = [x + t if sign > 0 else x - t for x, t in zip(s, terms)]
        elif sign > 0:
            s[0] = s[0] + T(1)
            s[1] = s[1] + u
            s[2] = s[2] + s[0] * u
            s[3] = s[3] + u * u
        else:
            s[2] = s[2] - s[1]
            s[1] = s[1] - u
            s[3] = s[3] - u * u
            s[0] = s[0] - T(1)

    with np.errstate(all="ignore"):
        for j in range(len(a)):
            update(j, +1)
            if j >= periods:
                update(j - periods, -1)
            length = min(j + 1, periods)
            if not valid(j) or n < 2 or not admit(length, periods, nans, flags, short):
                continue
            sums = list(s)
            ordinal = 0
            for p in range(j + 1 - length, j + 1):  # the window's infinite terms, added back
                if not valid(p):
                    continue
                ordinal += 1
                u, v = a[p], b[p]
                if finite(u) and finite(v):
                    continue
                if two:
                    if not finite(u):
                        sums[0], sums[2] = sums[0] + u, sums[2] + u * u
                    if not finite(v):
                        sums[1], sums[3] = sums[1] + v, sums[3] + v * v
                    sums[4] = sums[4] + u * v
                else:
                    sums[1], sums[2], sums[3] = sums[1] + u, sums[2] + T(ordinal) * u, sums[3] + u * u
            if two:
                out[j] = pair_value(op, sums, n, a[j], b[j], T)
            else:
                out[j] = time_value(op, sums[1:4], n, T)
    return out


def ref_rank_series(a, b, periods, flags, pairs):
    """The rank modes: each window's valid values (pairs) ranked and correlated."""
    T = a.dtype.type
    out = np.full(len(a), nan, a.dtype)
    for j in range(len(a)):
        w = slice(max(0, j + 1 - periods), j + 1)
        ok = ~np.isnan(a[w]) & ~np.isnan(b[w])
        n, length = int(ok.sum()), j + 1 - w.start
        if np.isnan(a[j]) or np.isnan(b[j]) or n < 2 or not admit(length, periods, length - n, flags, False):
            continue
        ra = ranks_ref(a[w][ok])
        rb = ranks_ref(b[w][ok]) if pairs else np.arange(n).astype(a.dtype)
        out[j] = pearson_ref(ra, rb)
    return out


def fit_reference(op, *args, groups, flags):
    """args: the inputs, periods and (ts_corr, ts_corr2) rank."""
    two = op in PAIR_OPS
    a, b = args[0], (args[1] if two else args[0])
    periods = args[2 if two else 1]
    rank = args[-1] if op in ("ts_corr", "ts_corr2") else 0
    out = np.full(len(a), nan, a.dtype)
    if periods < 2:
        return out
    for start, length in chunks(len(a), groups):
        seg = slice(start, start + length)
        if rank:
            out[seg] = ref_rank_series(a[seg], b[seg], periods, flags, two)
        else:
            out[seg] = ref_fit_series(op, a[seg], b[seg], periods, flags)
    return out


def fit_peer(op, *args, groups, flags):
    """pandas rolling cov / corr / means for the two-input operators, numpy.polyfit and
    corrcoef per window for the time coordinate, scipy.stats.spearmanr for the rank modes; in
    float64, masked as the option mode demands."""
    import pandas as pd
    two = op in PAIR_OPS
    a = args[0].astype(np.float64)
    b = args[1].astype(np.float64) if two else a
    periods = args[2 if two else 1]
    rank = args[-1] if op in ("ts_corr", "ts_corr2") else 0
    pair_nan = np.isnan(a) | np.isnan(b)
    a, b = np.where(pair_nan, nan, a), np.where(pair_nan, nan, b)
    A = pd.DataFrame(a.reshape(groups, -1).T)
    B = pd.DataFrame(b.reshape(groups, -1).T)
    mask = rolling_admitted(A, periods, flags, Window(2, op == "ts_alpha"))
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        if rank or not two:
            value = np.full(A.shape, nan)
            for g in range(A.shape[1]):
                for j in range(A.shape[0]):
                    if not mask[j, g]:
                        continue
                    w = slice(max(0, j + 1 - periods), j + 1)
                    u, v = A.iloc[w, g].to_numpy(), B.iloc[w, g].to_numpy()
                    u, v = u[~np.isnan(u)], v[~np.isnan(v)]
                    t = np.arange(len(u), dtype=np.float64)
                    if op in ("ts_slope", "ts_intercept"):
                        slope, intercept = np.polyfit(t, u, 1)
                        value[j, g] = slope if op == "ts_slope" else intercept
                    elif rank:
                        import scipy.stats
                        value[j, g] = scipy.stats.spearmanr(u, v if two else t)[0]
                    else:
                        value[j, g] = np.corrcoef(u, t)[0, 1]
        else:
            ra, rb = A.rolling(periods, min_periods=1), B.rolling(periods, min_periods=1)
            cov = ra.cov(B).to_numpy()
            if op == "ts_cov":
                value = cov
            elif op == "ts_corr2":
                value = ra.corr(B).to_numpy()
            else:
                beta = cov / rb.var().to_numpy()
                mean_a, mean_b = ra.mean().to_numpy(), rb.mean().to_numpy()
                if op == "ts_regbeta":
                    value = beta
                elif op == "ts_regresi":
                    value = (A.to_numpy() - mean_a) - (B.to_numpy() - mean_b) * beta
                else:
                    value = mean_a - beta * mean_b
    return np.where(mask, value, nan).T.ravel()


def fit(name, scalars, tol64, tol32):
    register(name, "corr", scalars, tol64=tol64, tol32=tol32,
             reference=partial(fit_reference, name), peer=partial(fit_peer, name))


fit("ts_slope", {"periods": 10}, 1e-9, 2e-3)
fit("ts_intercept", {"periods": 10}, 1e-9, 2e-3)
fit("ts_corr", {"periods": 10, "rank": 0}, 1e-9, 2e-3)
fit("ts_corr2", {"periods": 10, "rank": 0}, 1e-9, 2e-3)
fit("ts_cov", {"periods": 10}, 1e-9, 2e-3)
# A float32 slope over a window of two or three pairs with close x values divides two
# cancelled sums; beside float64 it can be off by a tenth. The step-by-step reference covers it
# bit for bit.
fit("ts_regbeta", {"periods": 10}, 1e-9, 0.2)
fit("ts_regresi", {"periods": 10}, 1e-9, 2e-3)
fit("ts_alpha", {"periods": 10}, 1e-9, 2e-3)

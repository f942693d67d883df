"""The reference registry: one entry per operator of `_algo`, keyed by name.

An entry holds what a test needs to check an operator without knowing it:
- `reference`: a slow, step-by-step computation in the element type of the call, expected to
  match the operator bit for bit;
- `peer`: the same result from NumPy, pandas or SciPy (in float64), matched within `tolerance`;
- `scalars`: the scalar arguments of a generic call, by parameter name;
- `bool_inputs` / `bool_result`: which arrays are NumPy bool arrays;
- `kernel`: the name the operator's messages use; `window`: a rolling operator's admission rule.

Both `reference` and `peer` are called as `f(*args, groups=..., flags=...)` with the arguments
after `r` (arrays flat, instrument-major) and return the expected `r`. Peers may assume that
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


def rolling_reference(op, x, periods, k=None, *, groups, flags):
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
    """The interpolated quantile, scalar by scalar in the element type."""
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

"""Counts, bars, conditional sums, products, crossings, forward returns and ts_sumbars on the large
panel, each beside the pandas or NumPy expression a researcher would write, and a NumPy copy of
the array as the yardstick of the operators with constant work per element."""
import numpy as np
import pandas as pd
from numpy.lib.stride_tricks import sliding_window_view

import _algo
from common import LARGE, Case, fixture

P = 20


def cases():
    out = []
    for dtype in (np.float64, np.float32):
        out += panel_cases(dtype, *LARGE)
    return out


def rolling_count(c2, periods):
    """NumPy: differences of the running count."""
    total = np.cumsum(c2, axis=1, dtype=np.int64)
    out = total.astype(np.float64)
    out[:, periods:] -= total[:, :-periods]
    return out


def bars_since_last(c2):
    """NumPy: the latest true position so far, by a running maximum."""
    pos = np.arange(c2.shape[1])
    last = np.maximum.accumulate(np.where(c2, pos, -1), axis=1)
    return np.where(last >= 0, pos - last, np.nan)


def bars_since_first(c2):
    """NumPy: the first true position by argmax, valid once a true value has been seen."""
    pos = np.arange(c2.shape[1])
    first = c2.argmax(axis=1)[:, None]
    return np.where(np.logical_or.accumulate(c2, axis=1), pos - first, np.nan)


def long_crossing(a2, b2, n):
    """NumPy: a crossing whose previous n bars all had a below b."""
    below = a2 < b2
    held = np.zeros(a2.shape, bool)
    held[:, n:] = rolling_count(below, n)[:, n - 1:-1] == n
    return held & (a2 >= b2)


def window_product(x2, periods):
    """NumPy: the product over a sliding window view (NaN as 1)."""
    filled = np.where(np.isnan(x2), 1.0, x2)
    out = np.empty_like(x2)
    out[:, periods - 1:] = sliding_window_view(filled, periods, axis=1).prod(axis=-1)
    out[:, :periods - 1] = np.cumprod(filled[:, :periods - 1], axis=1)
    return out


def crossing(a2, b2):
    out = np.zeros(a2.shape, bool)
    np.logical_and(a2[:, 1:] >= b2[:, 1:], b2[:, :-1] > a2[:, :-1], out=out[:, 1:])
    return out


def forward_return(o2, c2, m2, delay, periods):
    exit_ = delay + periods - 1
    span = o2.shape[1] - exit_
    price, sold, mask = o2[:, delay:delay + span], c2[:, exit_:exit_ + span], m2[:, delay:delay + span]
    out = np.full(o2.shape, np.nan, o2.dtype)
    with np.errstate(all="ignore"):
        ok = (mask != 0) & ~np.isnan(mask) & (price != 0) & ~np.isnan(price) & ~np.isnan(sold)
        out[:, :span] = np.where(ok, (sold - price) / price, np.nan)
    return out


def sum_bars(x2, periods, ratio, rows=25):
    """NumPy: cumulative sums from the newest value of each full window, a block of instruments
    at a time (the window view of the whole panel would not fit in memory)."""
    out = np.full(x2.shape, np.nan)
    for g in range(0, x2.shape[0], rows):
        w = sliding_window_view(np.nan_to_num(x2[g:g + rows]), periods, axis=1)[..., ::-1]
        run = np.cumsum(w, axis=-1)
        reached = run >= (run[..., -1:] * ratio)
        out[g:g + rows, periods - 1:] = np.where(reached.any(-1), reached.argmax(-1) + 1, np.nan)
    return out


def panel_cases(dtype, groups, days):
    tag, x, r, x2, frame = fixture(dtype, groups, days)
    rng = np.random.default_rng(7)
    cond = rng.random(x.size) < 0.3
    c2 = cond.reshape(groups, days)
    cframe = pd.DataFrame(c2.T)
    slow = (x + rng.normal(0, 1, x.size)).astype(dtype)
    s2 = slow.reshape(groups, days)
    rb = np.empty(x.size, bool)
    near_one = (1 + (x - 100) / 1000).astype(dtype)
    n2 = near_one.reshape(groups, days)
    mask = (rng.random(x.size) < 0.9).astype(dtype)
    m2 = mask.reshape(groups, days)

    def setup():
        _algo.set_ctx(groups=groups, flags=0)

    copy = {"copy": lambda: np.copyto(r, x)}
    rows = [
        Case(f"ts_count p={P} {tag}", lambda: _algo.ts_count(r, cond, P), {
            "numpy cumsum diff": lambda: rolling_count(c2, P),
            "pandas.rolling.sum": lambda: cframe.rolling(P, min_periods=1).sum(),
        }, refs=copy),
        Case(f"ts_sumif p={P} {tag}", lambda: _algo.ts_sumif(r, x, cond, P), {
            "pandas.where.rolling.sum": lambda: frame.where(cframe, 0.0).rolling(P, min_periods=1).sum(),
        }, refs=copy),
        Case(f"ts_product p={P} {tag}", lambda: _algo.ts_product(r, near_one, P), {
            "numpy window prod": lambda: window_product(n2, P),
        }, refs=copy),
        Case(f"ts_barslast {tag}", lambda: _algo.ts_barslast(r, cond), {
            "numpy maximum.accumulate": lambda: bars_since_last(c2),
        }, refs=copy),
        Case(f"ts_cross {tag}", lambda: _algo.ts_cross(rb, x, slow), {
            "numpy shifted compare": lambda: crossing(x2, s2),
        }, refs=copy),
        Case(f"ts_barssince {tag}", lambda: _algo.ts_barssince(r, cond), {
            "numpy argmax + accumulate": lambda: bars_since_first(c2),
        }, refs=copy),
        Case(f"ts_count_nans p={P} {tag}", lambda: _algo.ts_count_nans(r, x, P), {
            "numpy isnan cumsum diff": lambda: rolling_count(np.isnan(x2), P),
            "pandas.isna.rolling.sum": lambda: frame.isna().rolling(P, min_periods=1).sum(),
        }, refs=copy),
        Case(f"ts_rcross {tag}", lambda: _algo.ts_rcross(rb, x, slow), {
            "numpy shifted compare": lambda: crossing(s2, x2),
        }, refs=copy),
        Case(f"ts_longcross n=5 {tag}", lambda: _algo.ts_longcross(rb, x, slow, 5), {
            "numpy windowed count": lambda: long_crossing(x2, s2, 5),
        }, refs=copy),
        Case(f"ts_rlongcross n=5 {tag}", lambda: _algo.ts_rlongcross(rb, x, slow, 5), {
            "numpy windowed count": lambda: long_crossing(s2, x2, 5),
        }, refs=copy),
        Case(f"ts_fret d=1 p=5 {tag}", lambda: _algo.ts_fret(r, x, slow, mask, 1, 5), {
            "numpy shifted arrays": lambda: forward_return(x2, s2, m2, 1, 5),
        }, refs=copy),
    ]
    for case in rows:
        case.shape, case.setup = tag, setup

    def skip_nan():  # every window with a valid value is walked, as in the NumPy expression
        _algo.set_ctx(groups=groups, flags=1)

    for periods in (20, 250):
        rows.append(Case(f"ts_sumbars p={periods} {tag}", lambda p=periods: _algo.ts_sumbars(r, x, p, 0.5, 0), {
            "numpy window cumsum": lambda p=periods: sum_bars(x2, p, 0.5),
        }, shape=tag, setup=skip_nan))
    return rows

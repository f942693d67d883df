"""Shared pieces of the benchmarks: the panels, the timer and the case record."""
from __future__ import annotations

import time
from dataclasses import dataclass, field
from typing import Callable

import numpy as np

# Instruments x days: a small universe over one year, a mid-sized one over two,
# and a broad one over ten. Small calls are where handing work to other
# threads can cost more than it saves.
SHAPES = [(50, 250), (300, 500), (2000, 2500)]
LARGE = SHAPES[-1]
REPEAT = 30  # timings per callable; the best one counts
# A callable slower than this in all is timed only MIN_REPEAT times: its best
# time is clear by then, and rivals that take seconds a call would otherwise
# make the run last an hour.
BUDGET_SECONDS, MIN_REPEAT = 2.0, 3


def panel(dtype=np.float64, nan_ratio=0.02, seed=1, groups=LARGE[0], days=LARGE[1]):
    """A random-walk panel, instrument-major, with NaN sprinkled in."""
    rng = np.random.default_rng(seed)
    x = np.cumsum(rng.normal(0.0, 1.0, (groups, days)), axis=1) + 100.0
    x[rng.random((groups, days)) < nan_ratio] = np.nan
    return x.astype(dtype).ravel()


def fixture(dtype, groups, days, nan_ratio=0.02):
    """What every panel's rows start from: its label, the flat panel x, a result array r, the
    (instruments, days) view x2 and a DataFrame with one column per instrument."""
    import pandas as pd  # the bench extra has it; imported here so common.py needs only NumPy

    x = panel(dtype, nan_ratio=nan_ratio, groups=groups, days=days)
    x2 = x.reshape(groups, days)
    return label(dtype, groups, days), x, np.empty_like(x), x2, pd.DataFrame(x2.T)


def panels():
    """(element type, instruments, days) of every panel a family is timed on:
    float64 at every shape, float32 at the large one."""
    for groups, days in SHAPES:
        yield np.float64, groups, days
    yield np.float32, *LARGE


def label(dtype, groups, days):
    return f"{np.dtype(dtype).name} {groups}x{days}"


def calls_per_timing(size):
    """Calls timed together, so that a timing of a small panel lasts long
    enough for the clock and the calls run back to back as in a script."""
    return max(1, 500_000 // size)


def spread(per_date, x2, out2):
    """What a cross-sectional statistic writes, from a reduction along the instrument axis: the
    statistic of each date at the date's valid positions, NaN elsewhere (into out2, shaped like x2).
    A reduction alone writes one value per date and would time a smaller job than ours."""
    np.copyto(out2, per_date[None, :])
    np.copyto(out2, np.nan, where=np.isnan(x2))
    return out2


def check_same(ours, rival, r, rtol):
    """Run ours and a rival once and fail unless the rival gives our result (NaN where ours is):
    a rival that computes something else would time a different job. A DataFrame with one
    column per instrument counts as its transpose."""
    ours()
    want = r.copy()
    got = rival()
    got = got.to_numpy().T if hasattr(got, "to_numpy") else np.asarray(got)
    np.testing.assert_allclose(got.ravel(), want, rtol=rtol, atol=0, equal_nan=True)


@dataclass
class Case:
    """One row of the table: our call and its rivals, each a no-argument callable."""
    name: str
    ours: Callable[[], object]
    rivals: dict[str, Callable[[], object]] = field(default_factory=dict)
    # Yardsticks that are not rivals (a NumPy copy of the same array): shown, never "beaten".
    refs: dict[str, Callable[[], object]] = field(default_factory=dict)
    number: int = 1  # calls per timing, for calls too short to time one by one
    setup: Callable[[], None] | None = None  # run before every timing of this case
    shape: str = ""  # the panel's "dtype GxT", for the summary table


def time_once(fn, number=1, setup=None):
    """Wall time of `number` calls, in seconds per call."""
    if setup:
        setup()
    t0 = time.perf_counter()
    for _ in range(number):
        fn()
    return (time.perf_counter() - t0) / number


def best_side_by_side(fns, repeat=REPEAT, number=1, setup=None):
    """Best time per call of each callable. Each round times every callable
    once, one after another, so that all of them meet the same load of a
    shared machine."""
    best = [float("inf")] * len(fns)
    spent = [0.0] * len(fns)
    for round_ in range(repeat):
        for i, fn in enumerate(fns):
            if round_ >= MIN_REPEAT and spent[i] > BUDGET_SECONDS:
                continue
            t = time_once(fn, number, setup)
            best[i] = min(best[i], t)
            spent[i] += t * number
    return best

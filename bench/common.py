"""Shared pieces of the benchmarks: the panel, the timer and the case record."""
from __future__ import annotations

import time
from dataclasses import dataclass, field
from typing import Callable

import numpy as np

GROUPS, DAYS = 2000, 2500


def panel(dtype=np.float64, nan_ratio=0.02, seed=1, groups=GROUPS, days=DAYS):
    """A random-walk panel, instrument-major, with NaN sprinkled in."""
    rng = np.random.default_rng(seed)
    x = np.cumsum(rng.normal(0.0, 1.0, (groups, days)), axis=1) + 100.0
    x[rng.random((groups, days)) < nan_ratio] = np.nan
    return x.astype(dtype).ravel()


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


def best_of(fn, repeat=5, number=1, setup=None):
    """Best wall time of `number` calls, over `repeat` runs, in seconds per call."""
    best = float("inf")
    for _ in range(repeat):
        if setup:
            setup()
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best

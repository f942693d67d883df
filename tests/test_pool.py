"""The worker pool's own checks (faults in tasks, nesting, fork, exit), compiled from C++,
and results that do not depend on how many threads a call runs on."""
import os
import subprocess
import sys

import pytest

from conftest import cpp_check, needs_compiler


@needs_compiler
def test_pool_checks(tmp_path):
    assert cpp_check(tmp_path, "pool_check", ["src/lib/pool.cpp"]) == "pool ok\n"


# Every operator of the table over panels large enough to be shared out, one
# digest of r per call. A child process is pinned to one processor before its
# first call, so its pool has no worker and every call runs on one thread.
DIGESTS = r"""
import hashlib, os, sys
import numpy as np, _algo
sys.path.insert(0, sys.argv[2])
from reference import generic_args, operators, result_for
if sys.argv[1] == "one":
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
for groups, days in ((300, 500), (41, 1013)):
    rng = np.random.default_rng(groups)
    base = np.cumsum(rng.normal(size=groups * days)) / 50.0
    base[rng.random(base.size) < 0.05] = np.nan
    base[rng.integers(0, base.size, 20)] = np.inf
    for dtype in (np.float64, np.float32):
        x = base.astype(dtype)
        for flags in (0, 1, 2):
            _algo.set_ctx(groups=groups, flags=flags)
            for name in operators():
                r = result_for(name, x)
                getattr(_algo, name)(r, *generic_args(name, x))
                print(groups, np.dtype(dtype).name, flags, name, hashlib.sha256(r.tobytes()).hexdigest())
"""


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2,
                    reason="needs two processors and processor affinity")
def test_results_do_not_depend_on_the_number_of_threads():
    def digests(processors):
        out = subprocess.run([sys.executable, "-c", DIGESTS, processors, os.path.dirname(__file__)],
                             capture_output=True, text=True, timeout=300)
        assert out.returncode == 0, out.stderr
        return out.stdout.splitlines()

    one, every = digests("one"), digests("all")
    assert len(one) > 100
    differ = [a.rsplit(" ", 1)[0] for a, b in zip(one, every) if a != b]
    assert not differ, differ


def test_ctrl_c_stops_a_long_call_and_the_pool_keeps_working():
    """A signal whose handler raises, while a call runs: the exception comes out of the call, part of r
    was never written, and the next call runs to the end. The signal comes from a timer in the kernel,
    as Ctrl-C does (a Python thread could not send it: the call holds the interpreter lock). A signal
    that lands between two statements instead is retried."""
    import signal

    import numpy as np
    import _algo

    groups, days = 1000, 20000
    x = np.random.default_rng(3).normal(size=groups * days)
    r = np.empty_like(x)

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    _algo.set_ctx(groups=groups)
    try:
        for _ in range(10):
            r.fill(7.0)
            try:
                signal.setitimer(signal.ITIMER_REAL, 0.005)
                _algo.ts_kurtosis(r, x, 30)
                signal.setitimer(signal.ITIMER_REAL, 0)
            except KeyboardInterrupt:
                pass
            if 0 < np.count_nonzero(r == 7.0) < r.size:
                break
        else:
            pytest.fail("no interrupt landed inside a call")
        _algo.ts_kurtosis(r, x, 30)
        assert not np.any(r == 7.0)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        _algo.reset_ctx()

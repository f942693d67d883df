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
import hashlib, inspect, os, sys
import numpy as np, _algo
if sys.argv[1] == "one":
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
scalars = {"periods": 7, "k": 3, "q": 0.3, "lo": 0.1, "hi": 0.9, "rank": 1}
for groups, days in ((300, 500), (41, 1013)):
    rng = np.random.default_rng(groups)
    base = np.cumsum(rng.normal(size=groups * days)) / 50.0
    base[rng.random(base.size) < 0.05] = np.nan
    base[rng.integers(0, base.size, 20)] = np.inf
    for dtype in (np.float64, np.float32):
        x = base.astype(dtype)
        for flags in (0, 1, 2):
            _algo.set_ctx(groups=groups, flags=flags)
            for name in _algo.__all__:
                if name in ("set_ctx", "reset_ctx"):
                    continue
                fn = getattr(_algo, name)
                params = list(inspect.signature(fn).parameters)
                r = np.empty_like(x)
                fn(r, *[scalars[p] if p in scalars else x for p in params[1:]])  # x for every array
                print(groups, np.dtype(dtype).name, flags, name, hashlib.sha256(r.tobytes()).hexdigest())
"""


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2,
                    reason="needs two processors and processor affinity")
def test_results_do_not_depend_on_the_number_of_threads():
    def digests(processors):
        out = subprocess.run([sys.executable, "-c", DIGESTS, processors], capture_output=True, text=True,
                             timeout=300)
        assert out.returncode == 0, out.stderr
        return out.stdout.splitlines()

    one, every = digests("one"), digests("all")
    assert len(one) > 100
    differ = [a.rsplit(" ", 1)[0] for a, b in zip(one, every) if a != b]
    assert not differ, differ

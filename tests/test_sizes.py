"""Extreme sizes: parameters at the top of their range, a layout of 2**32 - 1 instruments, one-element
arrays, a million one-value series, one series longer than float32 counts exactly. No crash, no
memory beyond what the data needs, results as the rules say."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _algo
from reference import REGISTRY, generic_args, operators, result_for

TESTS = os.path.dirname(os.path.abspath(__file__))
# Each call with one integer parameter at 2**64 - 1, in a fresh process, on 50 instruments of
# 600 values (operators that rescan their window make a huge window cost the square of the series
# length): the peak resident memory may grow by no more than the arrays themselves.
PEAK = textwrap.dedent(r"""
    import inspect, resource, sys
    import numpy as np
    sys.path.insert(0, sys.argv[1])
    import _algo
    from reference import REGISTRY, generic_args, operators, result_for
    x = np.random.default_rng(0).normal(size=50 * 600)
    x[::13] = np.nan
    _algo.set_ctx(groups=50, flags=int(sys.argv[2]))
    for name in operators():
        for p, v in REGISTRY[name].scalars.items():
            if not isinstance(v, int):
                continue
            args = generic_args(name, x)
            params = list(inspect.signature(getattr(_algo, name)).parameters)[1:]
            args[params.index(p)] = 2**64 - 1
            r = result_for(name, x)
            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            try:
                getattr(_algo, name)(r, *args)
            except ValueError:
                pass
            grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
            print(name, p, grown)
""")


@pytest.mark.parametrize("flags", [0, 3])
def test_huge_integer_parameters_allocate_nothing_beyond_the_data(flags):
    out = subprocess.run([sys.executable, "-c", PEAK, TESTS, str(flags)], capture_output=True, text=True,
                         timeout=600)
    assert out.returncode == 0, out.stderr
    rows = [line.split() for line in out.stdout.splitlines()]
    assert rows, "no operator has an integer parameter"
    data_kib = 50 * 600 * 8 // 1024
    heavy = [(n, p, int(kib)) for n, p, kib in rows if int(kib) > data_kib + 16 * 1024]
    assert not heavy, f"peak memory grew beyond the data (KiB): {heavy}"


@pytest.mark.parametrize("groups", [2**32 - 1, 10**6])
def test_layouts_with_more_instruments_than_values(groups, dtype):
    """More instruments than values: time-series operators see one series of the whole array (fewer
    values than groups); operators with a layout check of their own (cross-sections, forward
    returns) may refuse it, leaving r as it was. Nothing crashes or allocates per instrument."""
    x = np.arange(1.0, 8.0, dtype=dtype)
    _algo.set_ctx(groups=groups, flags=1)
    for name in operators():
        r = result_for(name, x)
        before = r.copy()
        try:
            getattr(_algo, name)(r, *generic_args(name, x))
        except ValueError:
            assert r.tobytes() == before.tobytes(), name


def test_one_element_and_a_million_one_value_series(dtype):
    for name in operators():
        for groups, n in ((0, 1), (1, 1), (10**6, 10**6)):
            x = np.linspace(-1.0, 1.0, n).astype(dtype)
            _algo.set_ctx(groups=groups, flags=0)
            r = result_for(name, x)
            try:
                getattr(_algo, name)(r, *generic_args(name, x))
            except ValueError as e:  # cross-sections of one instrument are refused
                assert name.startswith("cc_") and groups < 2 and "groups >= 2" in str(e), (name, e)
                continue
            if REGISTRY[name].reference and n == 1:
                args = generic_args(name, x)
                entry = REGISTRY[name]
                expected = entry.expected(entry.reference, args, x.dtype, groups=groups, flags=0)
                np.testing.assert_array_equal(r, expected)


def test_one_series_past_exact_float32_counts():
    """2**25 float32 values in one series: windowed operators write at the end where they write on
    the tail alone, so no count of valid or missing values went wrong past 2**24. (The values
    themselves may differ: running sums carry their rounding along the series.)"""
    n = 2**25
    rng = np.random.default_rng(2)
    x = rng.normal(size=n).astype(np.float32)
    x[rng.random(n) < 0.01] = np.nan
    tail = x[-4096:].copy()
    for flags in (0, 2):
        _algo.set_ctx(groups=1, flags=flags)
        for name in operators():
            if name.startswith("cc_"):
                continue  # one instrument: no cross-section
            r = result_for(name, x)
            getattr(_algo, name)(r, *generic_args(name, x))
            if REGISTRY[name].window is None:
                continue
            rt = result_for(name, tail)
            getattr(_algo, name)(rt, *generic_args(name, tail))
            skip = 64  # the tail's first windows are short
            np.testing.assert_array_equal(np.isnan(r[-4096 + skip:]), np.isnan(rt[skip:]), err_msg=name)

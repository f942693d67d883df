"""Property-based checks, one per operator family of the registry: random layouts, lengths, numbers
of instruments, option bits, periods and data mixing NaN, infinities, -0.0, subnormals and huge
values; every call must match the family's step-by-step reference bit for bit.

The suite runs a short campaign (FUZZ_EXAMPLES examples per family, 40 by default); a long one is
`FUZZ_EXAMPLES=5000 pytest tests/test_fuzz.py`, under the sanitizers with `make asan`."""
import inspect
import os

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _algo
from reference import REGISTRY, assert_same_bits, call_plan, operators, result_for

EXAMPLES = int(os.environ.get("FUZZ_EXAMPLES", "40"))


def special_values(dtype):
    info = np.finfo(dtype)
    return [np.nan, np.inf, -np.inf, -0.0, 0.0, float(info.smallest_subnormal), -float(info.smallest_normal),
            float(info.max) / 4, -float(info.max) / 4, 1e15 if dtype == np.float64 else 1e7, 1.0, -1.0]


@st.composite
def calls(draw, names):
    name = draw(st.sampled_from(names))
    dtype = draw(st.sampled_from([np.float64, np.float32]))
    groups = draw(st.integers(0, 6))
    days = draw(st.integers(0, 30))
    n = max(groups, 1) * days
    if name.startswith("ts_") and draw(st.booleans()):
        n += draw(st.integers(0, max(groups, 1)))  # a length that is not a multiple of groups
    flags = draw(st.integers(0, 3))
    seed = draw(st.integers(0, 2**32 - 1))
    rng = np.random.default_rng(seed)
    x = rng.normal(0.0, draw(st.sampled_from([1e-3, 1.0, 1e6])), n)
    if n:
        specials = special_values(dtype)
        share = draw(st.sampled_from([0.0, 0.05, 0.3]))
        picks = rng.random(n) < share
        x[picks] = rng.choice(specials, picks.sum())
        if draw(st.booleans()):  # runs of equal values
            x = np.round(x * 2) / 2
    with np.errstate(over="ignore"):
        x = x.astype(dtype)
    scalars = dict(REGISTRY[name].scalars)
    if "periods" in scalars:
        scalars["periods"] = draw(st.one_of(st.integers(0, days + 3), st.just(2**64 - 1)))
    return name, groups, flags, x, scalars


def arguments(name, x, scalars):
    """The arguments after r: x and shifted copies of it for the arrays, the drawn scalars."""
    args, arrays = [], 0
    params = list(inspect.signature(getattr(_algo, name)).parameters)[1:]
    for slot, param in zip(call_plan(name), params):
        if param in scalars:
            args.append(scalars[param])
        else:
            v = x if arrays == 0 else np.roll(x, 3 * arrays)
            args.append(v > 0 if slot == "bool" else np.ascontiguousarray(v))
            arrays += 1
    return args


def families():
    return sorted({REGISTRY[n].family for n in operators() if REGISTRY[n].reference})


@pytest.mark.parametrize("family", families())
def test_family_against_reference(family):
    names = [n for n in operators() if REGISTRY[n].family == family and REGISTRY[n].reference]

    @settings(max_examples=EXAMPLES, deadline=None, derandomize=True,
              suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
    @given(calls(names))
    def check(call):
        name, groups, flags, x, scalars = call
        args = arguments(name, x, scalars)
        _algo.set_ctx(groups=groups, flags=flags)
        r = result_for(name, x)
        try:
            getattr(_algo, name)(r, *args)
        except ValueError:
            return  # a layout or parameter the operator rejects; the matrix tests checks those
        with np.errstate(all="ignore"):
            entry = REGISTRY[name]
            expected = entry.expected(entry.reference, args, x.dtype, groups=groups, flags=flags)
        assert_same_bits(r, expected)

    check()

"""Every operator of the module against its registry entry: the step-by-step reference bit for
bit, the peer within its tolerance, in both element types and every option mode."""
import inspect

import numpy as np
import pytest

import _algo

from reference import REGISTRY, assert_close, assert_same_bits, generic_args, operators, result_for

GROUPS, DAYS = 12, 45


def test_every_operator_has_a_usable_entry():
    missing = [n for n in operators() if n not in REGISTRY]
    assert not missing, f"operators without a registry entry: {missing}"
    stale = sorted(set(REGISTRY) - set(operators()))
    assert not stale, f"registry entries for no operator: {stale}"
    for name, entry in REGISTRY.items():
        assert entry.reference or entry.peer, f"{name}: neither a reference nor a peer"
        if entry.peer:
            assert set(entry.tolerance) == {np.float64, np.float32}, f"{name}: peer without tolerances"
        params = list(inspect.signature(getattr(_algo, name)).parameters)
        assert params[0] == "r", name
        # the registry's scalars and bool inputs name parameters of the operator, in its order
        assert list(entry.scalars) == [p for p in params if p in entry.scalars], name
        assert set(entry.scalars) | entry.bool_inputs <= set(params[1:]), name


def panel(dtype, seed, inf_count=0):
    """GROUPS x DAYS around 0.5 with 10% NaN, one instrument all NaN and, if asked, a few
    infinities of both signs."""
    rng = np.random.default_rng(seed)
    x = rng.normal(0.5, 1.0, (GROUPS, DAYS))
    x[rng.random(x.shape) < 0.1] = np.nan
    x[2] = np.nan
    for i, pos in enumerate(rng.choice(x.size, inf_count, replace=False)):
        x.flat[pos] = np.inf if i % 2 else -np.inf
    return x.astype(dtype).ravel()


def call(name, x, args, flags):
    _algo.set_ctx(groups=GROUPS, flags=flags)
    r = result_for(name, x)
    getattr(_algo, name)(r, *args)
    return r


@pytest.mark.parametrize("name", sorted(REGISTRY))
def test_against_reference_and_peer(dtype, name):
    entry = REGISTRY[name]
    seed = sum(map(ord, name))
    x = panel(dtype, seed)
    with_inf = panel(dtype, seed, inf_count=6)  # for the reference only: peers differ on infinities
    for flags in entry.flag_modes:
        args = generic_args(name, x)
        r = call(name, x, args, flags)
        if entry.reference:
            assert_same_bits(r, entry.expected(entry.reference, args, dtype, groups=GROUPS, flags=flags))
            args_inf = generic_args(name, with_inf)
            expected = entry.expected(entry.reference, args_inf, dtype, groups=GROUPS, flags=flags)
            assert_same_bits(call(name, with_inf, args_inf, flags), expected)
        if entry.peer:
            expected = entry.expected(entry.peer, args, dtype, groups=GROUPS, flags=flags)
            assert_close(r, expected, entry.tolerance[dtype], f"{name} flags={flags}")

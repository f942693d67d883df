"""ts_cross, ts_rcross, ts_longcross and ts_rlongcross: bool results, every position written."""
import pathlib

import numpy as np
import pytest

import _algo
from reference import FLAG_MODES, REGISTRY, SKIP_NAN, family

nan, inf = np.nan, np.inf
DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "daily_bars_252.csv"


def cross(op, a, b, *scalars, dtype=np.float64, groups=0, flags=0):
    """op with r prefilled True, so that a position left unwritten shows."""
    _algo.set_ctx(groups=groups, flags=flags)
    a, b = np.array(a, dtype), np.array(b, dtype)
    r = np.ones(len(a), bool)
    getattr(_algo, op)(r, a, b, *scalars)
    return r.astype(int).tolist()


CASES = [
    # op, a, b, scalars, groups, flags, expected
    ("ts_cross", [1, 2, 3], [2, 2, 2], [], 0, 0, [0, 1, 0]),
    ("ts_cross", [1, nan, 3], [2, 2, 2], [], 0, 0, [0, 0, 0]),
    ("ts_cross", [1, nan, 3], [2, 2, 2], [], 0, SKIP_NAN, [0, 0, 1]),
    ("ts_cross", [1, 3, 3], [2, nan, 2], [], 0, SKIP_NAN, [0, 0, 1]),  # a NaN b passes the bar over too
    ("ts_cross", [3, 1, 2], [2, 2, 2], [], 0, 0, [0, 0, 1]),  # position 0 is never a cross
    ("ts_cross", [-inf, inf], [0, 0], [], 0, 0, [0, 1]),
    ("ts_rcross", [3, 2, 1], [2, 2, 2], [], 0, 0, [0, 1, 0]),
    ("ts_rcross", [3, nan, 1], [2, 2, 2], [], 0, SKIP_NAN, [0, 0, 1]),
    ("ts_longcross", [1, 1, 1, 3], [2, 2, 2, 2], [2], 0, 0, [0, 0, 0, 1]),
    ("ts_longcross", [1, 1, 1, 3], [2, 2, 2, 2], [3], 0, 0, [0, 0, 0, 1]),
    ("ts_longcross", [1, 1, 1, 3], [2, 2, 2, 2], [4], 0, 0, [0, 0, 0, 0]),
    ("ts_longcross", [1, 1, 1, 3], [2, 2, 2, 2], [0], 0, 0, [0, 0, 0, 1]),
    ("ts_longcross", [3, nan, 2, 1], [2, 2, nan, 2], [0], 0, SKIP_NAN, [1, 0, 0, 0]),
    ("ts_longcross", [1, nan, 1, 3], [2, 2, 2, 2], [2], 0, 0, [0, 0, 0, 0]),  # the NaN bar breaks the run
    ("ts_longcross", [1, nan, 1, 3], [2, 2, 2, 2], [2], 0, SKIP_NAN, [0, 0, 0, 1]),
    ("ts_longcross", [1, 1, 3, 3], [2, 2, 2, 2], [1], 0, 0, [0, 0, 1, 0]),  # only the bar that ends the run
    ("ts_rlongcross", [3, 3, 3, 1], [2, 2, 2, 2], [3], 0, 0, [0, 0, 0, 1]),
    ("ts_rlongcross", [3, 1, 2, 2], [2, 2, 2, 2], [0], 0, 0, [0, 1, 1, 1]),
    # a series ending below b and the next starting above: no cross at the boundary
    ("ts_cross", [1, 1, 3, 3], [2, 2, 2, 2], [], 2, 0, [0, 0, 0, 0]),
    ("ts_cross", [1, 1, 3, 3], [2, 2, 2, 2], [], 2, SKIP_NAN, [0, 0, 0, 0]),
    ("ts_longcross", [1, 1, 3, 3], [2, 2, 2, 2], [1], 2, 0, [0, 0, 0, 0]),
    ("ts_rlongcross", [3, 3, 1, 1], [2, 2, 2, 2], [1], 2, SKIP_NAN, [0, 0, 0, 0]),
    ("ts_cross", [], [], [], 0, 0, []),
]


@pytest.mark.parametrize("op,a,b,scalars,groups,flags,expected", CASES)
def test_cases(dtype, op, a, b, scalars, groups, flags, expected):
    assert cross(op, a, b, *scalars, dtype=dtype, groups=groups, flags=flags) == expected


@pytest.mark.parametrize("op", family("crossing"))
def test_errors_leave_r_untouched(op):
    scalars = REGISTRY[op].scalar_values
    r = np.array([True, False, True])
    with pytest.raises(ValueError) as info:
        getattr(_algo, op)(r, np.ones(3), np.ones(4), *scalars)
    assert str(info.value) == "result length (3) should be the same as as input length (3)"
    for bad in [(np.ones(3), np.ones(3), np.ones(3)),  # float result
                (np.ones(3, bool), np.ones(3), np.ones(3, np.float32)),  # mixed inputs
                (np.ones(3, bool), np.ones(3, bool), np.ones(3, bool))]:
        with pytest.raises(ValueError, match="^invalid input$"):
            getattr(_algo, op)(*bad, *scalars)
    np.testing.assert_array_equal(r, [True, False, True])
    getattr(_algo, op)(r, *[np.ones(3, np.float32)] * 2, *scalars)  # one array as both inputs is fine
    assert not r.any()


def moving_average(x, n):
    return np.convolve(x, np.ones(n) / n)[: len(x)]


@pytest.mark.parametrize("op,n", [("ts_cross", None), ("ts_rcross", None), ("ts_longcross", 5),
                                  ("ts_rlongcross", 5), ("ts_longcross", 0)])
def test_moving_average_crossings_of_real_bars(dtype, op, n):
    """Fast and slow moving averages of the close prices of the bars in data/, three copies of the
    series as three instruments, against the signal computed with NumPy on whole arrays."""
    close = np.loadtxt(DATA, delimiter=",", skiprows=1, usecols=3)
    fast, slow = moving_average(close, 5), moving_average(close, 20)
    fast[:4], slow[:19] = nan, nan  # no average before a full window
    a, b = np.tile(fast, 3).astype(dtype), np.tile(slow, 3).astype(dtype)
    if n is None:
        a2, b2 = a.reshape(3, -1), b.reshape(3, -1)
        left, reached = (b2 > a2, a2 >= b2) if op == "ts_cross" else (a2 > b2, b2 >= a2)
        expected = np.zeros(a2.shape, bool)
        expected[:, 1:] = reached[:, 1:] & left[:, :-1]
        expected = expected.ravel()
    else:
        expected = REGISTRY[op].peer(a, b, n, groups=3, flags=0)
    _algo.set_ctx(groups=3, flags=0)
    r = np.ones(a.size, bool)
    getattr(_algo, op)(r, a, b, *([] if n is None else [n]))
    np.testing.assert_array_equal(r, expected)
    assert 3 <= r.sum() < 60 or n == 0  # the averages cross a few times


@pytest.mark.parametrize("op", family("crossing"))
def test_against_reference_and_peer_on_random_panels(dtype, op):
    """Random walks that cross often, with NaN in either input and some equal pairs; several n;
    also a length that is not a multiple of groups (reference only: the peer splits equal
    series)."""
    rng = np.random.default_rng(len(op))
    groups, days = 9, 60
    a = np.cumsum(rng.normal(size=groups * days + 4)).astype(dtype)
    b = (a + rng.normal(0, 1.5, a.size)).astype(dtype)
    equal = rng.random(a.size) < 0.05
    b[equal] = a[equal]
    a[rng.random(a.size) < 0.1] = nan
    b[rng.random(b.size) < 0.1] = nan
    entry = REGISTRY[op]
    for n in ([0, 1, 2, 4, 2**64 - 1] if "long" in op else [None]):
        scalars = [] if n is None else [n]
        for flags in FLAG_MODES:
            _algo.set_ctx(groups=groups, flags=flags)
            for length in (groups * days, a.size):
                x, y = a[:length], b[:length]
                r = np.ones(length, bool)
                getattr(_algo, op)(r, x, y, *scalars)
                what = f"{op} n={n} flags={flags} length={length}"
                np.testing.assert_array_equal(r, entry.reference(x, y, *scalars, groups=groups, flags=flags),
                                              err_msg=what)
                if length == groups * days:
                    np.testing.assert_array_equal(r, entry.peer(x, y, *scalars, groups=groups, flags=flags),
                                                  err_msg=what)

"""Every operator against every kind of bad argument, derived from `_algo.__all__`, the signatures
and the registry: each call raises what the surface defines, or succeeds where the rules let it,
and a failed call leaves `r`, every input and the context as they were."""
import logging
import tempfile
from dataclasses import dataclass

import numpy as np
import pytest

import _algo
from reference import REGISTRY, call_plan, operators

GROUPS, DAYS = 3, 8
FLAGS = 1


@dataclass
class Case:
    label: str
    args: list  # every argument, r first
    expect: str  # see EXPECTED
    same_as_base: bool = False  # a success must give the base call's result


# What each expectation admits: an exception type and a check of its text, or success.
EXPECTED = {
    "invalid": (ValueError, lambda m: m == "invalid input"),
    "slice": (ValueError, lambda m: m == "failed to get slice"),
    "mutable slice": (ValueError, lambda m: m == "failed to get mutable slice"),
    "length": (ValueError, lambda m: True),  # the length error, or a parameter check made before it
    "overflow": (OverflowError, lambda m: True),
    "type": (TypeError, lambda m: m.startswith("argument '")),
    "not writeable": (_algo.InternalFault, lambda m: m.endswith("NotWriteable")),
    "borrowed": (_algo.InternalFault, lambda m: m.endswith("AlreadyBorrowed")),
}


def base_args(name, dtype):
    """A valid call: GROUPS instruments of DAYS values with NaN, the registry's scalars."""
    rng = np.random.default_rng(len(name))
    x = rng.normal(size=GROUPS * DAYS).astype(dtype)
    x[rng.random(x.size) < 0.2] = np.nan
    args = [np.ones(x.size, bool) if REGISTRY[name].bool_result else np.zeros_like(x)]
    for k, slot in enumerate(call_plan(name)):
        if slot == "float":
            args.append(np.roll(x, 3 * k) + dtype(k))
        elif slot == "bool":
            args.append(np.roll(x, 3 * k) > 0)
        else:
            args.append(slot)
    return args


def misaligned(a):
    raw = np.zeros(a.nbytes + 1, np.uint8)
    out = raw[1:].view(a.dtype)
    out[:] = a
    return out


def mapped(a):
    m = np.memmap(tempfile.TemporaryFile(), dtype=a.dtype, mode="w+", shape=a.shape)
    m[:] = a
    return m


def other_float(a):
    return a.astype(np.float32 if a.dtype == np.float64 else np.float64)


def array_cases(i, a, is_result, mixed_is_invalid):
    """Bad values for the array argument at position i (its valid value is a). mixed_is_invalid:
    the call has another float array, so a different float type here is a mixed set."""
    is_bool = a.dtype == bool
    cases = [
        ("list", a.tolist(), "invalid"),
        ("None", None, "invalid"),
        ("2-D", a.reshape(GROUPS, -1), "invalid"),
        ("integer array", np.nan_to_num(a).astype(np.int64), "invalid"),
        ("float16 array", a.astype(np.float16), "invalid"),
        ("empty", a[:0].copy(), "length"),
        ("one short", a[:-1].copy(), "length"),
        ("strided", np.repeat(a, 2)[::2], "mutable slice" if is_result else "slice"),
        ("reversed", a[::-1].copy()[::-1], "mutable slice" if is_result else "slice"),
    ]
    if is_bool:
        cases.append(("float where bool is expected", a.astype(np.float64), "invalid"))
    else:
        cases += [
            ("bool where a float is expected", a > 0, "invalid"),
            ("the other float type", other_float(a), "invalid" if mixed_is_invalid else "ok"),
            ("byte-swapped", a.astype(a.dtype.newbyteorder()), "invalid"),
            ("misaligned", misaligned(a), "invalid"),
        ]
    out = [Case(f"{label} at {i}", None, expect) for label, _, expect in cases]
    for case, (_, value, _) in zip(out, cases):
        case.args = value
    out.append(Case(f"memory map at {i}", mapped(a), "ok", same_as_base=True))
    if is_result:
        ro = a.copy()
        ro.flags.writeable = False
        out.append(Case("read-only r", ro, "not writeable"))
    return out


def scalar_cases(i, value):
    if isinstance(value, float):
        bad = [("NaN", np.nan, "ok or value"), ("inf", np.inf, "ok or value"), ("-inf", -np.inf, "ok or value"),
               ("string", "0.5", "type"), ("None", None, "type")]
    else:
        bad = [("-1", -1, "overflow"), ("2**64", 2**64, "overflow"), ("2**63", 2**63, "ok or value"),
               ("2**64 - 1", 2**64 - 1, "ok or value"), ("2.5", 2.5, "type"), ("None", None, "type"),
               ("string", "3", "type"), ("True", True, "ok or value")]
    cases = [Case(f"{label} at {i}", v, expect) for label, v, expect in bad]
    if not isinstance(value, float):
        cases.append(Case(f"NumPy integer at {i}", np.uint16(value), "ok", same_as_base=True))
    return cases


def bad_calls(name, dtype):
    """(case, base arguments) for every bad argument of name's call."""
    base = base_args(name, dtype)
    calls = []
    for i, a in enumerate(base):
        floats = [b for b in base if isinstance(b, np.ndarray) and b.dtype != bool]
        cases = (array_cases(i, a, i == 0, len(floats) > 1) if isinstance(a, np.ndarray)
                 else scalar_cases(i, a))
        for case in cases:
            args = list(base)
            args[i] = case.args
            case.args = args
            calls.append(case)
    # r aliasing or overlapping an input of its own element type
    r = base[0]
    for i, a in enumerate(base[1:], 1):
        if isinstance(a, np.ndarray) and a.dtype == r.dtype:
            args = list(base)
            args[i] = args[0]
            calls.append(Case(f"r is input {i}", args, "borrowed"))
            buf = np.concatenate([r, r])
            args = list(base)
            args[0], args[i] = buf[: r.size], buf[2: r.size + 2]
            calls.append(Case(f"r overlaps input {i}", args, "borrowed"))
    # every array of the call in the other float type: a valid call
    if not REGISTRY[name].bool_result or any(isinstance(a, np.ndarray) and a.dtype != bool for a in base):
        calls.append(Case("whole call in the other float type",
                          [other_float(a) if isinstance(a, np.ndarray) and a.dtype != bool else a for a in base],
                          "ok"))
    return base, calls


def context_now():
    """The context the next call sees, read from its debug record."""
    records = []
    handler = logging.Handler(logging.DEBUG)
    handler.emit = records.append
    logger = logging.getLogger("varquill.algo_impl")
    old = logger.level
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    try:
        _algo.ts_ref(np.zeros(1), np.zeros(1), 0)
    finally:
        logger.removeHandler(handler)
        logger.setLevel(old)
    return records[0].getMessage()


def snapshot(args):
    return [np.array(a, copy=True) if isinstance(a, np.ndarray) else None for a in args]


def check(name, case, base_result):
    fn = getattr(_algo, name)
    before = snapshot(case.args)
    try:
        fn(*case.args)
        raised = None
    except BaseException as e:  # InternalFault is a BaseException on purpose
        if isinstance(e, KeyboardInterrupt):
            raise
        raised = e
    problems = []
    if raised is None:
        if case.expect not in ("ok", "ok or value"):
            problems.append(f"succeeded, expected {case.expect}")
        elif case.same_as_base and not np.array_equal(np.asarray(case.args[0]), base_result, equal_nan=True):
            problems.append("result differs from the valid call's")
    else:
        kind = "ok or value" if case.expect == "ok or value" else case.expect
        if kind == "ok or value":
            if type(raised) is not ValueError:
                problems.append(f"raised {type(raised).__name__}: {raised}")
        elif kind == "ok":
            problems.append(f"raised {type(raised).__name__}: {raised}")
        else:
            etype, text_ok = EXPECTED[kind]
            if type(raised) is not etype or not text_ok(str(raised)):
                problems.append(f"raised {type(raised).__name__}: {raised!r}, expected {kind}")
    for k, (a, b) in enumerate(zip(case.args, before)):
        if b is None or (raised is None and k == 0):
            continue
        if a.tobytes() != b.tobytes():
            problems.append(f"argument {k} changed")
    return [f"{name} [{case.label}]: {p}" for p in problems]


@pytest.mark.parametrize("name", operators())
def test_bad_input_matrix(name, dtype):
    _algo.set_ctx(groups=GROUPS, flags=FLAGS)
    context = context_now()
    base, calls = bad_calls(name, dtype)
    r = base[0]
    getattr(_algo, name)(*base)
    base_result = r.copy()
    failures = []
    for case in calls:
        failures += check(name, case, base_result)
    assert context_now() == context
    assert not failures, "\n".join(failures)


def count_cases():
    """The number of (function, bad input) cases the matrix tries, over both element types."""
    return sum(len(bad_calls(n, t)[1]) for n in operators() for t in (np.float64, np.float32))


# ---------------------------------------------------------------------------
# The same kinds of mistakes through the varquill layer: a TypeError or ValueError (never a
# BaseException) that names the argument, raised before `_algo` sees the call.
# ---------------------------------------------------------------------------

def varquill_bad_calls(name):
    import varquill
    from varquill._kinds import Kind, describe

    op = describe(name)
    base = {}
    for p, a in zip(op.params, base_args(name, np.float64)[1:]):
        base[p.name] = a.reshape(GROUPS, DAYS) if isinstance(a, np.ndarray) else a
    fn = getattr(varquill, name)
    calls = []
    for p in op.params:
        if p.kind in (Kind.FLOAT_ARRAY, Kind.BOOL_ARRAY):
            a = base[p.name]
            bad = [("None", None), ("a string", "abc"), ("a 3-D array", a.reshape(1, GROUPS, DAYS)),
                   ("complex numbers", a.astype(complex)), ("strings", np.array([["a"] * DAYS] * GROUPS))]
            if sum(q.kind in (Kind.FLOAT_ARRAY, Kind.BOOL_ARRAY) for q in op.params) > 1:
                bad.append(("one instrument short of the others", a[:-1]))
            if p.kind is Kind.BOOL_ARRAY:
                bad.append(("floats for a condition", a.astype(np.float64)))
        elif p.kind is Kind.INT:
            bad = [("-1", -1), ("2.5", 2.5), ("a string", "3"), ("None", None), ("2**64", 2**64)]
        else:
            bad = [("a string", "x"), ("None", None)]
        for label, v in bad:
            calls.append((f"{p.name}: {label}", p.name, {**base, p.name: v}))
    arrays = [k for k, v in base.items() if isinstance(v, np.ndarray)]
    rtype = bool if describe(name).bool_result else np.float64
    ro = np.zeros((GROUPS, DAYS), rtype)
    ro.flags.writeable = False
    outs = [("wrong element type", np.zeros((GROUPS, DAYS), np.int64)), ("wrong shape", np.zeros((GROUPS, DAYS + 1), rtype)),
            ("read-only", ro)]
    if rtype is np.float64 and base[arrays[0]].dtype == np.float64:
        outs.append(("an input", base[arrays[0]]))
    for label, out in outs:
        calls.append((f"out: {label}", "out", {**base, "out": out}))
    return fn, calls


@pytest.mark.parametrize("name", operators())
def test_varquill_errors_name_the_argument(name):
    fn, calls = varquill_bad_calls(name)
    failures = []
    for label, param, kwargs in calls:
        before = {k: v.copy() for k, v in kwargs.items() if isinstance(v, np.ndarray)}
        try:
            fn(**kwargs)
            failures.append(f"{label}: no error")
        except (TypeError, ValueError) as e:
            if not str(e).startswith(f"{param}:") and f"'{param}'" not in str(e):
                failures.append(f"{label}: {type(e).__name__}: {e}")
        except BaseException as e:  # noqa: BLE001 - what must never come out of varquill
            failures.append(f"{label}: {type(e).__name__}: {e}")
        for k, v in before.items():
            if kwargs[k].tobytes() != v.tobytes():
                failures.append(f"{label}: {k} changed")
    assert not failures, f"{name}:\n" + "\n".join(failures)


def count_varquill_cases():
    return sum(len(varquill_bad_calls(n)[1]) for n in operators())

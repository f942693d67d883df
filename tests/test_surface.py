"""The Python surface: binding, conversion, dispatch, holds, context, logging, pool."""
import contextlib
import inspect
import logging
import subprocess
import sys
import sysconfig
import threading

import numpy as np
import pytest

import _algo

from reference import generic_args, operators
from conftest import cpp_check, needs_compiler

# Registration order: ts_ema, set_ctx, reset_ctx, then the operators alphabetically.
FIRST = ["ts_ema", "set_ctx", "reset_ctx"]


def test_all_is_registration_order():
    names = _algo.__all__
    head = [n for n in FIRST if n in names]
    assert names[: len(head)] == head
    rest = names[len(head):]
    assert rest == sorted(rest)
    assert {"set_ctx", "reset_ctx", "ts_ref", "ts_backfill"} <= set(names)
    for n in names:
        assert callable(getattr(_algo, n))


def test_signatures_and_docstrings():
    assert str(inspect.signature(_algo.ts_ref)) == "(r, input, periods)"
    assert str(inspect.signature(_algo.ts_backfill)) == "(r, input)"
    assert str(inspect.signature(_algo.set_ctx)) == "(groups=None, flags=None)"
    assert str(inspect.signature(_algo.reset_ctx)) == "()"
    assert _algo.ts_ref.__doc__ == "向后平移 `periods` 个周期：r[i] = input[i - periods]。"
    assert _algo.ts_backfill.__doc__ == "前向填充 NaN：用最近一次的有效值填充。"
    assert _algo.set_ctx.__doc__ == (
        "设置全局算子上下文。仅传入的字段会被更新；其余保持当前值。\n如果想清空，请调用 `reset_ctx()`。")
    assert _algo.reset_ctx.__doc__ == "重置全局算子上下文为默认值（groups=0, flags=0）。"
    for n in operators():
        params = list(inspect.signature(getattr(_algo, n)).parameters)
        assert params[0] == "r"


R = np.zeros(4)
X = np.arange(4.0)

BINDING = [
    (lambda: _algo.ts_ref(R, X), "ts_ref() missing 1 required positional argument: 'periods'"),
    (lambda: _algo.ts_ref(R), "ts_ref() missing 2 required positional arguments: 'input' and 'periods'"),
    (lambda: _algo.ts_ref(), "ts_ref() missing 3 required positional arguments: 'r', 'input', and 'periods'"),
    (lambda: _algo.ts_ref(periods=1), "ts_ref() missing 2 required positional arguments: 'r' and 'input'"),
    (lambda: _algo.ts_ref(R, X, 1, 2), "ts_ref() takes 3 positional arguments but 4 were given"),
    (lambda: _algo.ts_ref(R, X, 1, foo=2), "ts_ref() got an unexpected keyword argument 'foo'"),
    (lambda: _algo.ts_ref(R, X, 1, r=R), "ts_ref() got multiple values for argument 'r'"),
    (lambda: _algo.ts_backfill(R, X, 1), "ts_backfill() takes 2 positional arguments but 3 were given"),
    (lambda: _algo.set_ctx(1, 2, 3), "set_ctx() takes from 0 to 2 positional arguments but 3 were given"),
    (lambda: _algo.set_ctx(group=3), "set_ctx() got an unexpected keyword argument 'group'"),
    (lambda: _algo.set_ctx(3, groups=3), "set_ctx() got multiple values for argument 'groups'"),
    (lambda: _algo.reset_ctx(1), "reset_ctx() takes no arguments (1 given)"),
    (lambda: _algo.ts_ref(R, X, 2.0),
     "argument 'periods': 'float' object cannot be interpreted as an integer"),
    (lambda: _algo.ts_ref(R, X, None),
     "argument 'periods': 'NoneType' object cannot be interpreted as an integer"),
    (lambda: _algo.ts_ref(R, X, "3"), "argument 'periods': 'str' object cannot be interpreted as an integer"),
    (lambda: _algo.set_ctx(groups=2.5), "argument 'groups': 'float' object cannot be interpreted as an integer"),
    (lambda: _algo.set_ctx(flags="1"), "argument 'flags': 'str' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("call,message", BINDING)
def test_binding_and_conversion_type_errors(call, message):
    r_before = R.copy()
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    np.testing.assert_array_equal(R, r_before)


OVERFLOW = [
    (lambda: _algo.ts_ref(R, X, -1), "can't convert negative int to unsigned"),
    (lambda: _algo.ts_ref(R, X, 2**64), "int too big to convert"),
    (lambda: _algo.set_ctx(groups=-1), "out of range integral type conversion attempted"),
    (lambda: _algo.set_ctx(groups=2**32), "out of range integral type conversion attempted"),
    (lambda: _algo.set_ctx(groups=2**63), None),  # the interpreter's own message
    (lambda: _algo.set_ctx(groups=3, flags=-1), "can't convert negative int to unsigned"),
]


@pytest.mark.parametrize("call,message", OVERFLOW)
def test_overflow_errors_leave_context_unchanged(call, message):
    _algo.set_ctx(groups=7, flags=2)
    with pytest.raises(OverflowError) as info:
        call()
    if message:
        assert str(info.value) == message
    assert context_record() == "current Context { groups: 7, flags: 2 }"


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def test_integer_scalars_accept_index_objects():
    x = np.arange(8.0)
    expected = np.r_[np.full(5, np.nan), x[:3]]
    for periods in (5, np.int64(5), np.uint8(5), Index(5)):
        r = np.empty(8)
        _algo.ts_ref(r, x, periods)
        np.testing.assert_array_equal(r, expected)
    r = np.empty(8)
    _algo.ts_ref(r, x, True)
    np.testing.assert_array_equal(r, np.r_[np.nan, x[:7]])
    _algo.ts_ref(r=r, input=x, periods=0)
    np.testing.assert_array_equal(r, x)


def test_conversion_type_error_keeps_the_cause():
    class Bad:
        def __index__(self):
            try:
                raise KeyError("inner")
            except KeyError as e:
                raise TypeError("no index here") from e

    with pytest.raises(TypeError) as info:
        _algo.ts_ref(R, X, Bad())
    assert str(info.value) == "argument 'periods': no index here"
    assert isinstance(info.value.__cause__, KeyError)


class Sub(np.ndarray):
    pass


DISPATCH_INVALID = [
    ("mixed f64 result, f32 input", np.zeros(4), np.zeros(4, np.float32)),
    ("mixed f32 result, f64 input", np.zeros(4, np.float32), np.zeros(4)),
    ("integer arrays", np.zeros(4, np.int64), np.zeros(4, np.int64)),
    ("float16", np.zeros(4, np.float16), np.zeros(4, np.float16)),
    ("list input", np.zeros(4), [0.0, 1.0, 2.0, 3.0]),
    ("list result", [0.0] * 4, np.zeros(4)),
    ("2-D arrays", np.zeros((2, 2)), np.zeros((2, 2))),
    ("0-D arrays", np.zeros(()), np.zeros(())),
    ("big-endian float64", np.zeros(4), np.zeros(4, ">f8")),
    ("bool arrays", np.zeros(4, bool), np.zeros(4, bool)),
    ("complex", np.zeros(4, complex), np.zeros(4, complex)),
    ("None", np.zeros(4), None),
]


@pytest.mark.parametrize("label,r,x", DISPATCH_INVALID, ids=[c[0] for c in DISPATCH_INVALID])
def test_invalid_input(label, r, x):
    before = np.array(r, copy=True) if isinstance(r, np.ndarray) else None
    with pytest.raises(ValueError, match="^invalid input$"):
        _algo.ts_ref(r, x, 1)
    if before is not None:
        np.testing.assert_array_equal(r, before)


def test_float32_and_subclasses_dispatch():
    x = np.arange(5, dtype=np.float32)
    r = np.zeros(5, np.float32)
    _algo.ts_ref(r, x, 2)
    np.testing.assert_array_equal(r, [np.nan, np.nan, 0, 1, 2])
    xs = np.arange(5.0).view(Sub)
    rs = np.zeros(5).view(Sub)
    _algo.ts_ref(rs, xs, 1)
    np.testing.assert_array_equal(rs, [np.nan, 0, 1, 2, 3])
    read_only = np.arange(5.0)
    read_only.flags.writeable = False
    _algo.ts_backfill(rs, read_only)
    np.testing.assert_array_equal(rs, read_only)


CONTIGUITY = [
    ("strided input", lambda: (np.zeros(4), np.arange(8.0)[::2]), "failed to get slice"),
    ("reversed input", lambda: (np.zeros(4), np.arange(4.0)[::-1]), "failed to get slice"),
    ("strided result", lambda: (np.zeros(8)[::2], np.arange(4.0)), "failed to get mutable slice"),
    ("both strided: result first", lambda: (np.zeros(8)[::2], np.arange(8.0)[::2]), "failed to get mutable slice"),
]


@pytest.mark.parametrize("label,make,message", CONTIGUITY, ids=[c[0] for c in CONTIGUITY])
def test_contiguity(label, make, message):
    r, x = make()
    before = r.copy()
    with pytest.raises(ValueError) as info:
        _algo.ts_ref(r, x, 1)
    assert str(info.value) == message
    np.testing.assert_array_equal(r, before)


def test_one_element_arrays_pass_whatever_their_stride():
    base = np.full(6, -7.0)
    r = base[::3][:1]
    x = np.arange(1.0, 7.0)[::4][:1]
    assert r.strides == (24,) and x.strides == (32,)
    _algo.ts_ref(r, x, 0)
    assert r[0] == 1.0
    np.testing.assert_array_equal(base[1:], -7.0)


def hold_cases():
    buf = np.arange(10.0)
    yield "same array", buf, buf, "AlreadyBorrowed"
    yield "overlapping views", buf[0:6], buf[4:10], "AlreadyBorrowed"
    yield "input inside result", buf, buf[2:5][:10], "AlreadyBorrowed"
    ro = np.zeros(4)
    ro.flags.writeable = False
    yield "read-only result", ro, np.zeros(4), "NotWriteable"


@pytest.mark.parametrize("label,r,x,ending", list(hold_cases()), ids=[c[0] for c in hold_cases()])
def test_holds_raise_internal_fault(label, r, x, ending):
    if len(x) != len(r):
        x = x[: len(r)]
    before = r.copy()
    with pytest.raises(_algo.InternalFault) as info:
        _algo.ts_backfill(r, x)
    assert str(info.value).endswith(ending)
    np.testing.assert_array_equal(r, before)


def test_internal_fault_is_not_an_exception_and_holds_are_released():
    assert _algo.InternalFault.__bases__ == (BaseException,)
    buf = np.arange(10.0)
    caught_by_exception = False
    try:
        try:
            _algo.ts_ref(buf, buf, 1)
        except Exception:
            caught_by_exception = True
    except _algo.InternalFault:
        pass
    assert not caught_by_exception
    # Nothing stays held after any failure: disjoint halves of the buffer work.
    _algo.ts_ref(buf[:5], buf[5:], 0)
    np.testing.assert_array_equal(buf[:5], buf[5:])
    _algo.ts_ref(buf, np.zeros(10), 0)


# -- context ------------------------------------------------------------------

class Capture(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@contextlib.contextmanager
def captured():
    """Records of the library's logger, at level DEBUG, while the block runs."""
    logger = logging.getLogger("varquill.algo_impl")
    handler = Capture()
    old = logger.level
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    try:
        yield handler
    finally:
        logger.removeHandler(handler)
        logger.setLevel(old)


@pytest.fixture
def capture():
    with captured() as handler:
        yield handler


def context_record():
    """The context as the next operator call sees it, read from its log record."""
    with captured() as handler:
        _algo.ts_ref(np.zeros(1), np.zeros(1), 0)
    assert len(handler.records) == 1
    return handler.records[0].getMessage()


def test_context_set_and_reset():
    assert context_record() == "current Context { groups: 0, flags: 0 }"
    steps = [
        (lambda: _algo.set_ctx(groups=500, flags=1), (500, 1)),
        (lambda: _algo.set_ctx(groups=5), (5, 1)),
        (lambda: _algo.set_ctx(flags=2), (5, 2)),
        (lambda: _algo.set_ctx(None, None), (5, 2)),
        (lambda: _algo.set_ctx(), (5, 2)),
        (lambda: _algo.set_ctx(7), (7, 2)),
        (lambda: _algo.set_ctx(flags=2**64 - 1), (7, 2**64 - 1)),
        (lambda: _algo.set_ctx(groups=Index(2**32 - 1), flags=True), (2**32 - 1, 1)),
        (lambda: _algo.reset_ctx(), (0, 0)),
    ]
    for step, (groups, flags) in steps:
        assert step() is None
        assert context_record() == f"current Context {{ groups: {groups}, flags: {flags} }}"


def test_one_record_per_call_including_failed_ones(capture):
    _algo.set_ctx(groups=500, flags=1)
    x = np.arange(4.0)
    _algo.ts_ref(np.zeros(4), x, 1)
    with pytest.raises(ValueError):
        _algo.ts_ref(np.zeros(3), x, 1)  # kernel check
    with pytest.raises(ValueError):
        _algo.ts_ref(np.zeros(4), [1.0], 1)  # dispatch
    with pytest.raises(TypeError):
        _algo.ts_ref(np.zeros(4), x)  # binding: no record
    with pytest.raises(TypeError):
        _algo.ts_ref(np.zeros(4), x, 1.5)  # conversion: no record
    _algo.set_ctx(groups=1)  # the context functions log nothing
    assert len(capture.records) == 3
    rec = capture.records[0]
    assert rec.name == "varquill.algo_impl"
    assert rec.levelno == logging.DEBUG
    assert rec.getMessage() == "current Context { groups: 500, flags: 1 }"
    assert rec.args == ()
    assert rec.exc_info is None
    assert "src/lib" in rec.pathname and rec.lineno > 0


def test_logger_level_set_later_takes_effect(capture):
    logger = logging.getLogger("varquill.algo_impl")
    _algo.ts_backfill(np.zeros(2), np.zeros(2))
    logger.setLevel(logging.INFO)
    _algo.ts_backfill(np.zeros(2), np.zeros(2))
    logger.setLevel(logging.DEBUG)
    _algo.ts_backfill(np.zeros(2), np.zeros(2))
    assert len(capture.records) == 2


def test_a_failing_handler_does_not_fail_the_call(monkeypatch):
    logger = logging.getLogger("varquill.algo_impl")
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reported.append(u.exc_value))

    class Boom(logging.Handler):
        def emit(self, record):
            raise RuntimeError("handler broke")

        def handleError(self, record):
            raise

    handler = Boom()
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    try:
        r = np.zeros(3)
        _algo.ts_ref(r, np.arange(3.0), 0)
        np.testing.assert_array_equal(r, [0, 1, 2])
    finally:
        logger.removeHandler(handler)
        logger.setLevel(logging.NOTSET)
    # reported as unraisable, not swallowed silently
    assert [str(e) for e in reported] == ["handler broke"]


def run_python(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)


def test_default_logging_prints_nothing():
    out = run_python(
        "import numpy as np, _algo\n"
        "_algo.ts_ref(np.zeros(3), np.zeros(3), 1)\n"
        "print('done')\n")
    assert out.returncode == 0, out.stderr
    assert out.stdout == "done\n" and out.stderr == ""


def test_second_import_fails_with_internal_fault():
    out = run_python(
        "import sys, importlib, _algo\n"
        "fault = _algo.InternalFault\n"
        "del sys.modules['_algo']\n"
        "try:\n"
        "    importlib.import_module('_algo')\n"
        "except BaseException as e:\n"
        "    print(type(e).__name__, isinstance(e, fault), isinstance(e, Exception))\n")
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "InternalFault True False"


# -- worker pool --------------------------------------------------------------

def big_panel(groups=300, days=997, seed=3):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=groups * days)
    x[rng.random(x.size) < 0.3] = np.nan
    return x


def backfill_reference(x, groups):
    import pandas as pd
    chunk = x.size // groups
    return pd.DataFrame(x.reshape(groups, chunk).T).ffill().to_numpy().T.ravel()


def test_calls_from_several_threads():
    x = big_panel()
    expected = backfill_reference(x, 300)
    errors = []

    def work():
        try:
            for _ in range(20):
                r = np.empty_like(x)
                _algo.ts_backfill(r, x)
                np.testing.assert_array_equal(r, expected)
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    _algo.set_ctx(groups=300)
    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors


def test_forked_child_can_call_operators():
    code = (
        "import os, numpy as np, _algo\n"
        "x = np.random.default_rng(0).normal(size=300 * 1000)\n"
        "x[::7] = np.nan\n"
        "_algo.set_ctx(groups=300)\n"
        "r = np.empty_like(x); _algo.ts_backfill(r, x)\n"
        "pid = os.fork()\n"
        "if pid == 0:\n"
        "    r2 = np.empty_like(x); _algo.ts_backfill(r2, x)\n"
        "    os._exit(0 if np.array_equal(r, r2, equal_nan=True) else 3)\n"
        "_, status = os.waitpid(pid, 0)\n"
        "print(os.waitstatus_to_exitcode(status))\n"
        "import multiprocessing as mp\n"
        "def child(q):\n"
        "    r3 = np.empty_like(x); _algo.ts_backfill(r3, x); q.put(np.array_equal(r, r3, equal_nan=True))\n"
        "ctx = mp.get_context('fork'); q = ctx.Queue(); p = ctx.Process(target=child, args=(q,))\n"
        "p.start(); print(q.get(timeout=60)); p.join()\n")
    out = run_python(code)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["0", "True"]


def test_bad_arguments_never_crash():
    """Every operator, every argument slot, a zoo of wrong values."""
    zoo = [None, "x", 1.5, -1, 2**70, [1.0, 2.0], {}, object(), np.zeros((2, 2)),
           np.zeros(3, np.int32), np.array(["a", "b"]), np.zeros(0), np.zeros(3)[::2]]
    allowed = (TypeError, ValueError, OverflowError, _algo.InternalFault)
    for name in operators():
        fn = getattr(_algo, name)
        params = list(inspect.signature(fn).parameters)
        for slot in range(len(params)):
            for bad in zoo:
                args = [np.zeros(3) if i < 2 or p in ("a", "b", "x", "y") else 1 for i, p in enumerate(params)]
                args[slot] = bad
                try:
                    fn(*args)
                except allowed:
                    pass
    _algo.ts_ref(np.zeros(3), np.zeros(3), 1)  # still healthy


SENTINEL = 12345.678


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
def test_every_operator_writes_all_of_r_repeatably_and_leaves_input_alone(dtype, flags):
    # 7 instruments x 40 days with NaN and infinities; the length is a multiple
    # of groups so that cross-sectional operators run too.
    rng = np.random.default_rng(3)
    x = rng.normal(size=7 * 40).astype(dtype)
    x[rng.random(x.size) < 0.15] = np.nan
    x[[17, 101]] = [np.inf, -np.inf]
    x_before = x.copy()
    _algo.set_ctx(groups=7, flags=flags)
    for name in operators():
        params = list(inspect.signature(getattr(_algo, name)).parameters)
        assert params[0] == "r", name
        args = generic_args(name, x)  # x, then the registry's scalars
        results = []
        for _ in range(2):
            r = np.full_like(x, SENTINEL)
            getattr(_algo, name)(r, *args)
            assert not np.any(r == r.dtype.type(SENTINEL)), f"{name} left positions unwritten"
            results.append(r)
        assert results[0].tobytes() == results[1].tobytes(), name
        assert x.tobytes() == x_before.tobytes(), f"{name} modified its input"


@needs_compiler
def test_function_table_rows_are_checked_when_the_module_loads(tmp_path):
    # The module's own table passing is the import above; here broken rows.
    out = cpp_check(tmp_path, "table_check", ["src/lib/table.cpp"], flags=["-O1", f"-I{sysconfig.get_paths()['include']}"])
    assert out == "table ok\n"

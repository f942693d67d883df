"""The varquill package: its allocating functions against the in-place `_algo` operators for
every operator of the registry, its conversions and errors, and the caller's context."""
import threading

import numpy as np
import pandas as pd
import pytest

import _algo

try:
    import _accurate
except ImportError:
    _accurate = None
import varquill
from varquill import _call, _context
from varquill._kinds import Kind, Operator, Param, describe

from reference import REGISTRY, generic_args, operators, result_for

G, T = 6, 40


def panel(dtype, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(0.5, 1.0, (G, T))
    x[rng.random(x.shape) < 0.1] = np.nan
    x[2, :5] = np.nan
    return x.astype(dtype).ravel()


def in_place(name, args, groups, flags, module=_algo):
    # the element type of the float inputs; float64 when there is none (conditions only), as the
    # allocating functions choose it
    floats = [a for a in args if isinstance(a, np.ndarray) and a.dtype != bool]
    r = result_for(name, floats[0] if floats else args[0].astype(np.float64))
    module.set_ctx(groups=groups, flags=flags)
    getattr(module, name)(r, *args)
    module.reset_ctx()
    return r


def default_module(name):
    """The module whose bits varquill gives by default: the accurate one where it has the operator."""
    return _accurate if _accurate is not None and name in _accurate.__all__ else _algo


def split(name, args):
    """The generic arguments as (arrays by parameter name, scalars by name)."""
    op = describe(name)
    return {p.name: a for p, a in zip(op.params, args)}


@pytest.mark.parametrize("name", [n for n in operators() if n in REGISTRY])
def test_same_bits_as_in_place_in_every_form(dtype, name):
    op = describe(name)
    x = panel(dtype, sum(map(ord, name)))
    args = generic_args(name, x)
    dates = pd.date_range("2024-01-01", periods=T)
    tickers = [f"S{g}" for g in range(G)]
    fn = getattr(varquill, name)
    for flags in REGISTRY[name].flag_modes:
        expected = in_place(name, args, G, flags, default_module(name))
        if default_module(name) is not _algo:  # accurate=False gives _algo's bits
            np.testing.assert_array_equal(fn(*args, groups=G, flags=flags, accurate=False),
                                          in_place(name, args, G, flags), strict=True)
        before = [a.copy() if isinstance(a, np.ndarray) else a for a in args]
        flat = fn(*args, groups=G, flags=flags)
        two_d = fn(*[a.reshape(G, T) if isinstance(a, np.ndarray) else a for a in args], flags=flags)
        frames = [pd.DataFrame(a.reshape(G, T).T, index=dates, columns=tickers) if isinstance(a, np.ndarray)
                  else a for a in args]
        frame = fn(*frames, flags=varquill.Flags(flags))
        np.testing.assert_array_equal(flat, expected, strict=True)
        np.testing.assert_array_equal(two_d, expected.reshape(G, T), strict=True)
        assert isinstance(frame, pd.DataFrame)
        assert frame.index.equals(dates) and list(frame.columns) == tickers
        np.testing.assert_array_equal(frame.to_numpy().T, expected.reshape(G, T), strict=True)
        for a, b in zip(args, before):  # inputs are only read
            if isinstance(a, np.ndarray):
                np.testing.assert_array_equal(a, b, strict=True)
        out = np.full_like(two_d, 3)
        assert fn(*[a.reshape(G, T) if isinstance(a, np.ndarray) else a for a in args], flags=flags, out=out) is out
        np.testing.assert_array_equal(out, two_d, strict=True)
    assert op.cross_sectional == name.startswith("cc_")


def test_every_parameter_kind_is_what_algo_accepts():
    """Each operator called with arrays of the kinds derived from its signature passes `_algo`'s
    element-type dispatch and scalar conversion (an unknown scalar name or a bool array taken for
    a float one would fail here first)."""
    _algo.set_ctx(groups=2)
    for name in operators():
        op = describe(name)
        args = []
        for p in op.params:
            if p.kind is Kind.FLOAT_ARRAY:
                args.append(np.zeros(4))
            elif p.kind is Kind.BOOL_ARRAY:
                args.append(np.zeros(4, bool))
            else:
                args.append(1 if p.kind is Kind.INT else 0.5)
        r = np.zeros(4, bool) if op.bool_result else np.zeros(4)
        try:
            op.function(r, *args)
        except ValueError as e:
            assert str(e) != "invalid input", name  # the operator's own checks may object
        if name in REGISTRY:
            entry = REGISTRY[name]
            assert {p.name for p in op.scalars} == set(entry.scalars), name
            assert {p.name for p in op.params if p.kind is Kind.BOOL_ARRAY} == set(entry.bool_inputs), name
            assert op.bool_result == entry.bool_result, name


def test_conversions():
    ints = np.arange(12).reshape(3, 4)
    r = varquill.ts_sum(ints, 2)
    assert r.dtype == np.float64
    np.testing.assert_array_equal(r, varquill.ts_sum(ints.astype(float), 2))
    np.testing.assert_array_equal(varquill.ts_sum(ints.tolist(), 2), r)
    f32 = ints.astype(np.float32)
    assert varquill.ts_sum(f32, 2).dtype == np.float32
    # a strided (non-contiguous) 2-D input is copied once and gives the same result
    wide = np.zeros((3, 8))
    wide[:, ::2] = ints
    np.testing.assert_array_equal(varquill.ts_sum(wide[:, ::2], 2), r)
    np.testing.assert_array_equal(varquill.ts_sum(np.asfortranarray(ints.astype(float)), 2), r)
    # one instrument as a Series keeps its labels
    s = pd.Series([1.0, 2.0, 4.0], index=list("abc"), name="close")
    got = varquill.ts_sum(s, 2)
    assert isinstance(got, pd.Series) and got.name == "close" and list(got.index) == list("abc")
    np.testing.assert_array_equal(got.to_numpy(), [1.0, 3.0, 6.0])
    # empty panels need no call at all
    assert varquill.cc_mean(np.empty((3, 0))).shape == (3, 0)


def test_c_contiguous_inputs_and_frames_are_not_copied():
    op = describe("ts_ma")
    x = np.random.default_rng(1).normal(size=(4, 9))
    prepared, _, _ = _call.prepare(op, {"input": x, "periods": 3}, None, None, None, {})
    assert np.shares_memory(prepared.arrays["input"], x)
    frame = pd.DataFrame(x.T)
    prepared, _, _ = _call.prepare(op, {"input": frame, "periods": 3}, None, None, None, {})
    assert np.shares_memory(prepared.arrays["input"], frame.to_numpy())


TWO = Operator("ts_pair", (Param("a", Kind.FLOAT_ARRAY), Param("b", Kind.FLOAT_ARRAY),
                           Param("periods", Kind.INT)), False)
WITH_BOOL = Operator("ts_when", (Param("input", Kind.FLOAT_ARRAY), Param("condition", Kind.BOOL_ARRAY)), False)


def prepare(op, **arguments):
    keywords = {k: arguments.pop(k, None) for k in ("out", "flags", "groups")}
    return _call.prepare(op, arguments, keywords["out"], keywords["flags"], keywords["groups"], {})


def test_inputs_of_one_call_agree():
    a = np.zeros((3, 5))
    prepared, _, _ = prepare(TWO, a=a, b=a.astype(np.float32), periods=2)
    assert prepared.dtype == np.float64 and prepared.arrays["b"].dtype == np.float64
    prepared, _, _ = prepare(TWO, a=a.astype(np.float32), b=a.astype(np.float32), periods=2)
    assert prepared.dtype == np.float32
    frame = pd.DataFrame(a.T, index=pd.date_range("2024-01-01", periods=5))
    cases = [
        (dict(a=a, b=np.zeros((3, 4))), ValueError, "b: expected shape (3, 5)"),
        (dict(a=a, b=np.zeros(15)), TypeError, "b: expected a 2-D array like 'a', got a flat 1-D array"),
        (dict(a=frame, b=a), TypeError, "b: expected a DataFrame like 'a'"),
        (dict(a=frame, b=frame.set_axis(list(range(10, 13)), axis=1)), ValueError, "b: its columns"),
        (dict(a=frame, b=frame.shift(1, freq="D")), ValueError, "b: its index"),
    ]
    for arguments, error, message in cases:
        with pytest.raises(error) as e:
            prepare(TWO, periods=2, **arguments)
        assert str(e.value).startswith(message), (message, str(e.value))
    with pytest.raises(TypeError, match="^condition: expected a bool array"):
        prepare(WITH_BOOL, input=a, condition=a)
    assert prepare(WITH_BOOL, input=a, condition=a > 0)[0].arrays["condition"].dtype == bool


X2 = np.arange(12.0).reshape(3, 4)
READ_ONLY = X2.copy()
READ_ONLY.flags.writeable = False
ERRORS = [
    (lambda: varquill.ts_ma("close", 3), TypeError, "input: expected an array, got str"),
    (lambda: varquill.ts_ma(np.zeros((2, 2, 2)), 3), ValueError, "input: expected a 1-D array"),
    (lambda: varquill.ts_ma(X2.astype(complex), 3), TypeError, "input: expected float64 or float32"),
    (lambda: varquill.ts_ma(X2.astype(str), 3), TypeError, "input: expected float64 or float32"),
    (lambda: varquill.ts_ma(X2.ravel(), 3), ValueError, "input: a flat 1-D array needs groups="),
    (lambda: varquill.ts_ma(X2.ravel(), 3, groups=5), ValueError, "input: length 12 is not a multiple of groups=5"),
    (lambda: varquill.ts_ma(X2, 3, groups=4), ValueError, "groups: 4 disagrees with the 3 instruments"),
    (lambda: varquill.ts_ma(X2.ravel(), 3, groups=0), ValueError, "groups: expected a number of instruments"),
    (lambda: varquill.ts_ma(pd.Series(X2[0]), 3, groups=3), ValueError, "groups: a Series is one instrument"),
    (lambda: varquill.ts_ma(X2, -1), ValueError, "periods: expected a non-negative integer, got -1"),
    (lambda: varquill.ts_ma(X2, 2.0), TypeError, "periods: expected a non-negative integer, got float"),
    (lambda: varquill.ts_ma(X2, 2 ** 64), ValueError, "periods: expected a non-negative integer"),
    (lambda: varquill.cc_quantile(X2, "half"), TypeError, "q: expected a number, got str"),
    (lambda: varquill.ts_ma(X2, 3, flags=-1), ValueError, "flags: expected option bits"),
    (lambda: varquill.ts_ma(X2, 3, flags="SKIP_NAN"), TypeError, "flags: expected option bits"),
    (lambda: varquill.ts_ma(X2, 3, out=[0.0] * 12), TypeError, "out: expected a NumPy array"),
    (lambda: varquill.ts_ma(X2, 3, out=np.zeros((3, 4), np.float32)), TypeError, "out: expected dtype float64"),
    (lambda: varquill.ts_ma(X2, 3, out=np.zeros(12)), ValueError, "out: expected shape (3, 4)"),
    (lambda: varquill.ts_ma(X2, 3, out=np.zeros((3, 8))[:, ::2]), ValueError, "out: expected a C-contiguous"),
    (lambda: varquill.ts_ma(X2, 3, out=READ_ONLY), ValueError, "out: the array is read-only"),
    (lambda: varquill.ts_ma(X2, 3, out=X2), ValueError, "out: shares memory with 'input'"),
    (lambda: varquill.ts_ma(pd.DataFrame(X2.T), 3, out=np.zeros((3, 4))), TypeError, "out: not available"),
    (lambda: varquill.ts_ma(X2), TypeError, "ts_ma() missing 1 required argument: 'periods'"),
    (lambda: varquill.ts_ma(), TypeError, "ts_ma() missing 2 required arguments: 'input', 'periods'"),
    (lambda: varquill.ts_ma(X2, 3, window=3), TypeError, "ts_ma() got an unexpected keyword argument 'window'"),
    (lambda: varquill.ts_ma(X2, 3, 1), TypeError, "ts_ma() takes 2 positional arguments but 3 were given"),
    (lambda: varquill.ts_ma(X2, 3, input=X2), TypeError, "ts_ma() got multiple values for argument 'input'"),
]


@pytest.mark.parametrize("call, error, message", ERRORS, ids=[m for _, _, m in ERRORS])
def test_errors_name_the_argument_before_algo_is_called(monkeypatch, call, error, message):
    def never(*args):
        raise AssertionError("_algo was called")
    for name in ("ts_ma", "cc_quantile"):
        monkeypatch.setattr(_algo, name, never)
    with pytest.raises(error) as e:
        call()
    assert str(e.value).startswith(message), str(e.value)


def test_algo_messages_pass_through_unchanged():
    with pytest.raises(ValueError, match=r"^invalid period: sharpe requires periods >= 2, got 1$"):
        varquill.ts_sharpe(X2, 1)
    with pytest.raises(ValueError, match=r"^invalid parameter: ta_cc_mean requires ctx.groups >= 2 \(got 1\)"):
        varquill.cc_mean(X2[:1])


@pytest.mark.parametrize("groups, flags", [(0, 0), (7, 2), (500, 3), (2 ** 32 - 1, 2 ** 64 - 1)])
def test_context_is_read_and_restored(groups, flags):
    _algo.set_ctx(groups=groups, flags=flags)
    assert _context.current() == _context.Ctx(groups, flags)
    varquill.ts_ma(X2, 2, flags=varquill.SKIP_NAN)
    assert _context.current() == _context.Ctx(groups, flags)
    with pytest.raises(ValueError):  # raised by _algo, under varquill's layout
        varquill.ts_sharpe(X2, 1)
    assert _context.current() == _context.Ctx(groups, flags)
    with pytest.raises(KeyError):
        with varquill.context(groups=3, flags=1):
            varquill.ts_ma(X2.ravel(), 2)
            raise KeyError
    assert _context.current() == _context.Ctx(groups, flags)


def test_context_is_read_through_any_operator(monkeypatch):
    """Whichever operator reads the context, and even if its own checks object, the record of
    the context it was about to use is what counts."""
    _algo.set_ctx(groups=9, flags=1)
    monkeypatch.setattr(_context, "_probe", (_algo.ts_sharpe, [np.empty(0), 1]))  # rejects periods 1
    assert _context.current() == _context.Ctx(9, 1)
    monkeypatch.setattr(_context, "_probe", (_algo.cc_mean, [np.empty(0)]))  # rejects an empty panel
    assert _context.current() == _context.Ctx(9, 1)


def test_raw_calls_see_the_callers_context_afterwards():
    x = np.array([1.0, 2.0, np.nan, 4.0, 5.0, 6.0])
    _algo.set_ctx(groups=2, flags=1)
    varquill.ts_sum(x, 2, groups=3, flags=0)
    r = np.empty_like(x)
    _algo.ts_sum(r, x, 2)
    np.testing.assert_array_equal(r, [1.0, 3.0, np.nan, 4.0, 9.0, 11.0])  # groups=3 would give nan, 5 at 3, 4


def test_context_manager_for_flat_arrays():
    x = np.array([1.0, 2.0, np.nan, 4.0, 10.0, 20.0, 30.0, 40.0])
    with varquill.context(groups=2):
        np.testing.assert_array_equal(varquill.ts_sum(x, 2), [1, 3, np.nan, np.nan, 10, 30, 50, 70])
        with varquill.context(flags=varquill.SKIP_NAN):  # keeps the outer groups
            np.testing.assert_array_equal(varquill.ts_sum(x, 2), [1, 3, np.nan, 4, 10, 30, 50, 70])
            assert _context.current() == _context.Ctx(0, 0)  # _algo's own is left alone
        # an explicit argument wins over the block's
        np.testing.assert_array_equal(varquill.ts_sum(x, 2, groups=1)[3:5], [np.nan, 14])
    with pytest.raises(ValueError, match="needs groups="):
        varquill.ts_sum(x, 2)


def test_threads_each_get_their_own_layout():
    rng = np.random.default_rng(5)
    x = rng.normal(size=24)
    x[rng.random(24) < 0.2] = np.nan
    layouts = [(1, 0), (2, 1), (3, 2), (4, 3), (6, 0), (8, 1), (12, 2), (24, 3)]
    expected = {lay: in_place("ts_ma", [x, 3], *lay) for lay in layouts}
    wrong = []
    barrier = threading.Barrier(len(layouts))

    def work(groups, flags):
        barrier.wait()
        for i in range(300):
            if i % 2:
                got = varquill.ts_ma(x, 3, groups=groups, flags=flags)
            else:
                with varquill.context(groups=groups, flags=flags):
                    got = varquill.ts_ma(x, 3)
            if not np.array_equal(got, expected[(groups, flags)], equal_nan=True):
                wrong.append((groups, flags, i))

    threads = [threading.Thread(target=work, args=lay) for lay in layouts]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not wrong, f"{len(wrong)} wrong results, first {wrong[:3]}"
    assert _context.current() == _context.Ctx(0, 0)


def test_names_flags_and_version():
    assert varquill.OPERATORS == tuple(operators())
    assert set(varquill.OPERATORS) <= set(varquill.__all__)
    assert varquill.SKIP_NAN == 1 and varquill.FULL_WINDOW == 2
    assert varquill.SKIP_NAN | varquill.FULL_WINDOW == 3
    assert isinstance(varquill.__version__, str) and varquill.__version__
    assert str(__import__("inspect").signature(varquill.ts_ma)) == \
        "(input, periods, *, out=None, flags=None, groups=None)"


def test_hook_adds_options_and_replaces_the_call(monkeypatch):
    """The seam for varquill-side variants: a hook's options become keyword-only parameters, and
    the hook sees the prepared call and may fill the result itself."""
    from varquill import _hooks
    seen = []

    def hook(prepared, precise):
        seen.append((prepared.groups, prepared.flags, prepared.dtype, precise))
        if precise:
            prepared.out[:] = 42.0
            return True
        return False
    hook.options = {"precise": True}
    monkeypatch.setitem(_hooks.HOOKS, "ts_var", hook)
    fn = _call.make_function("ts_var")
    assert str(__import__("inspect").signature(fn)).endswith("groups=None, precise=True)")
    np.testing.assert_array_equal(fn(X2, 3), np.full((3, 4), 42.0))
    np.testing.assert_array_equal(fn(X2, 3, precise=False), varquill.ts_var(X2, 3))
    assert seen == [(3, 0, np.float64, True), (3, 0, np.float64, False)]


def test_misaligned_input_is_copied_once():
    x = np.arange(1.0, 13.0)
    raw = np.zeros(x.nbytes + 1, np.uint8)
    odd = raw[1:].view(np.float64)
    odd[:] = x
    assert not odd.flags.aligned
    np.testing.assert_array_equal(varquill.ts_ma(odd.reshape(3, 4), 2), varquill.ts_ma(x.reshape(3, 4), 2))


def test_accurate_path_is_the_default_for_moments():
    """float32 prices around 100: the published power sums lose the kurtosis, the default does not."""
    rng = np.random.default_rng(7)
    prices = (100 * np.exp(np.cumsum(rng.normal(0, 0.01, (4, 600)), axis=1))).astype(np.float32)
    truth = varquill.ts_kurtosis(prices.astype(np.float64), 20)
    err = lambda r: np.nanmedian(np.abs(r - truth) / np.maximum(1, np.abs(truth)))  # noqa: E731
    assert err(varquill.ts_kurtosis(prices, 20)) < 1e-2
    assert err(varquill.ts_kurtosis(prices, 20, accurate=False)) > 1

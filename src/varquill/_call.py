"""One allocating function per `_algo` operator, made from its signature.

A call turns its arrays into the flat, contiguous, one-element-type arrays
`_algo` takes (2-D arrays shaped (instruments, time), DataFrames with dates
down and instruments across, flat arrays with `groups=`), checks everything
a user can get wrong and says which argument is wrong, allocates the result,
runs the operator under the caller's layout and gives the result back in the
form of the inputs.
"""
from __future__ import annotations

import inspect
import sys
from dataclasses import dataclass, field
from typing import Any, Optional

import numpy as np

from . import _context, _docs, _hooks
from ._kinds import Kind, Operator, describe

_KEYWORDS = ("out", "flags", "groups")


@dataclass
class Prepared:
    """A call ready for `_algo`: flat C-contiguous arrays of one element type, converted
    scalars, the layout and the result array. Hooks (see `_hooks`) receive this."""
    op: Operator
    arrays: dict  # parameter name -> flat array, in parameter order
    scalars: dict  # parameter name -> int or float
    dtype: np.dtype
    groups: int
    flags: int
    out: np.ndarray  # flat view of the result
    options: dict = field(default_factory=dict)

    def args(self) -> list:
        """The arguments after `r`, in the operator's parameter order."""
        arrays, scalars = self.arrays, self.scalars
        return [arrays[p.name] if p.name in arrays else scalars[p.name] for p in self.op.params]

    def run(self) -> None:
        """Calls the `_algo` operator on these arrays under this call's layout."""
        if self.out.size == 0:
            return  # no series, no cross-section: nothing for the operator to do
        with _context.applied(self.groups, self.flags):
            self.op.function(self.out, *self.args())


# ---------------------------------------------------------------------------
# Arrays
# ---------------------------------------------------------------------------

@dataclass
class _Form:
    """Where an array argument came from, to give the result back the same way."""
    kind: str  # "1d", "2d", "frame", "series"
    shape: tuple
    index: Any = None
    columns: Any = None
    name: Any = None


def _pandas():
    return sys.modules.get("pandas")


def _describe_value(value) -> str:
    if isinstance(value, np.ndarray):
        return f"a {value.ndim}-D {value.dtype} array of shape {value.shape}"
    return f"{type(value).__module__}.{type(value).__qualname__}".replace("builtins.", "")


def _take_array(pname: str, value, want_bool: bool) -> tuple[np.ndarray, _Form]:
    """The argument as a NumPy array of instruments by time (or flat), without a copy where
    it can be, and how it was given."""
    pd = _pandas()
    if pd is not None and isinstance(value, pd.DataFrame):
        values = value.to_numpy()
        if values.dtype == object:
            try:
                values = value.to_numpy(dtype=np.float64, na_value=np.nan)
            except (TypeError, ValueError):
                raise TypeError(f"{pname}: expected a DataFrame of numbers, got columns of "
                                f"dtypes {sorted(set(map(str, value.dtypes)))}") from None
        form = _Form("frame", values.shape, value.index, value.columns)
        array = values.T  # (instruments, time): C-contiguous when the frame is one block
    elif pd is not None and isinstance(value, pd.Series):
        array = value.to_numpy()
        if array.dtype == object:
            array = value.to_numpy(dtype=np.float64, na_value=np.nan)
        form = _Form("series", array.shape, value.index, name=value.name)
    else:
        if isinstance(value, np.ndarray):
            array = value
        elif isinstance(value, (list, tuple)) or hasattr(value, "__array__"):
            array = np.asarray(value)
        else:
            raise TypeError(f"{pname}: expected an array, got {_describe_value(value)}")
        if array.ndim not in (1, 2):
            raise ValueError(f"{pname}: expected a 1-D array (with groups=) or a 2-D array shaped "
                             f"(instruments, time), got {array.ndim}-D shape {array.shape}")
        form = _Form("1d" if array.ndim == 1 else "2d", array.shape)
    return _element_type(pname, array, want_bool), form


def _element_type(pname: str, array: np.ndarray, want_bool: bool) -> np.ndarray:
    kind = array.dtype.kind
    if want_bool:
        if kind != "b":
            raise TypeError(f"{pname}: expected a bool array (a condition such as x > 0), got {array.dtype}")
        return array
    if array.dtype in (np.float64, np.float32):
        return array
    if kind in "biuf":  # integers, bools and other floats become float64, as NumPy's mean does
        return array.astype(np.float64)
    raise TypeError(f"{pname}: expected float64 or float32 numbers, got {array.dtype}")


def _agree(op: Operator, forms: dict) -> _Form:
    """All arrays of a call are given the same way, with the same shape and labels."""
    names = list(forms)
    first = names[0]
    f0 = forms[first]
    for pname in names[1:]:
        f = forms[pname]
        if f.kind != f0.kind:
            raise TypeError(f"{pname}: expected {_form_text(f0)} like {first!r}, got {_form_text(f)}")
        if f.shape != f0.shape:
            raise ValueError(f"{pname}: expected shape {f0.shape} like {first!r}, got {f.shape}")
        if f.kind in ("frame", "series") and not f.index.equals(f0.index):
            raise ValueError(f"{pname}: its index (dates) differs from that of {first!r}")
        if f.kind == "frame" and not f.columns.equals(f0.columns):
            raise ValueError(f"{pname}: its columns (instruments) differ from those of {first!r}")
    return f0


def _form_text(f: _Form) -> str:
    return {"1d": "a flat 1-D array", "2d": "a 2-D array", "frame": "a DataFrame",
            "series": "a Series"}[f.kind]


# ---------------------------------------------------------------------------
# Scalars
# ---------------------------------------------------------------------------

def _take_int(pname: str, value) -> int:
    if isinstance(value, (float, np.floating)) or not hasattr(value, "__index__"):
        raise TypeError(f"{pname}: expected a non-negative integer, got {type(value).__name__} {value!r}")
    v = int(value.__index__())
    if not 0 <= v < 2 ** 64:
        raise ValueError(f"{pname}: expected a non-negative integer, got {v}")
    return v


def _take_float(pname: str, value) -> float:
    if isinstance(value, (str, bytes)) or not (hasattr(value, "__float__") or hasattr(value, "__index__")):
        raise TypeError(f"{pname}: expected a number, got {type(value).__name__} {value!r}")
    return float(value)


# ---------------------------------------------------------------------------
# The call
# ---------------------------------------------------------------------------

def prepare(op: Operator, arguments: dict, out, flags, groups, options: dict) -> tuple[Prepared, _Form, np.ndarray]:
    taken: dict = {}
    forms: dict = {}
    scalars: dict = {}
    for p in op.params:
        value = arguments[p.name]
        if p.kind is Kind.INT:
            scalars[p.name] = _take_int(p.name, value)
        elif p.kind is Kind.FLOAT:
            scalars[p.name] = _take_float(p.name, value)
        else:
            taken[p.name], forms[p.name] = _take_array(p.name, value, p.kind is Kind.BOOL_ARRAY)
    form = _agree(op, forms)
    first = next(iter(taken))

    floats = [a for p, a in zip(op.arrays, taken.values()) if p.kind is Kind.FLOAT_ARRAY]
    dtype = np.dtype(np.float32 if floats and all(a.dtype == np.float32 for a in floats) else np.float64)

    defaults = _context.defaults()
    flag_word = _context.check_flags(flags) if flags is not None else (defaults.flags if defaults else 0)
    if form.kind in ("2d", "frame"):
        count = taken[first].shape[0]
        if groups is not None and _context.check_groups(groups) != count:
            raise ValueError(f"groups: {groups} disagrees with the {count} instruments (rows) of "
                             f"{first!r}; leave groups= out for 2-D arrays")
        layout_groups = count
    elif form.kind == "series":
        if groups is not None and _context.check_groups(groups) != 1:
            raise ValueError(f"groups: a Series is one instrument's series, got groups={groups}; "
                             f"pass a DataFrame (dates x instruments) for several")
        layout_groups = 1
    else:
        if groups is not None:
            layout_groups = _context.check_groups(groups)
        elif defaults and defaults.groups:
            layout_groups = defaults.groups
        else:
            raise ValueError(f"{first}: a flat 1-D array needs groups= (how many instruments "
                             f"it holds end to end; 1 for one series), or varquill.context(groups=...), "
                             f"or a 2-D array shaped (instruments, time)")
        length = form.shape[0]
        if length % layout_groups:
            raise ValueError(f"{first}: length {length} is not a multiple of groups={layout_groups}"
                             f" (each instrument's series must have the same length)")

    flat = {}
    for p in op.arrays:
        a = taken[p.name]
        if p.kind is Kind.FLOAT_ARRAY and a.dtype != dtype:
            a = a.astype(dtype)
        a = np.ascontiguousarray(a)
        if not a.flags.aligned:  # e.g. np.frombuffer at an odd offset: _algo reads whole elements
            a = a.copy()
        flat[p.name] = a.reshape(-1)

    rtype = np.dtype(bool) if op.bool_result else dtype
    shape = form.shape if form.kind != "frame" else form.shape[::-1]
    if out is None:
        result = np.empty(shape, rtype)
    else:
        result = _check_out(out, form, shape, rtype, arguments, flat)
    prepared = Prepared(op, flat, scalars, dtype, layout_groups, flag_word, result.reshape(-1), options)
    return prepared, form, result


def _check_out(out, form: _Form, shape, rtype, arguments, flat) -> np.ndarray:
    if form.kind in ("frame", "series"):
        raise TypeError("out: not available with pandas inputs (their result is a new object "
                        "with the inputs' labels); pass NumPy arrays to write into out")
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out: expected a NumPy array, got {_describe_value(out)}")
    if out.dtype != rtype:
        raise TypeError(f"out: expected dtype {rtype} (the result's element type), got {out.dtype}")
    if out.shape != shape:
        raise ValueError(f"out: expected shape {shape} like the inputs, got {out.shape}")
    if not out.flags.c_contiguous:
        raise ValueError("out: expected a C-contiguous array, got a strided view; pass a fresh array")
    if not out.flags.writeable:
        raise ValueError("out: the array is read-only")
    for pname, a in flat.items():
        if np.may_share_memory(out, a) or np.may_share_memory(out, arguments[pname]):
            raise ValueError(f"out: shares memory with {pname!r}; the result must go to a separate array")
    return out


def _wrap(result: np.ndarray, form: _Form):
    if form.kind == "frame":
        pd = _pandas()
        return pd.DataFrame(result.T, index=form.index, columns=form.columns, copy=False)
    if form.kind == "series":
        pd = _pandas()
        return pd.Series(result, index=form.index, name=form.name, copy=False)
    return result


def make_function(name: str):
    """The allocating function of `_algo.<name>`."""
    op = describe(name)
    hook = _hooks.HOOKS.get(name)
    P = inspect.Parameter
    params = [P(p.name, P.POSITIONAL_OR_KEYWORD) for p in op.params]
    params += [P(k, P.KEYWORD_ONLY, default=None) for k in _KEYWORDS]
    if hook is not None:
        params += [P(k, P.KEYWORD_ONLY, default=v) for k, v in hook.options.items()]
    signature = inspect.Signature(params)

    names = [p.name for p in op.params]
    keywords: dict = {k: None for k in _KEYWORDS}
    if hook is not None:
        keywords.update(hook.options)

    def function(*args, **kwargs):
        # Binding by hand: the same rules as the signature above, at a fraction of
        # inspect.Signature.bind's cost on small calls.
        if len(args) > len(names):
            raise TypeError(f"{name}() takes {len(names)} positional arguments but {len(args)} were given")
        a = dict(zip(names, args))
        for k, v in kwargs.items():
            if k in a:
                raise TypeError(f"{name}() got multiple values for argument '{k}'")
            if k not in keywords and k not in names:
                raise TypeError(f"{name}() got an unexpected keyword argument '{k}'")
            a[k] = v
        if len(a) - sum(k in a for k in keywords) < len(names):
            missing = [n for n in names if n not in a]
            raise TypeError(f"{name}() missing {len(missing)} required argument{'s' * (len(missing) > 1)}: "
                            + ", ".join(repr(n) for n in missing))
        for k, v in keywords.items():
            a.setdefault(k, v)
        options = {k: a[k] for k in hook.options} if hook is not None else {}
        prepared, form, result = prepare(op, a, a["out"], a["flags"], a["groups"], options)
        if hook is None or not hook(prepared, **options):
            prepared.run()
        return _wrap(result, form)

    function.__name__ = function.__qualname__ = name
    function.__module__ = "varquill"
    function.__signature__ = signature  # type: ignore[attr-defined]
    doc = _docs.docstring(op, accurate=hook is not None and "accurate" in hook.options)
    extra = getattr(hook, "doc", "") if hook is not None else ""
    if extra:
        doc = doc.replace(", bit for bit.", ", bit for bit, with accurate=False.") + extra
    function.__doc__ = doc
    return function

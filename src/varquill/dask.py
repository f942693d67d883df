"""varquill operators on Dask arrays shaped (instruments, time).

Every operator of `varquill` has a counterpart here, made from the same table
of operators, so an operator added to `_algo` appears here by itself:

>>> import dask.array as da, numpy as np, varquill.dask as vd
>>> close = da.from_array(np.arange(12.).reshape(3, 4), chunks=(1, 2))
>>> vd.ts_ma(close, 2).compute()
array([[ 0. ,  0.5,  1.5,  2.5],
       [ 4. ,  4.5,  5.5,  6.5],
       [ 8. ,  8.5,  9.5, 10.5]])

Each task runs the allocating varquill function on one block, so a block must
hold what the operator reads: whole series for a time-series operator (`ts_`),
whole cross-sections for a cross-sectional one (`cc_`). An input split along
that axis is rechunked to one chunk there (see docs/dask.md for the cost);
further inputs are rechunked to the first one's chunks. The result keeps those
chunks. Results are the in-memory call's bit for bit: series (or
cross-sections) never interact, and each block goes through the same kernel.

Needs the `dask` extra: `pip install varquill[dask]`.
"""
from __future__ import annotations

import functools
import inspect

import numpy as np

try:
    import dask.array as da
    from dask.base import tokenize
except ImportError as e:  # pragma: no cover - depends on the installed extras
    raise ImportError("varquill.dask needs Dask: pip install 'varquill[dask]'") from e

import varquill

from . import _context
from ._kinds import Kind, Operator, describe, operator_names

# The allocating layer's keywords that make no sense on a Dask array: the
# result is a new Dask array, and a 2-D array carries its own layout.
_DROPPED = ("out", "groups")

OPERATORS: tuple = tuple(operator_names())


def _block(name: str, array_names: tuple, rest: dict, *blocks):
    """One task: the allocating varquill call on one block of every input. That call sets
    `_algo`'s layout for itself and puts the worker's back, so tasks sharing a worker
    (threads or one after another) never see each other's layout."""
    # A block received from another worker can sit at any byte offset of the message that
    # carried it; `_algo` lends only aligned buffers to its kernels, so such a block is copied.
    aligned = [b if b.flags.aligned else b.copy() for b in blocks]
    return getattr(varquill, name)(**dict(zip(array_names, aligned)), **rest)


def _result_dtype(op: Operator, arrays: dict) -> np.dtype:
    # as the allocating call chooses it: float32 only when every float input is float32
    if op.bool_result:
        return np.dtype(bool)
    floats = [a.dtype for p, a in zip(op.arrays, arrays.values()) if p.kind is Kind.FLOAT_ARRAY]
    return np.dtype(np.float32 if floats and all(d == np.float32 for d in floats) else np.float64)


def _as_dask(pname: str, value, like=None):
    if isinstance(value, da.Array):
        array = value
    elif isinstance(value, np.ndarray) or hasattr(value, "__array__") or isinstance(value, (list, tuple)):
        v = np.asarray(value)
        array = da.from_array(v, chunks=like.chunks if like is not None and like.shape == v.shape else "auto")
    else:
        raise TypeError(f"{pname}: expected a Dask array shaped (instruments, time), got "
                        f"{type(value).__module__}.{type(value).__qualname__}")
    if array.ndim != 2:
        raise ValueError(f"{pname}: expected a 2-D Dask array shaped (instruments, time), "
                         f"got {array.ndim}-D shape {array.shape}")
    return array


def _whole(array, axis: int):
    """The array with one chunk along `axis` (the axis the operator reads along)."""
    if array.numblocks[axis] == 1:
        return array
    # Keep blocks near Dask's configured size: joining the axis grows each block, so the
    # other axis is re-split automatically.
    return array.rechunk({axis: -1, 1 - axis: "auto"})


def _check(name: str, arrays: dict, rest: dict) -> None:
    """Argument errors now, with the allocating layer's messages, not later on a worker: the
    same call on empty panels of each input's element type. Empty, so `_algo` is not called:
    its own checks may depend on the block (instruments in a cross-section), and run in the
    tasks with their messages unchanged."""
    getattr(varquill, name)(**{pname: np.empty((0, 0), a.dtype) for pname, a in arrays.items()}, **rest)


def make_function(name: str):
    """The Dask counterpart of `varquill.<name>`."""
    op = describe(name)
    axis = 0 if op.cross_sectional else 1
    base = getattr(varquill, name)
    P = inspect.Parameter
    params = [p for p in inspect.signature(base).parameters.values() if p.name not in _DROPPED]
    signature = inspect.Signature(params)
    array_names = tuple(p.name for p in op.arrays)

    def function(*args, **kwargs):
        bound = signature.bind(*args, **kwargs)
        bound.apply_defaults()
        given = dict(bound.arguments)
        arrays = {}
        first = None
        for pname in array_names:
            arrays[pname] = _as_dask(pname, given.pop(pname), first)
            if first is None:
                first = arrays[pname]
        for pname, a in arrays.items():
            if a.shape != first.shape:
                raise ValueError(f"{pname}: expected shape {first.shape} like "
                                 f"{array_names[0]!r}, got {a.shape}")
        if given.get("flags") is None:
            # the caller's varquill.context() default, fixed now: tasks run elsewhere
            defaults = _context.defaults()
            given["flags"] = defaults.flags if defaults else 0
        _check(name, arrays, given)
        lead = _whole(first, axis)
        blocks = [lead] + [a.rechunk(lead.chunks) for a in list(arrays.values())[1:]]
        rtype = _result_dtype(op, arrays)
        token = tokenize(name, *blocks, sorted(given.items()))
        task = functools.partial(_block, name, array_names, given)
        return da.map_blocks(task, *blocks, dtype=rtype, meta=np.empty((0, 0), rtype),
                             name=f"{name}-{token}")

    function.__name__ = function.__qualname__ = name
    function.__module__ = __name__
    function.__signature__ = signature  # type: ignore[attr-defined]
    along = "cross-sections (instruments)" if op.cross_sectional else "series (time)"
    function.__doc__ = (f"`varquill.{name}` on Dask arrays shaped (instruments, time); blocks hold "
                        f"whole {along}, rechunked if needed.\n\n" + (base.__doc__ or ""))
    return function


for _name in OPERATORS:
    globals()[_name] = make_function(_name)
del _name

__all__ = ["OPERATORS", "make_function", *OPERATORS]

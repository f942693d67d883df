"""The operator context of `_algo`, used safely from Python.

`_algo` keeps one context (`groups`, `flags`) per process. A varquill call
sets it for itself, calls the operator and puts the caller's context back,
all under one lock, so threads never see each other's layout. `_algo` has no
getter; the context it is about to use is in the debug record that every
operator call hands to the logger `varquill.algo_impl`, so reading it is an
empty call whose record is caught before `logging` ever sees it.
"""
from __future__ import annotations

import contextlib
import contextvars
import enum
import logging
import re
import threading
from dataclasses import dataclass
from typing import Iterator, Optional

import numpy as np

import _algo

# Calls from several threads already run one after another (each holds the
# interpreter lock for its whole call); the lock only keeps each thread's
# set-call-restore together. Re-entrant so a hook may call operators.
LOCK = threading.RLock()

_LOGGER = logging.getLogger("varquill.algo_impl")
_RECORD = re.compile(r"Context \{ groups: (\d+), flags: (\d+) \}")
_EMPTY_R = np.empty(0)
_EMPTY_X = np.empty(0)


class Flags(enum.IntFlag):
    """Option bits of the time-series operators (cross-sectional ones ignore them).

    SKIP_NAN: NaN neither blocks nor propagates; windows use their valid values.
    FULL_WINDOW: write only where the window spans `periods` positions, none NaN.
    """
    NONE = 0
    SKIP_NAN = 1
    FULL_WINDOW = 2


SKIP_NAN = Flags.SKIP_NAN
FULL_WINDOW = Flags.FULL_WINDOW


@dataclass(frozen=True)
class Ctx:
    groups: int
    flags: int


def _probe_operator():
    """Any time-series operator taking float arrays and integers only: called on empty
    arrays it does no work and writes nothing, but logs the context it read."""
    from ._kinds import Kind, describe, operator_names
    for name in operator_names():
        op = describe(name)
        if name.startswith("ts_") and not op.bool_result and name != "ts_fret" and all(
                p.kind in (Kind.FLOAT_ARRAY, Kind.INT) for p in op.params):
            return op
    raise RuntimeError("_algo has no time-series operator to read its context with")


_probe = None


def current() -> Ctx:
    """The context `_algo` would use now (including values set by raw `_algo.set_ctx`)."""
    global _probe
    if _probe is None:
        op = _probe_operator()
        args = [(_EMPTY_X if p.kind.is_array else 1) for p in op.params]
        _probe = (op.function, args)
    fn, args = _probe
    seen: list = []
    d = _LOGGER.__dict__
    with LOCK:
        # Instance attributes shadow the logger's methods for this one call only:
        # the record is formed and caught here, never handled by `logging`.
        d["isEnabledFor"] = _always
        d["makeRecord"] = _message_only
        d["handle"] = seen.append
        try:
            fn(_EMPTY_R, *args)
        except ValueError:
            pass  # an operator's own check; the record was written before its kernel ran
        finally:
            del d["isEnabledFor"], d["makeRecord"], d["handle"]
    m = _RECORD.search(str(seen[-1])) if seen else None
    if m is None:
        raise RuntimeError(f"cannot read the context of _algo from its debug record: {seen!r}")
    return Ctx(int(m.group(1)), int(m.group(2)))


def _always(level):
    return True


def _message_only(name, level, fn, lno, msg, *args, **kwargs):
    return msg


# Defaults for the flat form in this thread (or asynchronous task).
_DEFAULTS: contextvars.ContextVar[Optional[Ctx]] = contextvars.ContextVar("varquill_defaults", default=None)


def defaults() -> Optional[Ctx]:
    return _DEFAULTS.get()


def check_groups(groups, what="groups") -> int:
    try:
        g = int(groups.__index__())
    except AttributeError:
        raise TypeError(f"{what}: expected a whole number of instruments, got "
                        f"{type(groups).__name__} {groups!r}") from None
    if not 1 <= g <= 0xFFFFFFFF:
        raise ValueError(f"{what}: expected a number of instruments from 1 to 4294967295, got {g}")
    return g


def check_flags(flags, what="flags") -> int:
    try:
        f = int(flags.__index__())
    except AttributeError:
        raise TypeError(f"{what}: expected option bits (varquill.SKIP_NAN | varquill.FULL_WINDOW), got "
                        f"{type(flags).__name__} {flags!r}") from None
    if not 0 <= f < 2 ** 64:
        raise ValueError(f"{what}: expected option bits from 0 to 2**64 - 1, got {f}")
    return f


@contextlib.contextmanager
def context(groups=None, flags=None) -> Iterator[Ctx]:
    """Use `groups` (and `flags`) for the varquill calls of this block.

    Inside the block, varquill functions given flat 1-D arrays take their layout from
    here, and `flags` is the default for every call; arguments given to a call win.
    Blocks nest (an inner block keeps what it does not set) and belong to the thread
    (or asynchronous task) that enters them. `_algo`'s own process-wide context is
    not touched: use `_algo.set_ctx` for raw `_algo` calls.

    >>> import numpy as np, varquill
    >>> x = np.array([1., 2., 3., 10., 20., 30.])      # two instruments end to end
    >>> with varquill.context(groups=2):
    ...     varquill.ts_sum(x, 2)
    array([ 1.,  3.,  5., 10., 30., 50.])
    """
    outer = _DEFAULTS.get()
    # groups 0 stands for "not given": a flat array then needs groups= at the call.
    g = check_groups(groups) if groups is not None else (outer.groups if outer else 0)
    f = check_flags(flags) if flags is not None else (outer.flags if outer else 0)
    mine = Ctx(g, f)
    token = _DEFAULTS.set(mine)
    try:
        yield mine
    finally:
        _DEFAULTS.reset(token)


@contextlib.contextmanager
def applied(groups: int, flags: int) -> Iterator[None]:
    """Set `_algo`'s context for one call and put the caller's back afterwards."""
    with LOCK:
        saved = current()
        if saved.groups != groups or saved.flags != flags:
            _algo.set_ctx(groups=groups, flags=flags)
            try:
                yield
            finally:
                _algo.set_ctx(groups=saved.groups, flags=saved.flags)
        else:
            yield

"""What each parameter of an `_algo` operator is, read from its signature.

`_algo` takes every array as a flat NumPy array and every scalar through
`__index__` or `__float__`; its signatures carry names only. The names of the
scalar parameters are fixed across the module (the same name is always the
same kind), so a parameter's kind follows from its name. Bool arrays are the
exception that a name cannot tell (`input` is a float series almost
everywhere), so the few operators that take or give one are listed here.
"""
from __future__ import annotations

import enum
import inspect
from dataclasses import dataclass, field

import _algo

CONTEXT_FUNCTIONS = ("set_ctx", "reset_ctx")

# Non-negative integer scalars (unsigned 64-bit in `_algo`; options such as
# `descending` are integers there too, non-zero meaning true).
INT_SCALARS = frozenset({"periods", "n", "m", "k", "delay", "bins", "descending", "rank",
                         "direction", "style", "agg"})
FLOAT_SCALARS = frozenset({"q", "shift", "ratio", "lo", "hi"})
# Arrays of NumPy bool: the conditions of the counting operators and the
# results of the crossing operators.
BOOL_ARRAYS = {
    "ts_count": frozenset({"input"}),
    "ts_sumif": frozenset({"condition"}),
    "ts_barslast": frozenset({"input"}),
    "ts_barssince": frozenset({"input"}),
    "ts_cross": frozenset({"r"}),
    "ts_rcross": frozenset({"r"}),
    "ts_longcross": frozenset({"r"}),
    "ts_rlongcross": frozenset({"r"}),
}


class Kind(enum.Enum):
    RESULT = "result"
    FLOAT_ARRAY = "float array"
    BOOL_ARRAY = "bool array"
    INT = "int"
    FLOAT = "float"

    @property
    def is_array(self) -> bool:
        return self in (Kind.RESULT, Kind.FLOAT_ARRAY, Kind.BOOL_ARRAY)


@dataclass(frozen=True)
class Param:
    name: str
    kind: Kind

    @property
    def is_array(self) -> bool:
        return self.kind.is_array


@dataclass(frozen=True)
class Operator:
    """One operator of `_algo`: its name, its parameters after `r`, its layout."""
    name: str
    params: tuple[Param, ...]  # after r
    bool_result: bool
    # derived once: calls read them on every call
    arrays: tuple[Param, ...] = field(init=False, repr=False, compare=False)
    scalars: tuple[Param, ...] = field(init=False, repr=False, compare=False)

    def __post_init__(self):
        object.__setattr__(self, "arrays", tuple(p for p in self.params if p.kind.is_array))
        object.__setattr__(self, "scalars", tuple(p for p in self.params if not p.kind.is_array))

    @property
    def cross_sectional(self) -> bool:
        return self.name.startswith("cc_")

    @property
    def function(self):
        return getattr(_algo, self.name)


def operator_names() -> list[str]:
    """Every operator of the built module, in its registration order."""
    return [n for n in _algo.__all__ if n not in CONTEXT_FUNCTIONS]


_DESCRIBED: dict = {}


def describe(name: str) -> Operator:
    """The parameter kinds of one operator of `_algo`."""
    if name in _DESCRIBED:
        return _DESCRIBED[name]
    names = list(inspect.signature(getattr(_algo, name)).parameters)
    if not names or names[0] != "r":
        raise ValueError(f"_algo.{name} does not take a result array first: {names}")
    bools = BOOL_ARRAYS.get(name, frozenset())
    params = []
    for p in names[1:]:
        if p in INT_SCALARS:
            kind = Kind.INT
        elif p in FLOAT_SCALARS:
            kind = Kind.FLOAT
        elif p in bools:
            kind = Kind.BOOL_ARRAY
        else:
            kind = Kind.FLOAT_ARRAY
        params.append(Param(p, kind))
    op = _DESCRIBED[name] = Operator(name, tuple(params), "r" in bools)
    return op

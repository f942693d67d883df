"""Per-operator hooks: the place for a varquill-side variant of an operator.

A hook is keyed by operator name. Its `options` (name -> default) become
extra keyword-only parameters of that operator's varquill function, and the
hook is called with the prepared call (`varquill._call.Prepared`: flat arrays,
scalars, layout, result) and those options. It fills `prepared.out` itself and
returns True, or returns False to let the `_algo` operator run as usual.
No operator has one yet.
"""
from __future__ import annotations

from typing import Callable, Dict, Protocol


class Hook(Protocol):
    options: Dict[str, object]

    def __call__(self, prepared, **options) -> bool: ...


HOOKS: Dict[str, Hook] = {}


def register(name: str, options: Dict[str, object]) -> Callable:
    """Decorator: `@register("ts_var", {"accurate": True})` over `fn(prepared, accurate)`."""
    def wrap(fn):
        fn.options = dict(options)
        HOOKS[name] = fn
        return fn
    return wrap

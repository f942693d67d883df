"""The accurate path of the moment statistics, on by default in varquill.

`_algo` keeps plain running power sums and absolute thresholds, bit for bit;
on price levels, after a huge value and in float32 they lose digits. The
extension `_accurate` (built from the same sources) has the same operators
with shifted sums re-anchored from the window at least once per window length,
two-pass cross-sections and thresholds relative to the data's scale. Each of
its operators gets a hook here: `accurate=True` (the default) runs it,
`accurate=False` gives `_algo`'s bits. The list is `_accurate`'s own, so an
operator added there is covered by itself.
"""
from __future__ import annotations

from . import _context, _hooks

try:
    import _accurate
except ImportError:  # a build without it: every operator keeps _algo's path
    _accurate = None


def _hook_for(name):
    kernel = getattr(_accurate, name)

    def run(prepared, accurate=True):
        if not accurate:
            return False
        if prepared.out.size:
            # _accurate keeps a context of its own, used by nobody but this layer
            with _context.LOCK:
                _accurate.set_ctx(groups=prepared.groups, flags=prepared.flags)
                kernel(prepared.out, *prepared.args())
        return True

    return run


def install():
    if _accurate is None:
        return
    for name in _accurate.__all__:
        if name not in ("set_ctx", "reset_ctx"):
            _hooks.register(name, {"accurate": True})(_hook_for(name))

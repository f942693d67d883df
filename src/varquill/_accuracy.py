"""The accurate path of the moment, correlation and regression statistics,
on by default in varquill.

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
    import _accurate  # type: ignore[import-not-found]
except ImportError:  # a build without it: every operator keeps _algo's path
    _accurate = None


def _hook_for(name):
    kernel = getattr(_accurate, name)

    def run(prepared, accurate=True) -> bool:
        if not accurate:
            return False
        if prepared.out.size:
            # _accurate keeps a context of its own, used by nobody but this layer
            with _context.LOCK:
                _accurate.set_ctx(groups=prepared.groups, flags=prepared.flags)
                kernel(prepared.out, *prepared.args())
        return True

    run.doc = _DOC  # type: ignore[attr-defined]
    return run


_DOC = """

accurate : bool, default True
    True: sums of the values minus an anchor, rebuilt from the window at least
    once per window length (a cross-section: mean first, then the deviations),
    and spreads judged against the data's own scale, so price levels, float32
    and a huge value that has left the window keep their digits. False: the
    bits of `_algo`, whose plain running power sums lose digits there.
"""


def install():
    if _accurate is None:
        return
    for name in _accurate.__all__:
        if name not in ("set_ctx", "reset_ctx"):
            _hooks.register(name, {"accurate": True})(_hook_for(name))

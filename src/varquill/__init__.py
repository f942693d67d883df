"""varquill: rolling and cross-sectional operators for factor research.

Every operator of the extension `_algo` has an allocating counterpart here,
made from `_algo`'s own table, so a new operator appears by itself:

>>> import numpy as np, varquill
>>> close = np.array([[10., 11., 12., 13.],      # instrument 0
...                   [20., 19., 18., 17.]])     # instrument 1
>>> varquill.ts_ma(close, 2)
array([[10. , 10.5, 11.5, 12.5],
       [20. , 19.5, 18.5, 17.5]])
>>> varquill.ts_ma(close, 2, flags=varquill.FULL_WINDOW)
array([[ nan, 10.5, 11.5, 12.5],
       [ nan, 19.5, 18.5, 17.5]])

Arrays are shaped (instruments, time); a pandas DataFrame has dates down and
instruments across; a flat 1-D array holds instruments end to end and needs
`groups=`. `_algo` itself stays importable and unchanged underneath.
"""
from __future__ import annotations

from importlib import metadata as _metadata

from . import _accuracy
from ._call import make_function as _make_function
from ._context import FULL_WINDOW, SKIP_NAN, Flags, context
from ._kinds import operator_names as _operator_names

try:
    __version__ = _metadata.version("varquill")
except _metadata.PackageNotFoundError:  # run from a source tree
    __version__ = "0+unknown"

_accuracy.install()
OPERATORS: tuple = tuple(_operator_names())

for _name in OPERATORS:
    globals()[_name] = _make_function(_name)
del _name

__all__ = ["Flags", "SKIP_NAN", "FULL_WINDOW", "context", "OPERATORS", "__version__", *OPERATORS]

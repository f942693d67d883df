"""Cross-sectional statistics and standardisation (cc_sum .. cc_winsorize, cc_zscore)."""
import numpy as np
import pytest

import _algo

nan = np.nan
inf = np.inf


def cross(op, columns, *scalars, dtype=np.float64, flags=0):
    """Runs op on a panel given as a list of cross-sections; returns the result the same way."""
    x = np.array(columns, dtype).T  # (groups, T)
    _algo.set_ctx(groups=x.shape[0], flags=flags)
    flat = np.ascontiguousarray(x).ravel()
    r = np.full_like(flat, -7)
    op(r, flat, *scalars)
    return r.reshape(x.shape).T


def test_smoke_every_operator_runs(dtype):
    cols = [[1, 2, nan, 4, 8], [nan] * 5]
    for name, args in [("cc_sum", ()), ("cc_mean", ()), ("cc_min", ()), ("cc_max", ()),
                       ("cc_stddev", ()), ("cc_skew", ()), ("cc_kurt", ()), ("cc_quantile", (0.5,)),
                       ("cc_median", ()), ("cc_mad", ()), ("cc_zscore", ()), ("cc_robust_zscore", ()),
                       ("cc_winsorize", (0.1, 0.9))]:
        r = cross(getattr(_algo, name), cols, *args, dtype=dtype)
        assert np.isnan(r[1]).all()
        assert np.isnan(r[0][2])
        assert not np.isnan(r[0][[0, 1, 3, 4]]).any(), name

"""Cross-sectional statistics against NumPy's nan* reductions, bottleneck and pandas along the instrument axis."""
import numpy as np
import bottleneck as bn

import _algo
from common import Case, calls_per_timing, fixture, panels


def cases():
    return [case for panel_args in panels() for case in panel_cases(*panel_args)]


def panel_cases(dtype, groups, days):
    """The rows of one panel (a function of its own, so every closure sees its panel)."""
    out = []
    tag, x, r, x2, frame = fixture(dtype, groups, days)  # reduce x2 along axis 0
    copy = {"copy": lambda x=x, r=r: np.copyto(r, x)}
    common = dict(refs=copy, number=calls_per_timing(x.size), shape=tag,
                  setup=lambda g=groups: _algo.set_ctx(groups=g, flags=0))

    def ours(name, *scalars, r=r, x=x):
        op = getattr(_algo, name)
        return lambda: op(r, x, *scalars)

    out.append(Case(f"cc_mean {tag}", ours("cc_mean"), {
        "np.nanmean": lambda: np.nanmean(x2, axis=0),
        "bn.nanmean": lambda: bn.nanmean(x2, axis=0),
        "pandas.mean": lambda: frame.mean(axis=1),
    }, **common))
    out.append(Case(f"cc_stddev {tag}", ours("cc_stddev"), {
        "np.nanstd": lambda: np.nanstd(x2, axis=0, ddof=1),
        "bn.nanstd": lambda: bn.nanstd(x2, axis=0, ddof=1),
        "pandas.std": lambda: frame.std(axis=1),
    }, **common))
    out.append(Case(f"cc_zscore {tag}", ours("cc_zscore"), {
        "np (x-nanmean)/nanstd": lambda: (x2 - np.nanmean(x2, axis=0)) / np.nanstd(x2, axis=0, ddof=1),
        "bn (x-nanmean)/nanstd": lambda: (x2 - bn.nanmean(x2, axis=0)) / bn.nanstd(x2, axis=0, ddof=1),
        "pandas sub/div": lambda: frame.sub(frame.mean(axis=1), axis=0).div(frame.std(axis=1), axis=0),
    }, **common))
    out.append(Case(f"cc_median {tag}", ours("cc_median"), {
        "np.nanmedian": lambda: np.nanmedian(x2, axis=0),
        "bn.nanmedian": lambda: bn.nanmedian(x2, axis=0),
        "pandas.median": lambda: frame.median(axis=1),
    }, **common))
    out.append(Case(f"cc_quantile(0.3) {tag}", ours("cc_quantile", 0.3), {
        "np.nanquantile": lambda: np.nanquantile(x2, 0.3, axis=0),
        "pandas.quantile": lambda: frame.quantile(0.3, axis=1),
    }, **common))

    def np_winsorize(x2=x2):
        lo, hi = np.nanquantile(x2, [0.05, 0.95], axis=0)
        return np.clip(x2, lo, hi)

    def pd_winsorize(frame=frame):
        return frame.clip(frame.quantile(0.05, axis=1), frame.quantile(0.95, axis=1), axis=0)

    out.append(Case(f"cc_winsorize(0.05, 0.95) {tag}", ours("cc_winsorize", 0.05, 0.95), {
        "np nanquantile+clip": np_winsorize,
        "pandas quantile+clip": pd_winsorize,
    }, **common))
    return out

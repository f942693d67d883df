"""Cross-sectional statistics against NumPy's nan* reductions, bottleneck and pandas along the instrument axis.

Our operators write each date's statistic at every valid position of the date: the rivals do the
same (a reduction, then `spread`), and each is checked against our result before it is timed. The
bare reduction, which writes one value per date, is shown beside them as a yardstick.
"""
import numpy as np
import bottleneck as bn

import _algo
from common import Case, calls_per_timing, check_same, fixture, panels, spread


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

    out2 = np.empty_like(x2)
    # Loose in float32: the published plain sums of prices stray up to about 1 % there.
    rtol = 5e-2 if dtype == np.float32 else 1e-7

    def reduction_case(name, scalars, reducers, pandas_name, pandas_reducer):
        """A row whose rivals reduce along the instrument axis and spread the result."""
        rivals = {f"{k} + spread": (lambda f=f: spread(f(), x2, out2)) for k, f in reducers.items()}
        rivals[f"{pandas_name} + mask"] = lambda: frame.mask(frame.notna(), pandas_reducer(), axis=0)
        common["setup"]()
        for rival in rivals.values():
            check_same(ours(name, *scalars), rival, r, rtol)
        label = name + (f"({', '.join(map(str, scalars))})" if scalars else "")
        first = next(iter(reducers))
        refs = dict(common["refs"], **{f"{first} alone": reducers[first]})
        return Case(f"{label} {tag}", ours(name, *scalars), rivals, **dict(common, refs=refs))

    out.append(reduction_case("cc_mean", (), {
        "np.nanmean": lambda: np.nanmean(x2, axis=0),
        "bn.nanmean": lambda: bn.nanmean(x2, axis=0),
    }, "pandas.mean", lambda: frame.mean(axis=1)))
    out.append(reduction_case("cc_stddev", (), {
        "np.nanstd": lambda: np.nanstd(x2, axis=0, ddof=1),
        "bn.nanstd": lambda: bn.nanstd(x2, axis=0, ddof=1),
    }, "pandas.std", lambda: frame.std(axis=1)))
    out.append(reduction_case("cc_median", (), {
        "np.nanmedian": lambda: np.nanmedian(x2, axis=0),
        "bn.nanmedian": lambda: bn.nanmedian(x2, axis=0),
    }, "pandas.median", lambda: frame.median(axis=1)))
    out.append(reduction_case("cc_quantile", (0.3,), {
        "np.nanquantile": lambda: np.nanquantile(x2, 0.3, axis=0),
    }, "pandas.quantile", lambda: frame.quantile(0.3, axis=1)))
    out.append(reduction_case("cc_sum", (), {
        "np.nansum": lambda: np.nansum(x2, axis=0),
        "bn.nansum": lambda: bn.nansum(x2, axis=0),
    }, "pandas.sum", lambda: frame.sum(axis=1)))
    out.append(reduction_case("cc_max", (), {
        "np.nanmax": lambda: np.nanmax(x2, axis=0),
        "bn.nanmax": lambda: bn.nanmax(x2, axis=0),
    }, "pandas.max", lambda: frame.max(axis=1)))
    out.append(reduction_case("cc_min", (), {
        "np.nanmin": lambda: np.nanmin(x2, axis=0),
        "bn.nanmin": lambda: bn.nanmin(x2, axis=0),
    }, "pandas.min", lambda: frame.min(axis=1)))
    out.append(Case(f"cc_zscore {tag}", ours("cc_zscore"), {
        "np (x-nanmean)/nanstd": lambda: (x2 - np.nanmean(x2, axis=0)) / np.nanstd(x2, axis=0, ddof=1),
        "bn (x-nanmean)/nanstd": lambda: (x2 - bn.nanmean(x2, axis=0)) / bn.nanstd(x2, axis=0, ddof=1),
        "pandas sub/div": lambda: frame.sub(frame.mean(axis=1), axis=0).div(frame.std(axis=1), axis=0),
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

    def np_mad(x2=x2):
        return np.nanmedian(np.abs(x2 - np.nanmedian(x2, axis=0)), axis=0)

    def bn_mad(x2=x2):
        return bn.nanmedian(np.abs(x2 - bn.nanmedian(x2, axis=0)), axis=0)

    def pd_mad(frame=frame):
        return frame.sub(frame.median(axis=1), axis=0).abs().median(axis=1)

    out.append(reduction_case("cc_mad", (), {
        "np nanmedian twice": np_mad, "bn nanmedian twice": bn_mad,
    }, "pandas median twice", pd_mad))
    out.append(Case(f"cc_robust_zscore {tag}", ours("cc_robust_zscore"), {
        "np (x-nanmedian)/mad": lambda: (x2 - np.nanmedian(x2, axis=0)) / (1.4826 * np_mad()),
        "bn (x-nanmedian)/mad": lambda: (x2 - bn.nanmedian(x2, axis=0)) / (1.4826 * bn_mad()),
    }, **common))
    return out

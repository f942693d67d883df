"""English documentation of the operators, keyed by name.

`docstring(op)` builds each varquill function's docstring from an entry here
(summary, argument notes, window and NaN rules, degenerate cases, example)
and from the operator's parameter kinds. An operator without an entry gets a
docstring made from its signature alone, so a new operator is documented
(thinly) the moment it exists; `missing()` lists those.
"""
from __future__ import annotations

import textwrap
from dataclasses import dataclass, field
from typing import Dict, Optional

from ._kinds import Kind, Operator


@dataclass(frozen=True)
class Doc:
    summary: str
    params: Dict[str, str] = field(default_factory=dict)
    nan: str = ""
    degenerate: str = ""
    example: str = ""


# Rules shared by families -------------------------------------------------

_ROLLING = ("The window of a position is it and the `periods` - 1 positions before it in the same "
            "instrument's series (never reaching into another instrument). A NaN position writes NaN. "
            "Without flags a NaN inside the window makes the result NaN for the `periods` positions "
            "that see it; SKIP_NAN computes from the window's valid values instead (not reaching "
            "further back); FULL_WINDOW writes only windows of `periods` positions with no NaN.")
_SHORT = " The first `periods` - 1 positions of a series use the shorter window (unless FULL_WINDOW)."
_NO_SHORT = " The first `periods` - 1 positions of a series are NaN (unless SKIP_NAN)."
_SUMS = (" Computed from running power sums, as published: on price levels or after a huge value "
         "the result loses digits (see the README's caveats).")
# What _SUMS says instead for an operator with the accurate path.
_SUMS_ACCURATE = (" By default (accurate=True) computed from sums of deviations that keep their digits on "
                  "price levels, in float32 and after a huge value, with spreads judged against the "
                  "data's own scale where the thresholds below are absolute; accurate=False gives the "
                  "published running power sums, which lose digits there (see the README's \"Two "
                  "paths\").")
_CROSS = ("Looks at all instruments at one date: NaN values are left out, the result at a NaN "
          "position is NaN. Needs at least 2 instruments; option flags have no effect.")
_BROADCAST = " The statistic is written at every valid position of the date."

_P = "window length in positions (dates)"

DOCS: Dict[str, Doc] = {
    "ts_ref": Doc(
        "Lag: the value `periods` positions earlier in the same series.",
        {"periods": "lag in positions; 0 copies the input"},
        "NaN inputs are copied as they are. With SKIP_NAN the lag counts valid values: a valid "
        "position gets the valid value `periods` valid values before it, NaN positions stay NaN.",
        "The first `periods` positions of each series are NaN; a lag at or beyond the series "
        "length gives all NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 4., 7.], [3., np.nan, 5., 6.]])
>>> varquill.ts_ref(x, 1)
array([[nan,  1.,  2.,  4.],
       [nan,  3., nan,  5.]])
"""),
    "ts_backfill": Doc(
        "Fills each NaN with the most recent valid value of the same series (forward fill).",
        {},
        "Positions before a series' first valid value stay NaN; nothing is carried from one "
        "instrument to the next. Flags have no effect.",
        "An all-NaN series stays all NaN; infinities are valid values and are carried.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 4., 7.], [3., np.nan, 5., 6.]])
>>> varquill.ts_backfill(x)
array([[1., 2., 4., 7.],
       [3., 3., 5., 6.]])
"""),
    "ts_sum": Doc(
        "Rolling sum of the last `periods` values; `periods=0` gives the running total.",
        {"periods": _P + "; 0 for the running total from the first valid value (NaN carries the total)"},
        _ROLLING + _SHORT + _SUMS,
        "A window holding both +inf and -inf gives NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 4., 7.], [3., np.nan, 5., 6.]])
>>> varquill.ts_sum(x, 2)
array([[ 1.,  3.,  6., 11.],
       [ 3., nan, nan, 11.]])
>>> varquill.ts_sum(x, 0)
array([[ 1.,  3.,  7., 14.],
       [ 3.,  3.,  8., 14.]])
"""),
    "ts_ma": Doc(
        "Simple moving average of the last `periods` values.",
        {"periods": _P + "; 0 gives all NaN, 1 copies the input"},
        _ROLLING + _SHORT + _SUMS,
        "A window holding both +inf and -inf gives NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 4., 7.], [3., np.nan, 5., 6.]])
>>> varquill.ts_ma(x, 2)
array([[1. , 1.5, 3. , 5.5],
       [3. , nan, nan, 5.5]])
>>> varquill.ts_ma(x, 2, flags=varquill.SKIP_NAN)
array([[1. , 1.5, 3. , 5.5],
       [3. , nan, 5. , 5.5]])
"""),
    "ts_var": Doc(
        "Rolling sample variance (divisor n - 1, like pandas' rolling().var()).",
        {"periods": _P + "; needs 2 valid values"},
        _ROLLING + _NO_SHORT + _SUMS,
        "Fewer than 2 valid values give NaN; a rounding residue below 0 gives 0.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 4., 7.], [3., np.nan, 5., 6.]])
>>> varquill.ts_var(x, 3)
array([[       nan,        nan, 2.33333333, 6.33333333],
       [       nan,        nan,        nan,        nan]])
>>> varquill.ts_var(x, 3, flags=varquill.SKIP_NAN)
array([[       nan, 0.5       , 2.33333333, 6.33333333],
       [       nan,        nan, 2.        , 0.5       ]])
"""),
    "ts_stddev": Doc(
        "Rolling sample standard deviation (divisor n - 1, like pandas' rolling().std()).",
        {"periods": _P + "; needs 2 valid values"},
        _ROLLING + _NO_SHORT + _SUMS,
        "Fewer than 2 valid values give NaN; a constant window gives 0.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 4., 7.], [3., np.nan, 5., 6.]])
>>> varquill.ts_stddev(x, 3)
array([[       nan,        nan, 1.52752523, 2.51661148],
       [       nan,        nan,        nan,        nan]])
"""),
    "ts_zscore": Doc(
        "Rolling z-score: (x - window mean) / window sample standard deviation.",
        {"periods": _P + "; needs 2 valid values"},
        _ROLLING + _NO_SHORT + _SUMS,
        "A window whose variance computes below machine epsilon (an absolute threshold: for float64, "
        "values varying by less than about 1e-8) gives 0, not NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 4., 7.], [3., np.nan, 5., 6.]])
>>> varquill.ts_zscore(x, 3)
array([[       nan,        nan, 1.09108945, 1.05962589],
       [       nan,        nan,        nan,        nan]])
"""),
    "ts_skewness": Doc(
        "Rolling sample skewness (bias-adjusted, like pandas' rolling().skew()).",
        {"periods": _P + "; needs 3 valid values"},
        _ROLLING + _NO_SHORT + _SUMS,
        "Fewer than 3 valid values give NaN; a window whose variance is below machine epsilon "
        "(absolute) gives 0.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 4., 7.], [3., np.nan, 5., 6.]])
>>> varquill.ts_skewness(x, 3)
array([[       nan,        nan, 0.93521953, 0.58558273],
       [       nan,        nan,        nan,        nan]])
"""),
    "ts_kurtosis": Doc(
        "Rolling sample excess kurtosis (bias-adjusted, like pandas' rolling().kurt()).",
        {"periods": _P + "; needs 4 valid values"},
        _ROLLING + _NO_SHORT + _SUMS,
        "Fewer than 4 valid values give NaN; a window whose variance is below machine epsilon "
        "(absolute) gives 0.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 3., 4., 10.]])
>>> varquill.ts_kurtosis(x, 4)
array([[        nan,         nan,         nan, -1.2       ,  3.01436004]])
"""),
    "ts_moment": Doc(
        "Rolling k-th central moment of the window's values: mean((x - mean)**k), divisor n.",
        {"periods": _P + "; needs 2 valid values", "k": "the power; 2 gives the population variance"},
        _ROLLING + _NO_SHORT + " Each window is recomputed from its values (two passes).",
        "`periods=0` or `k=0` gives all NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 4., 7.], [3., np.nan, 5., 6.]])
>>> varquill.ts_moment(x, 3, 2)
array([[       nan,        nan, 1.55555556, 4.22222222],
       [       nan,        nan,        nan,        nan]])
"""),
    "ts_sharpe": Doc(
        "Rolling Sharpe ratio: window mean / window population standard deviation (no annualising).",
        {"periods": _P + "; at least 2"},
        _ROLLING + _SHORT + _SUMS,
        "A constant window gives NaN; `periods` below 2 raises ValueError.",
        """\
>>> import numpy as np, varquill
>>> ret = np.array([[0.01, 0.03, -0.01, 0.02]])
>>> varquill.ts_sharpe(ret, 3).round(4)
array([[   nan, 2.    , 0.6124, 0.7845]])
"""),
    "cc_sum": Doc("Cross-sectional sum at each date.", {}, _CROSS + _BROADCAST,
                  "A date with no valid value gives NaN (not 0).", """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 5.], [2., np.nan], [4., 7.], [9., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_sum(x)
array([[16., 20.],
       [16., nan],
       [16., 20.],
       [16., 20.]])
"""),
    "cc_mean": Doc("Cross-sectional mean at each date.", {}, _CROSS + _BROADCAST,
                   "A date with no valid value gives NaN; +inf with -inf gives NaN.",
                   """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 5.], [2., np.nan], [4., 7.], [9., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_mean(x)
array([[4.        , 6.66666667],
       [4.        ,        nan],
       [4.        , 6.66666667],
       [4.        , 6.66666667]])
"""),
    "cc_min": Doc("Cross-sectional minimum at each date.", {}, _CROSS + _BROADCAST,
                  "A date with no valid value gives NaN.", """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 5.], [2., np.nan], [4., 7.], [9., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_min(x)
array([[ 1.,  5.],
       [ 1., nan],
       [ 1.,  5.],
       [ 1.,  5.]])
"""),
    "cc_max": Doc("Cross-sectional maximum at each date.", {}, _CROSS + _BROADCAST,
                  "A date with no valid value gives NaN.", """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 5.], [2., np.nan], [4., 7.], [9., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_max(x)
array([[ 9.,  8.],
       [ 9., nan],
       [ 9.,  8.],
       [ 9.,  8.]])
"""),
    "cc_stddev": Doc("Cross-sectional sample standard deviation (divisor n - 1) at each date.", {},
                     _CROSS + _BROADCAST + _SUMS,
                     "Fewer than 2 valid values give NaN; a variance below machine epsilon (absolute: "
                     "for float64 a standard deviation below about 1.5e-8) gives 0.",
                     """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 5.], [2., np.nan], [4., 7.], [9., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_stddev(x).round(4)
array([[3.559 , 1.5275],
       [3.559 ,    nan],
       [3.559 , 1.5275],
       [3.559 , 1.5275]])
"""),
    "cc_skew": Doc("Cross-sectional sample skewness (bias-adjusted, as ts_skewness) at each date.", {},
                   _CROSS + _BROADCAST + _SUMS,
                   "Fewer than 3 valid values give NaN; a variance below machine epsilon gives 0.",
                   """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 5.], [2., np.nan], [4., 7.], [9., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_skew(x).round(4)
array([[ 1.3309, -0.9352],
       [ 1.3309,     nan],
       [ 1.3309, -0.9352],
       [ 1.3309, -0.9352]])
"""),
    "cc_kurt": Doc("Cross-sectional sample excess kurtosis (bias-adjusted, as ts_kurtosis) at each date.",
                   {}, _CROSS + _BROADCAST + _SUMS,
                   "Fewer than 4 valid values give NaN; a variance below machine epsilon gives 0.",
                   """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 5.], [2., np.nan], [4., 7.], [9., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_kurt(x).round(4)
array([[1.5, nan],
       [1.5, nan],
       [1.5, nan],
       [1.5, nan]])
"""),
    "cc_quantile": Doc(
        "Cross-sectional quantile at level `q`, interpolated linearly between sorted values.",
        {"q": "level in [0, 1]; outside it (or NaN) the whole result is NaN"},
        _CROSS + _BROADCAST,
        "One valid value is its own quantile; an infinite neighbour in the interpolation gives NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 5.], [2., np.nan], [4., 7.], [9., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_quantile(x, 0.25)
array([[1.75, 6.  ],
       [1.75,  nan],
       [1.75, 6.  ],
       [1.75, 6.  ]])
"""),
    "cc_median": Doc("Cross-sectional median at each date (cc_quantile at 0.5).", {},
                     _CROSS + _BROADCAST, "A date with no valid value gives NaN.",
                     """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 5.], [2., np.nan], [4., 7.], [9., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_median(x)
array([[ 3.,  7.],
       [ 3., nan],
       [ 3.,  7.],
       [ 3.,  7.]])
"""),
    "cc_mad": Doc("Cross-sectional median absolute deviation, median(|x - median|), unscaled.", {},
                  _CROSS + _BROADCAST, "One valid value gives 0.", """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 5.], [2., np.nan], [4., 7.], [9., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_mad(x)
array([[1.5, 1. ],
       [1.5, nan],
       [1.5, 1. ],
       [1.5, 1. ]])
"""),
    "cc_zscore": Doc(
        "Cross-sectional z-score: (x - mean) / sample standard deviation across instruments at each date.",
        {}, _CROSS + _SUMS,
        "Fewer than 2 valid values give NaN; a variance below machine epsilon (absolute) gives 0 at "
        "every valid position.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 5.], [2., np.nan], [4., 7.], [9., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_zscore(x).round(4)
array([[-0.8429, -1.0911],
       [-0.562 ,     nan],
       [ 0.    ,  0.2182],
       [ 1.4049,  0.8729]])
"""),
    "cc_robust_zscore": Doc(
        "Cross-sectional robust z-score: (x - median) / (1.4826 * MAD) at each date.",
        {}, _CROSS,
        "A MAD of 0 (more than half the values equal) gives 0 at every valid position.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 5.], [2., np.nan], [4., 7.], [9., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_robust_zscore(x).round(4)
array([[-0.8993, -1.349 ],
       [-0.4497,     nan],
       [ 0.4497,  0.    ],
       [ 2.698 ,  0.6745]])
"""),
    "cc_winsorize": Doc(
        "Clips each value to the cross-sectional quantiles at `lo` and `hi` of its date.",
        {"lo": "lower quantile level, 0 <= lo <= hi", "hi": "upper quantile level, hi <= 1"},
        _CROSS,
        "`lo` or `hi` outside [0, 1], NaN, or lo > hi raises ValueError.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 5.], [2., np.nan], [4., 7.], [9., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_winsorize(x, 0.25, 0.75)
array([[1.75, 6.  ],
       [2.  ,  nan],
       [4.  , 7.  ],
       [5.25, 7.5 ]])
"""),
}

# Rules shared by the window-selection, regression and cross-sectional pair families.
_PAIRS = (" A position where either input is NaN counts as a NaN position of the window and its pair "
          "is left out.")
_NEED2 = " A value is written only where the window holds at least 2 valid values."
_CROSS_PAIRS = ("Looks at all instruments at one date, using the instruments where both inputs are valid; "
                "a position where either input is NaN gets NaN. Needs at least 2 instruments; option "
                "flags have no effect.")
_GROUPED = ("Looks at all instruments at one date and groups them by equal `category` values (compared "
            "as floats, no rounding). An instrument whose category or input is NaN gets NaN and is left "
            "out of its group. Option flags have no effect.")
_CROSSING = ("Without SKIP_NAN a bar where any of a, b (now or one bar back) is NaN is never a cross; "
             "with SKIP_NAN bars with a NaN are passed over and the cross compares with the last bar "
             "where both were valid. The first bar of each series is never a cross; every position of "
             "the result is written (False where there is no cross).")

DOCS.update({
    # Rolling extremes ---------------------------------------------------------------------
    "ts_hhv": Doc(
        "Highest value of the last `periods` positions (HHV).",
        {"periods": _P + "; 0 for the running highest value since the series start"},
        _ROLLING + _SHORT + " With `periods=0` a NaN ends the output of the rest of the series "
        "unless SKIP_NAN (then only NaN positions are NaN).",
        "Infinities are valid values; `periods=1` copies the input.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 3., 2., np.nan, 5., 4.], [2., 1., 4., 3., 0., 6.]])
>>> varquill.ts_hhv(x, 3)
array([[ 1.,  3.,  3., nan, nan, nan],
       [ 2.,  2.,  4.,  4.,  4.,  6.]])
>>> varquill.ts_hhv(x, 3, flags=varquill.SKIP_NAN)
array([[ 1.,  3.,  3., nan,  5.,  5.],
       [ 2.,  2.,  4.,  4.,  4.,  6.]])
"""),
    "ts_llv": Doc(
        "Lowest value of the last `periods` positions (LLV).",
        {"periods": _P + "; 0 for the running lowest value since the series start"},
        _ROLLING + _SHORT + " With `periods=0` a NaN ends the output of the rest of the series "
        "unless SKIP_NAN (then only NaN positions are NaN).",
        "Infinities are valid values; `periods=1` copies the input.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 3., 2., np.nan, 5., 4.], [2., 1., 4., 3., 0., 6.]])
>>> varquill.ts_llv(x, 3)
array([[ 1.,  1.,  1., nan, nan, nan],
       [ 2.,  1.,  1.,  1.,  0.,  0.]])
>>> varquill.ts_llv(x, 0)
array([[ 1.,  1.,  1., nan, nan, nan],
       [ 2.,  1.,  1.,  1.,  0.,  0.]])
"""),
    "ts_hhvbars": Doc(
        "How many positions ago the highest value of the last `periods` positions occurred.",
        {"periods": _P + "; 0 for the distance to the highest value since the series start"},
        _ROLLING + _SHORT + " The distance counts positions, NaN positions included. With "
        "`periods=0` a NaN ends the output of the rest of the series unless SKIP_NAN.",
        "Among equal highest values the latest counts, so the result is 0 when the current value "
        "ties the window's highest; `periods=1` gives 0.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 3., 2., np.nan, 5., 4.], [5., 5., 1., 3., 0., 6.]])
>>> varquill.ts_hhvbars(x, 3, flags=varquill.SKIP_NAN)
array([[ 0.,  0.,  1., nan,  0.,  1.],
       [ 0.,  0.,  1.,  2.,  1.,  0.]])
"""),
    "ts_llvbars": Doc(
        "How many positions ago the lowest value of the last `periods` positions occurred.",
        {"periods": _P + "; 0 for the distance to the lowest value since the series start"},
        _ROLLING + _SHORT + " The distance counts positions, NaN positions included. With "
        "`periods=0` a NaN ends the output of the rest of the series unless SKIP_NAN.",
        "Among equal lowest values the latest counts, so the result is 0 when the current value "
        "ties the window's lowest; `periods=1` gives 0.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[2., 1., 1., 3., 5., 4.]])
>>> varquill.ts_llvbars(x, 3)
array([[0., 0., 0., 1., 2., 2.]])
"""),
    "ts_min_max_diff": Doc(
        "Range of the last `periods` positions: highest minus lowest value.",
        {"periods": _P + "; 0 gives all NaN"},
        _ROLLING + _SHORT + " Equals ts_hhv minus ts_llv with the same arguments and flags.",
        "`periods=1` gives 0 at every valid position; a window whose highest and lowest value are "
        "the same infinity gives NaN (inf - inf).",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 4., 2., np.nan, 5., 4.]])
>>> varquill.ts_min_max_diff(x, 2)
array([[ 0.,  3.,  2., nan, nan,  1.]])
>>> varquill.ts_min_max_diff(x, 2, flags=varquill.SKIP_NAN)
array([[ 0.,  3.,  2., nan,  0.,  1.]])
"""),
    "ts_max_drawdown": Doc(
        "Largest fall from a running peak within the last `periods` positions, as a fraction of the "
        "peak (0 or negative).",
        {"periods": _P + "; at least 1"},
        _ROLLING + _SHORT + " Each window is rescanned, its running peak starting at the window's "
        "first valid value.",
        "0 when the window never falls below its running peak; a fall below zero goes beyond -1 "
        "(10 to -5 gives -1.5). A window whose first valid value is 0 or negative gives NaN; "
        "`periods=0` raises ValueError.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[100., 80., 90., 70., 120.]])
>>> varquill.ts_max_drawdown(x, 3)
array([[ 0.        , -0.2       , -0.2       , -0.22222222, -0.22222222]])
"""),
    # Moving averages ------------------------------------------------------------------------
    "ts_ema": Doc(
        "Exponential moving average with alpha = 2 / (periods + 1), infinite memory.",
        {"periods": "sets alpha = 2 / (periods + 1); 0 gives all NaN, 1 copies the input"},
        "The average starts at the first valid value of each series and runs over the whole series "
        "(not a window): e = alpha * x + (1 - alpha) * e. A NaN position writes NaN and neither "
        "resets nor advances the average; SKIP_NAN has no further effect. FULL_WINDOW leaves the "
        "first `periods` - 1 positions NaN and restarts the average at the last valid value before "
        "the first written position (it does not carry the warm-up average).",
        "`periods` so large that periods + 1 overflows raises ValueError.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 3., np.nan, 5., 4.]])
>>> varquill.ts_ema(x, 3)
array([[1.  , 2.  ,  nan, 3.5 , 3.75]])
>>> varquill.ts_ema(x, 3, flags=varquill.FULL_WINDOW)
array([[nan, nan, nan,  4.,  4.]])
"""),
    "ts_sma": Doc(
        "Exponential-average recursion with weight alpha = m / n, restarted over a window of "
        "`periods` positions (the SMA of Chinese trading software, windowed).",
        {"n": "denominator of alpha; 0 raises ValueError", "m": "numerator of alpha (not bounded)",
         "periods": _P + "; 0 gives all NaN"},
        _ROLLING + _SHORT + " Each output reruns a = alpha * x + (1 - alpha) * a over its window, "
        "seeded with the window's first valid value; older values have no influence.",
        "`periods=1` copies the valid input; `m > n` (alpha > 1) is computed as it stands.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[3., 6., 9., 12.], [3., np.nan, 9., 12.]])
>>> varquill.ts_sma(x, 3, 1, 3)
array([[3.        , 4.        , 5.66666667, 8.66666667],
       [3.        ,        nan,        nan,        nan]])
"""),
    "ts_lwma": Doc(
        "Linearly weighted moving average (decay-linear): weights 1 .. periods from the oldest to "
        "the newest value.",
        {"periods": _P + "; 0 gives all NaN, 1 copies the input"},
        "A value is written only where the window is full and holds no NaN, with or without flags: "
        "a NaN blanks the `periods` positions that see it. The first `periods` - 1 positions of a "
        "series are NaN.",
        "Without SKIP_NAN the result comes from running sums (digits may be lost after a huge "
        "value); with SKIP_NAN each window is summed directly. Both give the same positions.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 3., 4., 5.], [1., np.nan, 3., 4., 5.]])
>>> varquill.ts_lwma(x, 3)
array([[       nan,        nan, 2.33333333, 3.33333333, 4.33333333],
       [       nan,        nan,        nan,        nan, 4.33333333]])
"""),
    "ts_weighted_delay": Doc(
        "Linearly weighted average of the `periods` values before the current one: "
        "(k*x[t-1] + (k-1)*x[t-2] + ... + 1*x[t-k]) / (k*(k+1)/2).",
        {"periods": "k, the number of earlier values; 0 gives all NaN"},
        "The current value is not used, so a NaN at t still gets a result; a NaN at t blanks "
        "positions t + 1 .. t + k. The first k positions of a series are NaN. Flags have no effect.",
        "`periods=1` gives the previous value.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 3., np.nan, 5.]])
>>> varquill.ts_weighted_delay(x, 2)
array([[       nan,        nan, 1.66666667, 2.66666667,        nan]])
"""),
    # Rank, quantile, entropy --------------------------------------------------------------------
    "ts_rank": Doc(
        "Rank of the current value within its window of the last `periods` positions: 1 + the "
        "number of smaller values (ties take the lowest rank).",
        {"periods": _P + "; 0 gives all NaN, 1 gives 1"},
        _ROLLING + _SHORT,
        "Ranks run from 1 to the number of valid values in the window (not scaled to [0, 1]); "
        "-0.0 and +0.0 tie.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[3., 1., 3., 2., 5.], [5., 5., np.nan, 5., 4.]])
>>> varquill.ts_rank(x, 3)
array([[ 1.,  1.,  2.,  2.,  3.],
       [ 1.,  1., nan, nan, nan]])
>>> varquill.ts_rank(x, 3, flags=varquill.SKIP_NAN)
array([[ 1.,  1.,  2.,  2.,  3.],
       [ 1.,  1., nan,  1.,  1.]])
"""),
    "ts_quantile": Doc(
        "Quantile at level `q` of the last `periods` positions, interpolated linearly between the "
        "sorted values (NumPy's default method).",
        {"periods": _P + "; 0 gives all NaN",
         "q": "level in [0, 1]; outside it (or NaN) the whole result is NaN"},
        _ROLLING + _SHORT,
        "`q=0` gives the window's lowest value, 1 its highest; `periods=1` returns each valid "
        "value unchanged. Infinities are valid values and can give inf.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 3., 4., np.nan, 6.]])
>>> varquill.ts_quantile(x, 4, 0.5)
array([[1. , 1.5, 2. , 2.5, nan, nan]])
>>> varquill.ts_quantile(x, 4, 0.5, flags=varquill.SKIP_NAN)
array([[1. , 1.5, 2. , 2.5, nan, 4. ]])
"""),
    "ts_entropy": Doc(
        "Shannon entropy (in nats) of the window's values cut into `bins` equal-width buckets "
        "between the window's lowest and highest value.",
        {"periods": _P + "; 0 gives all NaN", "bins": "number of buckets; 0 means 10"},
        _ROLLING + _SHORT,
        "A window with one valid value or all values equal gives 0; the highest value falls in the "
        "last bucket; the result is at most ln(bins).",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[0., 1., 1., 2., 2., 2.]])
>>> varquill.ts_entropy(x, 4, 2).round(4)
array([[0.    , 0.6931, 0.6365, 0.5623, 0.6931, 0.5623]])
"""),
    # Regression and correlation -----------------------------------------------------------------
    "ts_slope": Doc(
        "Slope of the least-squares line of the window's values against time (0, 1, 2, ... from "
        "the oldest valid value).",
        {"periods": _P + "; below 2 gives all NaN"},
        _ROLLING + _NO_SHORT + _NEED2 + " Under SKIP_NAN a gap closes up: the valid values get "
        "consecutive time steps." + _SUMS,
        "Fewer than 2 valid values give NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[3., 5., 7., 9., 11.], [1., np.nan, 2., 4., 8.]])
>>> varquill.ts_slope(x, 4)
array([[nan, nan, nan,  2.,  2.],
       [nan, nan, nan, nan, nan]])
>>> varquill.ts_slope(x, 4, flags=varquill.SKIP_NAN)
array([[nan, 2. , 2. , 2. , 2. ],
       [nan, nan, 1. , 1.5, 3. ]])
"""),
    "ts_intercept": Doc(
        "Intercept of the least-squares line of the window's values against time: the fitted "
        "value at the window's oldest valid value.",
        {"periods": _P + "; below 2 gives all NaN"},
        _ROLLING + _NO_SHORT + _NEED2 + " Under SKIP_NAN a gap closes up: the valid values get "
        "consecutive time steps." + _SUMS,
        "Fewer than 2 valid values give NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[3., 5., 7., 9., 11.], [1., np.nan, 2., 4., 8.]])
>>> varquill.ts_intercept(x, 4)
array([[nan, nan, nan,  3.,  5.],
       [nan, nan, nan, nan, nan]])
"""),
    "ts_corr": Doc(
        "Correlation of the window's values with time (Pearson, or Spearman with average ranks "
        "when `rank` is non-zero).",
        {"periods": _P + "; below 2 gives all NaN", "rank": "0 for Pearson, non-zero for ranks"},
        _ROLLING + _NO_SHORT + _NEED2 + " Under SKIP_NAN a gap closes up: the valid values get "
        "consecutive time steps. The Pearson mode uses running sums and may lose digits on "
        "price levels.",
        "A constant window gives NaN (a constant other than a small integer may leave a rounding "
        "residue in the Pearson mode).",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 4., 8., 16.]])
>>> varquill.ts_corr(x, 4, 0).round(4)
array([[   nan,    nan,    nan, 0.9592, 0.9592]])
>>> varquill.ts_corr(x, 4, 1)
array([[nan, nan, nan,  1.,  1.]])
"""),
    "ts_corr2": Doc(
        "Rolling correlation of two series position by position (Pearson, or Spearman with "
        "average ranks when `rank` is non-zero).",
        {"periods": _P + "; below 2 gives all NaN", "rank": "0 for Pearson, non-zero for ranks"},
        _ROLLING + _PAIRS + _NO_SHORT + _NEED2 + " The Pearson mode uses running sums and may "
        "lose digits on price levels.",
        "A window where either series is constant gives NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 3., 4., 5.]])
>>> y = np.array([[10., 20., 20., 40., 30.]])
>>> varquill.ts_corr2(x, y, 4, 0).round(4)
array([[   nan,    nan,    nan, 0.9234, 0.6742]])
>>> varquill.ts_corr2(x, y, 4, 1).round(4)
array([[   nan,    nan,    nan, 0.9487, 0.7379]])
"""),
    "ts_cov": Doc(
        "Rolling sample covariance of two series (divisor n - 1).",
        {"periods": _P + "; below 2 gives all NaN"},
        _ROLLING + _PAIRS + _NO_SHORT + _NEED2 + _SUMS,
        "Fewer than 2 valid pairs give NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 3., 4., 5.]])
>>> y = np.array([[2., 4., np.nan, 8., 9.]])
>>> varquill.ts_cov(x, y, 2)
array([[nan, 1. , nan, nan, 0.5]])
>>> varquill.ts_cov(x, y, 3, flags=varquill.SKIP_NAN)
array([[nan, 1. , nan, 4. , 0.5]])
"""),
    "ts_regbeta": Doc(
        "Rolling regression slope of `y` on `x`: cov(x, y) / var(x).",
        {"periods": _P + "; below 2 gives all NaN"},
        _ROLLING + _PAIRS + _NO_SHORT + _NEED2 + _SUMS,
        "A window where `x` is constant gives NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 3., 4., 5.]])
>>> y = np.array([[3., 5., 7., 10., 11.]])
>>> varquill.ts_regbeta(y, x, 3)
array([[nan, nan, 2. , 2.5, 2. ]])
"""),
    "ts_regresi": Doc(
        "Residual of the current point from the rolling least-squares regression of `y` on `x`.",
        {"periods": _P + "; below 2 gives all NaN"},
        _ROLLING + _PAIRS + _NO_SHORT + _NEED2 + _SUMS,
        "A window where `x` is constant gives NaN; an exact line gives 0 up to rounding.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 3., 4., 5.]])
>>> y = np.array([[3., 5., 7., 10., 11.]])
>>> varquill.ts_regresi(y, x, 3).round(4)
array([[    nan,     nan,  0.    ,  0.1667, -0.3333]])
"""),
    "ts_alpha": Doc(
        "Rolling Jensen alpha of `input` against `benchmark`: mean(input) - beta * mean(benchmark), "
        "beta the regression slope of input on benchmark (no annualising).",
        {"periods": _P + "; at least 2"},
        _ROLLING + _PAIRS + _SHORT + _NEED2 + _SUMS,
        "A window where `benchmark` is constant gives NaN; `periods` below 2 raises ValueError.",
        """\
>>> import numpy as np, varquill
>>> ret = np.array([[0.02, 0.01, -0.01, 0.03, 0.00]])
>>> bench = np.array([[0.01, 0.00, -0.02, 0.02, 0.01]])
>>> varquill.ts_alpha(ret, bench, 3).round(4)
array([[   nan, 0.01  , 0.01  , 0.01  , 0.0038]])
"""),
    # Window selection -------------------------------------------------------------------------
    "ts_topk_mean": Doc(
        "Mean of `val` over the `k` pairs of the window with the largest (or smallest) `sort` keys.",
        {"periods": _P + "; 0 gives all NaN", "k": "pairs to average; 0 gives all NaN",
         "descending": "non-zero for the largest keys, 0 for the smallest"},
        _ROLLING + _PAIRS + _NO_SHORT,
        "With `k` >= `periods` it is the rolling mean of `val`; which of several pairs tied at the "
        "boundary key enter the mean is not fixed.",
        """\
>>> import numpy as np, varquill
>>> key = np.array([[3., 1., 4., 1., 5., 9.]])
>>> val = np.array([[10., 20., 30., 40., 50., 60.]])
>>> varquill.ts_topk_mean(key, val, 4, 2, 1)
array([[nan, nan, nan, 20., 40., 55.]])
>>> varquill.ts_topk_mean(key, val, 4, 2, 0)
array([[nan, nan, nan, 30., 30., 35.]])
"""),
    "ts_split": Doc(
        "Sum, mean or standard deviation (`agg`) of `val` over one end of the window's `sort` order: "
        "the K = ceil(periods * ratio) pairs with the largest (or smallest) keys.",
        {"periods": _P + "; 0 gives all NaN", "ratio": "share of the window taken, in (0, 1]",
         "descending": "non-zero for the largest keys, 0 for the smallest",
         "agg": "0 sum, 1 mean, 2 sample standard deviation"},
        _ROLLING + _PAIRS + _NO_SHORT + " When fewer valid pairs than K are left, all are taken.",
        "Among equal keys at the boundary the older pairs are taken for the smallest, the newer "
        "for the largest. `agg=2` with one pair taken gives 0. `ratio` outside (0, 1] or `agg` "
        "above 2 raises ValueError (unless `periods=0`).",
        """\
>>> import numpy as np, varquill
>>> key = np.array([[3., 1., 4., 1., 5., 9.]])
>>> val = np.array([[10., 20., 30., 40., 50., 60.]])
>>> varquill.ts_split(key, val, 4, 0.5, 1, 0)
array([[ nan,  nan,  nan,  40.,  80., 110.]])
>>> varquill.ts_split(key, val, 4, 0.5, 0, 1)
array([[nan, nan, nan, 30., 30., 35.]])
"""),
    "ts_cut": Doc(
        "Aggregates (`agg`) of `b` over the w = ceil(periods * ratio) pairs with the largest and "
        "the smallest `a` in the window, combined by `style`.",
        {"periods": _P + "; 0 gives all NaN", "ratio": "share of the window in each group, in (0, 0.5]",
         "style": "0 top - bottom, 1 bottom + top, 2 top / (bottom + 1e-9), 3 top, 4 bottom",
         "agg": "0 mean, 1 sum, 2 sample standard deviation"},
        _ROLLING + _PAIRS + _SHORT + " A value is written only where the window holds at least w "
        "valid pairs; with fewer than 2w the two groups overlap.",
        "`agg=2` with w = 1 gives NaN. `ratio` outside (0, 0.5], `style` above 4 or `agg` above 2 "
        "raises ValueError (unless `periods=0`).",
        """\
>>> import numpy as np, varquill
>>> a = np.array([[3., 1., 4., 1., 5., 9.]])
>>> b = np.array([[10., 20., 30., 40., 50., 60.]])
>>> varquill.ts_cut(a, b, 4, 0.25, 0, 0)
array([[  0., -10.,  10.,  10.,  30.,  20.]])
>>> varquill.ts_cut(a, b, 4, 0.5, 3, 1)
array([[ nan,  30.,  40.,  40.,  80., 110.]])
"""),
    "ts_wsum": Doc(
        "Average of `value` over the window weighted by `weight_src` shifted to start at 0 "
        "(weight - the window's lowest weight).",
        {"periods": _P + "; 0 gives all NaN"},
        _ROLLING + _PAIRS + _SHORT,
        "The pair with the lowest weight gets weight 0; when the shifted weights sum to about 0 "
        "(all weights equal, or one pair) the result is the plain mean of `value`.",
        """\
>>> import numpy as np, varquill
>>> w = np.array([[1., 2., 3., 3.]])
>>> v = np.array([[10., 20., 30., 40.]])
>>> varquill.ts_wsum(w, v, 3)
array([[10.        , 20.        , 26.66666667, 35.        ]])
"""),
    # Counts, bars, conditional sums ----------------------------------------------------------
    "ts_count": Doc(
        "Number of true conditions in the last `periods` positions (`input` is a bool array).",
        {"periods": _P + "; 0 for the running count since the series start"},
        "Every position is written, the short windows at the start of a series included; "
        "FULL_WINDOW leaves the first `periods` - 1 positions NaN. SKIP_NAN has no effect.",
        "The result is a float count.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 0., 2., 3., np.nan, 4.]])
>>> varquill.ts_count(x > 0.5, 2)
array([[1., 1., 1., 2., 1., 1.]])
>>> varquill.ts_count(x > 0.5, 0)
array([[1., 1., 2., 3., 3., 4.]])
"""),
    "ts_count_nans": Doc(
        "Number of NaN values in the last `periods` positions.",
        {"periods": _P + "; 0 for the running count since the series start"},
        "Every position is written (NaN positions included), the short windows at the start of a "
        "series too; FULL_WINDOW leaves the first `periods` - 1 positions NaN. SKIP_NAN has no effect.",
        "Infinities are not counted.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., np.nan, np.nan, 2., 3.]])
>>> varquill.ts_count_nans(x, 2)
array([[0., 1., 2., 1., 0.]])
>>> varquill.ts_count_nans(x, 0)
array([[0., 1., 2., 2., 2.]])
"""),
    "ts_barslast": Doc(
        "Bars since the last true condition (`input` is a bool array): 0 at a true position.",
        {},
        "Positions before the first true condition of a series are NaN. Flags have no effect.",
        "A series without a true condition is all NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[0., 1., 0., 0., 1., 0.]])
>>> varquill.ts_barslast(x > 0)
array([[nan,  0.,  1.,  2.,  0.,  1.]])
"""),
    "ts_barssince": Doc(
        "Bars since the first true condition of the series (`input` is a bool array).",
        {},
        "Positions before the first true condition of a series are NaN; later true conditions do "
        "not reset the count. Flags have no effect.",
        "A series without a true condition is all NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[0., 1., 0., 0., 1., 0.]])
>>> varquill.ts_barssince(x > 0)
array([[nan,  0.,  1.,  2.,  3.,  4.]])
"""),
    "ts_sumif": Doc(
        "Window sum of the values whose `condition` (a bool array) is true.",
        {"periods": _P + "; 0 for the running sum since the series start"},
        "The window is the position and the `periods` - 1 before it; a value is written at every "
        "valid position (also where the condition is false), and a window without a true condition "
        "sums to 0. Only NaN values under a true condition count: without flags such a NaN makes "
        "the `periods` positions that see it NaN; SKIP_NAN leaves it out; FULL_WINDOW writes only "
        "full windows free of them. With `periods=0` such a NaN ends the output of the rest of the "
        "series unless SKIP_NAN." + _SUMS,
        "A NaN position writes NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., np.nan, 4., 5.]])
>>> varquill.ts_sumif(x, x != 2, 2)
array([[ 1.,  1., nan, nan,  9.]])
>>> varquill.ts_sumif(x, x != 2, 2, flags=varquill.SKIP_NAN)
array([[ 1.,  1., nan,  4.,  9.]])
"""),
    "ts_product": Doc(
        "Product of the last `periods` values; `periods=0` gives the running product.",
        {"periods": _P + "; 0 for the running product from the first valid value (NaN carries it)"},
        _ROLLING + _SHORT + " The window product is kept by multiplying in and dividing out; zeros "
        "are counted apart, so a window holding a zero gives exactly 0.",
        "Once an infinity has left the window the running product is NaN for the rest of the "
        "series (except windows holding a zero).",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[2., 0., 3., 4., np.nan, 5.]])
>>> varquill.ts_product(x, 2)
array([[ 2.,  0.,  0., 12., nan, nan]])
>>> varquill.ts_product(x, 0)
array([[2., 0., 0., 0., 0., 0.]])
"""),
    "ts_sumbars": Doc(
        "How many of the window's values it takes to reach a share `ratio` of the window's total, "
        "counted from the newest value back (`direction=0`) or from the oldest forward (1).",
        {"periods": _P + "; 0 gives all NaN", "ratio": "share of the window's total, in (0, 1]",
         "direction": "0 from the current value backwards, 1 from the window's start forwards"},
        _ROLLING + _SHORT + " NaN values are skipped in the count.",
        "If the running total never reaches the target (negative values, or rounding with "
        "`ratio=1`) the position is NaN. `ratio` outside (0, 1] or `direction` above 1 raises "
        "ValueError (unless `periods=0`).",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 2., 3., 4., 8.]])
>>> varquill.ts_sumbars(x, 4, 0.5, 0)
array([[1., 1., 1., 2., 2.]])
>>> varquill.ts_sumbars(x, 4, 0.5, 1)
array([[1., 2., 2., 3., 3.]])
"""),
    # Crossings ----------------------------------------------------------------------------------
    "ts_cross": Doc(
        "True where `a` moves from below `b` to at or above it (a golden cross; a bool result).",
        {},
        _CROSSING,
        "Equality counts as crossed; a bar after a tie is not a cross (the tie is not below).",
        """\
>>> import numpy as np, varquill
>>> a = np.array([[1., 2., 3., 1., np.nan, 3.]])
>>> b = np.full_like(a, 2.)
>>> varquill.ts_cross(a, b)
array([[False,  True, False, False, False, False]])
>>> varquill.ts_cross(a, b, flags=varquill.SKIP_NAN)
array([[False,  True, False, False, False,  True]])
"""),
    "ts_rcross": Doc(
        "True where `a` moves from above `b` to at or below it (a death cross; a bool result).",
        {},
        _CROSSING,
        "Equality counts as crossed; a bar after a tie is not a cross (the tie is not above).",
        """\
>>> import numpy as np, varquill
>>> a = np.array([[3., 2., 1., 3., 1.]])
>>> b = np.full_like(a, 2.)
>>> varquill.ts_rcross(a, b)
array([[False,  True, False, False,  True]])
"""),
    "ts_longcross": Doc(
        "ts_cross that requires `a` to have stayed below `b` for at least `n` bars first.",
        {"n": "bars below `b` required before the cross; 0 marks every bar with a >= b"},
        "Without SKIP_NAN a bar with a NaN in `a` or `b` breaks the run below; with SKIP_NAN such "
        "bars are passed over. Only the bar that ends the run can be true. Every position of the "
        "result is written.",
        "A run longer than `n` counts too.",
        """\
>>> import numpy as np, varquill
>>> a = np.array([[1., 1., 1., 3., 3.], [1., np.nan, 1., 3., 3.]])
>>> b = np.full_like(a, 2.)
>>> varquill.ts_longcross(a, b, 2)
array([[False, False, False,  True, False],
       [False, False, False, False, False]])
>>> varquill.ts_longcross(a, b, 2, flags=varquill.SKIP_NAN)
array([[False, False, False,  True, False],
       [False, False, False,  True, False]])
"""),
    "ts_rlongcross": Doc(
        "ts_rcross that requires `a` to have stayed above `b` for at least `n` bars first.",
        {"n": "bars above `b` required before the cross; 0 marks every bar with a <= b"},
        "Without SKIP_NAN a bar with a NaN in `a` or `b` breaks the run above; with SKIP_NAN such "
        "bars are passed over. Only the bar that ends the run can be true. Every position of the "
        "result is written.",
        "A run longer than `n` counts too.",
        """\
>>> import numpy as np, varquill
>>> a = np.array([[3., 3., 3., 1., 1.]])
>>> b = np.full_like(a, 2.)
>>> varquill.ts_rlongcross(a, b, 3)
array([[False, False, False,  True, False]])
>>> varquill.ts_rlongcross(a, b, 4)
array([[False, False, False, False, False]])
"""),
    # Forward returns -------------------------------------------------------------------------
    "ts_fret": Doc(
        "Forward return of a position opened at bar t + `delay` at `open` and held `periods` bars "
        "to `close`: (close[t + delay + periods - 1] - open[t + delay]) / open[t + delay].",
        {"is_calc": "mask read at the entry bar: 0 or NaN switches the bar off",
         "delay": "bars from t to the entry bar", "periods": "bars held; 0 gives all NaN"},
        "The last delay + periods - 1 positions of each series are NaN, as is every bar whose entry "
        "is masked off, whose open is 0 or NaN, or whose exit close is NaN. Flags have no effect.",
        "All instruments must have the same number of dates (a length that is not a multiple of "
        "the instruments raises ValueError).",
        """\
>>> import numpy as np, varquill
>>> op = np.array([[10., 10., 10., 10.]])
>>> cl = np.array([[11., 12., 13., 14.]])
>>> varquill.ts_fret(op, cl, np.ones_like(op), 0, 1)
array([[0.1, 0.2, 0.3, 0.4]])
>>> varquill.ts_fret(op, cl, np.array([[1., 0., 1., 1.]]), 1, 2)
array([[nan, 0.4, nan, nan]])
"""),
    # Cross-sectional ranking and selection ---------------------------------------------------
    "cc_rank": Doc(
        "Cross-sectional percentile rank in (0, 1] at each date: the average 1-based rank divided "
        "by the number of valid values.",
        {}, _CROSS,
        "The largest value gets 1 and a unique smallest 1/n (not 0); ties share the mean rank.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[10., 5.], [20., np.nan], [20., 7.], [40., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_rank(x)
array([[0.25      , 0.33333333],
       [0.625     ,        nan],
       [0.625     , 0.66666667],
       [1.        , 1.        ]])
"""),
    "cc_bins": Doc(
        "Cross-sectional equal-count buckets: the bucket 0 .. bins - 1 of each value at its date, "
        "from its average rank.",
        {"bins": "number of buckets; 0 writes 0 everywhere (NaN positions included)"},
        "Looks at all instruments at one date: NaN values are left out, the result at a NaN "
        "position is NaN. Works with one instrument too (every value in bucket 0); option flags "
        "have no effect.",
        "Tied values share a bucket; with more buckets than values some buckets stay empty.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[10., 5.], [20., np.nan], [20., 7.], [40., 8.]])   # 4 instruments, 2 dates
>>> varquill.cc_bins(x, 2)
array([[ 0.,  0.],
       [ 0., nan],
       [ 0.,  0.],
       [ 1.,  1.]])
"""),
    "cc_argmax": Doc(
        "At each date, `val` of the instrument with the largest `sort`, written at every position.",
        {}, _CROSS_PAIRS,
        "Among equal largest keys the first instrument wins; a date without a valid pair gives NaN.",
        """\
>>> import numpy as np, varquill
>>> key = np.array([[3., 1.], [7., 2.], [7., np.nan]])   # 3 instruments, 2 dates
>>> val = np.array([[1., 10.], [2., 20.], [3., 30.]])
>>> varquill.cc_argmax(key, val)
array([[ 2., 20.],
       [ 2., 20.],
       [ 2., nan]])
"""),
    "cc_argmin": Doc(
        "At each date, `val` of the instrument with the smallest `sort`, written at every position.",
        {}, _CROSS_PAIRS,
        "Among equal smallest keys the first instrument wins; a date without a valid pair gives NaN.",
        """\
>>> import numpy as np, varquill
>>> key = np.array([[3., 1.], [7., 2.], [7., np.nan]])   # 3 instruments, 2 dates
>>> val = np.array([[1., 10.], [2., 20.], [3., 30.]])
>>> varquill.cc_argmin(key, val)
array([[ 1., 10.],
       [ 1., 10.],
       [ 1., nan]])
"""),
    "cc_topk_mean": Doc(
        "At each date, mean of `val` over the share `ratio` of instruments with the largest (or "
        "smallest) `sort`, written at every position.",
        {"ratio": "share of the valid pairs, ceil(ratio * n) of them; 0 takes one; in [0, 1]",
         "descending": "non-zero for the largest keys, 0 for the smallest"},
        _CROSS_PAIRS,
        "`ratio` outside [0, 1] or NaN raises ValueError; which of several pairs tied at the "
        "boundary key enter the mean is not fixed.",
        """\
>>> import numpy as np, varquill
>>> key = np.array([[1.], [2.], [3.], [4.], [5.]])   # 5 instruments, 1 date
>>> val = np.array([[10.], [20.], [30.], [40.], [50.]])
>>> varquill.cc_topk_mean(key, val, 0.5, 1)
array([[40.],
       [40.],
       [40.],
       [40.],
       [40.]])
"""),
    "cc_lag": Doc(
        "Shifts `val` along the cross-sectional order of `order`: with `shift=1` each instrument "
        "gets `val` of the instrument just below it in `order`.",
        {"shift": "places to shift, rounded half away from zero; negative looks upward"},
        _CROSS_PAIRS + " Equal `order` values keep the instruments' order.",
        "Places without a source (the lowest `shift` ones) get NaN; a shift at least the number "
        "of valid pairs gives all NaN; a NaN shift acts as 0.",
        """\
>>> import numpy as np, varquill
>>> val = np.array([[30.], [10.], [20.]])   # 3 instruments, 1 date
>>> order = np.array([[3.], [1.], [2.]])
>>> varquill.cc_lag(val, order, 1)
array([[20.],
       [nan],
       [10.]])
>>> varquill.cc_lag(val, order, -1)
array([[nan],
       [20.],
       [30.]])
"""),
    # Cross-sectional correlation and regression ------------------------------------------------
    "cc_corr": Doc(
        "Cross-sectional Pearson correlation of `a` and `b` at each date.",
        {}, _CROSS_PAIRS + _BROADCAST,
        "Fewer than 2 valid pairs, or a constant `a` or `b`, give NaN (not 0).",
        """\
>>> import numpy as np, varquill
>>> a = np.array([[1., 1.], [2., 2.], [3., 3.], [4., np.nan]])   # 4 instruments, 2 dates
>>> b = np.array([[2., 8.], [4., 6.], [7., 4.], [8., 2.]])
>>> varquill.cc_corr(a, b).round(4)
array([[ 0.9845, -1.    ],
       [ 0.9845, -1.    ],
       [ 0.9845, -1.    ],
       [ 0.9845,     nan]])
"""),
    "cc_corr_rank": Doc(
        "Cross-sectional rank (Spearman) correlation of `a` and `b` at each date; ties share the "
        "average rank.",
        {}, _CROSS_PAIRS + _BROADCAST,
        "Fewer than 2 valid pairs, or all values of `a` or `b` tied, give NaN.",
        """\
>>> import numpy as np, varquill
>>> a = np.array([[1., 1.], [2., 1.], [3., 2.], [4., 3.]])   # 4 instruments, 2 dates
>>> b = np.array([[1., 3.], [10., 1.], [100., 2.], [1000., 4.]])
>>> varquill.cc_corr_rank(a, b).round(4)
array([[1.    , 0.6325],
       [1.    , 0.6325],
       [1.    , 0.6325],
       [1.    , 0.6325]])
"""),
    "cc_regbeta": Doc(
        "Slope of the cross-sectional least-squares regression of `y` on `x` at each date.",
        {}, _CROSS_PAIRS + _BROADCAST + _SUMS,
        "Fewer than 2 valid pairs, or `x` constant, give NaN; a constant `y` gives 0.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 1.], [2., 2.], [3., 3.], [4., 4.]])   # 4 instruments, 2 dates
>>> y = np.array([[3., 5.], [5., 5.], [7., 5.], [np.nan, 5.]])
>>> varquill.cc_regbeta(y, x)
array([[ 2.,  0.],
       [ 2.,  0.],
       [ 2.,  0.],
       [nan,  0.]])
"""),
    "cc_intercept": Doc(
        "Intercept of the cross-sectional least-squares regression of `y` on `x` at each date.",
        {}, _CROSS_PAIRS + _BROADCAST + _SUMS,
        "Fewer than 2 valid pairs, or `x` constant, give NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 1.], [2., 2.], [3., 3.], [4., 4.]])   # 4 instruments, 2 dates
>>> y = np.array([[3., 5.], [5., 5.], [7., 5.], [np.nan, 5.]])
>>> varquill.cc_intercept(y, x)
array([[ 1.,  5.],
       [ 1.,  5.],
       [ 1.,  5.],
       [nan,  5.]])
"""),
    "cc_regresi": Doc(
        "Residuals y - (alpha + beta * x) of the cross-sectional least-squares regression of `y` "
        "on `x` at each date.",
        {}, _CROSS_PAIRS + _SUMS,
        "Fewer than 2 valid pairs, or `x` constant, give NaN at every position of the date.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 1.], [2., 1.], [3., 1.], [4., 1.]])   # 4 instruments, 2 dates
>>> y = np.array([[3., 5.], [6., 5.], [7., 5.], [np.nan, 5.]])
>>> varquill.cc_regresi(y, x).round(4)
array([[-0.3333,     nan],
       [ 0.6667,     nan],
       [-0.3333,     nan],
       [    nan,     nan]])
"""),
    "cc_r2": Doc(
        "R squared of the cross-sectional least-squares regression of `y` on `x` at each date.",
        {}, _CROSS_PAIRS + _BROADCAST + _SUMS,
        "Fewer than 2 valid pairs, `x` constant, or `y` constant give NaN.",
        """\
>>> import numpy as np, varquill
>>> x = np.array([[1., 1.], [2., 2.], [3., 3.], [4., 4.]])   # 4 instruments, 2 dates
>>> y = np.array([[3., 1.], [5., 3.], [7., 2.], [9., 5.]])
>>> varquill.cc_r2(y, x).round(4)
array([[1.    , 0.6914],
       [1.    , 0.6914],
       [1.    , 0.6914],
       [1.    , 0.6914]])
"""),
    "cc_wsum": Doc(
        "Cross-sectional average of `value` weighted by `weight_src` shifted to start at 0 "
        "(weight - the date's lowest weight).",
        {}, _CROSS_PAIRS + _BROADCAST,
        "The instrument with the lowest weight gets weight 0; when the shifted weights sum to "
        "about 0 (all equal, or one pair) the result is the plain mean of `value`.",
        """\
>>> import numpy as np, varquill
>>> w = np.array([[1., 5.], [2., 5.], [3., 5.]])   # 3 instruments, 2 dates
>>> v = np.array([[10., 10.], [20., 20.], [30., 30.]])
>>> varquill.cc_wsum(w, v)
array([[26.66666667, 20.        ],
       [26.66666667, 20.        ],
       [26.66666667, 20.        ]])
"""),
    # Category groups -----------------------------------------------------------------------------
    "cc_group_rank": Doc(
        "Percentile rank within each `category` group (for example an industry code) at each date: "
        "the average 1-based rank in the group divided by the group's size.",
        {"category": "group label per instrument and date (float values, compared exactly)"},
        _GROUPED + " Works with one instrument too.",
        "A group of one gets 0.5; the largest value of a group gets 1; ties share the mean rank.",
        """\
>>> import numpy as np, varquill
>>> cat = np.array([[1.], [1.], [2.], [2.], [3.]])   # 5 instruments, 1 date
>>> x = np.array([[10.], [20.], [30.], [30.], [7.]])
>>> varquill.cc_group_rank(cat, x)
array([[0.5 ],
       [1.  ],
       [0.75],
       [0.75],
       [0.5 ]])
"""),
    "cc_group_zscore": Doc(
        "Z-score within each `category` group at each date: (x - group mean) / group sample "
        "standard deviation.",
        {"category": "group label per instrument and date (float values, compared exactly)"},
        _GROUPED + " Works with one instrument too." + _SUMS,
        "A group of one gets NaN; a group whose variance is below machine epsilon (absolute) gets 0.",
        """\
>>> import numpy as np, varquill
>>> cat = np.array([[1.], [1.], [2.], [2.], [2.], [3.]])   # 6 instruments, 1 date
>>> x = np.array([[1.], [3.], [4.], [5.], [9.], [7.]])
>>> varquill.cc_group_zscore(cat, x).round(4)
array([[-0.7071],
       [ 0.7071],
       [-0.7559],
       [-0.378 ],
       [ 1.1339],
       [    nan]])
"""),
    "cc_neutralize": Doc(
        "Removes each `category` group's mean, then ranks the residuals across all instruments at "
        "each date: the average 0-based rank divided by n - 1, in [0, 1].",
        {"category": "group label per instrument and date (float values, compared exactly)"},
        _GROUPED + " Needs at least 2 instruments.",
        "A group of one has residual 0; a date with one valid instrument gives 0.5 there.",
        """\
>>> import numpy as np, varquill
>>> cat = np.array([[1.], [1.], [2.], [2.]])   # 4 instruments, 1 date
>>> x = np.array([[1.], [3.], [10.], [30.]])
>>> varquill.cc_neutralize(cat, x)
array([[0.33333333],
       [0.66666667],
       [0.        ],
       [1.        ]])
"""),
})

_KIND_TEXT = {
    Kind.FLOAT_ARRAY: "array (instruments, time), DataFrame (dates x instruments), or flat with groups=",
    Kind.BOOL_ARRAY: "bool array laid out like the other arrays (for example x > 0)",
    Kind.INT: "int >= 0",
    Kind.FLOAT: "float",
}

_COMMON = ("out : ndarray, optional\n    Result array to fill (the inputs' shape and dtype, C-contiguous, not an input).\n"
           "flags : varquill.Flags or int, optional\n"
           "    SKIP_NAN | FULL_WINDOW; the default is 0 or that of varquill.context().\n"
           "groups : int, optional\n    Instruments in a flat 1-D input (or use varquill.context()).")

_SAFE_SCALARS = {Kind.INT: "1", Kind.FLOAT: "0.5"}


def _fallback(op: Operator) -> Doc:
    args = []
    for p in op.params:
        if p.kind is Kind.FLOAT_ARRAY:
            args.append("x")
        elif p.kind is Kind.BOOL_ARRAY:
            args.append("x > 5")
        else:
            # values every operator accepts: a window of 2, ratios and levels of one half
            args.append("2" if p.name in ("periods", "n") else _SAFE_SCALARS[p.kind])
    example = (">>> import numpy as np, varquill\n>>> x = np.arange(12.).reshape(3, 4)   # 3 instruments, 4 dates\n"
               f">>> varquill.{op.name}({', '.join(args)}).shape\n(3, 4)\n")
    family = "Cross-sectional" if op.cross_sectional else "Time-series"
    return Doc(f"{family} operator `{op.name}` (see help(_algo.{op.name}) for its description).",
               example=example)


def _section(title: str, body: str) -> str:
    text = "\n".join(textwrap.fill(par, 88) for par in body.split("\n"))
    return f"{title}\n{'-' * len(title)}\n{text}\n"


def docstring(op: Operator, doc: Optional[Doc] = None, accurate: bool = False) -> str:
    """The English docstring of `op`; `accurate`: the operator has the accurate path."""
    doc = doc or DOCS.get(op.name) or _fallback(op)
    if accurate:
        doc = Doc(doc.summary, doc.params, doc.nan.replace(_SUMS, _SUMS_ACCURATE),
                  doc.degenerate.replace(_SUMS, _SUMS_ACCURATE), doc.example)
    if not doc.example:
        doc = Doc(doc.summary, doc.params, doc.nan, doc.degenerate, _fallback(op).example)
    lines = [f"{doc.summary}\n", "Parameters", "----------"]
    for p in op.params:
        lines.append(f"{p.name} : {_KIND_TEXT[p.kind]}")
        if p.name in doc.params:
            lines.append(f"    {doc.params[p.name]}")
    lines.append(_COMMON)
    result = "bool" if op.bool_result else "float (float32 if every float input is float32)"
    lines += ["", "Returns", "-------",
              f"The input's form (2-D array, DataFrame with the same labels, or flat array) of {result}.", ""]
    if doc.nan:
        lines.append(_section("Windows and NaN" if not op.cross_sectional else "NaN", doc.nan))
    if doc.degenerate:
        lines.append(_section("Degenerate cases", doc.degenerate))
    if doc.example:
        lines.append("Example\n-------\n" + doc.example)
    names = ", ".join(["r"] + [p.name for p in op.params])
    lines.append(f"Computed by _algo.{op.name}({names}), bit for bit.")
    return "\n".join(lines)


def missing(names) -> list:
    """The operators among `names` with no hand-written entry, or one without its own example."""
    return [n for n in names if n not in DOCS or not DOCS[n].example]

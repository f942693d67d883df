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

# Operators described in a sentence; the build that has them shows the generic example.
_BRIEF = {
    "ts_hhv": "Highest value of the last `periods` positions (HHV).",
    "ts_llv": "Lowest value of the last `periods` positions (LLV).",
    "ts_hhvbars": "How many positions ago the highest value of the last `periods` positions occurred.",
    "ts_llvbars": "How many positions ago the lowest value of the last `periods` positions occurred.",
    "ts_min_max_diff": "Range of the last `periods` positions: highest minus lowest value.",
    "ts_max_drawdown": "Largest fall from a running peak within the last `periods` positions, as a fraction of the peak.",
    "ts_ema": "Exponential moving average with alpha = 2 / (periods + 1), infinite memory.",
    "ts_sma": "Exponential-average recursion with weight alpha = m / n, restarted over a window of `periods` positions.",
    "ts_lwma": "Linearly weighted moving average (decay-linear): weights 1 .. periods from the oldest to the newest value.",
    "ts_weighted_delay": "Linearly weighted average of the `periods` values before the current one.",
    "ts_rank": "Rank of the current value within its window of the last `periods` positions.",
    "ts_quantile": "Linearly interpolated quantile at level `q` of the last `periods` positions.",
    "ts_entropy": "Shannon entropy of the window's values cut into `bins` equal-width buckets.",
    "ts_slope": "Slope of the least-squares line of the window's values against time.",
    "ts_intercept": "Intercept of the least-squares line of the window's values against time.",
    "ts_corr": "Correlation of the window's values with time (Pearson, or rank-based when `rank` is non-zero).",
    "ts_corr2": "Rolling correlation of two series position by position (Pearson, or rank-based when `rank` is non-zero).",
    "ts_cov": "Rolling sample covariance of two series.",
    "ts_regbeta": "Rolling regression slope of y on x.",
    "ts_regresi": "Residual of the current point from the rolling regression of y on x.",
    "ts_alpha": "Rolling Jensen alpha of `input` against `benchmark`.",
    "ts_topk_mean": "Mean of `val` over the `k` pairs of the window with the largest (or smallest) `sort` keys.",
    "ts_split": "Sum, mean or standard deviation (`agg`) of `val` at one end (`ratio`) of the window's `sort` order.",
    "ts_cut": "Aggregates of `b` at both ends of the window's `a` order, combined by `style`.",
    "ts_wsum": "Average of `value` weighted by the shifted `weight_src` over the window.",
    "ts_count": "Number of true conditions in the last `periods` positions (`input` is a bool array).",
    "ts_count_nans": "Number of NaN values in the last `periods` positions.",
    "ts_barslast": "Bars since the last true condition (`input` is a bool array).",
    "ts_barssince": "Bars since the first true condition (`input` is a bool array).",
    "ts_sumif": "Window sum of the values whose `condition` (a bool array) is true.",
    "ts_product": "Product of the last `periods` values.",
    "ts_sumbars": "How many of the window's values it takes to reach a share `ratio` of its total, counted in `direction`.",
    "ts_cross": "True where `a` moves from below `b` to at or above it (a bool result).",
    "ts_rcross": "True where `a` moves from above `b` to at or below it (a bool result).",
    "ts_longcross": "ts_cross that requires `a` to have stayed below `b` for at least `n` bars first.",
    "ts_rlongcross": "ts_rcross that requires `a` to have stayed above `b` for at least `n` bars first.",
    "ts_fret": "Forward return of a position opened at bar t + `delay` at `open` and held `periods` bars to `close`, where `is_calc` allows.",
    "cc_rank": "Cross-sectional percentile rank in [0, 1] at each date; ties share the mean rank.",
    "cc_bins": "Cross-sectional equal-count buckets: the bucket (of `bins`) of each value at its date.",
    "cc_argmax": "At each date, `val` of the instrument with the largest `sort`.",
    "cc_argmin": "At each date, `val` of the instrument with the smallest `sort`.",
    "cc_topk_mean": "At each date, mean of `val` over the share `ratio` of instruments with the largest (or smallest) `sort`.",
    "cc_lag": "Shifts `val` along the cross-sectional order given by `order`.",
    "cc_corr": "Cross-sectional Pearson correlation of `a` and `b` at each date.",
    "cc_corr_rank": "Cross-sectional rank correlation of `a` and `b` at each date.",
    "cc_regbeta": "Slope of the cross-sectional least-squares regression of y on x at each date.",
    "cc_intercept": "Intercept of the cross-sectional least-squares regression of y on x at each date.",
    "cc_regresi": "Residuals of the cross-sectional least-squares regression of y on x at each date.",
    "cc_r2": "R squared of the cross-sectional least-squares regression of y on x at each date.",
    "cc_wsum": "Cross-sectional average of `value` weighted by the shifted `weight_src` at each date.",
    "cc_group_rank": "Percentile rank within each `category` group (for example an industry code) at each date.",
    "cc_group_zscore": "Z-score within each `category` group at each date.",
    "cc_neutralize": "Removes each `category` group's mean, then ranks the residuals across all instruments at each date.",
}
for _name, _summary in _BRIEF.items():
    DOCS.setdefault(_name, Doc(_summary))
del _name, _summary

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


def docstring(op: Operator, doc: Optional[Doc] = None) -> str:
    doc = doc or DOCS.get(op.name) or _fallback(op)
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

/*
 * Builds the constant table of Python functions and hands it to the registry to get the module's
 * method definitions. Each op<> row takes a lambda naming a kernel template; op instantiates it
 * for double and float and for every instruction-set build, and derives the parameter count and
 * kinds from the kernel's parameter types. The set_ctx and reset_ctx rows are written out by hand
 * with a Special pointer, empty kind and kernel arrays, and parameter counts of 2 and 0 matching
 * their docstrings. The second argument of cc_median's row, "cc_quantile", names the kernel its
 * messages report.
 */
#include "lib/functions.hpp"

#include "algo/backfill.hpp"
#include "algo/cross.hpp"
#include "algo/cross_corr.hpp"
#include "algo/cross_order.hpp"
#include "algo/cross_rank.hpp"
#include "algo/cross_reg.hpp"
#include "algo/cross_stat.hpp"
#include "algo/cross_topk.hpp"
#include "algo/cut.hpp"
#include "algo/drawdown.hpp"
#include "algo/ema.hpp"
#include "algo/entropy.hpp"
#include "algo/extremum.hpp"
#include "algo/group.hpp"
#include "algo/ma.hpp"
#include "algo/misc.hpp"
#include "algo/neutralize.hpp"
#include "algo/quantile.hpp"
#include "algo/rank.hpp"
#include "algo/returns.hpp"
#include "algo/rolling.hpp"
#include "algo/rolling_pair.hpp"
#include "algo/series.hpp"
#include "algo/slope.hpp"
#include "algo/split.hpp"
#include "algo/sum.hpp"
#include "algo/topk.hpp"
#include "algo/wsum.hpp"
#include "algo/zscore.hpp"
#include "lib/binding.hpp"
#include "lib/call.hpp"
#include "lib/context.hpp"
#include "lib/registry.hpp"

namespace algo {
namespace {

using call::Function;
using call::op;

using registry::reset_ctx;
using registry::set_ctx;

// One row per Python function, in registration order: set_ctx and reset_ctx,
// then the operators in alphabetical order, ts_ema first of all. Each docstring is "name(params)", "--", an empty line and
// the text; the parameter names are read from it. table::check vets every row
// when the module loads.
constexpr Function kFunctions[] = {
    op<[]<class T, class I> { return ts_ema<T, I>; }>(
        "ts_ema(r, input, periods)\n--\n\n"
        "Exponential Moving Average (variant of EMA)\n\n"
        "alpha = 2 / (n + 1)\n\n"
        "https://en.wikipedia.org/wiki/Moving_average#Exponential_moving_average"),
    {"set_ctx(groups=None, flags=None)\n--\n\n"
     "设置全局算子上下文。仅传入的字段会被更新；其余保持当前值。\n"
     "如果想清空，请调用 `reset_ctx()`。",
     2, {}, {}, {}, set_ctx},
    {"reset_ctx()\n--\n\n"
     "重置全局算子上下文为默认值（groups=0, flags=0）。",
     0, {}, {}, {}, reset_ctx},
    op<[]<class T, class I> { return cc_argmax<T, I>; }>(
        "cc_argmax(r, sort, val)\n--\n\n"
        "截面 argmax：sort 取最大值时对应 val 的标量，广播到整截面。"),
    op<[]<class T, class I> { return cc_argmin<T, I>; }>(
        "cc_argmin(r, sort, val)\n--\n\n"
        "截面 argmin：sort 取最小值时对应 val 的标量，广播到整截面。"),
    op<[]<class T, class I> { return cc_bins<T, I>; }>(
        "cc_bins(r, input, bins)\n--\n\n"
        "截面分箱：把每个时间点跨 group 的值离散化到 0..n-1 共 n 个桶；并列值进同一个桶。"),
    op<[]<class T, class I> { return cc_corr<T, I>; }>(
        "cc_corr(r, a, b)\n--\n\n"
        "截面皮尔逊相关系数：每个时间点跨 group 计算 corr(a, b)，广播到截面。"),
    op<[]<class T, class I> { return cc_corr_rank<T, I>; }>(
        "cc_corr_rank(r, a, b)\n--\n\n"
        "截面秩相关（Spearman 风格）：先对 a / b 做截面平均秩，再求皮尔逊。"),
    op<[]<class T, class I> { return cc_group_rank<T, I>; }>(
        "cc_group_rank(r, category, input)\n--\n\n"
        "组内截面百分位 rank：在每个时间点按 `category` 分组后，"),
    op<[]<class T, class I> { return cc_group_zscore<T, I>; }>(
        "cc_group_zscore(r, category, input)\n--\n\n"
        "组内截面 Z-Score：在每个时间点按 `category` 分组后，"),
    op<[]<class T, class I> { return cc_intercept<T, I>; }>(
        "cc_intercept(r, y, x)\n--\n\n"
        "截面截距 α = ȳ - β·x̄，广播到截面。"),
    op<[]<class T, class I> { return cc_kurt<T, I>; }>(
        "cc_kurt(r, input)\n--\n\n"
        "截面样本超额峰度（与 `ts_kurtosis` 同口径，修正 Fisher）。"),
    op<[]<class T, class I> { return cc_lag<T, I>; }>(
        "cc_lag(r, val, order, shift)\n--\n\n"
        "截面按序滞后：按 `order` 升序排序有效标的后，对 `val` 序列位移 `shift`，映射回原位置。"),
    op<[]<class T, class I> { return cc_mad<T, I>; }>(
        "cc_mad(r, input)\n--\n\n"
        "截面 MAD（中位数绝对偏差，median(|x - median|)），广播。"),
    op<[]<class T, class I> { return cc_max<T, I>; }>(
        "cc_max(r, input)\n--\n\n"
        "截面最大值：单点 max，NaN 剔除；全 NaN 截面输出 NaN。"),
    op<[]<class T, class I> { return cc_mean<T, I>; }>(
        "cc_mean(r, input)\n--\n\n"
        "截面均值：每个时间点跨 group 求 mean(input)，然后广播回截面；NaN 自动剔除。"),
    op<[]<class T, class I> { return cc_median<T, I>; }>(
        "cc_median(r, input)\n--\n\n"
        "截面中位数：等价于 `cc_quantile(input, 0.5)`，单独提供以避免 Python 侧多传一个 `f64`。", "cc_quantile"),
    op<[]<class T, class I> { return cc_min<T, I>; }>(
        "cc_min(r, input)\n--\n\n"
        "截面最小值：单点 min，NaN 剔除；全 NaN 截面输出 NaN。"),
    op<[]<class T, class I> { return cc_neutralize<T, I>; }>(
        "cc_neutralize(r, category, input)\n--\n\n"
        "行业中性化（先组内减均值，再做全局截面 rank pct）："),
    op<[]<class T, class I> { return cc_quantile<T, I>; }>(
        "cc_quantile(r, input, q)\n--\n\n"
        "截面分位数：q ∈ [0, 1]，线性插值；NaN 剔除。"),
    op<[]<class T, class I> { return cc_r2<T, I>; }>(
        "cc_r2(r, y, x)\n--\n\n"
        "截面 R² = 1 - Σ(y - ŷ)² / Σ(y - ȳ)²，广播到截面。"),
    op<[]<class T, class I> { return cc_rank<T, I>; }>(
        "cc_rank(r, input)\n--\n\n"
        "截面百分位 rank：跨 group 维度排序后归一到 [0, 1]；并列值取均值。"),
    op<[]<class T, class I> { return cc_regbeta<T, I>; }>(
        "cc_regbeta(r, y, x)\n--\n\n"
        "截面斜率 β = Σ((x-x̄)(y-ȳ)) / Σ(x-x̄)²，广播到截面。"),
    op<[]<class T, class I> { return cc_regresi<T, I>; }>(
        "cc_regresi(r, y, x)\n--\n\n"
        "截面回归残差 r_i = y_i - (α + β·x_i)；该截面统计量先求出后逐 group 算残差。"),
    op<[]<class T, class I> { return cc_robust_zscore<T, I>; }>(
        "cc_robust_zscore(r, input)\n--\n\n"
        "截面稳健 z-score：(x - median) / (1.4826 · MAD)。"),
    op<[]<class T, class I> { return cc_skew<T, I>; }>(
        "cc_skew(r, input)\n--\n\n"
        "截面样本偏度（与 `ts_skewness` 同口径，修正 Fisher-Pearson）。"),
    op<[]<class T, class I> { return cc_stddev<T, I>; }>(
        "cc_stddev(r, input)\n--\n\n"
        "截面样本标准差（ddof=1，与 `ts_stddev` / `cc_zscore` 一致）。"),
    op<[]<class T, class I> { return cc_sum<T, I>; }>(
        "cc_sum(r, input)\n--\n\n"
        "截面总和：每个时间点跨 group 求 sum(input)，然后广播回截面；NaN 自动剔除。"),
    op<[]<class T, class I> { return cc_topk_mean<T, I>; }>(
        "cc_topk_mean(r, sort, val, ratio, descending)\n--\n\n"
        "截面 top-k / bottom-k 均值（按 ratio 切比例）。"),
    op<[]<class T, class I> { return cc_winsorize<T, I>; }>(
        "cc_winsorize(r, input, lo, hi)\n--\n\n"
        "截面去极值（winsorize）：把每个值截断到截面分位 [lo, hi]。`lo` < `hi`，均在 [0, 1]。"),
    op<[]<class T, class I> { return cc_wsum<T, I>; }>(
        "cc_wsum(r, weight_src, value)\n--\n\n"
        "截面加权求和：在每个时间点跨 group 维度，把 `weight_src` 经「平移到非负 + 归一化」"),
    op<[]<class T, class I> { return cc_zscore<T, I>; }>(
        "cc_zscore(r, input)\n--\n\n"
        "截面 Z-Score：在每个时间点对所有 group 计算 (x - mean) / stddev；"),
    op<[]<class T, class I> { return ts_alpha<T, I>; }>(
        "ts_alpha(r, input, benchmark, periods)\n--\n\n"
        "滚动 Jensen Alpha：Alpha = mean(input) - Beta * mean(benchmark)，"),
    op<[]<class T, class I> { return ts_backfill<T, I>; }>(
        "ts_backfill(r, input)\n--\n\n"
        "前向填充 NaN：用最近一次的有效值填充。"),
    op<[]<class T, class I> { return ts_barslast<T, I>; }>(
        "ts_barslast(r, input)\n--\n\n"
        "距上一次 condition 为真的 bar 数。"),
    op<[]<class T, class I> { return ts_barssince<T, I>; }>(
        "ts_barssince(r, input)\n--\n\n"
        "距首次 condition 为真的 bar 数。"),
    op<[]<class T, class I> { return ts_corr<T, I>; }>(
        "ts_corr(r, input, periods, rank)\n--\n\n"
        "输入序列与时间序号的滚动相关系数（自相关时间相关性）。"),
    op<[]<class T, class I> { return ts_corr2<T, I>; }>(
        "ts_corr2(r, x, y, periods, rank)\n--\n\n"
        "两序列的滚动相关系数。"),
    op<[]<class T, class I> { return ts_count<T, I>; }>(
        "ts_count(r, input, periods)\n--\n\n"
        "在向前 `periods` 个周期内 condition 为真的次数。"),
    op<[]<class T, class I> { return ts_count_nans<T, I>; }>(
        "ts_count_nans(r, input, periods)\n--\n\n"
        "向前 `periods` 个周期内的 NaN 个数；periods=0 时返回从头到当前位置的累计 NaN 数。"),
    op<[]<class T, class I> { return ts_cov<T, I>; }>(
        "ts_cov(r, x, y, periods)\n--\n\n"
        "滚动样本协方差：Cov = (SumXY - SumX * SumY / N) / (N - 1)。"),
    op<[]<class T, class I> { return ts_cross<T, I>; }>(
        "ts_cross(r, a, b)\n--\n\n"
        "金叉：A[i-1] < B[i-1] 且 A[i] >= B[i]。别名：golden_cross / cross_ge。"),
    op<[]<class T, class I> { return ts_cut<T, I>; }>(
        "ts_cut(r, a, b, periods, ratio, style, agg)\n--\n\n"
        "时序切割因子（开源金工“切割论”系列核心算子）。"),
    op<[]<class T, class I> { return ts_entropy<T, I>; }>(
        "ts_entropy(r, input, periods, bins)\n--\n\n"
        "滚动香农熵：把窗口内的值按 [min, max] 等宽切分到 `bins` 个桶，"),
    op<[]<class T, class I> { return ts_fret<T, I>; }>(
        "ts_fret(r, open, close, is_calc, delay, periods)\n--\n\n"
        "未来收益（Future Return）：从延迟日 (t+delay) 的开盘到未来日 (t+delay+periods-1) 的收盘的收益率。"),
    op<[]<class T, class I> { return ts_hhv<T, I>; }>(
        "ts_hhv(r, input, periods)\n--\n\n"
        "向前 `periods` 个周期内的最高值（HHV）。"),
    op<[]<class T, class I> { return ts_hhvbars<T, I>; }>(
        "ts_hhvbars(r, input, periods)\n--\n\n"
        "距离 `periods` 周期内最高点的 bar 数（HHVBARS）。"),
    op<[]<class T, class I> { return ts_intercept<T, I>; }>(
        "ts_intercept(r, input, periods)\n--\n\n"
        "线性回归截距：在滚动窗口内对自变量为时间序号、因变量为输入序列做回归。"),
    op<[]<class T, class I> { return ts_kurtosis<T, I>; }>(
        "ts_kurtosis(r, input, periods)\n--\n\n"
        "滚动样本超额峰度（与 pandas 一致的修正 Fisher 公式）："),
    op<[]<class T, class I> { return ts_llv<T, I>; }>(
        "ts_llv(r, input, periods)\n--\n\n"
        "向前 `periods` 个周期内的最低值（LLV）。"),
    op<[]<class T, class I> { return ts_llvbars<T, I>; }>(
        "ts_llvbars(r, input, periods)\n--\n\n"
        "距离 `periods` 周期内最低点的 bar 数（LLVBARS）。"),
    op<[]<class T, class I> { return ts_longcross<T, I>; }>(
        "ts_longcross(r, a, b, n)\n--\n\n"
        "持续金叉：之前 N 个周期 A < B，当前 A >= B。"),
    op<[]<class T, class I> { return ts_lwma<T, I>; }>(
        "ts_lwma(r, input, periods)\n--\n\n"
        "线性加权移动平均（LWMA / DECAY_LINEAR）："),
    op<[]<class T, class I> { return ts_ma<T, I>; }>(
        "ts_ma(r, input, periods)\n--\n\n"
        "简单移动平均（算术均值）。"),
    op<[]<class T, class I> { return ts_max_drawdown<T, I>; }>(
        "ts_max_drawdown(r, input, periods)\n--\n\n"
        "滚动最大回撤：窗口内峰值到谷底的最大下跌幅度，"),
    op<[]<class T, class I> { return ts_min_max_diff<T, I>; }>(
        "ts_min_max_diff(r, input, periods)\n--\n\n"
        "滚动极差：ts_max(x, d) - ts_min(x, d)，使用两个单调队列单遍计算。"),
    op<[]<class T, class I> { return ts_moment<T, I>; }>(
        "ts_moment(r, input, periods, k)\n--\n\n"
        "滚动 k 阶中心矩：moment(x, d, k) = mean((x - mean)^k)，对窗口大小为 d。"),
    op<[]<class T, class I> { return ts_product<T, I>; }>(
        "ts_product(r, input, periods)\n--\n\n"
        "在向前 `periods` 个数据上做累乘；periods=0 时返回从首个有效值起的累计乘积。"),
    op<[]<class T, class I> { return ts_quantile<T, I>; }>(
        "ts_quantile(r, input, periods, q)\n--\n\n"
        "滚动分位数：返回向前 `periods` 个数据的第 q 个分位（0 <= q <= 1），"),
    op<[]<class T, class I> { return ts_rank<T, I>; }>(
        "ts_rank(r, input, periods)\n--\n\n"
        "滚动 rank：窗口大小为 `periods`，并列时取最小排名（与 pandas rankdata method='min' 一致）。"),
    op<[]<class T, class I> { return ts_rcross<T, I>; }>(
        "ts_rcross(r, a, b)\n--\n\n"
        "死叉：A[i-1] > B[i-1] 且 A[i] <= B[i]。别名：death_cross / cross_le。"),
    op<[]<class T, class I> { return ts_ref<T, I>; }>(
        "ts_ref(r, input, periods)\n--\n\n"
        "向后平移 `periods` 个周期：r[i] = input[i - periods]。"),
    op<[]<class T, class I> { return ts_regbeta<T, I>; }>(
        "ts_regbeta(r, y, x, periods)\n--\n\n"
        "Y 对 X 的滚动回归系数：Beta = Cov(X, Y) / Var(X)。"),
    op<[]<class T, class I> { return ts_regresi<T, I>; }>(
        "ts_regresi(r, y, x, periods)\n--\n\n"
        "Y 对 X 的滚动回归残差：epsilon = Y - (alpha + beta * X)，返回当前点残差。"),
    op<[]<class T, class I> { return ts_rlongcross<T, I>; }>(
        "ts_rlongcross(r, a, b, n)\n--\n\n"
        "持续死叉：之前 N 个周期 A > B，当前 A <= B。"),
    op<[]<class T, class I> { return ts_sharpe<T, I>; }>(
        "ts_sharpe(r, input, periods)\n--\n\n"
        "滚动夏普比率：Sharpe = mean(returns) / stddev(returns)，刻画风险调整后收益。"),
    op<[]<class T, class I> { return ts_skewness<T, I>; }>(
        "ts_skewness(r, input, periods)\n--\n\n"
        "滚动样本偏度（与 pandas 一致的修正 Fisher-Pearson 公式）："),
    op<[]<class T, class I> { return ts_slope<T, I>; }>(
        "ts_slope(r, input, periods)\n--\n\n"
        "线性回归斜率：在滚动窗口内对自变量为时间序号、因变量为输入序列做回归。"),
    op<[]<class T, class I> { return ts_sma<T, I>; }>(
        "ts_sma(r, input, n, m, periods)\n--\n\n"
        "EMA 变体（GTJA 风格 SMA），权重 alpha = m / n，**带显式滚动窗口**。"),
    op<[]<class T, class I> { return ts_split<T, I>; }>(
        "ts_split(r, sort, val, periods, ratio, descending, agg)\n--\n\n"
        "时序分组统计因子：每个 `periods` 滚动窗口内，按排序字段 `sort` 取一端的"),
    op<[]<class T, class I> { return ts_stddev<T, I>; }>(
        "ts_stddev(r, input, periods)\n--\n\n"
        "滚动样本标准差（ddof=1，与 pandas `rolling(...).std()` 一致），等价于 sqrt(ts_var)。"),
    op<[]<class T, class I> { return ts_sum<T, I>; }>(
        "ts_sum(r, input, periods)\n--\n\n"
        "在向前 `periods` 个数据上做累加；periods=0 时返回从首个有效值起的累计和。"),
    op<[]<class T, class I> { return ts_sumbars<T, I>; }>(
        "ts_sumbars(r, input, periods, ratio, direction)\n--\n\n"
        "在过去 `periods` 个数据的滚动窗口内累加，累到累计值 ≥ 窗口总和 × `ratio`"),
    op<[]<class T, class I> { return ts_sumif<T, I>; }>(
        "ts_sumif(r, input, condition, periods)\n--\n\n"
        "在向前 `periods` 个数据中、对 condition 为真的项做累加。"),
    op<[]<class T, class I> { return ts_topk_mean<T, I>; }>(
        "ts_topk_mean(r, sort, val, periods, k, descending)\n--\n\n"
        "滚动窗口 top-k / bottom-k 均值：在每个长度 `periods` 的窗口内，按 `sort` 键"),
    op<[]<class T, class I> { return ts_var<T, I>; }>(
        "ts_var(r, input, periods)\n--\n\n"
        "滚动样本方差：Var = (SumSq - Sum^2 / N) / (N - 1)。ddof=1，与 pandas `rolling().var()` 一致。"),
    op<[]<class T, class I> { return ts_weighted_delay<T, I>; }>(
        "ts_weighted_delay(r, input, periods)\n--\n\n"
        "加权滞后：weighted_delay(x, k) = (k * x[t-1] + (k-1) * x[t-2] + ... + 1 * x[t-k]) / (k * (k+1) / 2)。"),
    op<[]<class T, class I> { return ts_wsum<T, I>; }>(
        "ts_wsum(r, weight_src, value, periods)\n--\n\n"
        "时序加权求和：在过去 `periods` 天的滚动窗口内，把 `weight_src` 经「平移到非负 +"),
    op<[]<class T, class I> { return ts_zscore<T, I>; }>(
        "ts_zscore(r, input, periods)\n--\n\n"
        "滚动 Z-Score：(x - mean) / stddev，使用样本标准差（ddof=1，与 pandas 一致）。"),
};

}  // namespace

// kFunctions is passed as a template argument, so the table must stay a constant expression with
// static storage. Each row has to be buildable at compile time for this to compile.
PyMethodDef* function_defs() { return registry::Functions<kFunctions>::defs("_algo"); }

}  // namespace algo

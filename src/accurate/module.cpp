// The `_accurate` module: the accurate path of the moment, correlation,
// covariance and regression statistics, with the signatures of the `_algo`
// operators it mirrors, on the same call path, kernels table shape and
// instruction-set builds.
//
// The layout. `_algo` keeps its context to itself (its only exported symbol
// is its init function), so this module holds a context of its own, read by
// the same code (lib/context.cpp) and set by its own set_ctx and reset_ctx,
// which take the same arguments and give the same errors as `_algo`'s. The
// `varquill` package sets both whenever its caller sets the context, so an
// accurate call sees the layout the caller set. Sharing one holder would need
// a shared library beside both modules; two holders kept in step by their
// one caller need nothing but this.
//
// Broken invariants are raised as `_algo.InternalFault`, the one class a
// caller catches. The module logs nothing: the bridge to Python's logging
// belongs to `_algo`.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "algo/accurate.hpp"
#include "algo/accurate_pairs.hpp"
#include "lib/binding.hpp"
#include "lib/call.hpp"
#include "lib/context.hpp"
#include "lib/dispatch.hpp"
#include "lib/pyref.hpp"
#include "lib/registry.hpp"

namespace algo {
namespace {

using call::Function;
using call::op;

using registry::reset_ctx;
using registry::set_ctx;

// Registration order: set_ctx, reset_ctx, then the operators alphabetically.
// A row to add: the kernel in algo/accurate.hpp and one op<> line here.
constexpr Function kFunctions[] = {
    {"set_ctx(groups=None, flags=None)\n--\n\n"
     "设置本模块的算子上下文（与 `_algo.set_ctx` 同参数）。仅传入的字段会被更新；其余保持当前值。",
     2, {}, {}, {}, set_ctx},
    {"reset_ctx()\n--\n\n"
     "重置本模块的算子上下文为默认值（groups=0, flags=0）。",
     0, {}, {}, {}, reset_ctx},
    op<[]<class T, class I> { return accurate::cc_corr<T, I>; }>(
        "cc_corr(r, a, b)\n--\n\n"
        "截面皮尔逊相关系数（成对剔除 NaN），两遍计算：先均值，再离差的平方和与乘积和。"),
    op<[]<class T, class I> { return accurate::cc_intercept<T, I>; }>(
        "cc_intercept(r, y, x)\n--\n\n"
        "截面截距 α = ȳ - β·x̄，两遍计算：先均值，再离差的平方和与乘积和，阈值相对于数据的尺度。"),
    op<[]<class T, class I> { return accurate::cc_r2<T, I>; }>(
        "cc_r2(r, y, x)\n--\n\n"
        "截面 R² = 1 - Σ(y - ŷ)² / Σ(y - ȳ)²，两遍计算：先均值，再离差的平方和与乘积和。"),
    op<[]<class T, class I> { return accurate::cc_regbeta<T, I>; }>(
        "cc_regbeta(r, y, x)\n--\n\n"
        "截面斜率 β = Σ((x-x̄)(y-ȳ)) / Σ(x-x̄)²，两遍计算：先均值，再离差的平方和与乘积和。"),
    op<[]<class T, class I> { return accurate::cc_regresi<T, I>; }>(
        "cc_regresi(r, y, x)\n--\n\n"
        "截面回归残差 r_i = y_i - (α + β·x_i)，两遍计算，残差由离差 (y-ȳ) - β·(x-x̄) 求出。"),
    op<[]<class T, class I> { return accurate::cc_kurt<T, I>; }>(
        "cc_kurt(r, input)\n--\n\n"
        "截面样本超额峰度（修正 Fisher），两遍计算：先均值，再离差的幂和。"),
    op<[]<class T, class I> { return accurate::cc_skew<T, I>; }>(
        "cc_skew(r, input)\n--\n\n"
        "截面样本偏度（修正 Fisher-Pearson），两遍计算：先均值，再离差的幂和。"),
    op<[]<class T, class I> { return accurate::cc_stddev<T, I>; }>(
        "cc_stddev(r, input)\n--\n\n"
        "截面样本标准差（ddof=1），两遍计算：先均值，再离差的平方和。"),
    op<[]<class T, class I> { return accurate::cc_zscore<T, I>; }>(
        "cc_zscore(r, input)\n--\n\n"
        "截面 Z-Score：(x - mean) / stddev，两遍计算，阈值相对于数据的尺度。"),
    op<[]<class T, class I> { return accurate::ts_alpha<T, I>; }>(
        "ts_alpha(r, input, benchmark, periods)\n--\n\n"
        "滚动 Jensen Alpha：mean(input) - Beta * mean(benchmark)，平移和，每 periods 个位置重新锚定并从窗口重算。"),
    op<[]<class T, class I> { return accurate::ts_corr<T, I>; }>(
        "ts_corr(r, input, periods, rank)\n--\n\n"
        "输入序列与时间序号的滚动相关系数，值与时间序号皆平移，每 periods 个位置重新锚定并从窗口重算；rank 非 0 同 _algo。"),
    op<[]<class T, class I> { return accurate::ts_corr2<T, I>; }>(
        "ts_corr2(r, x, y, periods, rank)\n--\n\n"
        "两序列的滚动相关系数，平移和，每 periods 个位置重新锚定并从窗口重算，阈值相对于数据的尺度；rank 非 0 同 _algo。"),
    op<[]<class T, class I> { return accurate::ts_cov<T, I>; }>(
        "ts_cov(r, x, y, periods)\n--\n\n"
        "滚动样本协方差（ddof=1），平移和，每 periods 个位置重新锚定并从窗口重算。"),
    op<[]<class T, class I> { return accurate::ts_intercept<T, I>; }>(
        "ts_intercept(r, input, periods)\n--\n\n"
        "对时间序号的滚动线性回归截距，值与时间序号皆平移，每 periods 个位置重新锚定并从窗口重算。"),
    op<[]<class T, class I> { return accurate::ts_kurtosis<T, I>; }>(
        "ts_kurtosis(r, input, periods)\n--\n\n"
        "滚动样本超额峰度（修正 Fisher），平移幂和，每 periods 个位置重新锚定并从窗口重算。"),
    op<[]<class T, class I> { return accurate::ts_regbeta<T, I>; }>(
        "ts_regbeta(r, y, x, periods)\n--\n\n"
        "Y 对 X 的滚动回归系数 Cov(X, Y) / Var(X)，平移和，每 periods 个位置重新锚定并从窗口重算，阈值相对于数据的尺度。"),
    op<[]<class T, class I> { return accurate::ts_regresi<T, I>; }>(
        "ts_regresi(r, y, x, periods)\n--\n\n"
        "Y 对 X 的滚动回归当前点残差，平移和，每 periods 个位置重新锚定并从窗口重算，阈值相对于数据的尺度。"),
    op<[]<class T, class I> { return accurate::ts_sharpe<T, I>; }>(
        "ts_sharpe(r, input, periods)\n--\n\n"
        "滚动夏普比率 mean / stddev（总体方差），平移幂和，每 periods 个位置重新锚定并从窗口重算。"),
    op<[]<class T, class I> { return accurate::ts_skewness<T, I>; }>(
        "ts_skewness(r, input, periods)\n--\n\n"
        "滚动样本偏度（修正 Fisher-Pearson），平移幂和，每 periods 个位置重新锚定并从窗口重算。"),
    op<[]<class T, class I> { return accurate::ts_slope<T, I>; }>(
        "ts_slope(r, input, periods)\n--\n\n"
        "对时间序号的滚动线性回归斜率，值与时间序号皆平移，每 periods 个位置重新锚定并从窗口重算。"),
    op<[]<class T, class I> { return accurate::ts_stddev<T, I>; }>(
        "ts_stddev(r, input, periods)\n--\n\n"
        "滚动样本标准差（ddof=1），平移幂和，每 periods 个位置重新锚定并从窗口重算。"),
    op<[]<class T, class I> { return accurate::ts_var<T, I>; }>(
        "ts_var(r, input, periods)\n--\n\n"
        "滚动样本方差（ddof=1），平移幂和，每 periods 个位置重新锚定并从窗口重算。"),
    op<[]<class T, class I> { return accurate::ts_zscore<T, I>; }>(
        "ts_zscore(r, input, periods)\n--\n\n"
        "滚动 Z-Score：(x - mean) / stddev（ddof=1），平移幂和，阈值相对于数据的尺度。"),
};

using py::Ref;

int exec_module(PyObject* module) {
    PyObject*& fault = call::internal_fault_type();
    if (!fault) {
        Ref algo_module = Ref::steal(PyImport_ImportModule("_algo"));
        if (!algo_module) return -1;
        fault = PyObject_GetAttrString(algo_module.get(), "InternalFault");  // kept for the process
        if (!fault) return -1;
    }
    if (PyModule_AddObjectRef(module, "InternalFault", fault) < 0) return -1;
    if (PyModule_AddStringConstant(module, "_isa", dispatch::target_name()) < 0) return -1;

    PyMethodDef* defs = registry::Functions<kFunctions>::defs("_accurate");
    if (!defs) return -1;
    return registry::add_functions(module, defs);
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_accurate",
    "The accurate path of the moment, correlation and regression statistics (shifted sums, two-pass cross-sections, relative thresholds).",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace algo

PyMODINIT_FUNC PyInit__accurate(void) { return PyModuleDef_Init(&algo::g_module); }

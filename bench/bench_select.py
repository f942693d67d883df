"""Window selection statistics (ts_topk_mean, ts_split, ts_cut, ts_wsum) against the same
statistic from NumPy on a sliding window view (partition / argsort over every window) and from
pandas rolling().apply(raw=True); cc_wsum against NumPy along the instrument axis.

The NumPy rows run on the whole panel, a block of instruments at a time (the index arrays of
all windows at once would take gigabytes). pandas calls Python once per window, so its rows run
on a sample of instruments, ours on the same sample: the ratio is that of the whole panel.
Our ts_quantile at the same period, where the module has it, is shown for scale."""
import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

import _algo
from common import LARGE, Case, fixture

PERIODS = (20, 60)
SAMPLE = 20  # instruments in the pandas rows
BLOCK = 100  # instruments per NumPy step


def scalars(op, p):
    return {
        "ts_topk_mean": (p, p // 4, 1),
        "ts_split": (p, 0.25, 1, 1),
        "ts_cut": (p, 0.25, 0, 0),
        "ts_wsum": (p,),
    }[op]


def window_stat(op, p):
    """stat(kw, vw) over windows along the last axis (float64); NaN where a window holds one."""
    q = max(1, int(np.ceil(p * 0.25)))

    def stat(kw, vw):
        if op == "ts_topk_mean":
            k = p // 4
            idx = np.argpartition(kw, p - k, axis=-1)[..., p - k:]
            out = np.take_along_axis(vw, idx, axis=-1).mean(axis=-1)
        elif op == "ts_wsum":
            s = kw - kw.min(axis=-1, keepdims=True)
            total = s.sum(axis=-1)
            with np.errstate(all="ignore"):
                out = np.where(total <= np.finfo(np.float64).eps, vw.mean(axis=-1), (s * vw).sum(axis=-1) / total)
        else:
            v = np.take_along_axis(vw, np.argsort(kw, axis=-1, kind="stable"), axis=-1)
            if op == "ts_split":
                out = v[..., p - q:].mean(axis=-1)
            else:
                out = v[..., p - q:].mean(axis=-1) - v[..., :q].mean(axis=-1)
        bad = np.isnan(kw).any(axis=-1) | np.isnan(vw).any(axis=-1)
        return np.where(bad, np.nan, out)
    return stat


def numpy_rolling(op, p, k2, v2):
    stat = window_stat(op, p)
    out = np.full(k2.shape, np.nan)
    for g in range(0, k2.shape[0], BLOCK):
        kw = sliding_window_view(k2[g:g + BLOCK], p, axis=1)
        vw = sliding_window_view(v2[g:g + BLOCK], p, axis=1)
        out[g:g + BLOCK, p - 1:] = stat(kw, vw)
    return out


def pandas_rolling(op, p, k2, v2, frame):
    """rolling().apply over the positions of each instrument, the window's pairs read by index."""
    stat = window_stat(op, p)
    out = {}
    for g, col in enumerate(frame.columns):
        kg, vg = k2[g], v2[g]
        out[col] = frame[col].rolling(p).apply(lambda idx: float(stat(kg[idx.astype(int)], vg[idx.astype(int)])), raw=True)
    return out


def cases():
    import pandas as pd
    dtype = np.float64
    groups, days = LARGE
    tag, x, r, x2, _ = fixture(dtype, groups, days)
    # values: the panel's daily changes; keys: the panel itself
    v = np.empty_like(x)
    v2 = v.reshape(groups, days)
    v2[:, 0] = np.nan
    v2[:, 1:] = np.diff(x2, axis=1)
    setup = lambda: _algo.set_ctx(groups=groups, flags=0)
    sx, sv = x2[:SAMPLE].ravel().copy(), v2[:SAMPLE].ravel().copy()
    sr = np.empty_like(sx)
    positions = pd.DataFrame(np.tile(np.arange(days, dtype=np.float64), (SAMPLE, 1)).T)
    setup_sample = lambda: _algo.set_ctx(groups=SAMPLE, flags=0)
    has_quantile = hasattr(_algo, "ts_quantile")
    out = []
    for p in PERIODS:
        refs = {"ts_quantile": lambda p=p: _algo.ts_quantile(r, x, p, 0.5)} if has_quantile else {}
        for op in ("ts_topk_mean", "ts_split", "ts_cut", "ts_wsum"):
            f, s = getattr(_algo, op), scalars(op, p)
            out.append(Case(f"{op} p={p} {tag}", lambda f=f, s=s: f(r, x, v, *s),
                            {"numpy.sliding_window": lambda op=op, p=p: numpy_rolling(op, p, x2, v2)},
                            refs=refs, setup=setup, shape=tag))
            out.append(Case(f"{op} p={p} sample {SAMPLE}x{days}", lambda f=f, s=s: f(sr, sx, sv, *s),
                            {"pandas.rolling.apply": lambda op=op, p=p: pandas_rolling(
                                op, p, x2[:SAMPLE], v2[:SAMPLE], positions)},
                            setup=setup_sample))
    # cc_wsum: the statistic along the instrument axis, NumPy
    def numpy_cc_wsum():
        ok = ~(np.isnan(x2) | np.isnan(v2))
        w = np.where(ok, x2, np.nan)
        s = np.where(ok, w - np.nanmin(w, axis=0), 0.0)
        vz = np.where(ok, v2, 0.0)
        total = s.sum(axis=0)
        with np.errstate(all="ignore"):
            stat = np.where(total <= np.finfo(np.float64).eps, vz.sum(axis=0) / ok.sum(axis=0),
                            (s * vz).sum(axis=0) / total)
        return np.where(ok, stat, np.nan)
    out.append(Case(f"cc_wsum {tag}", lambda: _algo.cc_wsum(r, x, v), {"numpy": numpy_cc_wsum},
                    refs={"copy": lambda: np.copyto(r, x)}, setup=setup, shape=tag))
    return out

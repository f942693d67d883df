"""Formulaic alphas with varquill: coverage, information coefficient and time against pandas.

Two panels: the real daily bars in data/ tiled to a few hundred instruments with deterministic
noise, and a synthetic 3000 x 2500 panel. Every alpha is written once, against an engine: the
varquill engine runs it on (instruments, time) arrays, the pandas engine on DataFrames (dates x
instruments). An alpha whose operators this build's `_algo` does not have yet is skipped, with
a line saying which.

    python examples/demo.py [--small] [--out DIR]

--small runs reduced panels (the test suite uses it); the chart goes to DIR/alphas.png
(default build/demo/, inside the project and ignored by git).
"""
import argparse
import csv
import pathlib
import time

import numpy as np
import pandas as pd

import varquill

ROOT = pathlib.Path(__file__).resolve().parent.parent
SECTORS = 11


# ---------------------------------------------------------------------------
# Engines: the same operator names over arrays (varquill) and DataFrames (pandas)
# ---------------------------------------------------------------------------

class Missing(Exception):
    """An operator the alpha needs is not in this build."""


class Varquill:
    name = "varquill"

    def __init__(self, sector):
        self.sector = sector  # (instruments, time) float codes

    def __getattr__(self, op):
        if op not in varquill.OPERATORS:
            raise Missing(op)
        return getattr(varquill, op)

    def ts_corr(self, x, y, n):
        return self.ts_corr2(x, y, n, 0)

    def neutralize(self, x):
        return self.cc_neutralize(self.sector, x)

    def group_zscore(self, x):
        return self.cc_group_zscore(self.sector, x)


class Pandas:
    """The same formulas as a pandas user writes them (rolling windows, rank(axis=1), groupby)."""
    name = "pandas"

    def __init__(self, sector):
        self.sector = sector  # one code per instrument (column)

    @staticmethod
    def ts_ref(x, n):
        return x.shift(n)

    @staticmethod
    def ts_sum(x, n):
        return x.rolling(n, min_periods=1).sum()

    @staticmethod
    def ts_ma(x, n):
        return x.rolling(n, min_periods=1).mean()

    @staticmethod
    def ts_stddev(x, n):
        return x.rolling(n).std()

    @staticmethod
    def ts_zscore(x, n):
        w = x.rolling(n)
        return (x - w.mean()) / w.std()

    @staticmethod
    def ts_skewness(x, n):
        return x.rolling(n).skew()

    @staticmethod
    def ts_sharpe(x, n):
        w = x.rolling(n, min_periods=2)
        return w.mean() / w.std(ddof=0)

    @staticmethod
    def ts_hhv(x, n):
        return x.rolling(n, min_periods=1).max()

    @staticmethod
    def ts_llv(x, n):
        return x.rolling(n, min_periods=1).min()

    @staticmethod
    def ts_rank(x, n):
        return x.rolling(n).rank(pct=True)

    @staticmethod
    def ts_lwma(x, n):
        weights = np.arange(n, 0, -1, dtype=float)  # the latest value weighs n
        total = sum(w * x.shift(k) for k, w in enumerate(weights))
        return total / weights.sum()

    @staticmethod
    def ts_corr(x, y, n):
        return x.rolling(n).corr(y)

    @staticmethod
    def cc_rank(x):
        return x.rank(axis=1, pct=True)

    @staticmethod
    def cc_zscore(x):
        return x.sub(x.mean(axis=1), axis=0).div(x.std(axis=1), axis=0)

    @staticmethod
    def cc_winsorize(x, lo, hi):
        return x.clip(x.quantile(lo, axis=1), x.quantile(hi, axis=1), axis=0)

    def neutralize(self, x):
        means = x.T.groupby(self.sector).transform("mean").T
        return (x - means).rank(axis=1, pct=True)

    def group_zscore(self, x):
        g = x.T.groupby(self.sector)
        return ((x.T - g.transform("mean")) / g.transform("std")).T


# ---------------------------------------------------------------------------
# The alphas, each written once
# ---------------------------------------------------------------------------

def delta(E, x, n):
    return x - E.ts_ref(x, n)


ALPHAS = {
    # momentum and reversal on returns
    "mom20/vol (winsorized)": lambda E, d: E.cc_zscore(E.cc_winsorize(
        E.ts_sum(d["ret"], 20) / E.ts_stddev(d["ret"], 20), 0.01, 0.99)),
    "reversal 5d": lambda E, d: -E.cc_zscore(E.ts_sum(d["ret"], 5)),
    "price z-score 20d": lambda E, d: -E.cc_zscore(E.ts_zscore(d["close"], 20)),
    "sharpe 60d": lambda E, d: E.cc_zscore(E.ts_sharpe(d["ret"], 60)),
    "skewness 20d": lambda E, d: -E.cc_zscore(E.ts_skewness(d["ret"], 20)),
    # the well-known formulaic alphas
    "alpha#101 body/range": lambda E, d: E.cc_zscore((d["close"] - d["open"]) / ((d["high"] - d["low"]) + 0.001)),
    "alpha#12 volume-signed reversal": lambda E, d: np.sign(delta(E, d["volume"], 1)) * (-1 * delta(E, d["close"], 1)),
    "alpha#6 corr(open, volume)": lambda E, d: -1 * E.ts_corr(d["open"], d["volume"], 10),
    "alpha#3 corr of ranks": lambda E, d: -1 * E.ts_corr(E.cc_rank(d["open"]), E.cc_rank(d["volume"]), 10),
    "alpha#4 ts_rank(rank(low))": lambda E, d: -1 * E.ts_rank(E.cc_rank(d["low"]), 9),
    "alpha#33 rank(open/close)": lambda E, d: E.cc_rank(-1 * (1 - d["open"] / d["close"])),
    "alpha#34 scaled ranks": lambda E, d: E.cc_rank((1 - E.cc_rank(E.ts_stddev(d["ret"], 2) / E.ts_stddev(d["ret"], 5)))
                                                    + (1 - E.cc_rank(delta(E, d["close"], 1)))),
    "decay-weighted delta": lambda E, d: -E.cc_rank(E.ts_lwma(delta(E, d["close"], 3) / d["close"], 8)),
    "range position 20d": lambda E, d: -(d["close"] - E.ts_llv(d["low"], 20)) / (E.ts_hhv(d["high"], 20) - E.ts_llv(d["low"], 20)),
    "industry-neutral reversal": lambda E, d: -E.neutralize(E.ts_sum(d["ret"], 5)),
    "industry z-score momentum": lambda E, d: E.group_zscore(E.ts_sum(d["ret"], 20)),
}


# ---------------------------------------------------------------------------
# Panels
# ---------------------------------------------------------------------------

def read_bars():
    path = ROOT / "data" / "daily_bars_252.csv"
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    return {k: np.array([float(r[k]) for r in rows]) for k in ("open", "high", "low", "close", "volume")}


def tiled_panel(instruments, seed=7):
    """The real stock's bars for `instruments` instruments: each follows the stock's daily moves
    plus its own noise, so that the cross-section has something to rank."""
    bars = read_bars()
    rng = np.random.default_rng(seed)
    days = len(bars["close"])
    base = np.diff(np.log(bars["close"]), prepend=np.log(bars["close"][0]))
    moves = base + rng.normal(0, 0.012, (instruments, days))
    close = 50 * np.exp(rng.normal(0, 0.5, (instruments, 1))) * np.exp(np.cumsum(moves, axis=1))
    ratio = {k: bars[k] / bars["close"] for k in ("open", "high", "low")}
    out = {k: close * ratio[k] * np.exp(rng.normal(0, 0.002, close.shape)) for k in ratio}
    out["high"] = np.maximum.reduce([out["high"], out["open"], close])
    out["low"] = np.minimum.reduce([out["low"], out["open"], close])
    out["close"] = close
    out["volume"] = bars["volume"] * np.exp(rng.normal(0, 0.3, close.shape))
    return finish(out, rng)


def synthetic_panel(instruments, days, seed=11):
    """Random walks with a weak one-day reversal and 1% missing bars."""
    rng = np.random.default_rng(seed)
    noise = rng.normal(0, 0.02, (instruments, days))
    ret = noise.copy()
    ret[:, 1:] -= 0.05 * noise[:, :-1]
    close = 20 * np.exp(rng.normal(0, 0.7, (instruments, 1))) * np.exp(np.cumsum(ret, axis=1))
    spread = np.abs(rng.normal(0, 0.01, close.shape))
    out = {"close": close, "open": close * np.exp(rng.normal(0, 0.005, close.shape)),
           "high": close * (1 + spread), "low": close * (1 - spread),
           "volume": np.exp(rng.normal(13, 1, close.shape))}
    out["high"] = np.maximum(out["high"], out["open"])
    out["low"] = np.minimum(out["low"], out["open"])
    return finish(out, rng, missing=0.01)


def finish(d, rng, missing=0.0):
    if missing:
        gaps = rng.random(d["close"].shape) < missing
        for k in d:
            d[k][gaps] = np.nan
    ret = np.full_like(d["close"], np.nan)
    ret[:, 1:] = d["close"][:, 1:] / d["close"][:, :-1] - 1
    d["ret"] = ret
    d["sector"] = np.repeat((np.arange(d["close"].shape[0]) % SECTORS).astype(float)[:, None],
                            d["close"].shape[1], axis=1)
    return d


# ---------------------------------------------------------------------------
# Evaluation
# ---------------------------------------------------------------------------

def daily_ic(factor, ret):
    """Rank correlation across instruments of each day's factor with the next day's return."""
    f = pd.DataFrame(factor[:, :-1]).rank(axis=0)
    r = pd.DataFrame(ret[:, 1:]).rank(axis=0)
    both = f.notna() & r.notna()
    f, r = f.where(both), r.where(both)
    fc, rc = f - f.mean(), r - r.mean()
    ic = (fc * rc).sum() / np.sqrt((fc ** 2).sum() * (rc ** 2).sum())
    return ic.where(both.sum() >= 10).to_numpy()


def timed(fn):
    t0 = time.perf_counter()
    value = fn()
    return value, time.perf_counter() - t0


def engines(d):
    dates = pd.bdate_range("2015-01-02", periods=d["close"].shape[1])
    frames = {k: pd.DataFrame(v.T, index=dates) for k, v in d.items() if k != "sector"}
    return Varquill(d["sector"]), Pandas(d["sector"][:, 0]), frames, dates


def warm_up():
    """Runs every alpha once on a tiny panel, so the timings below leave out first-call costs
    (imports inside pandas, the worker pool's start)."""
    d = synthetic_panel(12, 80, seed=1)
    vq, pdx, frames, _ = engines(d)
    for formula in ALPHAS.values():
        try:
            formula(vq, d)
        except Missing:
            continue
        formula(pdx, frames)


def evaluate(label, d):
    instruments, days = d["close"].shape
    vq, pdx, frames, dates = engines(d)
    print(f"\n{label}: {instruments} instruments x {days} days")
    print(f"{'alpha':<34} {'coverage':>8} {'IC':>7} {'IC IR':>6} {'varquill':>9} {'pandas':>9} {'ratio':>6} {'agree':>6}")
    results = {}
    for name, formula in ALPHAS.items():
        try:
            factor, t_vq = timed(lambda: formula(vq, d))
        except Missing as e:
            print(f"{name:<34} skipped: needs {e}, not in this build's _algo yet")
            continue
        reference, t_pd = timed(lambda: formula(pdx, frames))
        ref = reference.to_numpy().T
        both = ~np.isnan(factor) & ~np.isnan(ref)
        agree = np.corrcoef(factor[both], ref[both])[0, 1] if both.sum() > 2 else np.nan
        ic = daily_ic(factor, d["ret"])
        mean = np.nanmean(ic)
        ir = mean / np.nanstd(ic) if np.nanstd(ic) > 0 else np.nan
        coverage = np.mean(~np.isnan(factor))
        print(f"{name:<34} {coverage:8.1%} {mean:7.4f} {ir:6.2f} {t_vq * 1e3:7.1f}ms {t_pd * 1e3:7.1f}ms "
              f"{t_pd / t_vq:5.1f}x {agree:6.3f}")
        results[name] = {"ic": ic, "vq": t_vq, "pd": t_pd}
    return results, dates


def chart(real, synthetic, dates, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (top, bottom) = plt.subplots(2, 1, figsize=(11, 9))
    for name, r in real.items():
        top.plot(dates[:-1], np.nancumsum(r["ic"]), label=name, linewidth=1.2)
    top.set_title("Cumulative daily rank IC against next-day return (real bars, tiled)")
    top.axhline(0, color="grey", linewidth=0.6)
    top.legend(fontsize=7, ncol=2)
    names = list(synthetic)
    y = np.arange(len(names))
    bottom.barh(y - 0.2, [synthetic[n]["pd"] * 1e3 for n in names], 0.4, label="pandas")
    bottom.barh(y + 0.2, [synthetic[n]["vq"] * 1e3 for n in names], 0.4, label="varquill")
    bottom.set_yticks(y, names, fontsize=8)
    bottom.set_xscale("log")
    bottom.set_xlabel("milliseconds per factor (synthetic panel)")
    bottom.legend()
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--small", action="store_true", help="reduced panels, for a quick check")
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "build" / "demo")
    args = parser.parse_args()
    tiled, (synth_g, synth_t) = (40, (200, 300)) if args.small else (300, (3000, 2500))

    print(f"varquill {varquill.__version__}: {len(varquill.OPERATORS)} operators in this build")
    warm_up()
    real, dates = evaluate("real daily bars, tiled", tiled_panel(tiled))
    synthetic, _ = evaluate("synthetic panel", synthetic_panel(synth_g, synth_t))
    path = args.out / "alphas.png"
    chart(real, synthetic, dates, path)
    print(f"\nchart: {path}")
    print("IC: mean daily rank correlation with the next day's return; IC IR: mean / std of the daily IC;\n"
          "ratio: pandas time / varquill time; agree: correlation of the two engines' factor values\n"
          "(window conventions differ slightly at series starts and around missing bars).")


if __name__ == "__main__":
    main()

"""A panel of 500 instruments x 1000 days through the operators, then one real stock."""
import csv
import pathlib
import time

import numpy as np

import _algo

G, T = 500, 1000
rng = np.random.default_rng(7)
price = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, (G, T)), axis=1))
price[rng.random((G, T)) < 0.05] = np.nan  # suspended days
price[0, 2:4] = np.nan  # so that instrument 0 shows what happens to gaps
x = price.ravel()  # instrument-major: series of instrument 0, then 1, ...
r = np.empty_like(x)

_algo.set_ctx(groups=G)


def timed(label, fn, *args, show=slice(0, 6)):
    t0 = time.perf_counter()
    fn(r, *args)
    ms = (time.perf_counter() - t0) * 1e3
    print(f"{label:<34} {ms:8.3f} ms   {np.round(r[show], 3)}")


print(f"panel: {G} instruments x {T} days, {np.isnan(x).mean():.1%} missing")
print("\nalong each instrument's series (instrument 0, days 0-5)")
print(f"{'input':<34} {'':>11}   {np.round(x[:6], 3)}")
timed("ts_ref(r, x, 1)", _algo.ts_ref, x, 1)
timed("ts_backfill(r, x)", _algo.ts_backfill, x)
_algo.set_ctx(flags=1)  # SKIP_NAN: lag counted in valid values, NaN left out of windows
timed("ts_ref(r, x, 1) SKIP_NAN", _algo.ts_ref, x, 1)
timed("ts_ma(r, x, 3) SKIP_NAN", _algo.ts_ma, x, 3)
_algo.set_ctx(flags=0)
timed("ts_ma(r, x, 3)", _algo.ts_ma, x, 3)
print("instrument 0, days 40-45")
print(f"{'input':<34} {'':>11}   {np.round(x[40:46], 3)}")
timed("ts_stddev(r, x, 3)", _algo.ts_stddev, x, 3, show=slice(40, 46))
timed("ts_zscore(r, x, 20)", _algo.ts_zscore, x, 20, show=slice(40, 46))
_algo.set_ctx(flags=1)
timed("ts_zscore(r, x, 20) SKIP_NAN", _algo.ts_zscore, x, 20, show=slice(40, 46))
_algo.set_ctx(flags=0)

print("\nacross instruments at one day (day 10, instruments 0-5)")
day10 = slice(10, 10 + 6 * T, T)  # position g * T + 10
print(f"{'input':<34} {'':>11}   {np.round(x[day10], 3)}")
timed("cc_mean(r, x)", _algo.cc_mean, x, show=day10)
timed("cc_median(r, x)", _algo.cc_median, x, show=day10)
timed("cc_zscore(r, x)", _algo.cc_zscore, x, show=day10)
timed("cc_winsorize(r, x, 0.05, 0.95)", _algo.cc_winsorize, x, 0.05, 0.95, show=day10)

# One real stock: 252 daily bars.
path = pathlib.Path(__file__).resolve().parent.parent / "data" / "daily_bars_252.csv"
with open(path, newline="") as f:
    close = np.array([float(row["close"]) for row in csv.DictReader(f)])
ret = np.full_like(close, np.nan)
ret[1:] = close[1:] / close[:-1] - 1
out = np.empty_like(close)
_algo.set_ctx(groups=1, flags=0)
print(f"\none stock, {len(close)} daily bars: last close {close[-1]:.2f}")
for label, fn, args in [
    ("20-day mean of close", _algo.ts_ma, (close, 20)),
    ("20-day stddev of returns", _algo.ts_stddev, (ret, 20)),
    ("20-day z-score of close", _algo.ts_zscore, (close, 20)),
    ("60-day Sharpe of returns", _algo.ts_sharpe, (ret, 60)),
]:
    fn(out, *args)
    print(f"{label:<34} {out[-1]:10.4f}")
_algo.reset_ctx()

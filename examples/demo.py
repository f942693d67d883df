"""A panel of 500 instruments x 1000 days through the operators."""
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


def timed(label, fn, *args):
    t0 = time.perf_counter()
    fn(r, *args)
    ms = (time.perf_counter() - t0) * 1e3
    print(f"{label:<28} {ms:8.3f} ms   instrument 0, days 0-5: {np.round(r[:6], 2)}")


print(f"panel: {G} instruments x {T} days, {np.isnan(x).mean():.1%} missing")
print(f"{'input':<28} {'':>11}   instrument 0, days 0-5: {np.round(x[:6], 2)}")
timed("ts_ref(r, x, 1)", _algo.ts_ref, x, 1)
timed("ts_backfill(r, x)", _algo.ts_backfill, x)
_algo.set_ctx(flags=1)  # SKIP_NAN: lag counted in valid values
timed("ts_ref(r, x, 1) SKIP_NAN", _algo.ts_ref, x, 1)
_algo.reset_ctx()

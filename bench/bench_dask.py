"""varquill.dask on a local cluster against the in-memory call.

    PYTHONPATH=build/dev:src python bench/bench_dask.py [instruments days]

A float32 panel (20,000 x 2,500 by default) through ts_ma, ts_rank and cc_rank
(each only if the built `_algo` has it): the best wall time of a few runs and the
peak resident memory the call added, in this process for the in-memory call
and per worker for the cluster (two worker processes, one thread each). The
panel is generated on the workers and kept there, so the cluster times are the
operator's, not the transfer of the panel; results stay on the workers.
`cc_rank` runs twice on the cluster: on a panel already chunked by time, and on
the panel chunked by instruments, which pays the rechunk.
"""
from __future__ import annotations

import sys
import time
import warnings

import numpy as np

import _algo
import varquill

REPEAT = 3


def _reset_peak() -> int:
    # writing 5 to clear_refs resets the peak resident size (Linux)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    return _status("VmRSS")


def _status(key: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


def _peak() -> int:
    return _status("VmHWM")


def in_memory(name, x, args):
    fn = getattr(varquill, name)
    best, added = float("inf"), 0
    for _ in range(REPEAT):
        before = _reset_peak()
        t = time.perf_counter()
        r = fn(x, *args)
        best = min(best, time.perf_counter() - t)
        added = max(added, _peak() - before)
        del r
    return best, [added]


def on_cluster(client, name, x, args):
    import distributed
    import varquill.dask as vd

    best, added = float("inf"), {}
    for _ in range(REPEAT):
        before = client.run(_reset_peak)
        t = time.perf_counter()
        r = getattr(vd, name)(x, *args).persist()
        distributed.wait(r)
        best = min(best, time.perf_counter() - t)
        for w, p in client.run(_peak).items():
            added[w] = max(added.get(w, 0), p - before[w])
        del r
    return best, sorted(added.values())


def main():
    n, days = (int(a) for a in sys.argv[1:3]) if len(sys.argv) > 2 else (20_000, 2_500)
    cases = [("ts_ma", (20,)), ("ts_rank", (20,)), ("cc_rank", ())]
    present = [(name, args) for name, args in cases if name in _algo.__all__]
    for name, _ in cases:
        if name not in _algo.__all__:
            print(f"{name}: not in this build of _algo, skipped")
    if not present:
        return

    import dask.array as da
    import distributed

    rng = np.random.default_rng(1)
    x = rng.standard_normal((n, days), dtype=np.float32)
    x[rng.random((n, days)) < 0.02] = np.nan
    mb = x.nbytes / 2 ** 20
    print(f"panel {n} x {days} float32 ({mb:.0f} MiB); best of {REPEAT}; "
          f"'added' is the peak resident memory a call added (MiB)")

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        band = max(1, n // 10)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)  # sending the panel once is the point here
            by_instruments = da.from_array(x, chunks=(band, days)).persist()
            by_time = da.from_array(x, chunks=(n, max(1, days // 10))).persist()
            distributed.wait([by_instruments, by_time])
        client.run(lambda: __import__("varquill.dask"))  # import cost out of the timings
        print(f"{'operator':<34}{'seconds':>9}{'added MiB':>22}")
        for name, args in present:
            t, added = in_memory(name, x, args)
            print(f"{name + ' in memory':<34}{t:9.3f}{added[0] / 2 ** 20:>22.0f}")
            runs = [("chunked by time", by_time)] if name.startswith("cc_") else []
            runs += [("chunked by instruments", by_instruments)]
            for how, data in runs:
                t, added = on_cluster(client, name, data, args)
                per_worker = " / ".join(f"{a / 2 ** 20:.0f}" for a in added)
                print(f"{name + ', ' + how:<34}{t:9.3f}{per_worker:>22}")


if __name__ == "__main__":
    main()

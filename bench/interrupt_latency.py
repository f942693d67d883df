"""How soon a long call answers Ctrl-C: a kernel timer raises SIGALRM part way
into a call whose handler raises KeyboardInterrupt; prints the call's full
time and the delay from the signal to the exception.
Usage: python bench/interrupt_latency.py"""
import signal
import time

import numpy as np

import _algo


def main():
    groups, days = 2000, 20000
    x = np.random.default_rng(3).normal(size=groups * days)
    r = np.empty_like(x)
    _algo.set_ctx(groups=groups)
    t = time.perf_counter()
    _algo.ts_kurtosis(r, x, 30)
    full = time.perf_counter() - t
    fired = []

    def interrupt(signum, frame):
        fired.append(time.perf_counter())
        raise KeyboardInterrupt

    signal.signal(signal.SIGALRM, interrupt)
    delays = []
    for _ in range(20):
        start = time.perf_counter()
        signal.setitimer(signal.ITIMER_REAL, full / 3)
        try:
            _algo.ts_kurtosis(r, x, 30)
        except KeyboardInterrupt:
            delays.append(time.perf_counter() - (start + full / 3))
        signal.setitimer(signal.ITIMER_REAL, 0)
    delays.sort()
    print(f"call {full * 1e3:.1f} ms; signal to KeyboardInterrupt: median {delays[len(delays) // 2] * 1e3:.1f} ms, "
          f"worst {delays[-1] * 1e3:.1f} ms over {len(delays)} interrupts")


if __name__ == "__main__":
    main()

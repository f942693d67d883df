"""What a long research session does to the module: millions of calls, failed ones included,
must not leak; processes made by fork, spawn and forkserver must compute the same results; the
interpreter must exit cleanly while another thread is inside a call."""
import hashlib
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _algo
from conftest import not_sanitized
from reference import generic_args, operators, result_for

TESTS = os.path.dirname(os.path.abspath(__file__))


def small_call(name, dtype=np.float64):
    rng = np.random.default_rng(1)
    x = rng.normal(size=24).astype(dtype)
    x[::5] = np.nan
    return result_for(name, x), generic_args(name, x)


def error_paths(name, r, args):
    """(label, r, args) of failing calls: one per kind of failure the boundary handles."""
    ro = r.copy()
    ro.flags.writeable = False
    yield "invalid input", r, [np.nan_to_num(a).astype(np.int64) if isinstance(a, np.ndarray) and a.dtype != bool else a
                               for a in args]
    yield "length", r[:-1].copy(), args
    yield "read-only r", ro, args
    scalars = [i for i, a in enumerate(args) if not isinstance(a, np.ndarray)]
    if scalars:
        bad = list(args)
        bad[scalars[0]] = "x"
        yield "scalar type", r, bad


@pytest.mark.parametrize("name", operators())
def test_reference_counts_unchanged_after_many_calls(name):
    _algo.set_ctx(groups=3, flags=1)
    r, args = small_call(name)
    fn = getattr(_algo, name)
    calls = [("success", r, args)] + list(error_paths(name, r, args))
    for label, rr, aa in calls:
        # small integers are shared by the whole interpreter: their counts move with it
        objects = [o for o in (rr, *aa) if not isinstance(o, int)]
        before = [sys.getrefcount(o) for o in objects]
        for _ in range(10_000):
            try:
                fn(rr, *aa)
            except (ValueError, TypeError, OverflowError, _algo.InternalFault):
                pass
        after = [sys.getrefcount(o) for o in objects]
        assert after == before, f"{name} {label}: reference counts {before} -> {after}"


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@not_sanitized
@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_resident_memory_flat_over_a_million_calls():
    _algo.set_ctx(groups=3, flags=3)
    calls = []
    for name in operators():
        r, args = small_call(name, np.float32)
        calls.append((getattr(_algo, name), r, args))
        calls.append((getattr(_algo, name), r[:-1].copy(), args))  # and a failing one
    rounds = 1_000_000 // len(calls)

    def run(n):
        for _ in range(n):
            for fn, r, args in calls:
                try:
                    fn(r, *args)
                except ValueError:
                    pass

    run(rounds // 10)
    start = resident_bytes()
    run(rounds)
    grown = resident_bytes() - start
    assert grown < 4 << 20, f"resident memory grew by {grown / 2**20:.1f} MiB"


PROCESSES = textwrap.dedent(r"""
    import multiprocessing as mp, os, sys, threading
    import numpy as np
    sys.path.insert(0, sys.argv[1])
    import _algo
    from reference import generic_args, operators, result_for

    def panel():
        rng = np.random.default_rng(5)
        x = np.cumsum(rng.normal(size=200 * 300)) / 30
        x[rng.random(x.size) < 0.05] = np.nan
        return x

    def digest(names):
        _algo.set_ctx(groups=200, flags=1)
        x = panel()
        out = []
        for name in names:
            r = result_for(name, x)
            getattr(_algo, name)(r, *generic_args(name, x))
            out.append(r.tobytes())
        return out

    if __name__ == "__main__":
        names = operators()
        expected = digest(names)
        for method in ("fork", "spawn", "forkserver"):
            with mp.get_context(method).Pool(2) as pool:
                got = pool.map(digest, [names[i::3] for i in range(3)])
            merged = {n: d for i in range(3) for n, d in zip(names[i::3], got[i])}
            assert [merged[n] for n in names] == expected, method
            print(method, "ok")
        # fork while another thread keeps the pool busy with calls
        stop = False
        def busy():
            while not stop:
                digest(names[:5])
        t = threading.Thread(target=busy)
        t.start()
        for _ in range(10):
            pid = os.fork()
            if pid == 0:
                os._exit(0 if digest(names) == expected else 3)
            _, status = os.waitpid(pid, 0)
            assert os.waitstatus_to_exitcode(status) == 0
        stop = True
        t.join()
        print("fork during calls ok")
""")


def test_processes_made_by_fork_spawn_and_forkserver(tmp_path):
    script = tmp_path / "processes.py"
    script.write_text(PROCESSES)
    out = subprocess.run([sys.executable, str(script), TESTS], capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[:4] == ["fork ok", "spawn ok", "forkserver ok", "fork during calls ok"]


def test_interpreter_exits_while_another_thread_is_calling():
    code = textwrap.dedent("""
        import threading, numpy as np, _algo
        x = np.random.default_rng(0).normal(size=2000 * 2500)
        _algo.set_ctx(groups=2000)
        started = threading.Event()
        def busy():
            r = np.empty_like(x)
            while True:
                started.set()
                _algo.ts_kurtosis(r, x, 20)
        threading.Thread(target=busy, daemon=True).start()
        started.wait()
        print("leaving")
    """)
    for _ in range(3):
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
        assert out.returncode == 0, out.stderr
        assert out.stdout == "leaving\n"


FAULT = textwrap.dedent(r"""
    import hashlib, numpy as np, _algo
    x = np.random.default_rng(4).normal(size=400 * 2000)
    _algo.set_ctx(groups=400)
    r = np.zeros_like(x)
    for attempt in range(200):
        try:
            _algo.ts_stddev(r, x, 10)
        except _algo.InternalFault as e:
            print("fault:", e)
            break
    _algo.ts_stddev(r, x, 10)
    print(hashlib.sha256(r.tobytes()).hexdigest())
""")


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs a worker thread")
def test_fault_in_a_worker_task_reaches_the_caller_and_the_pool_keeps_working():
    out = subprocess.run([sys.executable, "-c", FAULT], capture_output=True, text=True, timeout=300,
                         env={**os.environ, "VARQUILL_INJECT_TASK_FAULTS": "1"})
    assert out.returncode == 0, out.stderr
    fault, digest = out.stdout.splitlines()
    assert fault == "fault: injected fault in a worker task"
    x = np.random.default_rng(4).normal(size=400 * 2000)
    _algo.set_ctx(groups=400)
    r = np.zeros_like(x)
    _algo.ts_stddev(r, x, 10)
    assert digest == hashlib.sha256(r.tobytes()).hexdigest()


def test_eight_threads_through_varquill_each_with_its_own_layout():
    """8 threads, each on its own number of instruments and option bits, calling a mix of the
    operators through varquill: every result is the one computed alone beforehand."""
    import threading

    import varquill

    names = operators()
    x = np.random.default_rng(9).normal(size=24 * 60)
    x[::11] = np.nan
    plans = []
    for t in range(8):
        groups, flags = (2, 3, 4, 6, 8, 12, 24, 3)[t], t % 4
        mine = names[t::8]
        args = {n: [a.reshape(groups, -1) if isinstance(a, np.ndarray) else a for a in generic_args(n, x)]
                for n in mine}
        expected = {n: getattr(varquill, n)(*args[n], flags=flags) for n in mine}
        plans.append((mine, args, flags, expected))
    errors = []

    def work(plan):
        mine, args, flags, expected = plan
        try:
            for _ in range(30):
                for n in mine:
                    got = getattr(varquill, n)(*args[n], flags=flags)
                    if got.tobytes() != expected[n].tobytes():
                        errors.append(n)
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(repr(e))

    threads = [threading.Thread(target=work, args=(p,)) for p in plans]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors[:10]

"""varquill.dask: every operator on Dask arrays, on the threaded scheduler and on a local cluster of
worker processes, against the in-memory varquill call bit for bit; the caller's and the workers'
layout; a panel larger than the workers' memory streamed block by block."""
import sys

import numpy as np
import pytest

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
import dask.array as da  # noqa: E402

import _algo  # noqa: E402
import varquill  # noqa: E402
import varquill.dask as vd  # noqa: E402
from varquill._kinds import describe  # noqa: E402

from conftest import SANITIZED  # noqa: E402
from reference import REGISTRY, generic_args  # noqa: E402

G, T = 11, 60
# Block shapes that cut both axes at uneven places, and differently for each input, so every
# operator has to be rechunked and its inputs aligned.
CHUNKS = [(3, 16), (5, 25), (4, 7)]
WORKER_MEMORY = 256 * 2 ** 20


@pytest.fixture(scope="module")
def client():
    if SANITIZED:
        # AddressSanitizer's shadow memory and quarantine put every worker past its limit
        pytest.skip("worker memory limits mean nothing under AddressSanitizer")
    # Spilling to disk off: a worker holds what it computes or fails, so the streaming test
    # shows a panel larger than memory passing through, not parked on disk.
    with dask.config.set({"distributed.worker.memory.target": False,
                          "distributed.worker.memory.spill": False,
                          "distributed.worker.memory.pause": 0.9,
                          "distributed.worker.memory.terminate": 0.98}):
        cluster = distributed.LocalCluster(n_workers=2, processes=True, host="127.0.0.1",
                                           threads_per_worker=1, dashboard_address=None,
                                           memory_limit=WORKER_MEMORY)
        with cluster, distributed.Client(cluster) as c:
            yield c


def panel(dtype, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(0.5, 1.0, (G, T))
    x[rng.random(x.shape) < 0.1] = np.nan
    x[2, :5] = np.nan
    x[4] = np.nan
    return x.astype(dtype)


def cases(dtype, names=None, one_mode=False):
    """(name, flags, dask result, in-memory result) for the operators and their option bits
    (one mode per operator, in turn, when `one_mode`)."""
    out = []
    for i, name in enumerate(names or varquill.OPERATORS):
        x = panel(dtype, sum(map(ord, name)))
        args = [a.reshape(G, T) if isinstance(a, np.ndarray) else a for a in generic_args(name, x.ravel())]
        arrays = iter(CHUNKS)
        lazy = [da.from_array(a, chunks=next(arrays)) if isinstance(a, np.ndarray) else a for a in args]
        modes = REGISTRY[name].flag_modes
        for flags in [modes[i % len(modes)]] if one_mode else modes:
            result = getattr(vd, name)(*lazy, flags=flags)
            whole = 0 if describe(name).cross_sectional else 1
            assert result.numblocks[whole] == 1, name
            out.append((name, flags, result, getattr(varquill, name)(*args, flags=flags)))
    return out


def one_per_family():
    """One operator per family of the registry and way of calling it (parameter kinds)."""
    seen = {}
    for name in varquill.OPERATORS:
        op = describe(name)
        seen.setdefault((REGISTRY[name].family, name[:3], tuple(p.kind for p in op.params), op.bool_result), name)
    return list(seen.values())


def assert_all_same(cases, computed):
    for (name, flags, lazy, expected), got in zip(cases, computed):
        assert got.dtype == lazy.dtype, name  # the graph's promise holds
        np.testing.assert_array_equal(got, expected, strict=True, err_msg=f"{name} flags={flags}")


def test_every_family_on_the_cluster(client):
    # neighbouring tasks on a worker run different operators, element types and option bits
    todo = [c for dtype in (np.float64, np.float32) for c in cases(dtype, one_per_family(), one_mode=True)]
    assert_all_same(todo, client.compute([c[2] for c in todo], sync=True))


def test_every_operator_on_the_threaded_scheduler(dtype):
    todo = cases(dtype)
    # tasks of different operators and option bits run side by side on four threads
    _algo.set_ctx(groups=3, flags=varquill.SKIP_NAN)
    computed = dask.compute(*[c[2] for c in todo], scheduler="threads", num_workers=4)
    assert varquill._context.current() == varquill._context.Ctx(3, varquill.SKIP_NAN)
    assert_all_same(todo, computed)


def _worker_state():
    import varquill._context as c
    return sys.modules["_algo"], c.current()


def test_workers_keep_their_own_layout_and_one_extension(client):
    x = panel(np.float64, 1)
    client.run(_algo.set_ctx, groups=5, flags=varquill.FULL_WINDOW)
    try:
        modules = client.run(lambda: id(sys.modules.get("_algo")))
        lazy = vd.ts_ma(da.from_array(x, chunks=(2, 20)), 4, flags=varquill.SKIP_NAN)
        for _ in range(2):
            np.testing.assert_array_equal(lazy.compute(), varquill.ts_ma(x, 4, flags=varquill.SKIP_NAN),
                                          strict=True)
        after = client.run(lambda: (id(sys.modules["_algo"]), varquill._context.current()))
    finally:
        client.run(_algo.reset_ctx)
    for worker, (module, ctx) in after.items():
        assert ctx == varquill._context.Ctx(5, varquill.FULL_WINDOW)
        assert modules[worker] in (None, module)  # imported at most once, never reloaded


def test_chunking_and_defaults_fixed_when_the_graph_is_built():
    x = panel(np.float32, 2)
    whole_series = da.from_array(x, chunks=(3, T))
    r = vd.ts_ma(whole_series, 5)
    assert r.chunks == whole_series.chunks and len(r.dask.layers) == 2  # no rechunk step
    with varquill.context(flags=varquill.SKIP_NAN):
        inside = vd.ts_ma(whole_series, 5)
    np.testing.assert_array_equal(inside.compute(scheduler="sync"),
                                  varquill.ts_ma(x, 5, flags=varquill.SKIP_NAN), strict=True)
    # a NumPy array beside a Dask one is split like it
    name = next(n for n in vd.OPERATORS if len(describe(n).arrays) == 2 and n in REGISTRY
                and not REGISTRY[n].bool_inputs)
    args = generic_args(name, x.ravel())
    other = args[1].reshape(G, T)
    mixed = getattr(vd, name)(whole_series, other, *args[2:])
    np.testing.assert_array_equal(mixed.compute(scheduler="sync"),
                                  getattr(varquill, name)(x, other, *args[2:]), strict=True)


X = da.zeros((4, 6), chunks=2)
ERRORS = [
    (lambda: vd.ts_ma(X, -1), ValueError, "periods: expected a non-negative integer, got -1"),
    (lambda: vd.ts_ma(X, 2.0), TypeError, "periods: expected a non-negative integer, got float"),
    (lambda: vd.ts_ma(X, 2, flags="x"), TypeError, "flags: expected option bits"),
    (lambda: vd.ts_ma(X, 2, out=np.empty((4, 6))), TypeError, "unexpected keyword argument 'out'"),
    (lambda: vd.ts_ma(X), TypeError, "missing a required argument: 'periods'"),
    (lambda: vd.ts_ma(da.zeros(6), 2), ValueError, "expected a 2-D Dask array"),
    (lambda: vd.ts_ma("abc", 2), TypeError, "input: expected a Dask array"),
    (lambda: vd.ts_count(X, 2), TypeError, "input: expected a bool array"),
    (lambda: vd.ts_sumif(X, X[:3] > 0, 2), ValueError, r"condition: expected shape \(4, 6\)"),
    # _algo's own checks run in the tasks, their messages unchanged
    (lambda: vd.ts_sharpe(X, 1).compute(scheduler="sync"), ValueError, "^invalid period: sharpe requires periods >= 2, got 1$"),
]


@pytest.mark.parametrize("call, error, message", ERRORS, ids=range(len(ERRORS)))
def test_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def _random_block(block_info=None):
    # every block from its own seed: the client can rebuild any instrument's series
    (rows, cols) = block_info[None]["array-location"]
    return _rows(rows[0], rows[1], cols[1])


def _rows(start, stop, length):
    out = np.empty((stop - start, length), np.float32)
    for i in range(start, stop):
        out[i - start] = np.random.default_rng(i).random(length, dtype=np.float32)
        out[i - start, i % 97::97] = np.nan
    return out


def test_a_panel_larger_than_the_workers_memory_streams(client):
    # 580 MB of float32 against two workers of 256 MiB without spilling: it can only pass block by block
    n, length, band = 2000, 72_000, 10
    assert n * length * 4 > 2 * WORKER_MEMORY
    x = da.map_blocks(_random_block, dtype=np.float32, chunks=((band,) * (n // band), (length,)),
                      meta=np.empty((0, 0), np.float32))
    sums = client.compute(da.nansum(vd.ts_ma(x, 20).astype(np.float64), axis=1), sync=True)
    for i in (0, 1234, n - 1):
        expected = np.nansum(varquill.ts_ma(_rows(i, i + 1, length), 20).astype(np.float64))
        assert sums[i] == expected

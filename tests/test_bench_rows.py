"""Every operator has a row in `make bench`, so a new one cannot land untimed.

The benchmark modules import their rivals (pandas, polars, numbagg) and build
large panels, so their sources are read as text: an operator counts as covered
when its name appears in a benchmark module as a whole word.
"""
import pathlib
import re

import pytest

import _algo

BENCH = pathlib.Path(__file__).resolve().parent.parent / "bench"
CONTEXT = ("set_ctx", "reset_ctx")


def mentioned(name, text):
    return re.search(rf"\b{re.escape(name)}\b", text) is not None


def bench_text(*stems):
    paths = [BENCH / f"{s}.py" for s in stems] if stems else sorted(BENCH.glob("bench_*.py"))
    return "\n".join(p.read_text() for p in paths if p.stem != "bench_dask")


def test_every_published_operator_has_a_benchmark_row():
    text = bench_text()
    missing = [n for n in _algo.__all__ if n not in CONTEXT and not mentioned(n, text)]
    assert not missing, f"no benchmark row: {missing}"


def test_every_accurate_operator_is_timed_beside_its_published_kernel():
    accurate = pytest.importorskip("_accurate")
    text = bench_text("bench_accurate")
    missing = [n for n in accurate.__all__ if n not in CONTEXT and not mentioned(n, text)]
    assert not missing, f"no accurate benchmark row: {missing}"

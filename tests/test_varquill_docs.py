"""varquill's documentation and typing stubs: every operator's docstring and its example, the
reference page script, and the stubs the build writes (.ci/run checks the installed stubs with
mypy's stubtest)."""
import doctest
import inspect
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import _algo
import varquill
from varquill import _docs, _stubgen
from varquill._kinds import describe

from reference import operators

ROOT = pathlib.Path(__file__).resolve().parents[1]


def run_doctest(obj, name):
    test = doctest.DocTestParser().get_doctest(obj.__doc__, {"np": np, "varquill": varquill}, name, None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    return runner.summarize(verbose=False)


@pytest.mark.parametrize("name", ["varquill", "context", *operators()])
def test_examples_run(name):
    obj = {"varquill": varquill, "context": varquill.context}.get(name) or getattr(varquill, name)
    result = run_doctest(obj, name)
    assert result.attempted > 0 and result.failed == 0, name


def test_every_operator_has_an_english_docstring():
    for name in operators():
        doc = getattr(varquill, name).__doc__
        op = describe(name)
        assert doc.isascii(), name
        for p in op.params:
            assert f"\n{p.name} : " in doc, (name, p.name)
        assert f"_algo.{name}(r, " in doc, name


def test_report_operators_without_written_docs(capsys):
    """Not a failure: lists the operators whose docstring is still the generic one."""
    missing = _docs.missing(operators())
    with capsys.disabled():
        if missing:
            print(f"\noperators without hand-written English docs ({len(missing)}): {', '.join(missing)}")


def test_reference_page_lists_every_operator(tmp_path):
    page = tmp_path / "operators.md"
    subprocess.run([sys.executable, str(ROOT / "docs" / "make_reference.py"), str(page)], check=True)
    text = page.read_text()
    for name in operators():
        assert f"## `{name}(" in text, name


def test_stubs_list_every_operator_with_its_kinds():
    algo = _stubgen.algo_stub()
    vq = _stubgen.varquill_stub()
    for text in (algo, vq):
        compile(text, "<stub>", "exec")
    for name in operators():
        params = ", ".join(f"{p}: " for p in inspect.signature(getattr(_algo, name)).parameters)
        assert f"def {name}(" in algo and f"def {name}(" in vq, name
        line = next(ln for ln in algo.splitlines() if ln.startswith(f"def {name}("))
        assert [p.split(":")[0] for p in line[len(name) + 5:].split(") ->")[0].split(", ")] == \
            [p.rstrip(": ") for p in params.split(", ")], line
    assert "def ts_ma(r: _Floats, input: _Floats, periods: SupportsIndex) -> None: ..." in algo
    assert "class InternalFault(BaseException): ..." in algo

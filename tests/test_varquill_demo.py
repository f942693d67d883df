"""The demo on small panels: it runs, reports every alpha (or why it is skipped) and draws its chart."""
import pathlib
import re
import subprocess
import sys

import pytest

import varquill

ROOT = pathlib.Path(__file__).resolve().parents[1]


def test_demo_on_small_panels(tmp_path):
    pytest.importorskip("matplotlib")
    out = subprocess.run([sys.executable, str(ROOT / "examples" / "demo.py"), "--small", "--out", str(tmp_path)],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert (tmp_path / "alphas.png").stat().st_size > 10_000
    sys.path.insert(0, str(ROOT / "examples"))
    try:
        import demo
    finally:
        sys.path.pop(0)
    for name in demo.ALPHAS:
        lines = [ln for ln in out.stdout.splitlines() if ln.startswith(name + " ")]
        assert len(lines) == 2, (name, out.stdout)  # one per panel
        for line in lines:
            skipped = re.search(r"skipped: needs (\w+)", line)
            if skipped:  # only for an operator this build lacks
                assert skipped.group(1) not in varquill.OPERATORS, line
            else:
                assert re.search(r"\d+\.\d%\s+-?\d\.\d{4}", line), line

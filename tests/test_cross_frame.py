"""The cross-sectional frame's multi-input passes and tiles, and the moment formulas on lanes, compiled from C++."""
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]


@pytest.mark.skipif(shutil.which("g++") is None, reason="needs a C++ compiler")
def test_cross_frame_and_moment_checks(tmp_path):
    exe = tmp_path / "cross_check"
    subprocess.run(["g++", "-std=c++20", "-O2", "-ffp-contract=off", "-pthread", f"-I{ROOT / 'src'}",
                    str(ROOT / "src/lib/pool.cpp"), str(ROOT / "tests/cpp/cross_check.cpp"), "-o", str(exe)],
                   check=True, capture_output=True, timeout=180)
    out = subprocess.run([str(exe)], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "cross ok\n"

"""The window and scan drivers against plain loops, compiled from C++ (toy policies of the shapes
that extremes, pairwise statistics and recurrences take)."""
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]


@pytest.mark.skipif(shutil.which("g++") is None, reason="needs a C++ compiler")
def test_driver_checks(tmp_path):
    exe = tmp_path / "driver_check"
    subprocess.run(["g++", "-std=c++20", "-O1", "-ffp-contract=off", "-pthread", f"-I{ROOT / 'src'}",
                    str(ROOT / "src/lib/pool.cpp"), str(ROOT / "tests/cpp/driver_check.cpp"), "-o", str(exe)],
                   check=True, capture_output=True, timeout=180)
    out = subprocess.run([str(exe)], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "drivers ok\n"

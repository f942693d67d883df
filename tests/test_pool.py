"""The worker pool's own checks (faults in tasks, nesting, fork, exit), compiled from C++."""
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]


@pytest.mark.skipif(shutil.which("g++") is None, reason="needs a C++ compiler")
def test_pool_checks(tmp_path):
    exe = tmp_path / "pool_check"
    subprocess.run(["g++", "-std=c++20", "-O1", "-pthread", f"-I{ROOT / 'src'}",
                    str(ROOT / "src/lib/pool.cpp"), str(ROOT / "tests/cpp/pool_check.cpp"), "-o", str(exe)],
                   check=True, capture_output=True, timeout=120)
    out = subprocess.run([str(exe)], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "pool ok\n"

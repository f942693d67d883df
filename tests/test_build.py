"""The build's own checks: CMake refuses compilers too old for the sources with a clear message."""
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
CMAKE = shutil.which("cmake", path=str(pathlib.Path(sys.executable).parent)) or shutil.which("cmake")
REFUSAL = "varquill needs GCC >= 12 or Clang >= 15"


@pytest.mark.skipif(CMAKE is None or shutil.which("g++") is None, reason="needs cmake and g++")
@pytest.mark.parametrize("major, minor, refused", [(11, 4, True), (12, 0, False)])
def test_configure_checks_the_gcc_version(tmp_path, major, minor, refused):
    # The machine's g++ posing as another release: CMake reads the version
    # from the compiler's predefined macros.
    cxx = tmp_path / "g++-posing"
    cxx.write_text(f'#!/bin/sh\nexec g++ -U__GNUC__ -D__GNUC__={major} '
                   f'-U__GNUC_MINOR__ -D__GNUC_MINOR__={minor} "$@"\n')
    cxx.chmod(0o755)
    out = subprocess.run([CMAKE, "-S", str(ROOT), "-B", str(tmp_path / "build"),
                          f"-DCMAKE_CXX_COMPILER={cxx}", f"-DPython_EXECUTABLE={sys.executable}"],
                         capture_output=True, text=True, timeout=120)
    text = " ".join((out.stdout + out.stderr).split())
    if refused:
        assert out.returncode != 0
        assert f"{REFUSAL}, but {cxx} is GNU {major}.{minor}" in text
    else:
        assert REFUSAL not in text

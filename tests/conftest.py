import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

import _algo

DTYPES = [np.float64, np.float32]

# Under AddressSanitizer (make asan) freed memory is held in quarantine and every call is several
# times slower: memory and volume checks are meaningless there.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
not_sanitized = pytest.mark.skipif(SANITIZED, reason="memory figures mean nothing under AddressSanitizer")


@pytest.fixture(autouse=True)
def clean_context():
    """Every test starts and ends with the default context."""
    _algo.reset_ctx()
    yield
    _algo.reset_ctx()


@pytest.fixture(params=DTYPES, ids=["f64", "f32"])
def dtype(request):
    return request.param


def random_panel(groups, days, dtype=np.float64, nan_ratio=0.1, seed=0, all_nan_instrument=True):
    """(groups, days) random walk with NaN sprinkled in; instrument 1 all NaN."""
    rng = np.random.default_rng(seed)
    x = np.cumsum(rng.normal(0.0, 1.0, (groups, days)), axis=1)
    x[rng.random((groups, days)) < nan_ratio] = np.nan
    if all_nan_instrument and groups > 1:
        x[1] = np.nan
    return x.astype(dtype)


def run(op, x, *scalars, groups=None, flags=0, fill=-7.0):
    """Calls op on a flat copy of x with a fresh result array; returns r."""
    flat = np.ascontiguousarray(x).ravel()
    r = np.full_like(flat, fill)
    if groups is not None:
        _algo.set_ctx(groups=groups, flags=flags)
    op(r, flat, *scalars)
    return r


ROOT = pathlib.Path(__file__).resolve().parents[1]

needs_compiler = pytest.mark.skipif(shutil.which("g++") is None, reason="needs a C++ compiler")


def cpp_check(tmp_path, program, sources=(), flags=("-O1",), timeout=120):
    """Builds tests/cpp/<program>.cpp with the given project sources, runs it and returns its output;
    a failed CHECK fails the test with the program's message."""
    exe = tmp_path / program
    subprocess.run(["g++", "-std=c++20", "-ffp-contract=off", "-pthread", *flags, f"-I{ROOT / 'src'}",
                    *[str(ROOT / s) for s in sources], str(ROOT / "tests/cpp" / f"{program}.cpp"), "-o", str(exe)],
                   check=True, capture_output=True, timeout=180)
    out = subprocess.run([str(exe)], capture_output=True, text=True, timeout=timeout)
    assert out.returncode == 0, out.stderr
    return out.stdout

"""The cross-sectional frame's multi-input passes and tiles, and the moment formulas on lanes, compiled from C++."""
from conftest import cpp_check, needs_compiler


@needs_compiler
def test_cross_frame_and_moment_checks(tmp_path):
    assert cpp_check(tmp_path, "cross_check", ["src/lib/pool.cpp"], flags=["-O2"]) == "cross ok\n"

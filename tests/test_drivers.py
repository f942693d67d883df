"""The window and scan drivers against plain loops, compiled from C++ (toy policies of the shapes
that extremes, pairwise statistics and recurrences take)."""
from conftest import cpp_check, needs_compiler


@needs_compiler
def test_driver_checks(tmp_path):
    assert cpp_check(tmp_path, "driver_check", ["src/lib/pool.cpp"]) == "drivers ok\n"

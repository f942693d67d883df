# Everything a fresh machine needs, from Python 3 and a C++ compiler
# (GCC >= 12 or Clang >= 15); CMake and Ninja come into the venv from PyPI.
PYTHON ?= python3
VENV   := .venv
PY     := $(VENV)/bin/python
SOURCES := $(shell find src -type f) CMakeLists.txt pyproject.toml

# make's own build directory, kept so a re-install recompiles only what
# changed. A plain `pip install .` builds in a temporary directory instead and
# never touches it.
BUILD_DIR := build/make-{wheel_tag}
INSTALL := $(PY) -m pip install --quiet --no-build-isolation --config-settings=build-dir=$(BUILD_DIR)

.PHONY: demo test bench bench-dask install asan clean

demo: $(VENV)/.installed-test
	$(PY) examples/demo.py

# The suite on the dispatched kernels, then once more forced onto the baseline
# kernels, so both instruction-set paths are tested on every machine.
test: $(VENV)/.installed-test
	$(PY) -m pytest -q
	@echo "== again with VARQUILL_ISA=baseline"
	VARQUILL_ISA=baseline $(PY) -m pytest -q

bench: $(VENV)/.installed-bench
	$(PY) bench/run.py

install: $(VENV)/.installed-test

$(PY):
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip

# The build tools. With --no-build-isolation scikit-build-core takes the cmake
# and ninja installed in the venv, whatever the machine has (or lacks) on PATH.
$(VENV)/.tools: $(PY)
	$(PY) -m pip install --quiet "scikit-build-core>=0.10" "numpy>=2.0" "cmake>=3.20" ninja
	touch $@

$(VENV)/.installed-test: $(VENV)/.tools $(SOURCES)
	@echo "Compiling the C++ extension: about a minute on 2 cores the first time;" \
	      "later builds recompile only what changed."
	$(INSTALL) ".[test]"
	touch $@

$(VENV)/.installed-bench: $(VENV)/.installed-test
	$(INSTALL) ".[test,bench]"
	touch $@

# The test suite against a build with AddressSanitizer and UBSan.
asan: $(VENV)/.installed-test
	$(VENV)/bin/cmake -S . -B build/asan -DPython_EXECUTABLE=$(abspath $(PY)) -DALGO_OPTIMIZE=-O1 \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g1" >/dev/null
	$(VENV)/bin/cmake --build build/asan -j2
	ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	  PYTHONPATH=build/asan $(PY) -m pytest -q -p no:cacheprovider

clean:
	rm -rf build $(VENV)

# varquill.dask on a local cluster of two worker processes against the in-memory
# call (needs the dask extra); not part of `make bench`: it starts a cluster.
bench-dask: $(VENV)/.installed-bench
	$(INSTALL) ".[dask]"
	$(PY) bench/bench_dask.py

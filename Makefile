# Everything a fresh machine needs, from Python 3 and a C++ compiler.
PYTHON ?= python3
VENV   := .venv
PY     := $(VENV)/bin/python
SOURCES := $(shell find src -type f) CMakeLists.txt pyproject.toml

.PHONY: demo test bench install asan clean

demo: $(VENV)/.installed-test
	$(PY) examples/demo.py

test: $(VENV)/.installed-test
	$(PY) -m pytest -q

bench: $(VENV)/.installed-bench
	$(PY) bench/run.py

install: $(VENV)/.installed-test

$(PY):
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet "scikit-build-core>=0.10" "numpy>=2.0"

# The build directory under build/ is kept, so a re-install recompiles only
# what changed.
$(VENV)/.installed-test: $(PY) $(SOURCES)
	$(PY) -m pip install --quiet --no-build-isolation ".[test]"
	touch $@

$(VENV)/.installed-bench: $(VENV)/.installed-test
	$(PY) -m pip install --quiet --no-build-isolation ".[test,bench]"
	touch $@

# The test suite against a build with AddressSanitizer and UBSan.
asan: $(VENV)/.installed-test
	cmake -S . -B build/asan -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -O1 -g1" >/dev/null
	cmake --build build/asan -j2
	ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	  PYTHONPATH=build/asan $(PY) -m pytest -q -p no:cacheprovider

clean:
	rm -rf build $(VENV)

# Everything a fresh machine needs, from Python 3 and a C++ compiler.
PYTHON ?= python3
VENV   := .venv
PY     := $(VENV)/bin/python
SOURCES := $(shell find src -type f) CMakeLists.txt pyproject.toml

.PHONY: demo test bench install clean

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

clean:
	rm -rf build $(VENV)

# Every target installs what it needs from nothing; a second run rebuilds only what changed.
SHELL := /bin/bash
PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
BUILD_DIR := build/wheel
# Built from the Go module source by tests/ferretdb.py: a plain `go install` binary cannot start.
FERRETDB := build/tools/ferretdb

.PHONY: demo test bench build ctest pytest clean

demo: build
	$(PY) examples/demo.py

test: build $(FERRETDB)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j4
	KESTRUM_FERRETDB=$(abspath $(FERRETDB)) $(PY) -m pytest -q

bench: build $(VENV)/.bench-installed $(FERRETDB)
	@for script in bench/bench_*.py; do echo "== $$script"; \
	    KESTRUM_FERRETDB=$(abspath $(FERRETDB)) $(PY) $$script || exit 1; done

# The virtual environment with the build tools and every runtime and test dependency of pyproject.toml.
$(VENV)/.installed: pyproject.toml
	$(PYTHON) -m venv $(VENV)
	$(PY) -c 'import tomllib; p = tomllib.load(open("pyproject.toml", "rb")); \
	    print("\n".join(p["build-system"]["requires"] + p["project"]["dependencies"] \
	        + p["project"]["optional-dependencies"]["test"]))' > $(VENV)/requirements.txt
	$(PY) -m pip install -q -r $(VENV)/requirements.txt
	touch $@

# The benchmarks' own extras (QuantLib), kept out of the test install.
$(VENV)/.bench-installed: $(VENV)/.installed
	$(PY) -c 'import tomllib; p = tomllib.load(open("pyproject.toml", "rb")); \
	    print("\n".join(p["project"]["optional-dependencies"]["bench"]))' > $(VENV)/bench-requirements.txt
	$(PY) -m pip install -q -r $(VENV)/bench-requirements.txt
	touch $@

/usr/include/gtest/gtest.h:
	apt-get update -qq && apt-get install -y -qq libgtest-dev

# The build directory persists, so pip's build only recompiles what changed.
build: $(VENV)/.installed /usr/include/gtest/gtest.h
	$(PY) -m pip install -q --no-build-isolation --no-deps \
	    -C cmake.define.KESTRUM_BUILD_TESTS=ON -C build.verbose=false .

$(FERRETDB):
	$(PYTHON) tests/ferretdb.py install $@

clean:
	rm -rf build $(VENV)

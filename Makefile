# Every target installs what it needs from nothing; a second run rebuilds only what changed.
SHELL := /bin/bash
# The interpreter the virtual environment is made from: python3.11, else python3 when it is 3.11.
IS_PY311 := -c 'import sys; sys.exit(sys.version_info[:2] != (3, 11))'
ifndef PYTHON
PYTHON := $(firstword $(foreach p,python3.11 python3,$(shell $(p) $(IS_PY311) >/dev/null 2>&1 && echo $(p))))
endif
VENV := .venv
PY := $(VENV)/bin/python
BUILD_DIR := build/wheel
# Every install takes the exact versions CI passes with; `make constraints` refreshes them.
CONSTRAINTS := constraints.txt
# Built from the Go module source by tests/ferretdb.py: a plain `go install` binary cannot start.
FERRETDB := build/tools/ferretdb
# ON turns every compiler warning into an error (CI builds so).
WERROR ?= OFF
# One compile job per core; a value set outside (several builds sharing a machine) is kept.
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc 2>/dev/null || echo 2)
CTEST := ctest --output-on-failure -j$(CMAKE_BUILD_PARALLEL_LEVEL)
PIP_BUILD := -m pip install -q --no-build-isolation --no-deps -C build.verbose=false

.PHONY: demo test sanitize bench build constraints check-python clean

# The demo needs neither GoogleTest nor root: it builds no tests unless `make test` configured them.
demo: $(VENV)/.installed
	$(PY) $(PIP_BUILD) -C cmake.define.KESTRUM_WARNINGS_AS_ERRORS=$(WERROR) .
	$(PY) examples/demo.py

test: build $(FERRETDB)
	$(CTEST) --test-dir $(BUILD_DIR)
	KESTRUM_FERRETDB=$(abspath $(FERRETDB)) $(PY) -m pytest -q

# The core tests and the whole pytest suite against a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (asserts on), in a folder of its own so that build/wheel stays as it
# is. The extensions load into the plain interpreter with the sanitizer runtime preloaded, and
# libstdc++ with it: the runtime finds the C++ throw it intercepts only in libraries loaded before
# it. Python leaks by design, so leak detection is off there (the core tests keep it); any finding
# ends the run. pytest leaves the file descriptors alone, so that a report reaches the terminal.
SANITIZE_DIR := build/sanitize
SANITIZE_FLAGS := -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all
sanitize: $(VENV)/.installed /usr/include/gtest/gtest.h $(FERRETDB)
	$(PY) $(PIP_BUILD) --upgrade --target $(SANITIZE_DIR)/site \
	    -C build-dir=$(SANITIZE_DIR)/build -C cmake.build-type=Debug \
	    -C cmake.define.KESTRUM_BUILD_TESTS=ON -C "cmake.define.CMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" .
	$(CTEST) --test-dir $(SANITIZE_DIR)/build
	LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libstdc++.so)" \
	    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 PYTHONMALLOC=malloc \
	    PYTHONPATH=$(abspath $(SANITIZE_DIR)/site) \
	    KESTRUM_FERRETDB=$(abspath $(FERRETDB)) $(PY) -m pytest -q -p no:cacheprovider --capture=sys

bench: build $(VENV)/.bench-installed $(FERRETDB)
	@for script in bench/bench_*.py; do echo "== $$script"; \
	    KESTRUM_FERRETDB=$(abspath $(FERRETDB)) $(PY) $$script || exit 1; done

# The requirement lines of pyproject.toml: the build system's, the runtime's and those of the extras
# named as arguments.
REQUIREMENTS := import sys, tomllib; p = tomllib.load(open("pyproject.toml", "rb")); \
    print("\n".join(p["build-system"]["requires"] + p["project"]["dependencies"] \
        + [r for extra in sys.argv[1:] for r in p["project"]["optional-dependencies"][extra]]))

# Stops at once, before anything is installed, unless PYTHON is a Python 3.11.
check-python:
	@if [ -z "$(PYTHON)" ] || ! $(PYTHON) $(IS_PY311) >/dev/null 2>&1; then \
	    echo "kestrum needs Python 3.11. Found:" >&2; \
	    for p in $(or $(PYTHON),python3.11 python3); do \
	        echo "  $$p: $$({ command -v $$p >/dev/null && $$p -V 2>&1 || echo not found; } | head -1)" >&2; done; \
	    echo "Install Python 3.11, or point the Makefile at one:  make PYTHON=/path/to/python3.11" >&2; \
	    exit 1; \
	fi

# The virtual environment with the build tools and every runtime and test dependency of pyproject.toml.
$(VENV)/.installed: pyproject.toml $(CONSTRAINTS) | check-python
	$(PYTHON) -m venv $(VENV)
	$(PY) -c '$(REQUIREMENTS)' test > $(VENV)/requirements.txt
	$(PY) -m pip install -q -r $(VENV)/requirements.txt -c $(CONSTRAINTS)
	touch $@

# The benchmarks' own extras (QuantLib), kept out of the test install.
$(VENV)/.bench-installed: $(VENV)/.installed
	$(PY) -c '$(REQUIREMENTS)' bench > $(VENV)/bench-requirements.txt
	$(PY) -m pip install -q -r $(VENV)/bench-requirements.txt -c $(CONSTRAINTS)
	touch $@

# GoogleTest comes from the machine's packages. Only root can install them: anyone else is told
# what is missing and what to run instead of getting apt-get's own error.
/usr/include/gtest/gtest.h:
	@if [ "$$(id -u)" -ne 0 ]; then \
	    echo "GoogleTest is missing ($@ not found) and installing it needs root." >&2; \
	    echo "Install it, then run make again:  sudo apt-get install libgtest-dev" >&2; \
	    echo "Or run the Python tests without the C++ ones (tests/core needs the C++ test build):" >&2; \
	    echo "  make $(VENV)/.installed $(FERRETDB)" >&2; \
	    echo "  $(PY) $(PIP_BUILD) ." >&2; \
	    echo "  KESTRUM_FERRETDB=$(abspath $(FERRETDB)) $(PY) -m pytest -q --ignore=tests/core" >&2; \
	    exit 1; \
	fi
	apt-get update -qq && apt-get install -y -qq libgtest-dev

# The build directory persists, so pip's build only recompiles what changed.
build: $(VENV)/.installed /usr/include/gtest/gtest.h
	$(PY) $(PIP_BUILD) -C cmake.define.KESTRUM_BUILD_TESTS=ON \
	    -C cmake.define.KESTRUM_WARNINGS_AS_ERRORS=$(WERROR) .

$(FERRETDB): | check-python
	$(PYTHON) tests/ferretdb.py install $@

# Refreshes the constraints: resolves the newest versions that pyproject.toml allows into a scratch
# environment, builds there (tests included, warnings as errors) and runs the whole suite against
# them; only when every test passes does it write the file, ready to be committed.
REFRESH_DIR := build/constraints
constraints: check-python /usr/include/gtest/gtest.h $(FERRETDB)
	rm -rf $(REFRESH_DIR)
	$(PYTHON) -m venv $(REFRESH_DIR)/venv
	$(PYTHON) -c '$(REQUIREMENTS)' test bench > $(REFRESH_DIR)/requirements.txt
	$(REFRESH_DIR)/venv/bin/python -m pip install -q -r $(REFRESH_DIR)/requirements.txt
	$(REFRESH_DIR)/venv/bin/python $(PIP_BUILD) -C build-dir=$(REFRESH_DIR)/build \
	    -C cmake.define.KESTRUM_BUILD_TESTS=ON -C cmake.define.KESTRUM_WARNINGS_AS_ERRORS=ON .
	$(CTEST) --test-dir $(REFRESH_DIR)/build
	KESTRUM_FERRETDB=$(abspath $(FERRETDB)) $(REFRESH_DIR)/venv/bin/python -m pytest -q -p no:cacheprovider
	{ sed -n '/^#/p' $(CONSTRAINTS); \
	  $(REFRESH_DIR)/venv/bin/python -m pip freeze --exclude kestrum; } > $(REFRESH_DIR)/constraints.txt
	mv $(REFRESH_DIR)/constraints.txt $(CONSTRAINTS)
	@echo "$(CONSTRAINTS) refreshed: review the changes with git diff and commit them."

clean:
	rm -rf build $(VENV)

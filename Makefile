# Every target installs what it needs from nothing; a second run rebuilds only what changed.
SHELL := /bin/bash
PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
BUILD_DIR := build/wheel
# Built from the Go module source by tests/ferretdb.py: a plain `go install` binary cannot start.
FERRETDB := build/tools/ferretdb
# ON turns every compiler warning into an error (CI builds so).
WERROR ?= OFF

.PHONY: demo test sanitize bench build clean

demo: build
	$(PY) examples/demo.py

test: build $(FERRETDB)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j4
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
	$(PY) -m pip install -q --no-build-isolation --no-deps --upgrade --target $(SANITIZE_DIR)/site \
	    -C build-dir=$(SANITIZE_DIR)/build -C cmake.build-type=Debug \
	    -C cmake.define.KESTRUM_BUILD_TESTS=ON -C "cmake.define.CMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" \
	    -C build.verbose=false .
	ctest --test-dir $(SANITIZE_DIR)/build --output-on-failure -j4
	LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libstdc++.so)" \
	    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 PYTHONMALLOC=malloc \
	    PYTHONPATH=$(abspath $(SANITIZE_DIR)/site) \
	    KESTRUM_FERRETDB=$(abspath $(FERRETDB)) $(PY) -m pytest -q -p no:cacheprovider --capture=sys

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

# GoogleTest comes from the machine's packages. Only root can install them: anyone else is told
# what is missing and what to run instead of getting apt-get's own error.
/usr/include/gtest/gtest.h:
	@if [ "$$(id -u)" -ne 0 ]; then \
	    echo "GoogleTest is missing ($@ not found) and installing it needs root." >&2; \
	    echo "Install it, then run make again:  sudo apt-get install libgtest-dev" >&2; \
	    echo "Or run the Python tests without the C++ ones (tests/core needs the C++ test build):" >&2; \
	    echo "  make $(VENV)/.installed $(FERRETDB)" >&2; \
	    echo "  $(PY) -m pip install -q --no-build-isolation --no-deps ." >&2; \
	    echo "  KESTRUM_FERRETDB=$(abspath $(FERRETDB)) $(PY) -m pytest -q --ignore=tests/core" >&2; \
	    exit 1; \
	fi
	apt-get update -qq && apt-get install -y -qq libgtest-dev

# The build directory persists, so pip's build only recompiles what changed.
build: $(VENV)/.installed /usr/include/gtest/gtest.h
	$(PY) -m pip install -q --no-build-isolation --no-deps \
	    -C cmake.define.KESTRUM_BUILD_TESTS=ON -C cmake.define.KESTRUM_WARNINGS_AS_ERRORS=$(WERROR) \
	    -C build.verbose=false .

$(FERRETDB):
	$(PYTHON) tests/ferretdb.py install $@

clean:
	rm -rf build $(VENV)

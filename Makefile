# Two entry points: `make demo` and `make test`. Both install what is missing,
# build the module and install it into the current Python. `make demo` needs
# only the build requirements and NumPy; `make test` adds the test tools
# (Debian packages by apt-get, Python packages by pip).
PYTHON ?= python3
JOBS ?= $(shell nproc)
WHEEL_DIR ?= build/dist
# The CPython versions pyproject.toml declares: `make test` runs the suite on each one found.
PYTHON_VERSIONS := 3.10 3.11 3.12 3.13
# The NumPy floor pyproject.toml declares, tested in its own virtual environment.
NUMPY_FLOOR := $(shell sed -n 's/^dependencies = \["numpy>=\([0-9.]*\)"\]$$/\1/p' pyproject.toml)
FLOOR_VENV := build/venv-numpy-floor
FLOOR_PY := $(FLOOR_VENV)/bin/python
APT_TEST_PACKAGES := libgtest-dev verilator qemu-user ccache
# The slow cases (the hostile-object and IR fuzz, impossible sizes) run in the
# main pass and under AddressSanitizer; the other Pythons and the NumPy floor,
# whose differences lie in the binding layer, run the rest of the suite.
MATRIX_PYTEST_ARGS := -m "not huge_memory" --ignore=tests/python/test_hostile_objects.py \
  --ignore=tests/python/test_ir_fuzz.py
# Waits for an apt run of someone else instead of failing on its lock.
APT_GET := DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -qq
PIP_INSTALL = $(PYTHON) -m pip install -q
export PIP_ROOT_USER_ACTION := ignore
export PIP_DISABLE_PIP_VERSION_CHECK := 1
# Compiles go through ccache once `make test` has installed it: the core's
# units are the same in the wheel of every Python and in the C++ test tree, so
# each is compiled once per set of flags. A launcher or cache set outside wins.
export CCACHE_DIR ?= $(CURDIR)/build/ccache
export CCACHE_BASEDIR ?= $(CURDIR)
WITH_CCACHE = CMAKE_CXX_COMPILER_LAUNCHER="$${CMAKE_CXX_COMPILER_LAUNCHER-$$(command -v ccache)}"
# One compiler name for every tree (scikit-build-core would take each
# interpreter's own, c++ or x86_64-linux-gnu-g++), as ccache tells them apart.
export CXX

.PHONY: demo test build-deps test-deps apt-test-deps module cpp-test py-test typing-test \
	python-versions-test version-test numpy-floor-test bench clean

demo: module
	$(PYTHON) examples/tour.py

# The apt packages come first, so that ccache serves the first build as well.
# Last, one line per processor model the tests ran on.
test: apt-test-deps module cpp-test py-test typing-test python-versions-test numpy-floor-test \
	sanitize emulated-test
	@cat $(PROCESSOR_LINES)

build-deps:
	$(PIP_INSTALL) -r requirements-build.txt

test-deps: apt-test-deps
	$(PIP_INSTALL) -r requirements-test.txt

apt-test-deps:
	@if ! dpkg -s $(APT_TEST_PACKAGES) >/dev/null 2>&1; then \
	  echo "installing $(APT_TEST_PACKAGES)"; \
	  $(APT_GET) update && $(APT_GET) install -y $(APT_TEST_PACKAGES); \
	fi

# One wheel, built against NumPy 2 headers, serves every NumPy from the floor
# on. The build tree persists under build/ (one per Python), so a rebuild
# compiles only what changed.
module: build-deps
	rm -rf $(WHEEL_DIR)
	$(WITH_CCACHE) CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PYTHON) -m pip wheel -q --no-build-isolation --no-deps -w $(WHEEL_DIR) .
	$(PIP_INSTALL) --force-reinstall --no-deps $(WHEEL_DIR)/*.whl

# CTest over tree $(1) (environment $(2), more options $(3)) prints failures and
# its summary; the full log stays in $(1)/ctest.log.
quiet_ctest = status=0; $(2) ctest --test-dir $(1) --output-on-failure -j $(JOBS) $(3) >$(1)/ctest.log 2>&1 \
  || status=$$?; grep -vE '^ *(Start +[0-9]+: |[0-9]+/[0-9]+ Test +\#[0-9]+: .* Passed )' $(1)/ctest.log; \
  exit $$status

cpp-test: test-deps
	$(WITH_CCACHE) cmake -S . -B build/cpp -G Ninja -DVELKORA_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release
	cmake --build build/cpp -j $(JOBS)
	@$(call quiet_ctest,build/cpp)

py-test: module test-deps
	$(PYTHON) -m pytest -q $(PYTEST_ARGS)

# The stubs against the installed module, and typed users of them: calls that
# run must check clean (the tour, the typed scripts, the README's blocks, which
# py-test runs), and the calls in rejected_arguments.py, each marked with the
# error mypy must report, must be refused by mypy and the module alike.
TYPED_SCRIPTS := tests/typing/numpy_arguments.py tests/typing/numpy_scalars.py \
  tests/typing/rejected_arguments.py
typing-test: module test-deps
	MYPY_CACHE_DIR=build/mypy-cache $(PYTHON) -m mypy.stubtest velkora_engine
	$(PYTHON) tests/python/readme_blocks.py build/readme-blocks
	MYPY_CACHE_DIR=build/mypy-cache $(PYTHON) -m mypy --strict --warn-unused-ignores \
	  examples/tour.py $(TYPED_SCRIPTS) build/readme-blocks/*.py
	for f in $(TYPED_SCRIPTS); do $(PYTHON) $$f || exit 1; done

# The suite on each other declared CPython: pyenv's when pyenv has it, else
# pythonX.Y on PATH; a version the machine lacks is reported and skipped.
python-versions-test: module
	@own=$$($(PYTHON) -c 'import sys; print("%d.%d" % sys.version_info[:2])'); \
	for v in $(PYTHON_VERSIONS); do \
	  if [ $$v = $$own ]; then echo "Python $$v: the suite above"; continue; fi; \
	  py=$$(pyenv prefix $$v 2>/dev/null | head -n 1); py=$${py:+$$py/bin/python$$v}; \
	  [ -n "$$py" ] || py=$$(command -v python$$v || true); \
	  if [ -z "$$py" ] || ! "$$py" -c '' 2>/dev/null; then \
	    echo "Python $$v: not found on this machine, skipped"; continue; \
	  fi; \
	  $(MAKE) --no-print-directory version-test VERSION=$$v VERSION_PYTHON="$$py" || exit 1; \
	done

# One declared version: its own virtual environment, wheel and build tree.
version-test:
	@echo "Python $(VERSION): $(VERSION_PYTHON)"
	@test -x build/venv-py$(VERSION)/bin/python || $(VERSION_PYTHON) -m venv build/venv-py$(VERSION)
	@$(MAKE) --no-print-directory module py-test PYTHON=build/venv-py$(VERSION)/bin/python \
	  WHEEL_DIR=build/dist-py$(VERSION) PYTEST_ARGS='$(MATRIX_PYTEST_ARGS)'

numpy-floor-test: module
	@test -x $(FLOOR_PY) || $(PYTHON) -m venv $(FLOOR_VENV)
	$(FLOOR_PY) -m pip install -q "numpy==$(NUMPY_FLOOR)" -r requirements-test.txt
	$(FLOOR_PY) -m pip install -q --force-reinstall --no-deps $(WHEEL_DIR)/*.whl
	$(FLOOR_PY) -m pytest -q -p no:cacheprovider $(MATRIX_PYTEST_ARGS)

# Benchmarks print our time, the peer's and the ratio, all from one run.
bench: module
	$(PIP_INSTALL) -r requirements-bench.txt
	$(WITH_CCACHE) cmake -S . -B build/bench -G Ninja -DVELKORA_BUILD_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/velkora_*_bench; do $$b || exit 1; done
	for b in benchmarks/*_bench.py; do $(PYTHON) $$b || exit 1; done

clean:
	rm -rf build

include mk/emulated.mk
include mk/sanitize.mk

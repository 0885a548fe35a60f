# Two entry points: `make demo` and `make test`. Both install what is missing
# (Debian packages by apt-get, Python packages by pip), build the module and
# install it into the current Python.
PYTHON ?= python3
JOBS ?= $(shell nproc)
WHEEL_DIR := build/dist
NP1_VENV := build/venv-numpy1
NP1_PY := $(NP1_VENV)/bin/python
APT_PACKAGES := libgtest-dev verilator
export PIP_ROOT_USER_ACTION := ignore
export PIP_DISABLE_PIP_VERSION_CHECK := 1

.PHONY: demo test setup apt-deps pip-deps module cpp-test py-test numpy1-test bench clean

demo: module
	$(PYTHON) examples/tour.py

test: module cpp-test py-test numpy1-test sanitize

setup: apt-deps pip-deps

apt-deps:
	@if ! dpkg -s $(APT_PACKAGES) >/dev/null 2>&1; then \
	  echo "installing $(APT_PACKAGES)"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(APT_PACKAGES); \
	fi

pip-deps:
	$(PYTHON) -m pip install -q -r requirements-dev.txt

# One wheel, built against NumPy 2 headers, serves both NumPy passes.
module: setup
	rm -rf $(WHEEL_DIR)
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PYTHON) -m pip wheel -q --no-build-isolation --no-deps -w $(WHEEL_DIR) .
	$(PYTHON) -m pip install -q --force-reinstall --no-deps $(WHEEL_DIR)/*.whl

cpp-test: setup
	cmake -S . -B build/cpp -G Ninja -DVELKORA_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release
	cmake --build build/cpp -j $(JOBS)
	ctest --test-dir build/cpp --output-on-failure -j $(JOBS)

py-test: module
	$(PYTHON) -m pytest -q

numpy1-test: module
	@test -x $(NP1_PY) || $(PYTHON) -m venv $(NP1_VENV)
	$(NP1_PY) -m pip install -q "numpy==1.26.4" pytest hypothesis
	$(NP1_PY) -m pip install -q --force-reinstall --no-deps $(WHEEL_DIR)/*.whl
	$(NP1_PY) -m pytest -q -p no:cacheprovider

# Benchmarks print our time, the peer's and the ratio, all from one run.
bench: module
	cmake -S . -B build/bench -G Ninja -DVELKORA_BUILD_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/velkora_*_bench; do $$b || exit 1; done
	for b in benchmarks/*.py; do $(PYTHON) $$b || exit 1; done

clean:
	rm -rf build

include mk/sanitize.mk

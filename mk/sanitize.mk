# Sanitizer passes, run by `make test`. AddressSanitizer with UndefinedBehavior-
# Sanitizer builds the C++ tests and the module in one tree (the core is compiled
# once), runs CTest, then the whole Python suite in a venv of its own with the
# runtime preloaded into the interpreter; ThreadSanitizer runs the C++ tests of
# everything that works on the pool. Neither touches the normal build or install.
SAN_ASAN_DIR := build/asan
SAN_ASAN_VENV := build/venv-asan
SAN_ASAN_PY := $(SAN_ASAN_VENV)/bin/python
SAN_TSAN_DIR := build/tsan
SAN_COMMON_FLAGS := -g1 -fno-omit-frame-pointer
# GCC 12 reports std::variant members as maybe uninitialised under the
# sanitizers' instrumentation only (the normal builds are warning-free).
SAN_ASAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -Wno-maybe-uninitialized \
  $(SAN_COMMON_FLAGS)
SAN_TSAN_FLAGS := -fsanitize=thread $(SAN_COMMON_FLAGS)
# Tests of the code that runs parallel sections on the worker pool, and of the
# result memory any thread takes and releases.
SAN_TSAN_TESTS := ^(WorkerPool|FloatEnvironment|ResultRegion|WorkChunks|PooledPasses|DenseLayer|DenseForward|StochasticAttention|StochasticGraphLayer|KuramotoSolver|NeuronBatchLif)Test\.
# Failing allocations return null (so operator new throws and the module raises
# MemoryError) instead of aborting; LeakSanitizer cannot scan the pool threads'
# TLS on this toolchain; the interpreter's own leaks at exit are not ours.
SAN_ASAN_ENV := ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 LSAN_OPTIONS=use_tls=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The interpreter is not linked with the C++ runtime: ASan's throw interceptor
# finds it only when it is preloaded too.
SAN_PY_ENV := LD_PRELOAD="$(shell $(CXX) -print-file-name=libasan.so) $(shell $(CXX) -print-file-name=libstdc++.so)" \
  ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A forked child of a threaded test keeps running (the pool respawns there).
SAN_TSAN_ENV := TSAN_OPTIONS=die_after_fork=0:halt_on_error=1:second_deadlock_stack=1

.PHONY: sanitize asan-test tsan-test

sanitize: asan-test tsan-test

asan-test: test-deps
	@test -x $(SAN_ASAN_PY) || $(PYTHON) -m venv --system-site-packages $(SAN_ASAN_VENV)
	$(SAN_ASAN_PY) -m pip install -q "numpy>=2.0" -r requirements-test.txt
	$(WITH_CCACHE) cmake -S . -B $(SAN_ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKORA_BUILD_TESTS=ON \
	  -DVELKORA_BUILD_MODULE=ON -DPython_EXECUTABLE=$(abspath $(SAN_ASAN_PY)) \
	  -DCMAKE_CXX_FLAGS="$(SAN_ASAN_FLAGS)"
	cmake --build $(SAN_ASAN_DIR) -j $(JOBS)
	cp $(SAN_ASAN_DIR)/velkora_engine*.so "$$($(SAN_ASAN_PY) -c 'import sysconfig; print(sysconfig.get_path("platlib"))')"
	@$(call quiet_ctest,$(SAN_ASAN_DIR),$(SAN_ASAN_ENV))
	$(SAN_PY_ENV) $(SAN_ASAN_PY) -m pytest -q -p no:cacheprovider -m "not huge_memory"

tsan-test: test-deps
	$(WITH_CCACHE) cmake -S . -B $(SAN_TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKORA_BUILD_TESTS=ON \
	  -DCMAKE_CXX_FLAGS="$(SAN_TSAN_FLAGS)"
	cmake --build $(SAN_TSAN_DIR) -j $(JOBS)
	@$(call quiet_ctest,$(SAN_TSAN_DIR),$(SAN_TSAN_ENV),-R '$(SAN_TSAN_TESTS)')

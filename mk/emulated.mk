# Emulated processors, run by `make test`: QEMU's user mode runs the C++ tests
# (each test in its own process, as CTest runs them natively) and the
# cross-tier digest under processor models that lack the higher tiers, so every
# tier's skip and the dispatchers' choices meet a processor without them. The
# digest script calls every public function and method on fixed inputs; its
# output there must equal the native run's byte for byte, apart from the line
# that names simd_tier(). QEMU cannot run AVX-512: the native pass covers it.
# VELKORA_EMULATED_CPU tells the tests the model, so that they skip what QEMU
# itself cannot run, with its limit as the reason.
EMU_MODELS := Nehalem Haswell
EMU_DIR := build/emulated
QEMU := qemu-x86_64
DIGEST_SCRIPT ?= tests/tiers/public_digest.py
# One line per processor model, written by each pass and shown by `make test` at the end.
PROCESSOR_LINES = $(EMU_DIR)/native.line $(EMU_MODELS:%=$(EMU_DIR)/%.line)
# A pass shows its line as well, unless `make test` runs it: that shows them all once, last.
WRITE_LINE = $(if $(filter test,$(MAKECMDGOALS)),>,| tee)
PROCESSOR_MODEL := $(shell sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
# The interpreter itself, which QEMU can run where $(PYTHON) names a shim or a PATH entry.
EMU_PYTHON = $$($(PYTHON) -c 'import sys; print(sys.executable)')
TIER_OF = -c 'import velkora_engine as ve; print(ve.simd_tier())'
# CTest over the native tree's tests, each started under QEMU with model $(1).
emu_ctest_file = function(add_test name)\n  _add_test($${name} $(QEMU) -cpu $(1) $${ARGN})\nendfunction()\ninclude($(abspath build/cpp/CTestTestfile.cmake))\n

.PHONY: emulated-test native-digest $(EMU_MODELS:%=emulated-%)

emulated-test: $(EMU_MODELS:%=emulated-%)

native-digest: cpp-test module
	@mkdir -p $(EMU_DIR)
	@$(PYTHON) $(DIGEST_SCRIPT) >$(EMU_DIR)/native.digest
	@echo "native $(PROCESSOR_MODEL): simd tier $$($(PYTHON) $(TIER_OF)):" \
	  "C++ tests passed ($$(grep -c '(Skipped)$$' build/cpp/ctest.log) skipped)," \
	  "digest of $$(grep -vc '^simd_tier' $(EMU_DIR)/native.digest) calls taken" $(WRITE_LINE) $(EMU_DIR)/native.line

$(EMU_MODELS:%=emulated-%): emulated-%: native-digest
	@mkdir -p $(EMU_DIR)/$*
	@printf '$(call emu_ctest_file,$*)' >$(EMU_DIR)/$*/CTestTestfile.cmake
	@status=0; VELKORA_EMULATED_CPU=$* ctest --test-dir $(EMU_DIR)/$* -j $(JOBS) >$(EMU_DIR)/$*/ctest.log 2>&1 \
	  || status=$$?; if [ $$status -ne 0 ]; then \
	  grep -vE '^ *(Start +[0-9]+: |[0-9]+/[0-9]+ Test +\#[0-9]+: .* (Passed|Skipped) )' $(EMU_DIR)/$*/ctest.log; \
	  echo "emulated $*: C++ tests FAILED (log: $(EMU_DIR)/$*/ctest.log)"; exit $$status; fi
	@VELKORA_EMULATED_CPU=$* $(QEMU) -cpu $* $(EMU_PYTHON) $(DIGEST_SCRIPT) \
	  >$(EMU_DIR)/$*/digest 2>$(EMU_DIR)/$*/digest.stderr \
	  || { cat $(EMU_DIR)/$*/digest.stderr; echo "emulated $*: digest script FAILED"; exit 1; }
	@grep -v '^simd_tier' $(EMU_DIR)/native.digest >$(EMU_DIR)/$*/native.calls; \
	  grep -v '^simd_tier' $(EMU_DIR)/$*/digest >$(EMU_DIR)/$*/emulated.calls; \
	  if ! diff $(EMU_DIR)/$*/native.calls $(EMU_DIR)/$*/emulated.calls >$(EMU_DIR)/$*/digest.diff; then \
	  head -n 40 $(EMU_DIR)/$*/digest.diff; \
	  echo "emulated $*: cross-tier digest DIFFERS from the native one ($(EMU_DIR)/$*/digest.diff)"; exit 1; fi
	@skipped=$$(grep -c '(Skipped)$$' $(EMU_DIR)/$*/ctest.log); \
	  qemu=$$(grep -c '^QEMU (-cpu ' $(EMU_DIR)/$*/Testing/Temporary/LastTest.log); \
	  echo "emulated $*: simd tier $$($(QEMU) -cpu $* $(EMU_PYTHON) $(TIER_OF) 2>/dev/null):" \
	  "C++ tests passed ($$skipped skipped: $$((skipped - qemu)) for the tiers $* lacks, $$qemu for QEMU's limits)," \
	  "cross-tier digest identical" $(WRITE_LINE) $(EMU_DIR)/$*.line

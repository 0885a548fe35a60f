// What the tests allow for when `make test` runs them under QEMU's user-mode
// emulation of an older processor (VELKORA_EMULATED_CPU names the model):
// cases that QEMU cannot run skip with QEMU's limit as the reason. On real
// hardware the variable is unset and nothing is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace velkora::emulation {

// The emulated processor model, or null on real hardware.
inline const char* model() { return std::getenv("VELKORA_EMULATED_CPU"); }

}  // namespace velkora::emulation

// A skip ends only the function it is in: use it in the test body or SetUp().
#define SKIP_UNDER_EMULATION(qemu_limit) \
  if (const char* emulated_model = ::velkora::emulation::model()) \
  GTEST_SKIP() << "QEMU (-cpu " << emulated_model << ") " << qemu_limit

// Cases that cannot run under a sanitizer runtime, skipped with the reason.
#pragma once

#include <gtest/gtest.h>

// AddressSanitizer's operator new aborts the process on an allocation it
// cannot make instead of throwing std::bad_alloc.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_IF_FAILED_NEW_ABORTS() GTEST_SKIP() << "AddressSanitizer aborts on a failed operator new"
#else
#define SKIP_IF_FAILED_NEW_ABORTS() static_cast<void>(0)
#endif

// The sanitizer runtimes map memory of their own as threads start, so an
// address-space cap stops them rather than the code under test.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_IF_ADDRESS_SPACE_CAP_BREAKS_RUNTIME() \
  GTEST_SKIP() << "the sanitizer runtime needs address space beyond the cap"
#else
#define SKIP_IF_ADDRESS_SPACE_CAP_BREAKS_RUNTIME() static_cast<void>(0)
#endif

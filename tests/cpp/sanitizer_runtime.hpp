// What the tests allow for under a sanitizer runtime: cases it cannot run
// skip with the reason, and counts of the process's threads include its own.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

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

// ThreadSanitizer starts a background thread of its own with the first new
// thread of the process.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kSanitizerThreads = 1;
#else
inline constexpr std::size_t kSanitizerThreads = 0;
#endif

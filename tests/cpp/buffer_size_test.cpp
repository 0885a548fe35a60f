/*
 * Checks the size arithmetic helpers. element_count multiplies counts and fails with "capacity
 * overflow" when the product cannot fit a vector of that element type. total_bytes scales the
 * product by the element size and saturates at the size_t maximum instead of failing.
 * require_memory throws std::bad_alloc when a list of byte requests cannot be met.
 */
#include "platform/buffer_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "internal_failure_text.hpp"

namespace velkora {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(BufferSizeTest, ElementCountsBeyondAVectorAreACapacityOverflow) {
  EXPECT_EQ(element_count<double>(3, 5), 15u);
  // A zero factor gives zero even when the other factor is the largest 64-bit value.
  EXPECT_EQ(element_count<double>(0, kMax), 0u);
  EXPECT_EQ(element_count<std::uint64_t>(std::vector<std::uint64_t>().max_size()),
            std::vector<std::uint64_t>().max_size());
  const struct {
    std::uint64_t a, b;
  } too_large[] = {{kMax, 2}, {std::uint64_t{1} << 32, std::uint64_t{1} << 32}, {std::uint64_t{1} << 60, 1}};
  for (const auto& c : too_large) {
    EXPECT_EQ(internal_failure_text([&] { element_count<std::uint64_t>(c.a, c.b); }), "capacity overflow")
        << c.a << " x " << c.b;
  }
}

TEST(BufferSizeTest, TotalBytesSaturateBeyondTheAddressRange) {
  EXPECT_EQ(total_bytes<double>(3, 5), 120u);
  // 2^61 eight-byte elements is 2^64 bytes, one past a 64-bit size_t, so the result saturates.
  EXPECT_EQ(total_bytes<std::uint64_t>(std::uint64_t{1} << 61, 1), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(total_bytes<char>(kMax, 2), std::numeric_limits<std::size_t>::max());
}

// Runs under AddressSanitizer as well: the request is a nothrow allocation,
// which its allocator answers with null.
TEST(BufferSizeTest, MemoryThatCannotBeHadIsBadAllocAndSmallRequestsPass) {
  // An empty list asks for nothing and passes.
  EXPECT_NO_THROW(require_memory({}));
  EXPECT_NO_THROW(require_memory({0, 64, 1 << 20}));
  EXPECT_THROW(require_memory({std::size_t{1} << 62}), std::bad_alloc);
  EXPECT_THROW(require_memory({std::size_t{1} << 46, std::size_t{1} << 47}), std::bad_alloc);
  EXPECT_THROW(require_memory({std::numeric_limits<std::size_t>::max(), 1}), std::bad_alloc);
}

}  // namespace
}  // namespace velkora

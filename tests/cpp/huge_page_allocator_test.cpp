#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulation.hpp"
#include "platform/default_init_allocator.hpp"
#include "platform/huge_page_allocator.hpp"

namespace velkora {
namespace {

// The VmFlags line of the mapping that holds `p`, from /proc/self/smaps.
std::string mapping_flags(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

// Whether the advice shows in /proc/self/smaps: the kernel must have
// transparent huge pages, and QEMU's user mode drops madvise() instead of
// passing it on.
bool advice_is_visible() {
  return !emulation::model() && std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good();
}

TEST(HugePageAllocatorTest, LargeBuffersAreAlignedAdvisedAndUsable) {
  HugePageAllocator<std::uint64_t> alloc;
  const std::size_t n = kHugePageMinBytes / 8 + 3;  // not a whole number of huge pages
  std::uint64_t* p = alloc.allocate(n);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHugePageBytes, 0u);
  EXPECT_EQ(p[0], 0u);  // fresh pages
  for (std::size_t i = 0; i < n; ++i) p[i] = i;
  EXPECT_EQ(p[n - 1], n - 1);
  if (advice_is_visible()) {
    EXPECT_NE(mapping_flags(p).find(" hg"), std::string::npos);
  }
  alloc.deallocate(p, n);
}

TEST(HugePageAllocatorTest, SmallBuffersStayWithOperatorNew) {
  HugePageAllocator<std::uint8_t> alloc;
  std::uint8_t* p = alloc.allocate(100);
  p[99] = 7;
  if (advice_is_visible()) {
    EXPECT_EQ(mapping_flags(p).find(" hg"), std::string::npos);
  }
  alloc.deallocate(p, 100);
}

TEST(HugePageAllocatorTest, ResultVectorsGrowAcrossTheThresholdKeepingTheirValues) {
  UninitVector<std::uint32_t> v;
  for (std::uint32_t i = 0; i < kHugePageMinBytes / 2; ++i) v.push_back(i);
  for (std::uint32_t i = 0; i < v.size(); i += 4099) ASSERT_EQ(v[i], i);
  EXPECT_THROW(HugePageAllocator<std::uint64_t>().allocate(SIZE_MAX / 4), std::bad_alloc);
}

TEST(HugePageAllocatorTest, ZeroVectorIsZeroAndAdvisedWhenLarge) {
  const auto v = zero_vector_on_huge_pages<std::uint64_t>(kHugePageMinBytes / 4);
  ASSERT_EQ(v.size(), kHugePageMinBytes / 4);
  for (std::size_t i = 0; i < v.size(); i += 511) ASSERT_EQ(v[i], 0u);
  if (advice_is_visible()) {
    // The advised part starts at the first huge-page boundary inside the buffer.
    const auto* inside = v.data() + kHugePageBytes / 8;
    EXPECT_NE(mapping_flags(inside).find(" hg"), std::string::npos);
  }
  EXPECT_TRUE(zero_vector_on_huge_pages<std::uint8_t>(0).empty());
}

}  // namespace
}  // namespace velkora

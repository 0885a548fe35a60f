#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulation.hpp"
#include "platform/default_init_allocator.hpp"
#include "platform/huge_page_allocator.hpp"
#include "platform/region_cache.hpp"

namespace velkora {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

// The line that starts with `field` in the /proc/self/smaps entry of the
// mapping that holds `p`; empty when no mapping holds it or it has no such line.
std::string mapping_field(const void* p, const std::string& field) {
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
    } else if (inside && line.rfind(field, 0) == 0) {
      return line + " ";
    }
  }
  return "";
}

std::string mapping_flags(const void* p) { return mapping_field(p, "VmFlags:"); }

bool advised(const void* p) { return mapping_flags(p).find(" hg ") != std::string::npos; }
bool mapped(const void* p) { return !mapping_flags(p).empty(); }

// Whether this kernel takes huge-page advice at all: without transparent
// huge pages madvise refuses it and no mapping can show it.
bool kernel_takes_huge_page_advice() {
  void* probe = mmap(nullptr, kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  const bool takes = madvise(probe, kHugePageBytes, MADV_HUGEPAGE) == 0;
  munmap(probe, kHugePageBytes);
  return takes;
}

// Each test starts with nothing kept and huge pages wanted, and leaves it so.
class ResultRegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release_kept_regions();
    set_huge_pages_wanted(true);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(ResultRegionTest, LargeBuffersAreAlignedAdvisedAndUsable) {
  HugePageAllocator<std::uint64_t> alloc;
  const std::size_t n = kHugePageMinBytes / 8 + 3;  // not a whole number of huge pages
  std::uint64_t* p = alloc.allocate(n);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHugePageBytes, 0u);
  for (std::size_t i = 0; i < n; ++i) p[i] = i;
  EXPECT_EQ(p[n - 1], n - 1);
  const bool has_advice = advised(p) && advised(p + n - 1);
  alloc.deallocate(p, n);
  SKIP_UNDER_EMULATION("answers madvise() with success but drops the advice");
  if (!kernel_takes_huge_page_advice()) GTEST_SKIP() << "this kernel has no transparent huge pages";
  EXPECT_TRUE(has_advice);
}

TEST_F(ResultRegionTest, SmallBuffersStayWithOperatorNew) {
  HugePageAllocator<std::uint8_t> alloc;
  std::uint8_t* p = alloc.allocate(100);
  p[99] = 7;
  const bool has_advice = advised(p);
  alloc.deallocate(p, 100);
  EXPECT_EQ(kept_region_bytes(), 0u);
  SKIP_UNDER_EMULATION("answers madvise() with success but drops the advice");
  if (!kernel_takes_huge_page_advice()) GTEST_SKIP() << "this kernel has no transparent huge pages";
  EXPECT_FALSE(has_advice);
}

TEST_F(ResultRegionTest, AdviceFollowsTheSettingAndKeptRegionsKeepTheirOwn) {
  SKIP_UNDER_EMULATION("answers madvise() with success but drops the advice");
  if (!kernel_takes_huge_page_advice()) GTEST_SKIP() << "this kernel has no transparent huge pages";
  const std::size_t bytes = 6 * MiB;
  void* on = acquire_result_region(bytes);
  EXPECT_TRUE(advised(on));
  set_huge_pages_wanted(false);
  void* off = acquire_result_region(bytes);
  EXPECT_FALSE(advised(off));
  release_result_region(on, bytes);  // advised, though the setting is off by now
  void* off_again = acquire_result_region(bytes);
  EXPECT_NE(off_again, on);  // the advised region is not handed out while advice is off
  EXPECT_FALSE(advised(off_again));
  release_result_region(off, bytes);
  release_result_region(off_again, bytes);
  set_huge_pages_wanted(true);
  void* back = acquire_result_region(bytes);
  EXPECT_EQ(back, on);
  release_result_region(back, bytes);

  set_huge_pages_wanted(false);
  const auto zeros = zero_vector_on_huge_pages<std::uint64_t>(kHugePageMinBytes / 4);
  EXPECT_FALSE(advised(zeros.data() + kHugePageBytes / 8));
}

TEST_F(ResultRegionTest, ZeroVectorIsZeroAndAdvisedWhenLarge) {
  const auto v = zero_vector_on_huge_pages<std::uint64_t>(kHugePageMinBytes / 4);
  ASSERT_EQ(v.size(), kHugePageMinBytes / 4);
  for (std::size_t i = 0; i < v.size(); i += 511) ASSERT_EQ(v[i], 0u);
  EXPECT_TRUE(zero_vector_on_huge_pages<std::uint8_t>(0).empty());
  SKIP_UNDER_EMULATION("answers madvise() with success but drops the advice");
  if (!kernel_takes_huge_page_advice()) GTEST_SKIP() << "this kernel has no transparent huge pages";
  // The advised part starts at the first huge-page boundary inside the buffer.
  EXPECT_TRUE(advised(v.data() + kHugePageBytes / 8));
}

TEST_F(ResultRegionTest, ReleasedRegionsAreReusedBestFitFirst) {
  void* big = acquire_result_region(12 * MiB);
  void* other = acquire_result_region(8 * MiB);
  release_result_region(big, 12 * MiB);
  release_result_region(other, 8 * MiB);
  EXPECT_EQ(kept_region_bytes(), 20 * MiB);
  // 5 MiB rounds to 6: the 8 MiB region fits best, and its last 2 MiB stay kept.
  void* a = acquire_result_region(5 * MiB);
  EXPECT_EQ(a, other);
  void* b = acquire_result_region(2 * MiB);
  EXPECT_EQ(b, static_cast<char*>(other) + 6 * MiB);
  void* c = acquire_result_region(12 * MiB);
  EXPECT_EQ(c, big);
  EXPECT_EQ(kept_region_bytes(), 0u);
  release_result_region(a, 5 * MiB);
  release_result_region(b, 2 * MiB);
  release_result_region(c, 12 * MiB);
}

TEST_F(ResultRegionTest, KeptPagesAreTheKernelsToTakeUnderPressure) {
  SKIP_UNDER_EMULATION("answers madvise() with success but drops it, so no page is freed lazily");
  auto* words = static_cast<std::uint64_t*>(acquire_result_region(4 * MiB));
  for (std::size_t i = 0; i < 4 * MiB / 8; i += 512) words[i] = i;
  release_result_region(words, 4 * MiB);
  const std::string lazy = mapping_field(words, "LazyFree:");
  if (lazy.empty()) GTEST_SKIP() << "this kernel does not report lazily freed pages";
  std::istringstream fields(lazy.substr(lazy.find(':') + 1));
  std::size_t kib = 0;
  fields >> kib;
  EXPECT_GE(kib, 4 * 1024u);
}

TEST_F(ResultRegionTest, KeptMemoryStaysWithinItsLimitsAndGoesBackToTheSystem) {
  // Past the byte limit the oldest go back to the system.
  std::vector<void*> regions;
  for (int i = 0; i < 6; ++i) regions.push_back(acquire_result_region(16 * MiB));
  for (void* r : regions) release_result_region(r, 16 * MiB);
  EXPECT_EQ(kept_region_bytes(), kKeptRegionBytes);
  EXPECT_FALSE(mapped(regions[0]));
  EXPECT_FALSE(mapped(regions[1]));
  EXPECT_TRUE(mapped(regions[5]));
  // Past the count limit too.
  release_kept_regions();
  regions.clear();
  for (std::size_t i = 0; i < kKeptRegions + 2; ++i) regions.push_back(acquire_result_region(2 * MiB));
  for (void* r : regions) release_result_region(r, 2 * MiB);
  EXPECT_EQ(kept_region_bytes(), kKeptRegions * 2 * MiB);
  EXPECT_FALSE(mapped(regions[1]));
  EXPECT_TRUE(mapped(regions[2]));
  // A region larger than the limit is never kept.
  void* huge = acquire_result_region(kKeptRegionBytes + 2 * MiB);
  release_result_region(huge, kKeptRegionBytes + 2 * MiB);
  EXPECT_FALSE(mapped(huge));
  // Idle regions go back at the next use.
  std::this_thread::sleep_for(kRegionIdle + std::chrono::milliseconds(50));
  void* fresh = acquire_result_region(4 * MiB);
  EXPECT_EQ(kept_region_bytes(), 0u);
  EXPECT_FALSE(mapped(regions.back()));
  release_result_region(fresh, 4 * MiB);
}

TEST_F(ResultRegionTest, ThreadsNeverShareARegion) {
  // Each thread marks its region every MiB and checks the marks before
  // releasing it: two threads holding overlapping regions would see each
  // other's marks (regions are whole 2 MiB pages). In a child process: the
  // stacks of the threads would stay cached in this one, where later tests
  // count on thread starts that need fresh memory.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr std::size_t stride = MiB / 8;
    std::vector<int> clashes(8, 0);
    std::vector<std::thread> threads;
    std::latch start(static_cast<std::ptrdiff_t>(clashes.size()));
    for (std::size_t t = 0; t < clashes.size(); ++t) {
      threads.emplace_back([t, &clashes, &start] {
        start.arrive_and_wait();
        for (std::size_t round = 0; round < 2000; ++round) {
          const std::size_t bytes = (1 + (t + round) % 3) * 2 * MiB;
          auto* words = static_cast<std::uint64_t*>(acquire_result_region(bytes));
          const std::uint64_t mark = t << 32 | round;
          for (std::size_t i = 0; i < bytes / 8; i += stride) words[i] = mark;
          std::this_thread::yield();
          for (std::size_t i = 0; i < bytes / 8; i += stride) clashes[t] += words[i] != mark;
          release_result_region(words, bytes);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (int c : clashes) EXPECT_EQ(c, 0);
    EXPECT_LE(kept_region_bytes(), kKeptRegionBytes);
    std::fflush(stdout);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ResultRegionTest, ResultVectorsGrowAcrossTheThresholdKeepingTheirValues) {
  UninitVector<std::uint32_t> v;
  for (std::uint32_t i = 0; i < kHugePageMinBytes / 2; ++i) v.push_back(i);
  for (std::uint32_t i = 0; i < v.size(); i += 4099) ASSERT_EQ(v[i], i);
  EXPECT_THROW(HugePageAllocator<std::uint64_t>().allocate(SIZE_MAX / 4), std::bad_alloc);
}

}  // namespace
}  // namespace velkora

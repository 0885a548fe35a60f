#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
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

// The cache's clock in these tests: it moves only when a test moves it.
std::atomic<RegionClock::rep> fake_now{0};
RegionClock::time_point fake_clock() { return RegionClock::time_point(RegionClock::duration(fake_now.load())); }
void advance_clock(std::chrono::milliseconds by) { fake_now += RegionClock::duration(by).count(); }

// Each test starts with nothing kept, huge pages wanted and the cache on the
// fake clock; it leaves nothing kept and the steady clock back.
class ResultRegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release_kept_regions();
    set_huge_pages_wanted(true);
    set_region_clock(fake_clock);
  }
  void TearDown() override {
    release_kept_regions();
    set_huge_pages_wanted(true);
    set_region_clock(nullptr);
  }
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
  advance_clock(kRegionIdle);
  void* fresh = acquire_result_region(4 * MiB);
  EXPECT_EQ(kept_region_bytes(), 0u);
  EXPECT_FALSE(mapped(regions.back()));
  release_result_region(fresh, 4 * MiB);
}

TEST_F(ResultRegionTest, RegionsIdleForASecondGoBackAtTheNextCallOfAnyKind) {
  void* first = acquire_result_region(4 * MiB);
  void* second = acquire_result_region(6 * MiB);
  release_result_region(first, 4 * MiB);
  advance_clock(kRegionIdle / 2);
  release_result_region(second, 6 * MiB);
  advance_clock(kRegionIdle / 2 - std::chrono::milliseconds(1));
  release_idle_regions();  // neither has waited a second yet
  EXPECT_EQ(kept_region_bytes(), 10 * MiB);
  EXPECT_TRUE(mapped(first));
  advance_clock(std::chrono::milliseconds(1));
  release_idle_regions();
  EXPECT_EQ(kept_region_bytes(), 6 * MiB);
  EXPECT_FALSE(mapped(first));
  EXPECT_TRUE(mapped(second));
  // A region cut from a kept one leaves its rest as idle as it was.
  void* part = acquire_result_region(2 * MiB);
  EXPECT_EQ(part, second);
  advance_clock(kRegionIdle / 2);
  release_idle_regions();
  EXPECT_EQ(kept_region_bytes(), 0u);
  EXPECT_FALSE(mapped(static_cast<char*>(second) + 2 * MiB));
  release_result_region(part, 2 * MiB);
  EXPECT_EQ(kept_region_bytes(), 2 * MiB);
}

// A soft limit set for one test, and the previous one back after it.
class SoftLimit {
 public:
  SoftLimit(int resource, rlim_t limit) : resource_(resource) {
    getrlimit(resource_, &before_);
    rlimit capped = before_;
    capped.rlim_cur = limit;
    set_ = setrlimit(resource_, &capped) == 0;
  }
  ~SoftLimit() { setrlimit(resource_, &before_); }
  bool set() const { return set_; }

 private:
  int resource_;
  rlimit before_{};
  bool set_ = false;
};

TEST_F(ResultRegionTest, NothingIsKeptWhileTheAddressSpaceOrDataSizeIsCapped) {
  SKIP_UNDER_EMULATION("accepts address-space and data-size limits but never applies them");
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    // What sees the cap first: the next call once the cap check is due, or a
    // release at once (the clock standing still).
    for (const bool seen_by_a_release : {false, true}) {
      SCOPED_TRACE(std::string(resource == RLIMIT_AS ? "RLIMIT_AS" : "RLIMIT_DATA") +
                   (seen_by_a_release ? ", seen by a release" : ", seen by the next call"));
      void* before_cap = acquire_result_region(4 * MiB);
      void* held = acquire_result_region(4 * MiB);
      release_result_region(before_cap, 4 * MiB);
      ASSERT_EQ(kept_region_bytes(), 4 * MiB) << "a cap is set already";
      {
        // The largest finite limit: it stops no allocation, yet it is a cap.
        const SoftLimit cap(resource, RLIM_INFINITY - 1);
        ASSERT_TRUE(cap.set());
        if (seen_by_a_release) {
          release_result_region(held, 4 * MiB);
        } else {
          advance_clock(kRegionCapCheck);  // by when the cap must be seen
          release_idle_regions();  // no idle time: the cap alone sends them back
        }
        EXPECT_EQ(kept_region_bytes(), 0u);
        EXPECT_FALSE(mapped(before_cap));
        if (seen_by_a_release) {
          EXPECT_FALSE(mapped(held));
        }
        void* under_cap = acquire_result_region(4 * MiB);
        release_result_region(under_cap, 4 * MiB);
        EXPECT_EQ(kept_region_bytes(), 0u);
        EXPECT_FALSE(mapped(under_cap));
      }
      if (!seen_by_a_release) release_result_region(held, 4 * MiB);
      void* after_cap = acquire_result_region(4 * MiB);
      release_result_region(after_cap, 4 * MiB);
      EXPECT_EQ(kept_region_bytes(), 4 * MiB);
      release_kept_regions();
    }
  }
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

TEST_F(ResultRegionTest, ChildrenForkedWhileOtherThreadsUseTheCacheFindItUsable) {
  SKIP_UNDER_EMULATION("7.2 cannot fork() a process that has threads");
  // In a child of its own, for the reason above. It forks again and again
  // while its threads take and release regions without pause; each
  // grandchild empties the cache, takes, releases and takes again, which
  // needs both locks free.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The cache reads its clock under its lock: with a slow clock, threads
    // that ask it for a region it cannot have hold that lock most of the
    // time, and not the table's, on which fork() makes the others wait.
    set_region_clock([] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
      while (std::chrono::steady_clock::now() < until) {
      }
      return fake_clock();
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
      threads.emplace_back([t, &stop] {
        for (std::size_t round = 0; !stop.load(std::memory_order_relaxed); ++round) {
          if (t % 2 == 0) {
            static_cast<void>(take_kept_region(kKeptRegionBytes * 2, true));
            continue;
          }
          const std::size_t bytes = (1 + (t + round) % 3) * 2 * MiB;
          release_result_region(acquire_result_region(bytes), bytes);
        }
      });
    }
    int forks = 0;
    int outcome = 0;  // 0, or the first grandchild's failure
    for (; forks < 200 && outcome == 0; ++forks) {
      const pid_t grandchild = fork();
      if (grandchild < 0) {
        outcome = 2;
        break;
      }
      if (grandchild == 0) {
        alarm(10);  // one stuck on a lock dies of SIGALRM instead of hanging the test
        release_kept_regions();  // what the threads kept: the region below is the only one
        void* region = acquire_result_region(4 * MiB);
        release_result_region(region, 4 * MiB);
        void* again = acquire_result_region(4 * MiB);
        _exit(again == region ? 0 : 3);
      }
      int status = 0;
      if (waitpid(grandchild, &status, 0) != grandchild) {
        outcome = 2;
      } else if (WIFSIGNALED(status)) {
        outcome = WTERMSIG(status) == SIGALRM ? 4 : 5;
      } else if (WEXITSTATUS(status) != 0) {
        outcome = WEXITSTATUS(status);
      }
    }
    stop = true;
    for (auto& thread : threads) thread.join();
    std::printf("fork %d of 200: outcome %d\n", forks, outcome);
    std::fflush(stdout);
    _exit(outcome);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  // 4: a grandchild hung on a lock; 3: its cache did not reuse a region.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A thread parked inside one of the locks until the fork has returned, or
// for half a second: fork() must wait for it, so that the child gets the
// lock free.
std::atomic<int> park_stage{0};  // 1: parked inside the lock, 2: the fork has returned
std::atomic<bool> park_in_clock{false};

void park_inside_the_lock() {
  park_stage = 1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (park_stage.load() != 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// The cache reads its clock under its lock: the first read parks.
RegionClock::time_point parking_clock() {
  if (park_in_clock.exchange(false)) park_inside_the_lock();
  return fake_clock();
}

TEST_F(ResultRegionTest, ForkWaitsForALockAnotherThreadHolds) {
  SKIP_UNDER_EMULATION("7.2 cannot fork() a process that has threads");
  for (const bool table : {false, true}) {
    SCOPED_TRACE(table ? "the live-region table's lock" : "the cache's lock");
    // In a child of its own, as the test above.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      park_stage = 0;
      static std::atomic<bool> released{false};
      // Detached: the grandchild has no such thread, which ThreadSanitizer
      // would report as a leak if it were joinable.
      std::thread([table] {
        if (table) {
          run_holding_live_region_lock(park_inside_the_lock);
        } else {
          park_in_clock = true;
          set_region_clock(parking_clock);
          static_cast<void>(take_kept_region(4 * MiB, true));
        }
        released = true;
      }).detach();
      while (park_stage.load() != 1) std::this_thread::yield();
      const pid_t grandchild = fork();
      if (grandchild == 0) {
        alarm(10);  // one stuck on a lock dies of SIGALRM instead of hanging the test
        void* region = acquire_result_region(4 * MiB);
        release_result_region(region, 4 * MiB);
        _exit(acquire_result_region(4 * MiB) == region ? 0 : 3);
      }
      park_stage = 2;
      while (!released.load()) std::this_thread::yield();
      int status = 0;
      if (grandchild < 0 || waitpid(grandchild, &status, 0) != grandchild) _exit(2);
      _exit(WIFSIGNALED(status) ? 100 + WTERMSIG(status) : WEXITSTATUS(status));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    // 114 (SIGALRM): the grandchild hung on the lock; 3: its cache did not reuse a region.
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(ResultRegionTest, ResultVectorsGrowAcrossTheThresholdKeepingTheirValues) {
  UninitVector<std::uint32_t> v;
  for (std::uint32_t i = 0; i < kHugePageMinBytes / 2; ++i) v.push_back(i);
  for (std::uint32_t i = 0; i < v.size(); i += 4099) ASSERT_EQ(v[i], i);
  EXPECT_THROW(HugePageAllocator<std::uint64_t>().allocate(SIZE_MAX / 4), std::bad_alloc);
}

}  // namespace
}  // namespace velkora

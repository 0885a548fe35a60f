// Each TEST runs in its own process under CTest, so the global pool starts
// absent in every case.
#include "platform/worker_pool.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "emulation.hpp"
#include "platform/failure.hpp"
#include "sanitizer_runtime.hpp"

namespace velkora {
namespace {

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// Private pools live as long as the process, like the global pool; held
// here so that they stay reachable (LeakSanitizer reports no leak).
WorkerPool& keep(WorkerPool* pool) {
  static auto* pools = new std::vector<WorkerPool*>;
  pools->push_back(pool);
  return *pool;
}

// Binds `name` to a new pool of its own, or stops the test when its threads
// cannot be started.
#define PRIVATE_POOL(name, workers)                                   \
  auto name##_started = WorkerPool::start(workers);                  \
  ASSERT_TRUE(name##_started.has_value()) << name##_started.error(); \
  WorkerPool& name = keep(*name##_started)

// The process's mapped address space in bytes.
std::size_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t kib = 0;
  while (status >> key) {
    if (key == "VmSize:" && status >> kib) return kib * 1024;
  }
  return 0;
}

TEST(WorkerPoolTest, PrivatePoolStopsTheTestWhenThreadsCannotStart) {
  SKIP_IF_ADDRESS_SPACE_CAP_BREAKS_RUNTIME();
  SKIP_UNDER_EMULATION("does not pass RLIMIT_AS on to the kernel, so the cap stops no thread");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Too little address space left for one new worker's stack. The C
    // library reuses the stacks of exited threads (at most 40 MiB of them),
    // which earlier pools of this process may have left: ask for more
    // workers than that cache can serve.
    const rlim_t cap = mapped_bytes() + (1u << 20);
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    // More workers than the C library's cache of stacks of ended threads holds.
    EXPECT_FATAL_FAILURE(
        {
          PRIVATE_POOL(pool, 64);
          (void)pool;
        },
        "_started.has_value()");
    std::fflush(stdout);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WorkerPoolTest, MapResultsInIndexOrderForEveryWorkerCount) {
  std::vector<std::uint64_t> expected(1000);
  std::iota(expected.begin(), expected.end(), 0);
  for (auto& v : expected) v = v * v + 7;
  for (std::size_t workers : {0u, 1u, 2u, 3u, 8u}) {
    PRIVATE_POOL(pool, workers);
    for (std::size_t n : {0u, 1u, 2u, 7u, 1000u}) {
      auto out = pool.map(n, [](std::size_t i) { return std::uint64_t(i) * i + 7; });
      ASSERT_EQ(out, std::vector<std::uint64_t>(expected.begin(), expected.begin() + n))
          << workers << " workers, " << n << " items";
    }
  }
}

TEST(WorkerPoolTest, ChunkedForEachCoversEveryItemOnce) {
  PRIVATE_POOL(pool, 4);
  for (std::size_t chunk : {1u, 3u, 64u, 5000u}) {
    std::vector<std::atomic<int>> hits(1001);
    pool.for_each_chunked(hits.size(), chunk, [&](std::size_t i) { hits[i]++; });
    for (auto& h : hits) ASSERT_EQ(h.load(), 1) << "chunk " << chunk;
  }
}

TEST(WorkerPoolTest, ZeroChunkIsAnInternalFailure) {
  PRIVATE_POOL(pool, 2);
  EXPECT_THROW(pool.for_each_chunked(10, 0, [](std::size_t) {}), InternalFailure);
}

TEST(WorkerPoolTest, NestedSectionsRunInline) {
  PRIVATE_POOL(pool, 3);
  auto sums = pool.map(16, [&](std::size_t i) {
    auto inner = pool.map(100, [&](std::size_t j) { return i * 1000 + j; });
    return std::accumulate(inner.begin(), inner.end(), std::size_t{0});
  });
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(sums[i], i * 100000 + 4950);
}

TEST(WorkerPoolTest, ItemExceptionReachesTheCaller) {
  PRIVATE_POOL(pool, 4);
  EXPECT_THROW(pool.for_each(100,
                             [](std::size_t i) {
                               if (i == 42) throw std::runtime_error("boom");
                             }),
               std::runtime_error);
  // The pool keeps working afterwards.
  EXPECT_EQ(pool.map(10, [](std::size_t i) { return i; }).back(), 9u);
}

TEST(WorkerPoolTest, TryMapReturnsARecordedError) {
  PRIVATE_POOL(pool, 3);
  auto r = pool.try_map(200, [&](std::size_t i) -> std::expected<int, std::string> {
    if (i == 10 || i == 150) return std::unexpected("item " + std::to_string(i));
    return int(i);
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error() == "item 10" || r.error() == "item 150") << r.error();

  auto ok = pool.try_map(5, [](std::size_t i) -> std::expected<int, std::string> { return int(i); });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(WorkerPoolTest, TryMapSkipsItemsNotStartedBeforeTheError) {
  PRIVATE_POOL(pool, 0);  // no workers: items run in order on the caller
  int started = 0;
  auto r = pool.try_map(50, [&](std::size_t i) -> std::expected<int, std::string> {
    started++;
    if (i >= 10) return std::unexpected("item " + std::to_string(i));
    return int(i);
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "item 10");
  EXPECT_EQ(started, 11);
}

// The global-pool cases need a process of their own (CTest runs each alone).
#define REQUIRE_FRESH_PROCESS() \
  if (global_pool_exists()) GTEST_SKIP() << "needs a process without a pool"

TEST(WorkerPoolTest, ExplicitCreationFixesTheSizeOnce) {
  REQUIRE_FRESH_PROCESS();
  const std::size_t before = thread_count();
  ASSERT_TRUE(create_global_pool(4).has_value());
  // All workers started before returning; the caller is the fourth thread.
  EXPECT_EQ(thread_count(), before + 3 + kSanitizerThreads);
  EXPECT_EQ(global_pool().size(), 4u);
  auto again = create_global_pool(2);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "The global thread pool has already been initialized.");
  EXPECT_EQ(global_pool().size(), 4u);
}

TEST(WorkerPoolTest, FirstUseCreatesTheDefaultPool) {
  REQUIRE_FRESH_PROCESS();
  setenv("VELKORA_NUM_THREADS", "3", 1);
  EXPECT_EQ(global_pool().size(), 3u);
  EXPECT_FALSE(create_global_pool(2).has_value());
}

TEST(WorkerPoolTest, DefaultSizeSettings) {
  struct Case {
    const char* own;
    const char* legacy;
    std::size_t expected;  // 0: the CPUs available
  };
  const Case cases[] = {
      {"5", nullptr, 5},    {"0", "7", 0},       {nullptr, "7", 7},   {"x", "6", 6},
      {nullptr, "0", 0},    {nullptr, "-2", 0},  {"99999", nullptr, 65535},
      {" 4", nullptr, 0},   {nullptr, nullptr, 0},
  };
  unsetenv("VELKORA_NUM_THREADS");
  unsetenv("OMP_NUM_THREADS");
  const std::size_t cpus = default_pool_size();
  ASSERT_GE(cpus, 1u);
  for (const Case& c : cases) {
    c.own ? setenv("VELKORA_NUM_THREADS", c.own, 1) : unsetenv("VELKORA_NUM_THREADS");
    c.legacy ? setenv("OMP_NUM_THREADS", c.legacy, 1) : unsetenv("OMP_NUM_THREADS");
    EXPECT_EQ(default_pool_size(), c.expected ? c.expected : cpus)
        << (c.own ? c.own : "-") << " / " << (c.legacy ? c.legacy : "-");
  }
}

TEST(WorkerPoolTest, IgnoredSettingIsAnOwnSettingThatIsNoCount) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"abc", "abc"}, {"-1", "-1"}, {"1e3", "1e3"}, {" 4", " 4"},
      {"0", std::nullopt}, {"5", std::nullopt}, {"", std::nullopt}, {nullptr, std::nullopt},
  };
  setenv("OMP_NUM_THREADS", "junk", 1);  // another library's setting: never reported
  for (const auto& [own, ignored] : cases) {
    own ? setenv("VELKORA_NUM_THREADS", own, 1) : unsetenv("VELKORA_NUM_THREADS");
    EXPECT_EQ(ignored_pool_setting(), ignored) << (own ? own : "-");
  }
  unsetenv("OMP_NUM_THREADS");
}

TEST(WorkerPoolTest, DefaultPoolHandsOutTheIgnoredSettingOnce) {
  REQUIRE_FRESH_PROCESS();
  setenv("VELKORA_NUM_THREADS", "1e3", 1);
  EXPECT_FALSE(ignored_pool_setting_due());  // nothing before the pool exists
  EXPECT_EQ(take_ignored_pool_setting(), std::nullopt);
  global_pool();
  EXPECT_TRUE(ignored_pool_setting_due());
  EXPECT_EQ(take_ignored_pool_setting(), std::optional<std::string>("1e3"));
  EXPECT_FALSE(ignored_pool_setting_due());
  EXPECT_EQ(take_ignored_pool_setting(), std::nullopt);
}

TEST(WorkerPoolTest, KeepsWorkingInAForkedChild) {
  SKIP_UNDER_EMULATION("7.2 cannot fork() a process that has threads");
  WorkerPool& pool = global_pool();
  ASSERT_EQ(pool.map(100, [](std::size_t i) { return i; }).back(), 99u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto out = global_pool().map(1000, [](std::size_t i) { return i * 2; });
    _exit(out.size() == 1000 && out[999] == 1998 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The calling thread is one of a section's threads: a pool of n runs a
// section on at most n threads, the caller among them, so a section never has
// more runnable threads than the pool's size.
TEST(WorkerPoolTest, SectionsRunOnAtMostSizeThreadsIncludingTheCaller) {
  for (std::size_t workers : {1u, 3u}) {
    PRIVATE_POOL(pool, workers);
    std::set<std::thread::id> ran_on;
    // A loaded machine may keep the workers off the processors for one
    // section: a few more give them the chance to take part.
    for (int section = 0; section < 20 && ran_on.size() < std::min<std::size_t>(workers, 2); ++section) {
      std::mutex m;
      std::set<std::thread::id> section_threads;
      pool.for_each_chunked(64, 1, [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard guard(m);
        section_threads.insert(std::this_thread::get_id());
      });
      EXPECT_LE(section_threads.size(), workers) << workers << " workers";
      EXPECT_TRUE(section_threads.count(std::this_thread::get_id())) << workers << " workers";
      ran_on.insert(section_threads.begin(), section_threads.end());
    }
    EXPECT_EQ(ran_on.size() > 1, workers > 1) << workers << " workers: the workers take part";
  }
}

// A section runs on the caller and size() - 1 workers, so a pool starts no
// more workers than that: a spare one would only wake and spin.
TEST(WorkerPoolTest, APoolStartsOneWorkerFewerThanItsSize) {
  PRIVATE_POOL(warm_up, 2);  // a sanitizer starts its own thread with the first new one
  (void)warm_up;
  for (std::size_t size : {0u, 1u, 2u, 5u, 8u}) {
    const std::size_t before = thread_count();
    PRIVATE_POOL(pool, size);
    EXPECT_EQ(thread_count() - before, size > 0 ? size - 1 : 0) << "pool of " << size;
    EXPECT_EQ(pool.size(), size);
    const auto out = pool.map(1000, [](std::size_t i) { return i + 1; });
    EXPECT_EQ(std::accumulate(out.begin(), out.end(), std::size_t{0}), 1000u * 1001 / 2);
  }
}

// Sections cut into shares. Share k of n items over p shares is items
// [k n / p, (k + 1) n / p): its thread takes them from the front, threads
// that steal take them from the back.
struct SharedPass {
  std::vector<std::size_t> slot;      // the slot that ran each item
  std::vector<std::size_t> order;     // when each item started, 0 first
  std::vector<std::atomic<int>> runs; // how often each item ran
  std::atomic<std::size_t> started{0};
  explicit SharedPass(std::size_t n) : slot(n), order(n), runs(n) {}
  void record(std::size_t i) {
    order[i] = started.fetch_add(1);
    slot[i] = WorkerPool::thread_slot();
    runs[i]++;
  }
};

// Each item ran once, and in each share the items its own thread ran come
// first, those other threads took after them.
void expect_owner_runs_a_prefix(const SharedPass& pass, std::size_t shares) {
  const std::size_t n = pass.slot.size();
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(pass.runs[i].load(), 1) << "item " << i;
  for (std::size_t k = 0; k < shares; ++k) {
    bool stolen = false;
    for (std::size_t i = k * n / shares; i < (k + 1) * n / shares; ++i) {
      if (pass.slot[i] != k) stolen = true;
      EXPECT_FALSE(stolen && pass.slot[i] == k) << "share " << k << " of " << shares << ", item " << i;
    }
  }
}

TEST(WorkerPoolTest, SharesCoverEveryItemOnceWithTheirThreadsAtTheFront) {
  for (std::size_t workers : {0u, 1u, 2u, 3u, 5u, 8u}) {
    PRIVATE_POOL(pool, workers);
    for (std::size_t n : {0u, 1u, 2u, 3u, 7u, 10u, 64u, 1001u}) {
      SharedPass pass(n);
      pool.for_each_in_shares(n, [&](std::size_t i) { pass.record(i); });
      SCOPED_TRACE(testing::Message() << workers << " workers, " << n << " items");
      expect_owner_runs_a_prefix(pass, std::min<std::size_t>(std::max<std::size_t>(workers, 1), n));
    }
  }
}

// The first item each thread runs waits until all `threads` have one, so no
// thread finishes its share before a slow one has started.
class StartTogether {
 public:
  explicit StartTogether(std::size_t threads) : threads_(threads), id_(++last_id_) {}
  void arrive() {
    thread_local std::size_t seen = 0;
    if (seen == id_) return;
    seen = id_;
    arrived_++;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (arrived_.load() < threads_ && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }

 private:
  static inline std::atomic<std::size_t> last_id_{0};
  std::size_t threads_, id_;
  std::atomic<std::size_t> arrived_{0};
};

TEST(WorkerPoolTest, AShareRunsOnTheSameThreadOnEveryPass) {
  PRIVATE_POOL(pool, 4);
  // 12 items over 4 shares: items 0-2 on the caller, 3-5 on worker 1, ...
  const std::vector<std::size_t> expected = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
  std::vector<std::thread::id> thread_of_slot(4);
  int passes_without_stealing = 0;
  for (int round = 0; round < 100 && passes_without_stealing < 5; ++round) {
    SharedPass pass(expected.size());
    std::vector<std::thread::id> ran_on(expected.size());
    const std::size_t steals_before = pool.steals();
    {
      StartTogether start(4);
      pool.for_each_in_shares(expected.size(), [&](std::size_t i) {
        start.arrive();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pass.record(i);
        ran_on[i] = std::this_thread::get_id();
      });
    }
    expect_owner_runs_a_prefix(pass, 4);
    if (pool.steals() != steals_before) continue;  // a thread was held up on this pass
    ++passes_without_stealing;
    EXPECT_EQ(pass.slot, expected);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      std::thread::id& owner = thread_of_slot[pass.slot[i]];
      if (owner == std::thread::id()) owner = ran_on[i];
      EXPECT_EQ(ran_on[i], owner) << "item " << i << ", round " << round;
    }
  }
  EXPECT_GE(passes_without_stealing, 1);
  EXPECT_EQ(thread_of_slot[0], std::this_thread::get_id());
}

TEST(WorkerPoolTest, OtherThreadsFinishTheShareOfOneHeldUp) {
  PRIVATE_POOL(pool, 4);
  constexpr std::size_t n = 40, first = 20, last = 29;  // share 2 of 4
  bool parked = false;
  for (int round = 0; round < 20 && !parked; ++round) {
    SharedPass pass(n);
    std::atomic<std::size_t> finished{0};
    bool others_finished = false;
    StartTogether start(4);
    pool.for_each_in_shares(n, [&](std::size_t i) {
      start.arrive();
      pass.record(i);
      if (i == first && WorkerPool::thread_slot() == 2) {
        // Worker 2 holds its first item until the rest of the pass is done.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (finished.load() < n - 1 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        others_finished = finished.load() == n - 1;
        parked = true;
      }
      finished++;
    });
    if (!parked) continue;  // worker 2 came late and the others took its first item too
    EXPECT_TRUE(others_finished) << "nobody took the held-up thread's items";
    expect_owner_runs_a_prefix(pass, 4);
    // Each thread took its items of that share from the back.
    for (std::size_t i = first + 1; i <= last; ++i) {
      EXPECT_NE(pass.slot[i], 2u) << "item " << i;
      for (std::size_t j = i + 1; j <= last; ++j) {
        if (pass.slot[i] == pass.slot[j]) {
          EXPECT_GT(pass.order[i], pass.order[j]) << "items " << i << ", " << j;
        }
      }
    }
  }
  EXPECT_TRUE(parked) << "worker 2 never ran the front of its share";
}

TEST(WorkerPoolTest, ManyBackToBackSections) {
  PRIVATE_POOL(pool, 8);
  std::uint64_t total = 0;
  for (int round = 0; round < 20000; ++round) {
    auto out = pool.map(8, [&](std::size_t i) { return std::uint64_t(i + round); });
    total += std::accumulate(out.begin(), out.end(), std::uint64_t{0});
  }
  EXPECT_EQ(total, 20000ull * 28 + 8ull * (19999ull * 20000 / 2));
}

}  // namespace
}  // namespace velkora

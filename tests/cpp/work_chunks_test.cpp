#include "platform/work_chunks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace velkora {
namespace {

TEST(WorkChunksTest, ChunkForCost) {
  // Cheap items stay together: at least kMinClaimCost operations per claim.
  EXPECT_EQ(chunk_for_cost(8, 16, 512), kMinClaimCost / 512 + 1);
  EXPECT_EQ(chunk_for_cost(8, 10, 0), kMinClaimCost + 1);
  // Costly items get the pool's usual split, four claims per worker.
  EXPECT_EQ(chunk_for_cost(8, 3200, 1 << 20), 100u);
  EXPECT_EQ(chunk_for_cost(0, 40, 1 << 20), 10u);
  EXPECT_EQ(chunk_for_cost(8, 5, 1 << 20), 1u);
}

TEST(WorkChunksTest, EveryItemRunsOnceWhetherInlineOrPooled) {
  auto pool = WorkerPool::start(4);
  ASSERT_TRUE(pool.has_value());
  for (std::size_t cost : {std::size_t{1}, std::size_t{1} << 20}) {
    std::vector<std::atomic<int>> hits(257);
    std::atomic<bool> other_thread{false};
    const auto caller = std::this_thread::get_id();
    for_each_by_cost(**pool, hits.size(), cost, [&](std::size_t i) {
      hits[i]++;
      if (std::this_thread::get_id() != caller) other_thread = true;
    });
    for (auto& h : hits) ASSERT_EQ(h.load(), 1) << "cost " << cost;
    if (cost == 1) {
      EXPECT_FALSE(other_thread) << "a single claim runs on the calling thread";
    }
  }
  const auto squares = map_by_cost(**pool, 100, 1 << 20, [](std::size_t i) { return i * i; });
  for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);
}

TEST(WorkChunksTest, BlocksCoverTheRangeOnceWithAShortLastBlock) {
  auto pool = WorkerPool::start(4);
  ASSERT_TRUE(pool.has_value());
  for (std::size_t n : {0u, 1u, 999u, 1000u, 1001u}) {
    std::vector<std::atomic<int>> hits(n);
    const std::uint64_t total = sum_over_blocks(**pool, n, 10, [&](std::size_t begin, std::size_t end) {
      EXPECT_EQ(begin % 10, 0u);
      EXPECT_TRUE(end - begin == 10 || end == n) << begin << ".." << end;
      std::uint64_t sum = 0;
      for (std::size_t i = begin; i < end; ++i) {
        hits[i]++;
        sum += i + 1;
      }
      return sum;
    });
    EXPECT_EQ(total, std::uint64_t{n} * (n + 1) / 2) << n << " items";
    for (auto& h : hits) ASSERT_EQ(h.load(), 1) << n << " items";
  }
}

// The sections the Python pool-size tests run, at the sizes those tests use:
// each must reach a second thread, or those tests compare single-threaded runs.
TEST(WorkChunksTest, PoolSizeTestSectionsReachASecondThread) {
  struct Section {
    const char* what;
    std::size_t items, item_cost;
  };
  const Section sections[] = {
      {"graph aggregation: 128 nodes, each 128 nodes x 32 features", 128, 128 * 32},
      {"graph transform: 128 nodes, each 32 x 32 features", 128, 32 * 32},
      {"attention forward: 16 blocks, each 8 queries x 64 keys x (8 + 64) columns", 16,
       8 * 64 * (8 + 64)},
      {"attention SC forward: 128 queries, each 64 columns x 64 keys x 1 word", 128, 64 * 64},
  };
  auto pool = WorkerPool::start(2);
  ASSERT_TRUE(pool.has_value());
  const auto caller = std::this_thread::get_id();
  for (const Section& s : sections) {
    SCOPED_TRACE(s.what);
    if (chunk_for_cost((*pool)->size(), s.items, s.item_cost) >= s.items) {
      ADD_FAILURE() << "one claim: the section stays on the calling thread";
      continue;
    }
    // The caller's first item waits for an item on the other thread, which
    // comes only if the section was handed out in several claims.
    std::atomic<bool> elsewhere{false};
    bool waited = false;
    for_each_by_cost(**pool, s.items, s.item_cost, [&](std::size_t) {
      if (std::this_thread::get_id() != caller) {
        elsewhere = true;
      } else if (!waited) {
        waited = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!elsewhere && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      }
    });
    EXPECT_TRUE(elsewhere);
  }
}

}  // namespace
}  // namespace velkora

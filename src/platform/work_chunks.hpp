// Parallel sections over cheap items: handing a claim to another thread costs
// about as much as a few thousand arithmetic operations, so a small section
// keeps its items together instead of spreading them one by one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/worker_pool.hpp"

namespace velkora {

// Basic operations (multiply-adds, word ANDs) one claim should hold at least.
inline constexpr std::size_t kMinClaimCost = 16384;

// Items per claim: the pool's usual split, four claims per worker, unless
// that leaves claims costing less than kMinClaimCost; `item_cost` is the
// operations one item takes.
constexpr std::size_t chunk_for_cost(std::size_t workers, std::size_t items,
                                     std::size_t item_cost) {
  const std::size_t by_workers = items / (4 * std::max<std::size_t>(1, workers));
  const std::size_t by_cost = kMinClaimCost / std::max<std::size_t>(1, item_cost) + 1;
  return std::max({std::size_t{1}, by_workers, by_cost});
}

// f(i) for every i < n on the pool, in claims sized by chunk_for_cost. A
// section that makes a single claim runs on the calling thread, which is
// where the pool would run it anyway, without publishing it to the workers.
template <class F>
void for_each_by_cost(WorkerPool& pool, std::size_t n, std::size_t item_cost, F&& f) {
  const std::size_t chunk = chunk_for_cost(pool.size(), n, item_cost);
  if (chunk >= n) {
    for (std::size_t i = 0; i < n; ++i) f(i);
    return;
  }
  pool.for_each_chunked(n, chunk, std::forward<F>(f));
}

// result[i] = f(i), collected in index order, in claims sized by chunk_for_cost.
template <class F>
auto map_by_cost(WorkerPool& pool, std::size_t n, std::size_t item_cost, F&& f)
    -> std::vector<std::invoke_result_t<F&, std::size_t>> {
  std::vector<std::invoke_result_t<F&, std::size_t>> out(n);
  for_each_by_cost(pool, n, item_cost, [&](std::size_t i) { out[i] = f(i); });
  return out;
}

// f(begin, end) over [0, n) cut into blocks of `block` items (the last one
// shorter), the blocks in one contiguous share per thread of the pool, the
// same on every call of that size (WorkerPool::for_each_in_shares); each call
// owns its range.
template <class F>
void for_each_block(WorkerPool& pool, std::size_t n, std::size_t block, F&& f) {
  const std::size_t blocks = n / block + (n % block != 0);
  pool.for_each_in_shares(blocks, [&](std::size_t b) { f(b * block, std::min(n, (b + 1) * block)); });
}

// The sum of count(begin, end) over those blocks. An integer sum, so it is
// the same for any split and any worker count.
template <class F>
std::uint64_t sum_over_blocks(WorkerPool& pool, std::size_t n, std::size_t block, F&& count) {
  std::vector<std::uint64_t> partial(n / block + (n % block != 0));
  for_each_block(pool, n, block, [&](std::size_t begin, std::size_t end) {
    partial[begin / block] = count(begin, end);
  });
  return std::accumulate(partial.begin(), partial.end(), std::uint64_t{0});
}

}  // namespace velkora

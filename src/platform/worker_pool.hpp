// The process-wide worker pool behind every parallel section.
//
// One pool per process, created either explicitly (`create_global_pool`) or by
// the first parallel section (`global_pool`), never resized. A pool of size()
// starts size() - 1 worker threads: a section hands out index ranges to the
// calling thread and those workers, so it runs on at most size() threads
// without a spare one spinning; every item writes its own output slot, so
// results never depend on the worker count. A section cut into shares
// (for_each_in_shares) gives each thread the same contiguous share of its
// items on every section of that size, so data a thread read last time is
// still in its core's caches; threads that run out take items from the end
// of another's share. A section
// started from inside a section (on a worker or on the calling thread) runs
// inline, and so does one started while another thread is publishing.
// Workers run their items in the default floating-point environment
// (platform/float_environment.hpp); the calling thread's is its entry
// point's to set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace velkora {

class WorkerPool {
 public:
  // Range callback: runs items [begin, end).
  using RangeFn = void (*)(void* ctx, std::size_t begin, std::size_t end);

  std::size_t size() const { return size_; }

  // Claims that worker threads (not the calling thread) have run since the
  // pool started: tells a test that a section really split.
  std::size_t worker_claims() const { return worker_claims_.load(std::memory_order_relaxed); }

  // Claims per thread in a section that the pool cuts itself (for_each). A
  // section of at least that many claims per thread wakes all sleeping
  // workers at once; a smaller one wakes them one after another as they join.
  static constexpr std::size_t claims_per_thread = 8;

  // The calling thread's place in a section cut into shares: worker k of the
  // pool's size() - 1 is k (for its whole life), any other thread 0.
  static std::size_t thread_slot();

  // Items that threads took from another's share since the pool started
  // (for tests: a section without them ran every item on its share's thread).
  std::size_t steals() const { return steals_.load(std::memory_order_relaxed); }

  // f(i) for every i < n. Exceptions thrown by items stop the unstarted items
  // and the first one is rethrown on the calling thread.
  template <class F>
  void for_each(std::size_t n, F&& f) {
    for_each_chunked(n, default_chunk(n), std::forward<F>(f));
  }

  template <class F>
  void for_each_chunked(std::size_t n, std::size_t chunk, F&& f) {
    auto body = [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) f(i);
    };
    run(n, chunk, &invoke_range<decltype(body)>, &body);
  }

  // f(i) for every i < n, the items cut into min(size(), n) contiguous
  // shares: share k, items [k n / shares, (k + 1) n / shares), goes to the
  // thread of slot k (thread_slot), which runs it from its start. One that
  // has finished its own share takes items one by one from the end of the
  // share with the most left, so a thread kept off the processor holds up
  // only the item it is running. For passes over large arrays, one item per
  // block of them: each block is read by the same core pass after pass.
  template <class F>
  void for_each_in_shares(std::size_t n, F&& f) {
    auto body = [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) f(i);
    };
    run(n, 1, &invoke_range<decltype(body)>, &body, Split::shares);
  }

  // result[i] = f(i), collected in index order.
  template <class F>
  auto map(std::size_t n, F&& f) -> std::vector<std::invoke_result_t<F&, std::size_t>> {
    std::vector<std::invoke_result_t<F&, std::size_t>> out(n);
    for_each(n, [&](std::size_t i) { out[i] = f(i); });
    return out;
  }

  // Fallible map: f(i) returns std::expected<T, E>. The first failing item
  // records its error (later failures are dropped), unstarted items are
  // skipped, and the call returns the recorded error.
  template <class F>
  auto try_map(std::size_t n, F&& f) {
    using R = std::invoke_result_t<F&, std::size_t>;
    using T = typename R::value_type;
    using E = typename R::error_type;
    std::vector<T> out(n);
    std::optional<E> error;
    std::atomic<bool> recorded{false};
    for_each(n, [&](std::size_t i) {
      if (recorded.load(std::memory_order_relaxed)) return;  // skip unstarted items
      R r = f(i);
      if (r) {
        out[i] = std::move(*r);
      } else if (!recorded.exchange(true)) {
        error.emplace(std::move(r.error()));
      }
    });
    using Result = std::expected<std::vector<T>, E>;
    if (error) return Result(std::unexpect, std::move(*error));
    return Result(std::move(out));
  }

  // Not for callers: pool creation and the worker loop.
  static std::expected<WorkerPool*, std::string> start(std::size_t workers);
  void worker_loop();
  void respawn_after_fork();

 private:
  // How a section hands out its claims: from one counter, to whichever
  // thread asks next, or from each thread's own share first.
  enum class Split : std::uint8_t { claims, shares };

  // One share's untaken items: [front, back) in the low and high halves.
  struct alignas(64) Share {
    std::atomic<std::uint64_t> range{0};
  };

  explicit WorkerPool(std::size_t workers);

  std::size_t default_chunk(std::size_t n) const;
  void run(std::size_t n, std::size_t chunk, RangeFn fn, void* ctx, Split split = Split::claims);
  void run_claim(std::size_t begin);
  bool run_one_claim(std::size_t chunk);
  // The next item of a Split::shares section: from the front of the slot's
  // own share, or from the back of the share with the most left.
  std::optional<std::size_t> take_own(std::size_t slot);
  std::optional<std::size_t> take_stolen();
  // Runs claims until none is left; returns how many it ran.
  std::size_t run_claims(std::size_t slot);
  std::expected<void, std::string> spawn_workers();
  void stop_workers();

  template <class B>
  static void invoke_range(void* ctx, std::size_t b, std::size_t e) {
    (*static_cast<B*>(ctx))(b, e);
  }

  std::size_t size_;
  std::mutex publish_;

  // The published section. Written only while `epoch_` is odd (closed) and no
  // worker is registered in `busy_`.
  RangeFn fn_ = nullptr;
  void* ctx_ = nullptr;
  std::size_t n_ = 0;
  std::size_t chunk_ = 1;
  std::uint32_t max_helpers_ = 0;  // workers that may join, besides the caller
  Split split_ = Split::claims;
  std::size_t share_count_ = 0;     // shares of a Split::shares section
  std::exception_ptr error_;
  std::unique_ptr<Share[]> shares_;  // one per slot

  // The claim counters change with every claim; the words that idle workers
  // poll (epoch_ and after) live on another cache line.
  alignas(64) std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> done_{0};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> error_claimed_{false};
  std::atomic<std::size_t> worker_claims_{0};
  std::atomic<std::size_t> steals_{0};
  alignas(64) std::atomic<std::uint32_t> epoch_{0};  // even: a section is open
  std::atomic<std::uint32_t> busy_{0};     // workers inside the open section
  std::atomic<std::uint32_t> sleepers_{0}; // workers blocked on epoch_
  std::atomic<std::uint32_t> finished_{0}; // set when done_ reaches n_
  std::atomic<std::uint32_t> caller_sleeping_{0};
  std::atomic<std::uint32_t> started_{0};
  std::atomic<bool> stop_{false};
  bool respawn_needed_ = false;
};

// The worker count a pool gets when no explicit size was set: the pool's own
// setting VELKORA_NUM_THREADS (0 = one per CPU), else the legacy
// OMP_NUM_THREADS (positive only), else the CPUs available to the process,
// else 1; at most 65535.
std::size_t default_pool_size();

// The text of a VELKORA_NUM_THREADS that is set but is no worker count ("abc",
// "-1", "1e3"), so that the default size fell back; none when it is unset or valid.
std::optional<std::string> ignored_pool_setting();

// The ignored setting, handed out once after the pool was created with its
// default size; the binding layer reports it. `ignored_pool_setting_due` is
// cheap enough to poll after every call.
std::optional<std::string> take_ignored_pool_setting();

namespace detail {
inline constinit std::atomic<bool> g_ignored_pool_setting_due{false};
}
inline bool ignored_pool_setting_due() {
  return detail::g_ignored_pool_setting_due.load(std::memory_order_relaxed);
}

// Creates the global pool of size min(workers, 65535) (workers > 0) and
// waits until every worker has started. Fails with "The global thread pool has
// already been initialized." or the operating system's text.
std::expected<void, std::string> create_global_pool(std::size_t workers);

// The global pool, created with its default size on first use.
WorkerPool& global_pool();

// Whether the global pool exists (for tests and diagnostics).
bool global_pool_exists();

}  // namespace velkora

#include "platform/worker_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/failure.hpp"
#include "platform/float_environment.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELKORA_CPU_RELAX() _mm_pause()
#else
#define VELKORA_CPU_RELAX() ((void)0)
#endif

namespace velkora {
namespace {

constexpr std::size_t kMaxWorkers = 65535;
constexpr std::size_t kWorkerStack = 2u << 20;  // 2 MiB
// How long an idle worker (or the waiting caller) spins before it blocks:
// back-to-back sections then start without a futex wake-up.
constexpr auto kSpin = std::chrono::microseconds(100);
constexpr std::size_t kClaimsPerThread = WorkerPool::claims_per_thread;

// Set on worker threads, and on the calling thread while it runs items: a
// section started there runs inline.
thread_local bool t_on_worker = false;
// A worker's slot, 1 .. size() - 1; 0 on every other thread.
thread_local std::size_t t_slot = 0;

// A share's [front, back) as one word, so that its owner (taking the front)
// and the threads that steal (taking the back) agree on each item.
constexpr std::uint64_t share_range(std::uint64_t front, std::uint64_t back) { return front | back << 32; }
constexpr std::uint64_t share_front(std::uint64_t range) { return range & 0xFFFFFFFFu; }
constexpr std::uint64_t share_back(std::uint64_t range) { return range >> 32; }

constinit std::mutex g_create_mutex;
constinit std::atomic<WorkerPool*> g_pool{nullptr};
constinit bool g_atfork_registered = false;
// The ignored VELKORA_NUM_THREADS text while `g_ignored_pool_setting_due`.
std::string g_ignored_setting;

std::string os_error_text(int code) {
  char buf[256];
  const char* text = strerror_r(code, buf, sizeof buf);  // GNU form
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// Spins for a short while, then returns false so the caller can block.
template <class Ready>
bool spin_until(Ready ready) {
  const auto start = std::chrono::steady_clock::now();
  for (unsigned k = 1;; ++k) {
    if (ready()) return true;
    VELKORA_CPU_RELAX();
    if ((k & 63) == 0 && std::chrono::steady_clock::now() - start > kSpin) return false;
  }
}

void* worker_entry(void* arg) {
  static_cast<WorkerPool*>(arg)->worker_loop();
  return nullptr;
}

void after_fork_in_child() {
  // Worker threads do not survive fork(); the child respawns them on first use.
  new (&g_create_mutex) std::mutex;
  if (WorkerPool* pool = g_pool.load(std::memory_order_relaxed)) pool->respawn_after_fork();
}

std::optional<std::size_t> parse_count(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::string_view s(text);
  std::size_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::size_t> cgroup_cpu_limit() {
  auto quota_cpus = [](long long quota, long long period) -> std::optional<std::size_t> {
    if (quota <= 0 || period <= 0) return std::nullopt;
    return std::max<std::size_t>(1, static_cast<std::size_t>(quota / period));
  };
  // cgroup v2: the process's own group, then the root of the mount.
  std::string group;
  if (std::ifstream cg("/proc/self/cgroup"); cg) {
    std::string line;
    while (std::getline(cg, line)) {
      if (line.rfind("0::", 0) == 0) group = line.substr(3);
    }
  }
  for (const std::string& dir : {"/sys/fs/cgroup" + group, std::string("/sys/fs/cgroup")}) {
    std::ifstream f(dir + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (f >> quota >> period) {
      if (quota == "max") return std::nullopt;
      return quota_cpus(std::atoll(quota.c_str()), period);
    }
  }
  // cgroup v1.
  std::ifstream q("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
  std::ifstream p("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
  long long quota = 0, period = 0;
  if (q >> quota && p >> period) return quota_cpus(quota, period);
  return std::nullopt;
}

std::size_t available_cpus() {
  std::size_t n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<std::size_t>(CPU_COUNT(&set));
  if (auto limit = cgroup_cpu_limit(); limit && (n == 0 || *limit < n)) n = *limit;
  return n == 0 ? 1 : n;
}

}  // namespace

WorkerPool::WorkerPool(std::size_t workers)
    : size_(workers), shares_(std::make_unique<Share[]>(std::max<std::size_t>(1, workers))) {}

std::size_t WorkerPool::thread_slot() { return t_slot; }

std::optional<std::string> ignored_pool_setting() {
  const char* own = std::getenv("VELKORA_NUM_THREADS");
  if (own == nullptr || *own == '\0' || parse_count(own)) return std::nullopt;
  return std::string(own);
}

std::optional<std::string> take_ignored_pool_setting() {
  if (!ignored_pool_setting_due()) return std::nullopt;
  std::lock_guard guard(g_create_mutex);
  if (!detail::g_ignored_pool_setting_due.exchange(false)) return std::nullopt;
  return std::move(g_ignored_setting);
}

std::size_t default_pool_size() {
  std::size_t n = 0;
  if (auto own = parse_count(std::getenv("VELKORA_NUM_THREADS"))) {
    n = *own;  // 0 means one worker per CPU
  } else if (auto legacy = parse_count(std::getenv("OMP_NUM_THREADS")); legacy && *legacy > 0) {
    n = *legacy;
  }
  if (n == 0) n = available_cpus();
  return std::min(n, kMaxWorkers);
}

std::expected<WorkerPool*, std::string> WorkerPool::start(std::size_t workers) {
  if (!g_atfork_registered) {
    pthread_atfork(nullptr, nullptr, after_fork_in_child);
    g_atfork_registered = true;
  }
  auto* pool = new WorkerPool(std::min(workers, kMaxWorkers));
  if (auto spawned = pool->spawn_workers(); !spawned) {
    // Workers that did start may still touch the record while they exit, so it
    // is deliberately never freed.
    return std::unexpected(std::move(spawned.error()));
  }
  return pool;
}

std::expected<void, std::string> WorkerPool::spawn_workers() {
  started_.store(0);
  stop_.store(false);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The calling thread is one of a section's size() threads, so size() - 1
  // workers are all a section can use; another would only wake and spin.
  const std::size_t workers = size_ > 0 ? size_ - 1 : 0;
  std::size_t launched = 0;
  int rc = 0;
  for (; launched < workers; ++launched) {
    pthread_t thread;
    rc = pthread_create(&thread, &attr, worker_entry, this);
    if (rc != 0) break;
  }
  pthread_attr_destroy(&attr);
  // Each worker signals once when it enters its loop; wait for all of them
  // (also on failure, so that stopping reaches every started worker).
  for (std::uint32_t s = started_.load(); s < launched; s = started_.load()) started_.wait(s);
  if (rc != 0) {
    stop_workers();
    return std::unexpected(os_error_text(rc));
  }
  return {};
}

void WorkerPool::stop_workers() {
  stop_.store(true);
  epoch_.fetch_add(2);
  epoch_.notify_all();
}

void WorkerPool::respawn_after_fork() {
  new (&publish_) std::mutex;
  next_.store(0);
  done_.store(0);
  busy_.store(0);
  sleepers_.store(0);
  caller_sleeping_.store(0);
  finished_.store(0);
  epoch_.store(epoch_.load() & ~1u);
  respawn_needed_ = true;
}

void WorkerPool::worker_loop() {
  t_on_worker = true;
  touch_exception_state();  // at start, not at a task's first throw when memory is short
  std::uint32_t seen = epoch_.load();
  t_slot = started_.fetch_add(1) + 1;  // the caller is slot 0
  started_.notify_all();
  for (;;) {
    std::uint32_t e = epoch_.load(std::memory_order_acquire);
    auto open_and_new = [&] {
      e = epoch_.load(std::memory_order_acquire);
      return (e != seen && (e & 1u) == 0) || stop_.load(std::memory_order_relaxed);
    };
    while (!spin_until(open_and_new)) {
      if (e != seen) continue;  // closing window of a new section: keep spinning
      sleepers_.fetch_add(1);
      epoch_.wait(seen);
      sleepers_.fetch_sub(1);
    }
    if (stop_.load()) return;
    const std::uint32_t helpers = busy_.fetch_add(1);
    if (epoch_.load() != e) {  // closed again before we registered
      busy_.fetch_sub(1);
      continue;
    }
    if (helpers + 1 > max_helpers_) {  // the section has all its threads
      busy_.fetch_sub(1, std::memory_order_release);
      seen = e;
      continue;
    }
    // Each worker that joins wakes two more: the sleepers are up after about
    // log2(size) wake-ups in turn instead of one after another.
    for (std::uint32_t k = 1; k <= 2; ++k) {
      if (2 * (helpers + 1) + k - 1 > max_helpers_) break;
      if (next_.load(std::memory_order_relaxed) >= n_ || sleepers_.load() == 0) break;
      epoch_.notify_one();
    }
    // A new thread inherits its creator's floating-point state, which may be
    // any; checked per section rather than once at start, as the check is two
    // register reads against the microseconds a hand-off takes, and it also
    // undoes whatever state an item may have left.
    enter_default_float_environment();
    worker_claims_.fetch_add(run_claims(t_slot), std::memory_order_relaxed);
    busy_.fetch_sub(1, std::memory_order_release);
    seen = e;
  }
}

void WorkerPool::run_claim(std::size_t begin) {
  const std::size_t n = n_, chunk = chunk_;
  const std::size_t end = n - begin < chunk ? n : begin + chunk;
  if (!cancelled_.load(std::memory_order_relaxed)) {
    try {
      fn_(ctx_, begin, end);
    } catch (...) {
      if (!error_claimed_.exchange(true)) error_ = std::current_exception();
      cancelled_.store(true, std::memory_order_relaxed);
    }
  }
  if (done_.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == n) {
    finished_.store(1);
    if (caller_sleeping_.load()) finished_.notify_one();
  }
}

bool WorkerPool::run_one_claim(std::size_t chunk) {
  const std::size_t begin = next_.fetch_add(chunk, std::memory_order_relaxed);
  if (begin >= n_) return false;
  run_claim(begin);
  return true;
}

std::optional<std::size_t> WorkerPool::take_own(std::size_t slot) {
  if (slot >= share_count_) return std::nullopt;  // joined a section of fewer shares
  std::atomic<std::uint64_t>& range = shares_[slot].range;
  std::uint64_t r = range.load(std::memory_order_relaxed);
  while (share_front(r) < share_back(r)) {
    if (range.compare_exchange_weak(r, r + 1, std::memory_order_relaxed)) return share_front(r);
  }
  return std::nullopt;
}

std::optional<std::size_t> WorkerPool::take_stolen() {
  for (;;) {
    // The share with the most left: its thread is the furthest behind.
    std::size_t victim = 0;
    std::uint64_t most = 0, r = 0;
    for (std::size_t k = 0; k < share_count_; ++k) {
      const std::uint64_t seen = shares_[k].range.load(std::memory_order_relaxed);
      if (const std::uint64_t left = share_back(seen) - share_front(seen); left > most) {
        most = left;
        victim = k;
        r = seen;
      }
    }
    if (most == 0) return std::nullopt;
    const std::uint64_t back = share_back(r) - 1;
    if (shares_[victim].range.compare_exchange_strong(r, share_range(share_front(r), back),
                                                      std::memory_order_relaxed)) {
      steals_.fetch_add(1, std::memory_order_relaxed);
      return back;
    }
  }
}

std::size_t WorkerPool::run_claims(std::size_t slot) {
  std::size_t claims = 0;
  if (split_ == Split::claims) {
    while (run_one_claim(chunk_)) ++claims;
    return claims;
  }
  for (auto item = take_own(slot); item; item = take_own(slot), ++claims) run_claim(*item);
  for (auto item = take_stolen(); item; item = take_stolen(), ++claims) run_claim(*item);
  return claims;
}

std::size_t WorkerPool::default_chunk(std::size_t n) const {
  // Claims are taken as threads come free, so the section ends at most one
  // claim after its last but one thread: several per thread keep that short.
  const std::size_t parts = std::max<std::size_t>(1, size_) * kClaimsPerThread;
  return std::max<std::size_t>(1, n / parts);
}

void WorkerPool::run(std::size_t n, std::size_t chunk, RangeFn fn, void* ctx, Split split) {
  if (chunk == 0) fail_zero_chunk_size();
  if (n == 0) return;
  std::unique_lock lock(publish_, std::defer_lock);
  if (n < 2 || size_ < 2 || n <= chunk || t_on_worker || !lock.try_lock()) {
    fn(ctx, 0, n);
    return;
  }
  if (respawn_needed_) {
    respawn_needed_ = false;
    if (!spawn_workers()) {
      size_ = 0;  // no workers in this process: run everything inline
      lock.unlock();
      fn(ctx, 0, n);
      return;
    }
  }
  // Close the previous section and wait for stragglers before rewriting it.
  epoch_.fetch_add(1);
  while (busy_.load() != 0) VELKORA_CPU_RELAX();
  fn_ = fn;
  ctx_ = ctx;
  if (split == Split::shares && n > 0xFFFFFFFFu) {  // more items than a share's halves count
    split = Split::claims;
    chunk = default_chunk(n);
  }
  n_ = n;
  chunk_ = chunk;
  split_ = split;
  share_count_ = split == Split::shares ? std::min(size_, n) : 0;
  for (std::size_t k = 0; k < share_count_; ++k) {
    shares_[k].range.store(share_range(k * n / share_count_, (k + 1) * n / share_count_),
                           std::memory_order_relaxed);
  }
  // One claim per thread at most needs no more helpers than claims.
  max_helpers_ = static_cast<std::uint32_t>(std::min<std::size_t>(size_ - 1, (n - 1) / chunk));
  error_ = nullptr;
  next_.store(0, std::memory_order_relaxed);
  done_.store(0, std::memory_order_relaxed);
  cancelled_.store(false, std::memory_order_relaxed);
  error_claimed_.store(false, std::memory_order_relaxed);
  finished_.store(0, std::memory_order_relaxed);
  epoch_.fetch_add(1);  // open
  // Sleeping workers: a section of several claims per thread wakes them all
  // at once (a wake-up here takes tens of microseconds, so one after another
  // they would start late); a smaller one wakes one, and each worker that
  // joins wakes more (a tree), as the caller may well finish it alone.
  if (sleepers_.load() != 0) {
    if ((n - 1) / chunk + 1 >= kClaimsPerThread * size_) {
      epoch_.notify_all();
    } else {
      epoch_.notify_one();
    }
  }

  // The calling thread takes claims like a worker: it is one of the section's
  // size() threads (with size() - 1 workers), so a section never has more
  // runnable threads than the pool has, and a short one does not wait for a
  // worker to wake.
  t_on_worker = true;  // a section started by an item runs inline
  run_claims(0);
  t_on_worker = false;

  auto all_done = [&] { return done_.load(std::memory_order_acquire) == n; };
  if (!spin_until(all_done)) {
    caller_sleeping_.store(1);
    while (finished_.load() == 0) finished_.wait(0);
    caller_sleeping_.store(0);
    (void)all_done();  // acquire the items' writes
  }
  if (error_) std::rethrow_exception(error_);
}

std::expected<void, std::string> create_global_pool(std::size_t workers) {
  std::lock_guard guard(g_create_mutex);
  if (g_pool.load(std::memory_order_acquire) != nullptr) {
    return std::unexpected(std::string("The global thread pool has already been initialized."));
  }
  auto pool = WorkerPool::start(workers);
  if (!pool) return std::unexpected(std::move(pool.error()));
  g_pool.store(*pool, std::memory_order_release);
  return {};
}

WorkerPool& global_pool() {
  if (WorkerPool* pool = g_pool.load(std::memory_order_acquire)) return *pool;
  std::lock_guard guard(g_create_mutex);
  if (WorkerPool* pool = g_pool.load(std::memory_order_acquire)) return *pool;
  auto pool = WorkerPool::start(default_pool_size());
  if (!pool) pool = WorkerPool::start(0);  // could not start workers: run inline
  if (auto ignored = ignored_pool_setting()) {
    g_ignored_setting = std::move(*ignored);
    detail::g_ignored_pool_setting_due.store(true);
  }
  g_pool.store(*pool, std::memory_order_release);
  return **pool;
}

bool global_pool_exists() { return g_pool.load(std::memory_order_acquire) != nullptr; }

}  // namespace velkora

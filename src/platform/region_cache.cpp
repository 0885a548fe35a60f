#include "platform/region_cache.hpp"

#include <sys/mman.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/fork_held_lock.hpp"

namespace velkora {
namespace {

using Clock = RegionClock;

std::atomic<Clock::time_point (*)()> region_clock{nullptr};

Clock::time_point clock_now() {
  const auto now = region_clock.load(std::memory_order_relaxed);
  return now != nullptr ? now() : Clock::now();
}

// A finite soft limit on the address space, or on the data size (which
// counts private writable mappings too). Read afresh each time: a program
// may set one at any moment, and nothing tells us.
bool address_space_capped() noexcept {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

struct Region {
  std::uintptr_t at = 0;
  std::size_t size = 0;
  bool advised = false;
  Clock::time_point kept_since{};
};

using Regions = std::array<Region, kKeptRegions + 1>;  // every kept one, and the one arriving

// Unmapping happens outside the lock, so a thread waits at most for a few
// comparisons while another returns memory.
void unmap_all(const Regions& regions, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    munmap(reinterpret_cast<void*>(regions[i].at), regions[i].size);
  }
}

class RegionCache {
 public:
  void* take(std::size_t bytes, bool advised) noexcept {
    Regions idle;
    std::size_t idle_count = 0;
    void* found = nullptr;
    {
      std::lock_guard lock(mutex_);
      idle_count = drop_idle(clock_now(), idle);
      Region* best = nullptr;
      for (std::size_t i = 0; i < count_; ++i) {
        Region& r = kept_[i];
        if (r.advised == advised && r.size >= bytes && (best == nullptr || r.size < best->size)) best = &r;
      }
      if (best != nullptr) {
        found = reinterpret_cast<void*>(best->at);
        bytes_ -= bytes;
        best->at += bytes;
        best->size -= bytes;
        if (best->size == 0) remove(static_cast<std::size_t>(best - kept_.data()));
      }
    }
    unmap_all(idle, idle_count);
    return found;
  }

  void keep(void* data, std::size_t bytes, bool advised) noexcept {
    if (address_space_capped()) {
      munmap(data, bytes);
      release_all();
      return;
    }
    // Before it is kept, while no other thread can have it: the kernel may
    // then take the pages back under memory pressure instead of swapping
    // them, even in a process that makes no further call. Until it does,
    // they stay mapped and a reuse costs no fault.
    madvise(data, bytes, MADV_FREE);
    Regions dropped;
    std::size_t dropped_count = 0;
    {
      std::lock_guard lock(mutex_);
      const Clock::time_point now = clock_now();
      dropped_count = drop_idle(now, dropped);
      const Region arriving{reinterpret_cast<std::uintptr_t>(data), bytes, advised, now};
      if (bytes > kKeptRegionBytes) {
        dropped[dropped_count++] = arriving;
      } else {
        while (count_ == kKeptRegions || bytes_ + bytes > kKeptRegionBytes) {
          dropped[dropped_count++] = kept_[0];  // the oldest: kept in arrival order
          bytes_ -= kept_[0].size;
          remove(0);
        }
        kept_[count_++] = arriving;
        bytes_ += bytes;
        publish_oldest();
      }
    }
    unmap_all(dropped, dropped_count);
  }

  void release_idle() noexcept {
    const Clock::rep oldest = detail::g_oldest_kept_since.load(std::memory_order_relaxed);
    if (oldest == detail::kNothingKept) return;
    const Clock::time_point now = clock_now();
    if (cap_check_due(now) && address_space_capped()) {
      release_all();
      return;
    }
    if (now - Clock::time_point(Clock::duration(oldest)) < kRegionIdle) return;
    Regions idle;
    std::size_t idle_count = 0;
    {
      std::lock_guard lock(mutex_);
      idle_count = drop_idle(now, idle);
    }
    unmap_all(idle, idle_count);
  }

  void release_all() noexcept {
    Regions all;
    std::size_t all_count = 0;
    {
      std::lock_guard lock(mutex_);
      for (; all_count < count_; ++all_count) all[all_count] = kept_[all_count];
      count_ = 0;
      bytes_ = 0;
      publish_oldest();
    }
    unmap_all(all, all_count);
  }

  std::size_t bytes() noexcept {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

  // Held across fork() (fork_held_lock.hpp).
  void lock() noexcept { mutex_.lock(); }
  void unlock() noexcept { mutex_.unlock(); }

 private:
  // Moves the regions kept for kRegionIdle or longer into `out`; returns
  // how many. Callers hold the lock.
  std::size_t drop_idle(Clock::time_point now, Regions& out) {
    std::size_t n = 0;
    while (count_ > 0 && now - kept_[0].kept_since >= kRegionIdle) {
      out[n++] = kept_[0];
      bytes_ -= kept_[0].size;
      remove(0);
    }
    return n;
  }

  void remove(std::size_t i) {
    for (; i + 1 < count_; ++i) kept_[i] = kept_[i + 1];
    --count_;
    publish_oldest();
  }

  // Whether release_idle() asks for the limits again: at most once per
  // kRegionCapCheck, as the two system calls cost several times a cheap call,
  // which would pay them for as long as anything is kept.
  bool cap_check_due(Clock::time_point now) noexcept {
    const Clock::rep at = now.time_since_epoch().count();
    if (at < next_cap_check_.load(std::memory_order_relaxed)) return false;
    next_cap_check_.store((now + kRegionCapCheck).time_since_epoch().count(), std::memory_order_relaxed);
    return true;
  }

  // For release_idle(), which looks without the lock. Callers hold it.
  void publish_oldest() {
    const Clock::rep oldest =
        count_ > 0 ? kept_[0].kept_since.time_since_epoch().count() : detail::kNothingKept;
    detail::g_oldest_kept_since.store(oldest, std::memory_order_relaxed);
  }

  std::mutex mutex_;
  std::array<Region, kKeptRegions> kept_{};  // [0, count_), oldest first
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  std::atomic<Clock::rep> next_cap_check_{std::numeric_limits<Clock::rep>::min()};
};

// Never destroyed: buffers may be released while the process exits.
RegionCache& cache() {
  static RegionCache* const instance = [] {
    auto* made = new RegionCache;
    hold_lock_across_fork<RegionCache, cache>();
    return made;
  }();
  return *instance;
}

// Made while the library loads (fork_held_lock.hpp).
[[maybe_unused]] const bool cache_made_at_load = (static_cast<void>(cache()), true);

}  // namespace

void* take_kept_region(std::size_t bytes, bool advised) { return cache().take(bytes, advised); }
void keep_region(void* data, std::size_t bytes, bool advised) noexcept { cache().keep(data, bytes, advised); }
namespace detail {
constinit std::atomic<RegionClock::rep> g_oldest_kept_since{kNothingKept};
void release_idle_regions_now() noexcept { cache().release_idle(); }
}  // namespace detail
void release_kept_regions() noexcept { cache().release_all(); }
std::size_t kept_region_bytes() noexcept { return cache().bytes(); }
void set_region_clock(Clock::time_point (*now)()) noexcept { region_clock.store(now, std::memory_order_relaxed); }

}  // namespace velkora

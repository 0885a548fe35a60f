#include "platform/huge_page_allocator.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/fork_held_lock.hpp"
#include "platform/region_cache.hpp"

namespace velkora {
namespace {

std::atomic<bool> huge_pages_wanted_now{true};

std::uintptr_t round_up(std::uintptr_t x, std::size_t to) { return (x + to - 1) / to * to; }

// Whether each live region was advised, so that it goes back to the cache
// under the advice it really has, whatever the setting is by then.
class LiveRegions {
 public:
  void add(void* data, bool advised) {
    std::lock_guard lock(mutex_);
    advised_.emplace(reinterpret_cast<std::uintptr_t>(data), advised);
  }
  bool remove(void* data) noexcept {
    std::lock_guard lock(mutex_);
    const auto it = advised_.find(reinterpret_cast<std::uintptr_t>(data));
    if (it == advised_.end()) return false;
    const bool advised = it->second;
    advised_.erase(it);
    return advised;
  }

  // Held across fork() (fork_held_lock.hpp).
  void lock() noexcept { mutex_.lock(); }
  void unlock() noexcept { mutex_.unlock(); }

 private:
  std::mutex mutex_;
  std::unordered_map<std::uintptr_t, bool> advised_;
};

LiveRegions& live_regions() {
  static LiveRegions* const instance = [] {
    auto* made = new LiveRegions;  // outlives buffers freed at exit
    hold_lock_across_fork<LiveRegions, live_regions>();
    return made;
  }();
  return *instance;
}

// Made while the library loads (fork_held_lock.hpp).
[[maybe_unused]] const bool table_made_at_load = (static_cast<void>(live_regions()), true);

// A fresh 2 MiB-aligned mapping of `size` bytes (a multiple of 2 MiB), or null.
void* map_aligned(std::size_t size) {
  // Map one huge page more than needed and trim both ends to alignment.
  void* mapped = mmap(nullptr, size + kHugePageBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto raw = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = round_up(raw, kHugePageBytes);
  if (aligned > raw) munmap(mapped, aligned - raw);
  if (const std::size_t tail = raw + kHugePageBytes - aligned; tail > 0) {
    munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void set_huge_pages_wanted(bool wanted) noexcept {
  huge_pages_wanted_now.store(wanted, std::memory_order_relaxed);
}

bool huge_pages_wanted() noexcept { return huge_pages_wanted_now.load(std::memory_order_relaxed); }

void advise_huge_pages(void* data, std::size_t bytes) {
  if (bytes < kHugePageMinBytes || !huge_pages_wanted()) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = round_up(start, kHugePageBytes);
  const std::uintptr_t last = (start + bytes) / kHugePageBytes * kHugePageBytes;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* acquire_result_region(std::size_t bytes) {
  const std::size_t size = round_up(bytes, kHugePageBytes);
  if (size < bytes || size > SIZE_MAX - kHugePageBytes) throw std::bad_alloc();
  const bool advised = huge_pages_wanted();
  void* data = take_kept_region(size, advised);
  if (data == nullptr) {
    data = map_aligned(size);
    if (data == nullptr) {
      release_kept_regions();  // memory kept for reuse must not make a request fail
      data = map_aligned(size);
      if (data == nullptr) throw std::bad_alloc();
    }
    if (advised) madvise(data, size, MADV_HUGEPAGE);
  }
  try {
    live_regions().add(data, advised);
  } catch (...) {
    munmap(data, size);
    throw;
  }
  return data;
}

void release_result_region(void* data, std::size_t bytes) noexcept {
  keep_region(data, round_up(bytes, kHugePageBytes), live_regions().remove(data));
}

void run_holding_live_region_lock(void (*inside)()) {
  const std::lock_guard lock(live_regions());
  inside();
}

}  // namespace velkora

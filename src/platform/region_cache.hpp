// Large buffers reused within the process, as the C library's heap reuses
// the memory NumPy frees: a fresh mapping costs a page fault and a kernel
// zero fill per page before the first write, which for a result that is
// then written once is about as much time again as the write itself.
//
// Released regions are kept, up to kKeptRegionBytes in kKeptRegions
// regions; past that the oldest go back to the system, and so does every
// region that has waited kRegionIdle, at the next use of the cache or the
// next release_idle_regions(). Nothing is kept while the address space or
// the data size is capped (a finite soft RLIMIT_AS or RLIMIT_DATA): kept
// regions count against the cap, and an allocation elsewhere (the heap,
// NumPy's) would fail that succeeds without them. Kept pages are marked
// free-on-pressure, so the kernel may take them back meanwhile (a later
// reuse then faults in fresh pages there). The bytes of a region taken from
// the cache are those of an earlier buffer, or zeros where the kernel took
// pages back: only buffers whose every byte is written before it is read
// may come from here.
// Thread-safe: any thread may take and release; a child forked while
// another thread uses the cache finds it usable.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>

namespace velkora {

inline constexpr std::size_t kKeptRegionBytes = std::size_t{64} << 20;
inline constexpr std::size_t kKeptRegions = 8;
inline constexpr std::chrono::milliseconds kRegionIdle{1000};
// How long a cap set while regions are kept may go unseen by release_idle_regions().
inline constexpr std::chrono::milliseconds kRegionCapCheck{1};

// A kept region of exactly `bytes` (a multiple of the page size) mapped with
// the huge-page advice `advised`, cut from the smallest one large enough (its
// rest stays kept); null when none fits.
void* take_kept_region(std::size_t bytes, bool advised);

// Keeps the mapping [data, data + bytes), or returns it (or older ones) to
// the system as the limits above require.
void keep_region(void* data, std::size_t bytes, bool advised) noexcept;

// Returns the regions that have waited kRegionIdle to the system, and every
// kept one once the address space is capped (it looks for a cap at most once
// per kRegionCapCheck). Each call into the module starts with it: while
// nothing is kept it costs one relaxed load, and a clock read while anything is.
namespace detail {
inline constexpr std::chrono::steady_clock::rep kNothingKept =
    std::numeric_limits<std::chrono::steady_clock::rep>::max();
// When the oldest kept region was kept (steady-clock ticks), or kNothingKept.
extern std::atomic<std::chrono::steady_clock::rep> g_oldest_kept_since;
void release_idle_regions_now() noexcept;
}  // namespace detail
inline void release_idle_regions() noexcept {
  if (detail::g_oldest_kept_since.load(std::memory_order_relaxed) != detail::kNothingKept) {
    detail::release_idle_regions_now();
  }
}

// Returns every kept region to the system: before a retried mapping, and
// for tests.
void release_kept_regions() noexcept;

// The bytes kept now.
std::size_t kept_region_bytes() noexcept;

// The clock the cache measures idle time by; null restores the steady
// clock. For tests, which cannot wait seconds.
using RegionClock = std::chrono::steady_clock;
void set_region_clock(RegionClock::time_point (*now)()) noexcept;

}  // namespace velkora

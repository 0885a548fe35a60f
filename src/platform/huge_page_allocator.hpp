// Large buffers on transparent huge pages, as NumPy does for its large
// arrays: a buffer of a few MiB on 4 KiB pages costs one page fault per
// 4 KiB when first written and a TLB miss per 4 KiB when streamed, and the
// hardware prefetcher stops at every 4 KiB boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

namespace velkora {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// Smaller buffers stay with the ordinary allocator (the same cut as NumPy's).
inline constexpr std::size_t kHugePageMinBytes = std::size_t{4} << 20;

// Whether buffers are advised for huge pages at all. The Python layer keeps
// this at NumPy's own setting, so that turning huge pages off there (for
// latency) turns them off here too. Read when a buffer is made.
void set_huge_pages_wanted(bool wanted) noexcept;
bool huge_pages_wanted() noexcept;

// Asks for transparent huge pages on the whole 2 MiB pages inside
// [data, data + bytes) when bytes >= kHugePageMinBytes and huge pages are
// wanted; pages not yet touched then fault in 2 MiB at a time. Only a hint:
// refusal changes nothing.
void advise_huge_pages(void* data, std::size_t bytes);

// At least kHugePageMinBytes, 2 MiB aligned, advised for huge pages when they
// are wanted; std::bad_alloc when the memory cannot be mapped. The bytes are
// unspecified: a region released earlier is reused (platform/region_cache.hpp),
// so the caller writes every byte before anything reads it.
void* acquire_result_region(std::size_t bytes);
void release_result_region(void* data, std::size_t bytes) noexcept;

// For tests: runs `inside` on this thread while it holds the lock of the
// table of live regions, which a fork() on another thread must wait for.
void run_holding_live_region_lock(void (*inside)());

// An allocator for result buffers: those of kHugePageMinBytes and more are
// result regions (reused, on huge pages), smaller ones come from operator new.
// Neither is zeroed: only buffers whose every element is written before it is
// read (or that value-initialise their elements) may use it.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kHugePageMinBytes) return static_cast<T*>(acquire_result_region(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kHugePageMinBytes) {
      release_result_region(p, bytes);
    } else {
      ::operator delete(p, bytes);
    }
  }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

// For vectors whose type is fixed to std::allocator: `n` zero elements, the
// room advised before the zeros are written.
template <class T>
std::vector<T> zero_vector_on_huge_pages(std::size_t n) {
  std::vector<T> v;
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(T));
  v.resize(n);
  return v;
}

}  // namespace velkora

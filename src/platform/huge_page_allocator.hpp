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

// Asks for transparent huge pages on the whole 2 MiB pages inside
// [data, data + bytes) when bytes >= kHugePageMinBytes; pages not yet touched
// then fault in 2 MiB at a time. Only a hint: refusal changes nothing.
void advise_huge_pages(void* data, std::size_t bytes);

// At least kHugePageMinBytes, 2 MiB aligned, fresh (zero) pages advised for
// huge pages; std::bad_alloc when the memory cannot be mapped.
void* map_huge_pages(std::size_t bytes);
void unmap_huge_pages(void* data, std::size_t bytes);

// An allocator that puts buffers of kHugePageMinBytes and more on huge pages
// and leaves smaller ones to operator new.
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
    if (bytes >= kHugePageMinBytes) return static_cast<T*>(map_huge_pages(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kHugePageMinBytes) {
      unmap_huge_pages(p, bytes);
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

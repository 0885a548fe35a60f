// Sizes of buffers that are known before anything is filled. A size that no
// vector can hold is the capacity-overflow internal failure; a size that can
// be held but not obtained fails with std::bad_alloc when it is requested,
// before any memory is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/failure.hpp"

namespace velkora {

// a × b elements of T (a 64-bit product), or the capacity-overflow failure
// when the product wraps or is more than a std::vector<T> can hold.
template <class T>
std::size_t element_count(std::uint64_t a, std::uint64_t b = 1) {
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(a, b, &count) || count > std::vector<T>().max_size()) {
    fail_capacity_overflow();
  }
  return static_cast<std::size_t>(count);
}

// Storage built in many pieces (rows, per-element streams) has no single
// allocation that would fail at once. This asks the allocator for the pieces'
// total in one block and gives it straight back, untouched: std::bad_alloc
// when it cannot be had, so a call fails before it fills memory piece by
// piece until the system runs out. The total of the parts' byte counts is
// requested (from 1 MiB on); one beyond the address range cannot be had.
void require_memory(std::initializer_list<std::size_t> part_bytes);

// The bytes of a × b elements of T for require_memory, saturating: a total
// beyond the address range is one that cannot be had.
template <class T>
std::size_t total_bytes(std::uint64_t a, std::uint64_t b = 1) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(a, b, &bytes) || __builtin_mul_overflow(bytes, sizeof(T), &bytes)) {
    return SIZE_MAX;
  }
  return bytes;
}

}  // namespace velkora

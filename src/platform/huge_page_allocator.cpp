#include "platform/huge_page_allocator.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace velkora {
namespace {

std::uintptr_t round_up(std::uintptr_t x, std::size_t to) { return (x + to - 1) / to * to; }

}  // namespace

void advise_huge_pages(void* data, std::size_t bytes) {
  if (bytes < kHugePageMinBytes) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = round_up(start, kHugePageBytes);
  const std::uintptr_t last = (start + bytes) / kHugePageBytes * kHugePageBytes;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* map_huge_pages(std::size_t bytes) {
  const std::size_t size = round_up(bytes, kHugePageBytes);
  if (size < bytes || size > SIZE_MAX - kHugePageBytes) throw std::bad_alloc();
  // Map one huge page more than needed and trim both ends to alignment.
  void* mapped = mmap(nullptr, size + kHugePageBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto raw = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = round_up(raw, kHugePageBytes);
  if (aligned > raw) munmap(mapped, aligned - raw);
  if (const std::size_t tail = raw + kHugePageBytes - aligned; tail > 0) {
    munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
  void* data = reinterpret_cast<void*>(aligned);
  madvise(data, size, MADV_HUGEPAGE);
  return data;
}

void unmap_huge_pages(void* data, std::size_t bytes) {
  munmap(data, round_up(bytes, kHugePageBytes));
}

}  // namespace velkora

#include "platform/buffer_size.hpp"

#include <new>

namespace velkora {
namespace {

// Smaller totals are not probed: filling them cannot exhaust memory, and the
// probe (an allocation the heap then trims again) would cost small calls more
// than their work.
constexpr std::size_t kProbedBytes = std::size_t{1} << 20;

}  // namespace

// Called directly, not through a new-expression, so the compiler may not drop
// the pair as an unused allocation.
void require_memory(std::initializer_list<std::size_t> part_bytes) {
  std::size_t total = 0;
  for (const std::size_t bytes : part_bytes) {
    if (__builtin_add_overflow(total, bytes, &total)) throw std::bad_alloc();  // cannot be had
  }
  if (total < kProbedBytes) return;
  void* block = ::operator new(total, std::nothrow);
  if (block == nullptr) throw std::bad_alloc();
  ::operator delete(block);
}

}  // namespace velkora

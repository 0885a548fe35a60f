#include "bitstream/pooled_passes.hpp"

#include <algorithm>

#include "platform/work_chunks.hpp"
#include "platform/worker_pool.hpp"
#include "simd/simd.hpp"

namespace velkora::bitstream {
namespace {

// Input bytes per block: at most kPooledBlockBytes, and at least enough blocks
// for the pool to wake all its workers at once (woken one after another the
// last ones would start late in a pass this short); a multiple of 64 bytes.
std::size_t block_bytes(const WorkerPool& pool, std::size_t total) {
  const std::size_t claims = WorkerPool::claims_per_thread * std::max<std::size_t>(1, pool.size());
  const std::size_t per_claim = total / claims;
  return std::clamp(per_claim, kMinBlockBytes, kPooledBlockBytes) / 64 * 64;
}

}  // namespace

std::uint64_t pooled_popcount(std::span<const std::uint64_t> words) {
  if (words.size_bytes() < kPooledPassBytes) return simd::popcount(words);
  WorkerPool& pool = global_pool();
  const std::size_t block = block_bytes(pool, words.size_bytes()) / 8;
  const bool streaming = words.size() >= simd::streaming_words;
  return sum_over_blocks(pool, words.size(), block, [&](std::size_t begin, std::size_t end) {
    const auto slice = words.subspan(begin, end - begin);
    return streaming ? simd::popcount_streaming(slice) : simd::popcount(slice);
  });
}

std::uint64_t pooled_xor_popcount(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (2 * 8 * n < kPooledPassBytes) return simd::fused_xor_popcount(a, b);
  WorkerPool& pool = global_pool();
  const std::size_t block = block_bytes(pool, 2 * 8 * n) / 16;  // both operands
  const bool streaming = n >= simd::streaming_words;
  return sum_over_blocks(pool, n, block, [&](std::size_t begin, std::size_t end) {
    const auto a_slice = a.subspan(begin, end - begin), b_slice = b.subspan(begin, end - begin);
    return streaming ? simd::fused_xor_popcount_streaming(a_slice, b_slice)
                     : simd::fused_xor_popcount(a_slice, b_slice);
  });
}

void pooled_xor_into(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out, std::size_t n) {
  auto xor_range = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) out[i] = a[i] ^ b[i];
  };
  if (2 * 8 * n < kPooledPassBytes) return xor_range(0, n);
  WorkerPool& pool = global_pool();
  for_each_block(pool, n, block_bytes(pool, 2 * 8 * n) / 16, xor_range);
}

void pooled_pack_into(std::span<const std::uint8_t> bytes, std::uint64_t* words) {
  if (bytes.size() < kPooledPassBytes) return simd::pack_into(bytes, words);
  WorkerPool& pool = global_pool();
  // Blocks of whole words: each writes only its own.
  const std::size_t block = block_bytes(pool, bytes.size());
  for_each_block(pool, bytes.size(), block, [&](std::size_t begin, std::size_t end) {
    simd::pack_into(bytes.subspan(begin, end - begin), words + begin / 64);
  });
}

}  // namespace velkora::bitstream

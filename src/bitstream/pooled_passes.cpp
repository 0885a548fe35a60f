/*
 * Splits large bit passes over the global worker pool. pool_for_pass decides whether to split,
 * block_bytes sizes the blocks in input bytes, and sum_over_blocks or for_each_block runs each
 * block's simd kernel on its slice. Each pass converts the block size from bytes to its own
 * elements. Below kPooledPassBytes, or without a pool of more than one worker, each pass makes one
 * simd call on the calling thread.
 */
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
  // Aims for claims_per_thread blocks per worker; a pool that reports size 0 is counted as one
  // worker.
  const std::size_t claims = WorkerPool::claims_per_thread * std::max<std::size_t>(1, pool.size());
  const std::size_t per_claim = total / claims;
  // A per-claim share above 256 KiB is cut down to it, and one below 16 KiB is raised to it.
  // Rounding down to a multiple of 64 bytes keeps every block to whole words: 8 input words for
  // popcount, and one output word for packing.
  return std::clamp(per_claim, kMinBlockBytes, kPooledBlockBytes) / 64 * 64;
}

}  // namespace

WorkerPool* pool_for_pass(std::size_t input_bytes) {
  if (input_bytes < kPooledPassBytes || !global_pool_exists()) return nullptr;
  WorkerPool& pool = global_pool();
  return pool.size() > 1 ? &pool : nullptr;
}

std::uint64_t pooled_popcount(std::span<const std::uint64_t> words) {
  WorkerPool* const shared = pool_for_pass(words.size_bytes());
  if (shared == nullptr) return simd::popcount(words);
  WorkerPool& pool = *shared;
  // Bytes become words: a 256 KiB block is 32768 words.
  const std::size_t block = block_bytes(pool, words.size_bytes()) / 8;
  // The size of the whole input, not of each slice, picks the streaming kernel for every block.
  const bool streaming = words.size() >= simd::streaming_words;
  return sum_over_blocks(pool, words.size(), block, [&](std::size_t begin, std::size_t end) {
    const auto slice = words.subspan(begin, end - begin);
    return streaming ? simd::popcount_streaming(slice) : simd::popcount(slice);
  });
}

std::uint64_t pooled_xor_popcount(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  WorkerPool* const shared = pool_for_pass(2 * 8 * n);
  if (shared == nullptr) return simd::fused_xor_popcount(a, b);
  WorkerPool& pool = *shared;
  // Divided by 16 because each index reads 8 bytes from each of the two operands.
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
  WorkerPool* const shared = pool_for_pass(2 * 8 * n);
  // The single-thread path runs the same loop as the blocks, so the output does not depend on
  // which path runs.
  if (shared == nullptr) return xor_range(0, n);
  WorkerPool& pool = *shared;
  for_each_block(pool, n, block_bytes(pool, 2 * 8 * n) / 16, xor_range);
}

void pooled_pack_into(std::span<const std::uint8_t> bytes, std::uint64_t* words) {
  WorkerPool* const shared = pool_for_pass(bytes.size());
  if (shared == nullptr) return simd::pack_into(bytes, words);
  WorkerPool& pool = *shared;
  // Blocks of whole words: each writes only its own.
  const std::size_t block = block_bytes(pool, bytes.size());
  for_each_block(pool, bytes.size(), block, [&](std::size_t begin, std::size_t end) {
    // begin / 64 is the output word that holds the slice's first byte.
    simd::pack_into(bytes.subspan(begin, end - begin), words + begin / 64);
  });
}

}  // namespace velkora::bitstream

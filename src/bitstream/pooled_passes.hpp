// Whole-array passes that read a large input once: counting set bits,
// counting differing bits, XOR of two word arrays, packing bytes. One core's memory read rate limits
// such a pass, so from a size on it is cut into blocks that run on the
// global worker pool once that pool exists. These passes never create the
// pool: they are not parallel operations, so `set_num_threads` still fixes
// its size after them; below the size, or with no pool yet, they run on the
// calling thread. Counts are integer sums and packed blocks own their words,
// so the results are the same for any worker count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velkora {
class WorkerPool;
}

namespace velkora::bitstream {

// Input bytes from which a pass is split over the pool.
inline constexpr std::size_t kPooledPassBytes = std::size_t{4} << 20;
// Input bytes per block at most and at least: long runs for the
// prefetchers, and enough blocks to balance threads a loaded machine slows.
inline constexpr std::size_t kPooledBlockBytes = std::size_t{256} << 10;
inline constexpr std::size_t kMinBlockBytes = std::size_t{16} << 10;

// The pool a pass over `input_bytes` splits over: the global pool when it
// exists with more than one worker and the input reaches kPooledPassBytes,
// else null (run on the calling thread).
WorkerPool* pool_for_pass(std::size_t input_bytes);

// Set bits in all the words.
std::uint64_t pooled_popcount(std::span<const std::uint64_t> words);
// Set bits of a[i] XOR b[i] over the first min(len a, len b) word pairs.
std::uint64_t pooled_xor_popcount(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);
// out[i] = a[i] ^ b[i] for i < n; `out` may be `a` or `b`.
void pooled_xor_into(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out, std::size_t n);
// simd::pack_into: word_count(bytes.size()) words, bit j set when byte j is not 0.
void pooled_pack_into(std::span<const std::uint8_t> bytes, std::uint64_t* words);

}  // namespace velkora::bitstream

// Run-time processor features, detected once per process and cached in one
// word. A feature counts only when the processor reports it and, for the AVX
// families, the operating system saves the matching register state.
#pragma once

#include <atomic>
#include <cstdint>

namespace velkora::cpu {

enum Feature : std::uint64_t {
  sse2 = 1ull << 0,
  ssse3 = 1ull << 1,
  popcnt = 1ull << 2,
  avx = 1ull << 3,
  avx2 = 1ull << 4,
  fma = 1ull << 5,
  f16c = 1ull << 6,
  avx512f = 1ull << 7,
  avx512bw = 1ull << 8,
  avx512vl = 1ull << 9,
  avx512vpopcntdq = 1ull << 10,
  // Set in the cached word once detection has run; never a processor feature.
  detected = 1ull << 63,
};

namespace detail {
// Zero until the first test; then the detected bits plus `detected`. Every
// racing first caller stores the same word, so relaxed order is enough.
extern constinit std::atomic<std::uint64_t> feature_word;
[[gnu::cold]] std::uint64_t detect_and_cache();
}  // namespace detail

// The processor's feature bits (without `detected`).
inline std::uint64_t features() {
  std::uint64_t word = detail::feature_word.load(std::memory_order_relaxed);
  if (!(word & detected)) [[unlikely]] word = detail::detect_and_cache();
  return word & ~std::uint64_t{detected};
}

// True when every feature in `feature_mask` is present.
inline bool has(std::uint64_t feature_mask) { return (features() & feature_mask) == feature_mask; }

// The best vector tier, in test order.
enum class SimdTier { Avx512Vpopcntdq, Avx512Bw, Avx512F, Avx2, Popcnt, Portable };

SimdTier simd_tier();
SimdTier simd_tier_of(std::uint64_t feature_word);
const char* simd_tier_name(SimdTier tier);

}  // namespace velkora::cpu

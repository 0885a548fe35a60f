// AVX-512 population counts. Built with -mavx512f -mavx512vpopcntdq; run
// only when the dispatcher saw AVX-512 VPOPCNTDQ. Includes nothing but
// intrinsics and fixed-width types; helpers have internal linkage.
#include <cstddef>
#include <cstdint>

// GCC 12 seeds its unmasked AVX-512 intrinsics with an "undefined" vector
// that -Wuninitialized (or, for the 256-bit insert and extract,
// -Wmaybe-uninitialized) reports at every use (fixed in later GCC releases).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace velkora::simd::avx512 {
namespace {

// Streaming from memory, two 256-bit loads per vector keep a core's reads
// faster than one 512-bit load (about 17 against 14 GB/s on one core where
// measured, and about 15% more over the pool); in cache the single wide load
// is faster. Buffers of kStreamingWords and more are taken to come from
// memory, and so are the slices of a pass over such a buffer (the
// *_streaming forms).
constexpr std::size_t kStreamingWords = std::size_t{4} << 20;  // 32 MiB, simd::streaming_words

template <bool kHalves>
__m512i load_words(const std::uint64_t* p) {
  if constexpr (kHalves) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
    return _mm512_inserti64x4(_mm512_zextsi256_si512(low), high, 1);
  } else {
    return _mm512_loadu_si512(p);
  }
}

struct Plain {
  const std::uint64_t* words;
  template <bool kHalves>
  __m512i load(std::size_t i) const { return load_words<kHalves>(words + i); }
  __m512i load_lanes(std::size_t i, __mmask8 lanes) const { return _mm512_maskz_loadu_epi64(lanes, words + i); }
};

struct And {
  const std::uint64_t* a;
  const std::uint64_t* b;
  template <bool kHalves>
  __m512i load(std::size_t i) const { return _mm512_and_si512(load_words<kHalves>(a + i), load_words<kHalves>(b + i)); }
  __m512i load_lanes(std::size_t i, __mmask8 lanes) const {
    return _mm512_and_si512(_mm512_maskz_loadu_epi64(lanes, a + i), _mm512_maskz_loadu_epi64(lanes, b + i));
  }
};

struct Xor {
  const std::uint64_t* a;
  const std::uint64_t* b;
  template <bool kHalves>
  __m512i load(std::size_t i) const { return _mm512_xor_si512(load_words<kHalves>(a + i), load_words<kHalves>(b + i)); }
  __m512i load_lanes(std::size_t i, __mmask8 lanes) const {
    return _mm512_xor_si512(_mm512_maskz_loadu_epi64(lanes, a + i), _mm512_maskz_loadu_epi64(lanes, b + i));
  }
};

// Blocks of 8 words counted per 64-bit lane; four accumulators over 32
// words per turn hide the count latency. The 1..7 word tail is one masked
// zeroing load, added only in its own lanes.
template <bool kHalves, class Source>
std::uint64_t count_bits_with(const Source& source, std::size_t n) {
  __m512i acc0 = _mm512_setzero_si512();
  __m512i acc1 = _mm512_setzero_si512();
  __m512i acc2 = _mm512_setzero_si512();
  __m512i acc3 = _mm512_setzero_si512();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    acc0 = _mm512_add_epi64(acc0, _mm512_popcnt_epi64(source.template load<kHalves>(i)));
    acc1 = _mm512_add_epi64(acc1, _mm512_popcnt_epi64(source.template load<kHalves>(i + 8)));
    acc2 = _mm512_add_epi64(acc2, _mm512_popcnt_epi64(source.template load<kHalves>(i + 16)));
    acc3 = _mm512_add_epi64(acc3, _mm512_popcnt_epi64(source.template load<kHalves>(i + 24)));
  }
  for (; i + 8 <= n; i += 8) acc0 = _mm512_add_epi64(acc0, _mm512_popcnt_epi64(source.template load<kHalves>(i)));
  if (const std::size_t rest = n - i; rest > 0) {
    const auto lanes = static_cast<__mmask8>((1u << rest) - 1);
    acc1 = _mm512_mask_add_epi64(acc1, lanes, acc1, _mm512_popcnt_epi64(source.load_lanes(i, lanes)));
  }
  const __m512i total = _mm512_add_epi64(_mm512_add_epi64(acc0, acc1), _mm512_add_epi64(acc2, acc3));
  return static_cast<std::uint64_t>(_mm512_reduce_add_epi64(total));
}

template <class Source>
std::uint64_t count_bits(const Source& source, std::size_t n) {
  return n >= kStreamingWords ? count_bits_with<true>(source, n) : count_bits_with<false>(source, n);
}

}  // namespace

std::uint64_t popcount_avx512(const std::uint64_t* words, std::size_t n) { return count_bits(Plain{words}, n); }

std::uint64_t fused_and_popcount_avx512(const std::uint64_t* a, const std::uint64_t* b, std::size_t n) {
  return count_bits(And{a, b}, n);
}

std::uint64_t fused_xor_popcount_avx512(const std::uint64_t* a, const std::uint64_t* b, std::size_t n) {
  return count_bits(Xor{a, b}, n);
}

std::uint64_t popcount_streaming_avx512(const std::uint64_t* words, std::size_t n) {
  return count_bits_with<true>(Plain{words}, n);
}

std::uint64_t fused_xor_popcount_streaming_avx512(const std::uint64_t* a, const std::uint64_t* b,
                                                  std::size_t n) {
  return count_bits_with<true>(Xor{a, b}, n);
}

}  // namespace velkora::simd::avx512

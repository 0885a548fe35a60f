// AVX2 forms. Built with -mavx2; run only when the dispatcher saw AVX2.
// Includes nothing but intrinsics and fixed-width types, and every helper has
// internal linkage, so no AVX2-encoded inline copy reaches other code.
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

namespace velkora::simd::avx2 {
namespace {

// Bit count of every byte: both nibbles looked up in a 16-entry table by a
// byte shuffle, then added (at most 8 per byte).
inline __m256i byte_counts(__m256i v) {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                         0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low_nibbles = _mm256_set1_epi8(0x0f);
  const __m256i low = _mm256_and_si256(v, low_nibbles);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibbles);
  return _mm256_add_epi8(_mm256_shuffle_epi8(table, low), _mm256_shuffle_epi8(table, high));
}

// Sum of each group of 8 bytes into its 64-bit lane.
inline __m256i lane_sums(__m256i counts) { return _mm256_sad_epu8(counts, _mm256_setzero_si256()); }

struct Plain {
  const std::uint64_t* words;
  __m256i load(std::size_t i) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i)); }
  __m256i load_lanes(std::size_t i, __m256i lanes) const {
    return _mm256_maskload_epi64(reinterpret_cast<const long long*>(words + i), lanes);
  }
};

struct And {
  const std::uint64_t* a;
  const std::uint64_t* b;
  __m256i load(std::size_t i) const {
    return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
  }
  __m256i load_lanes(std::size_t i, __m256i lanes) const {
    return _mm256_and_si256(_mm256_maskload_epi64(reinterpret_cast<const long long*>(a + i), lanes),
                            _mm256_maskload_epi64(reinterpret_cast<const long long*>(b + i), lanes));
  }
};

struct Xor {
  const std::uint64_t* a;
  const std::uint64_t* b;
  __m256i load(std::size_t i) const {
    return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
  }
  __m256i load_lanes(std::size_t i, __m256i lanes) const {
    return _mm256_xor_si256(_mm256_maskload_epi64(reinterpret_cast<const long long*>(a + i), lanes),
                            _mm256_maskload_epi64(reinterpret_cast<const long long*>(b + i), lanes));
  }
};

// Blocks of 4 words. Eight blocks add their byte counts (at most 64 per
// byte) before one widening, and two running totals alternate; the 1..3
// word tail is one masked load whose missing lanes read as 0.
template <class Source>
std::uint64_t count_bits(const Source& source, std::size_t n) {
  __m256i total0 = _mm256_setzero_si256();
  __m256i total1 = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m256i c0 = byte_counts(source.load(i));
    __m256i c1 = byte_counts(source.load(i + 32));
    for (std::size_t k = 4; k < 32; k += 4) {
      c0 = _mm256_add_epi8(c0, byte_counts(source.load(i + k)));
      c1 = _mm256_add_epi8(c1, byte_counts(source.load(i + 32 + k)));
    }
    total0 = _mm256_add_epi64(total0, lane_sums(c0));
    total1 = _mm256_add_epi64(total1, lane_sums(c1));
  }
  for (; i + 4 <= n; i += 4) total0 = _mm256_add_epi64(total0, lane_sums(byte_counts(source.load(i))));
  if (const std::size_t rest = n - i; rest > 0) {
    const __m256i lanes = _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(rest)),
                                             _mm256_setr_epi64x(0, 1, 2, 3));
    total1 = _mm256_add_epi64(total1, lane_sums(byte_counts(source.load_lanes(i, lanes))));
  }
  const __m256i total = _mm256_add_epi64(total0, total1);
  const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(pair)) +
         static_cast<std::uint64_t>(_mm_extract_epi64(pair, 1));
}

// Mask of the non-zero bytes of 64 bytes.
inline std::uint64_t nonzero_mask(const std::uint8_t* bytes) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
  const auto zero_low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, zero)));
  const auto zero_high = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, zero)));
  return ~(std::uint64_t{zero_low} | (std::uint64_t{zero_high} << 32));
}

template <int N>
inline __m256i rotl(__m256i x) {
  if constexpr (N == 16) {
    const __m256i rot16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,  //
                                           2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    return _mm256_shuffle_epi8(x, rot16);
  } else if constexpr (N == 8) {
    const __m256i rot8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,  //
                                          3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
    return _mm256_shuffle_epi8(x, rot8);
  } else {
    return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
  }
}

inline void quarter_round(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = _mm256_add_epi32(a, b); d = rotl<16>(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d); b = rotl<12>(_mm256_xor_si256(b, c));
  a = _mm256_add_epi32(a, b); d = rotl<8>(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d); b = rotl<7>(_mm256_xor_si256(b, c));
}

constexpr std::uint32_t chacha_constants[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};

// Eight blocks, one per 32-bit lane; word j of all blocks shares a vector.
void chacha8_eight_blocks(const std::uint32_t* key, std::uint64_t counter, std::uint8_t* out) {
  alignas(32) std::uint32_t counter_low[8];
  alignas(32) std::uint32_t counter_high[8];
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t c = counter + static_cast<std::uint64_t>(i);
    counter_low[i] = static_cast<std::uint32_t>(c);
    counter_high[i] = static_cast<std::uint32_t>(c >> 32);
  }
  __m256i in[16];
  for (int i = 0; i < 4; ++i) in[i] = _mm256_set1_epi32(static_cast<int>(chacha_constants[i]));
  for (int i = 0; i < 8; ++i) in[4 + i] = _mm256_set1_epi32(static_cast<int>(key[i]));
  in[12] = _mm256_load_si256(reinterpret_cast<const __m256i*>(counter_low));
  in[13] = _mm256_load_si256(reinterpret_cast<const __m256i*>(counter_high));
  in[14] = _mm256_setzero_si256();
  in[15] = _mm256_setzero_si256();

  __m256i x[16];
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  for (int round = 0; round < 8; round += 2) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) x[i] = _mm256_add_epi32(x[i], in[i]);

  // Per group of four words, a 4x4 transpose in each 128-bit half: row k of
  // group g then holds words 4g..4g+3 of block k (low half) and k+4 (high).
  __m256i rows[4][4];
  for (int g = 0; g < 4; ++g) {
    const __m256i t0 = _mm256_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
    const __m256i t1 = _mm256_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
    const __m256i t2 = _mm256_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
    const __m256i t3 = _mm256_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
    rows[g][0] = _mm256_unpacklo_epi64(t0, t2);
    rows[g][1] = _mm256_unpackhi_epi64(t0, t2);
    rows[g][2] = _mm256_unpacklo_epi64(t1, t3);
    rows[g][3] = _mm256_unpackhi_epi64(t1, t3);
  }
  for (int k = 0; k < 4; ++k) {
    std::uint8_t* low_block = out + 64 * k;
    std::uint8_t* high_block = out + 64 * (k + 4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(low_block), _mm256_permute2x128_si256(rows[0][k], rows[1][k], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(low_block + 32), _mm256_permute2x128_si256(rows[2][k], rows[3][k], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(high_block), _mm256_permute2x128_si256(rows[0][k], rows[1][k], 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(high_block + 32), _mm256_permute2x128_si256(rows[2][k], rows[3][k], 0x31));
  }
}

// Two blocks per register pair set, one per 128-bit half, in row layout
// (a = constants, b/c = key, d = counter and stream): the column round works
// on whole rows, and rotating rows b, c, d by one, two and three words turns
// the diagonals into columns. Two such pairs run interleaved.
template <int N>
inline __m256i rotate_words(__m256i x) {
  return _mm256_shuffle_epi32(x, N == 1 ? 0x39 : (N == 2 ? 0x4e : 0x93));
}

struct RowPair {
  __m256i a, b, c, d;
};

inline void column_round(RowPair& s) { quarter_round(s.a, s.b, s.c, s.d); }

inline void diagonal_round(RowPair& s) {
  s.b = rotate_words<1>(s.b);
  s.c = rotate_words<2>(s.c);
  s.d = rotate_words<3>(s.d);
  quarter_round(s.a, s.b, s.c, s.d);
  s.b = rotate_words<3>(s.b);
  s.c = rotate_words<2>(s.c);
  s.d = rotate_words<1>(s.d);
}

inline RowPair row_pair_input(const std::uint32_t* key, std::uint64_t counter) {
  const __m128i constants = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chacha_constants));
  const __m128i key_low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  const __m128i key_high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 4));
  const std::uint64_t next = counter + 1;
  return {_mm256_broadcastsi128_si256(constants), _mm256_broadcastsi128_si256(key_low),
          _mm256_broadcastsi128_si256(key_high),
          _mm256_setr_epi32(static_cast<int>(counter), static_cast<int>(counter >> 32), 0, 0,
                            static_cast<int>(next), static_cast<int>(next >> 32), 0, 0)};
}

inline void store_row_pair(const RowPair& s, const RowPair& in, std::uint8_t* out) {
  const __m256i a = _mm256_add_epi32(s.a, in.a);
  const __m256i b = _mm256_add_epi32(s.b, in.b);
  const __m256i c = _mm256_add_epi32(s.c, in.c);
  const __m256i d = _mm256_add_epi32(s.d, in.d);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(a, b, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(c, d, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(a, b, 0x31));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), _mm256_permute2x128_si256(c, d, 0x31));
}

}  // namespace

std::uint64_t popcount_avx2(const std::uint64_t* words, std::size_t n) { return count_bits(Plain{words}, n); }

std::uint64_t fused_and_popcount_avx2(const std::uint64_t* a, const std::uint64_t* b, std::size_t n) {
  return count_bits(And{a, b}, n);
}

std::uint64_t fused_xor_popcount_avx2(const std::uint64_t* a, const std::uint64_t* b, std::size_t n) {
  return count_bits(Xor{a, b}, n);
}

void pack_avx2(const std::uint8_t* bytes, std::size_t n, std::uint64_t* words) {
  const std::size_t full = n / 64;
  for (std::size_t w = 0; w < full; ++w) words[w] = nonzero_mask(bytes + 64 * w);
  if (const std::size_t rest = n % 64; rest > 0) {
    // Bytes past the slice are never read: the tail is copied into zeros.
    alignas(32) std::uint8_t tail[64] = {};
    for (std::size_t j = 0; j < rest; ++j) tail[j] = bytes[64 * full + j];
    words[full] = nonzero_mask(tail);
  }
}

void unpack_words_avx2(const std::uint64_t* words, std::size_t count, std::uint8_t* out) {
  // Byte j of a half takes byte j / 8 of the half's 32 bits, keeps bit j % 8
  // and turns it into 0 or 1.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                          2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  const __m256i ones = _mm256_set1_epi8(1);
  auto half = [&](std::uint32_t bits32, std::uint8_t* dst) {
    const __m256i v = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits32)), spread);
    const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(v, bit), bit);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_and_si256(set, ones));
  };
  for (std::size_t w = 0; w < count; ++w) {
    half(static_cast<std::uint32_t>(words[w]), out + 64 * w);
    half(static_cast<std::uint32_t>(words[w] >> 32), out + 64 * w + 32);
  }
}

std::uint32_t bernoulli_compare_avx2(const std::uint8_t* bytes32, std::uint8_t t) {
  // Flipping the top bit of both sides turns the unsigned order into the
  // signed order that the byte compare knows.
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i shifted_bytes =
      _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes32)), bias);
  const __m256i shifted_t = _mm256_set1_epi8(static_cast<char>(static_cast<std::uint8_t>(t + 0x80)));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(shifted_t, shifted_bytes)));
}

std::uint64_t bernoulli_compare_halves_avx2(const std::uint8_t* bytes64, std::uint8_t t) {
  const std::uint64_t low = bernoulli_compare_avx2(bytes64, t);
  const std::uint64_t high = bernoulli_compare_avx2(bytes64 + 32, t);
  return low | (high << 32);
}

void chacha8_blocks_avx2(const std::uint32_t* key, std::uint64_t counter, std::uint8_t* out, std::size_t groups) {
  for (std::size_t g = 0; g < groups; ++g) chacha8_eight_blocks(key, counter + 8 * g, out + 512 * g);
}

void chacha8_four_blocks_avx2(const std::uint32_t* key, std::uint64_t counter, std::uint8_t* out) {
  const RowPair in0 = row_pair_input(key, counter);
  const RowPair in1 = row_pair_input(key, counter + 2);
  RowPair s0 = in0;
  RowPair s1 = in1;
  for (int round = 0; round < 8; round += 2) {
    column_round(s0);
    column_round(s1);
    diagonal_round(s0);
    diagonal_round(s1);
  }
  store_row_pair(s0, in0, out);
  store_row_pair(s1, in1, out + 128);
}

}  // namespace velkora::simd::avx2

// AVX-512 byte kernels (pack, unpack, threshold compare) and the 16-block ChaCha8
// keystream. Built with -mavx512f -mavx512bw and no count extension; run
// only when the dispatcher saw AVX-512BW. Includes nothing but intrinsics
// and fixed-width types; helpers have internal linkage.
#include <cstddef>
#include <cstdint>

// GCC 12 seeds its unmasked AVX-512 intrinsics with an "undefined" vector
// that -Wuninitialized reports at every use (fixed in later GCC releases).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace velkora::simd::avx512 {
namespace {

constexpr std::uint32_t chacha_constants[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};

inline void quarter_round(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  a = _mm512_add_epi32(a, b); d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 16);
  c = _mm512_add_epi32(c, d); b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 12);
  a = _mm512_add_epi32(a, b); d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 8);
  c = _mm512_add_epi32(c, d); b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 7);
}

// Sixteen blocks, one per 32-bit lane; word j of all blocks shares a vector.
void chacha8_sixteen_blocks(const std::uint32_t* key, std::uint64_t counter, std::uint8_t* out) {
  alignas(64) std::uint32_t counter_low[16];
  alignas(64) std::uint32_t counter_high[16];
  for (int i = 0; i < 16; ++i) {
    const std::uint64_t c = counter + static_cast<std::uint64_t>(i);
    counter_low[i] = static_cast<std::uint32_t>(c);
    counter_high[i] = static_cast<std::uint32_t>(c >> 32);
  }
  __m512i in[16];
  for (int i = 0; i < 4; ++i) in[i] = _mm512_set1_epi32(static_cast<int>(chacha_constants[i]));
  for (int i = 0; i < 8; ++i) in[4 + i] = _mm512_set1_epi32(static_cast<int>(key[i]));
  in[12] = _mm512_load_si512(counter_low);
  in[13] = _mm512_load_si512(counter_high);
  in[14] = _mm512_setzero_si512();
  in[15] = _mm512_setzero_si512();

  __m512i x[16];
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
  for (int i = 0; i < 16; ++i) x[i] = _mm512_add_epi32(x[i], in[i]);

  // Per group of four words, a 4x4 transpose inside each 128-bit lane: row k
  // of group g then holds, in lane L, words 4g..4g+3 of block 4L+k.
  __m512i rows[4][4];
  for (int g = 0; g < 4; ++g) {
    const __m512i t0 = _mm512_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
    const __m512i t1 = _mm512_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
    const __m512i t2 = _mm512_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
    const __m512i t3 = _mm512_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
    rows[g][0] = _mm512_unpacklo_epi64(t0, t2);
    rows[g][1] = _mm512_unpackhi_epi64(t0, t2);
    rows[g][2] = _mm512_unpacklo_epi64(t1, t3);
    rows[g][3] = _mm512_unpackhi_epi64(t1, t3);
  }
  // Then a 4x4 transpose of 128-bit lanes across the four groups gives whole
  // blocks 4L+k.
  for (int k = 0; k < 4; ++k) {
    const __m512i s0 = _mm512_shuffle_i32x4(rows[0][k], rows[1][k], 0x44);
    const __m512i s1 = _mm512_shuffle_i32x4(rows[0][k], rows[1][k], 0xEE);
    const __m512i s2 = _mm512_shuffle_i32x4(rows[2][k], rows[3][k], 0x44);
    const __m512i s3 = _mm512_shuffle_i32x4(rows[2][k], rows[3][k], 0xEE);
    _mm512_storeu_si512(out + 64 * (0 + k), _mm512_shuffle_i32x4(s0, s2, 0x88));
    _mm512_storeu_si512(out + 64 * (4 + k), _mm512_shuffle_i32x4(s0, s2, 0xDD));
    _mm512_storeu_si512(out + 64 * (8 + k), _mm512_shuffle_i32x4(s1, s3, 0x88));
    _mm512_storeu_si512(out + 64 * (12 + k), _mm512_shuffle_i32x4(s1, s3, 0xDD));
  }
}

}  // namespace

void pack_avx512(const std::uint8_t* bytes, std::size_t n, std::uint64_t* words) {
  const std::size_t full = n / 64;
  auto pack_word = [&](std::size_t w) {
    const __m512i v = _mm512_loadu_si512(bytes + 64 * w);
    words[w] = _mm512_test_epi8_mask(v, v);
  };
  // Four loads in flight per turn: a few percent more read bandwidth.
  std::size_t w = 0;
  for (; w + 4 <= full; w += 4) {
    pack_word(w);
    pack_word(w + 1);
    pack_word(w + 2);
    pack_word(w + 3);
  }
  for (; w < full; ++w) pack_word(w);
  if (const std::size_t rest = n % 64; rest > 0) {
    const __mmask64 lanes = (std::uint64_t{1} << rest) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(lanes, bytes + 64 * full);
    words[full] = _mm512_test_epi8_mask(v, v);
  }
}

void unpack_words_avx512(const std::uint64_t* words, std::size_t count, std::uint8_t* out) {
  const __m512i ones = _mm512_set1_epi8(1);
  for (std::size_t w = 0; w < count; ++w) _mm512_storeu_si512(out + 64 * w, _mm512_maskz_mov_epi8(words[w], ones));
}

std::uint64_t bernoulli_compare_avx512(const std::uint8_t* bytes64, std::uint8_t t) {
  return _mm512_cmplt_epu8_mask(_mm512_loadu_si512(bytes64), _mm512_set1_epi8(static_cast<char>(t)));
}

void chacha8_blocks_avx512(const std::uint32_t* key, std::uint64_t counter, std::uint8_t* out,
                           std::size_t groups) {
  for (std::size_t g = 0; g < groups; ++g) chacha8_sixteen_blocks(key, counter + 16 * g, out + 1024 * g);
}

}  // namespace velkora::simd::avx512

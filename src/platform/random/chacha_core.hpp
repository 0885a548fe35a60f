// The ChaCha block function, generic over its round count (8 for the
// generator, 20 to check the core against published ChaCha20 blocks).
//
// Input layout: words 0-3 constants, 4-11 key, 12-13 the 64-bit block
// counter (low word first), 14-15 the stream (always 0 here). With a counter
// below 2^32 and stream 0 this is the layout with a 32-bit counter and a zero
// nonce, so both conventions give the same keystream.
#pragma once

#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

namespace velkora::chacha {

inline constexpr std::uint32_t constants[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
inline constexpr std::size_t block_words = 16;
inline constexpr std::size_t block_bytes = 64;

constexpr std::uint32_t rotl32(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr void quarter_round(std::uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = rotl32(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = rotl32(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = rotl32(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = rotl32(x[b] ^ x[c], 7);
}

// One block: output = rounds(input) + input, word by word.
template <int Rounds>
constexpr void block(const std::uint32_t* input, std::uint32_t* output) {
  static_assert(Rounds > 0 && Rounds % 2 == 0, "ChaCha runs whole double rounds");
  std::uint32_t x[block_words];
  for (std::size_t i = 0; i < block_words; ++i) x[i] = input[i];
  for (int r = 0; r < Rounds; r += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (std::size_t i = 0; i < block_words; ++i) output[i] = x[i] + input[i];
}

// The generator's block input for `counter` (stream 0).
constexpr void generator_input(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* input) {
  for (int i = 0; i < 4; ++i) input[i] = constants[i];
  for (int i = 0; i < 8; ++i) input[4 + i] = key[i];
  input[12] = static_cast<std::uint32_t>(counter);
  input[13] = static_cast<std::uint32_t>(counter >> 32);
  input[14] = 0;
  input[15] = 0;
}

namespace detail {

template <int N>
inline __m128i rotl_lanes(__m128i x) {
  if constexpr (N == 16) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
  } else {
    return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
  }
}

inline void quarter_round_lanes(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  a = _mm_add_epi32(a, b); d = rotl_lanes<16>(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d); b = rotl_lanes<12>(_mm_xor_si128(b, c));
  a = _mm_add_epi32(a, b); d = rotl_lanes<8>(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d); b = rotl_lanes<7>(_mm_xor_si128(b, c));
}

}  // namespace detail

// Four consecutive generator blocks (counter .. counter+3) as 256 keystream
// bytes, one block per SSE2 lane: word j of all four blocks shares a vector,
// and a 4x4 transpose per group of four words restores block order.
template <int Rounds>
inline void four_blocks(const std::uint32_t* key, std::uint64_t counter, std::uint8_t* out) {
  static_assert(Rounds > 0 && Rounds % 2 == 0, "ChaCha runs whole double rounds");
  std::uint32_t counter_low[4];
  std::uint32_t counter_high[4];
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t c = counter + static_cast<std::uint64_t>(i);
    counter_low[i] = static_cast<std::uint32_t>(c);
    counter_high[i] = static_cast<std::uint32_t>(c >> 32);
  }
  __m128i in[block_words];
  for (int i = 0; i < 4; ++i) in[i] = _mm_set1_epi32(static_cast<int>(constants[i]));
  for (int i = 0; i < 8; ++i) in[4 + i] = _mm_set1_epi32(static_cast<int>(key[i]));
  in[12] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter_low));
  in[13] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter_high));
  in[14] = _mm_setzero_si128();
  in[15] = _mm_setzero_si128();

  __m128i x[block_words];
  for (std::size_t i = 0; i < block_words; ++i) x[i] = in[i];
  for (int r = 0; r < Rounds; r += 2) {
    detail::quarter_round_lanes(x[0], x[4], x[8], x[12]);
    detail::quarter_round_lanes(x[1], x[5], x[9], x[13]);
    detail::quarter_round_lanes(x[2], x[6], x[10], x[14]);
    detail::quarter_round_lanes(x[3], x[7], x[11], x[15]);
    detail::quarter_round_lanes(x[0], x[5], x[10], x[15]);
    detail::quarter_round_lanes(x[1], x[6], x[11], x[12]);
    detail::quarter_round_lanes(x[2], x[7], x[8], x[13]);
    detail::quarter_round_lanes(x[3], x[4], x[9], x[14]);
  }
  for (std::size_t i = 0; i < block_words; ++i) x[i] = _mm_add_epi32(x[i], in[i]);

  for (int g = 0; g < 4; ++g) {
    const __m128i t0 = _mm_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
    const __m128i t1 = _mm_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
    const __m128i t2 = _mm_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
    const __m128i t3 = _mm_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
    std::uint8_t* base = out + 16 * g;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(base + 0 * block_bytes), _mm_unpacklo_epi64(t0, t2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(base + 1 * block_bytes), _mm_unpackhi_epi64(t0, t2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(base + 2 * block_bytes), _mm_unpacklo_epi64(t1, t3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(base + 3 * block_bytes), _mm_unpackhi_epi64(t1, t3));
  }
}

}  // namespace velkora::chacha

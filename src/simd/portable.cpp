// Portable forms: plain word loops, the reference every vector form matches.
#include <array>
#include <cstring>

#include "platform/random/chacha_core.hpp"
#include "simd/simd.hpp"

namespace velkora::simd::portable {
namespace {

// Byte k of entry v is bit k of v.
constexpr std::array<std::uint64_t, 256> spread_table = [] {
  std::array<std::uint64_t, 256> table{};
  for (std::uint64_t v = 0; v < 256; ++v) {
    // Each set bit k of v becomes byte k equal to 1: v = 5 (bits 0 and 2) gives entry 0x10001.
    for (int k = 0; k < 8; ++k) table[v] |= ((v >> k) & 1) << (8 * k);
  }
  return table;
}();

// Four independent sums keep the per-word counts from serialising.
template <class Word>
std::uint64_t count_words(Word word, std::size_t n) {
  // Four sums let the per-word counts run in parallel; the total is exact because each sum is
  // added only once at the end.
  std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += popcount_word(word(i));
    s1 += popcount_word(word(i + 1));
    s2 += popcount_word(word(i + 2));
    s3 += popcount_word(word(i + 3));
  }
  // The last n mod 4 words go to s0: with n = 6, words 4 and 5; n = 0 returns 0.
  for (; i < n; ++i) s0 += popcount_word(word(i));
  return s0 + s1 + s2 + s3;
}

}  // namespace

std::uint64_t popcount_portable(const std::uint64_t* words, std::size_t n) {
  return count_words([words](std::size_t i) { return words[i]; }, n);
}

std::uint64_t fused_and_popcount_portable(const std::uint64_t* a, const std::uint64_t* b, std::size_t n) {
  return count_words([a, b](std::size_t i) { return a[i] & b[i]; }, n);
}

std::uint64_t fused_xor_popcount_portable(const std::uint64_t* a, const std::uint64_t* b, std::size_t n) {
  return count_words([a, b](std::size_t i) { return a[i] ^ b[i]; }, n);
}

void unpack_words_portable(const std::uint64_t* words, std::size_t count, std::uint8_t* out) {
  for (std::size_t w = 0; w < count; ++w) {
    const std::uint64_t word = words[w];
    std::uint8_t* dst = out + 64 * w;
    // On a little-endian host, out byte 64w + b ends up 0 or 1 as bit b of word w, so out must
    // hold 64 * count bytes.
    for (int k = 0; k < 8; ++k) std::memcpy(dst + 8 * k, &spread_table[(word >> (8 * k)) & 0xff], 8);
  }
}

std::uint64_t bernoulli_compare_portable(const std::uint8_t* bytes64, std::uint8_t t) {
  std::uint64_t mask = 0;
  for (unsigned j = 0; j < 64; j += 4) {
    // Bit j of the mask is set when byte j is below t, so t = 0 gives 0 and t = 255 clears only
    // the bits of 255 bytes.
    mask |= std::uint64_t{bytes64[j] < t} << j;
    mask |= std::uint64_t{bytes64[j + 1] < t} << (j + 1);
    mask |= std::uint64_t{bytes64[j + 2] < t} << (j + 2);
    mask |= std::uint64_t{bytes64[j + 3] < t} << (j + 3);
  }
  return mask;
}

void chacha8_blocks_portable(const std::uint32_t* key, std::uint64_t counter, std::uint8_t* out,
                             std::size_t blocks) {
  std::size_t done = 0;
  // Blocks go four at a time, then singly: with 6 blocks, one call for counters 0 to 3, then 4 and
  // 5, each block at done * block_bytes.
  for (; done + 4 <= blocks; done += 4) {
    chacha::four_blocks<8>(key, counter + done, out + done * chacha::block_bytes);
  }
  for (; done < blocks; ++done) {
    std::uint32_t input[chacha::block_words];
    std::uint32_t output[chacha::block_words];
    chacha::generator_input(key, counter + done, input);
    chacha::block<8>(input, output);
    __builtin_memcpy(out + done * chacha::block_bytes, output, chacha::block_bytes);
  }
}

}  // namespace velkora::simd::portable

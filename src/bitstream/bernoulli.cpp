#include "bitstream/bernoulli.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "bitstream/packed_bitstream.hpp"
#include "platform/huge_page_allocator.hpp"
#include "simd/simd.hpp"

namespace velkora::bitstream {
namespace {

// NaN fails both tests and stays NaN.
double clamp_probability(double p) { return p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p); }

}  // namespace

// q > (d >> 11) * 2^-53 exactly when (d >> 11) < ceil(q * 2^53): both sides
// are exact, so comparing the draw's top 53 bits with one integer gives the
// float-compare bits without a conversion per bit. NaN sets no bit.
std::uint64_t top_bits_threshold(double q) {
  if (!(q > 0.0)) return 0;
  return static_cast<std::uint64_t>(std::ceil(q * 0x1.0p53));
}

template <class Generator>
std::vector<std::uint64_t> bernoulli_packed(double p, std::size_t length, Generator& rng) {
  const std::uint64_t threshold = top_bits_threshold(clamp_probability(p));
  auto words = zero_vector_on_huge_pages<std::uint64_t>(word_count(length));
  // The draws come in bulk: with both generators, 8n bytes are exactly n
  // 64-bit draws in order (little-endian), so the bits and the generator's
  // state are those of one draw_u64 per bit, at a fraction of the calls.
  constexpr std::size_t chunk_words = 8;
  alignas(64) std::uint64_t draws[64 * chunk_words];
  for (std::size_t w0 = 0; w0 < words.size(); w0 += chunk_words) {
    const std::size_t n = std::min<std::size_t>(64 * chunk_words, length - 64 * w0);
    rng.draw_bytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(draws), 8 * n));
    for (std::size_t k = 0; 64 * k < n; ++k) {
      const std::size_t bits = std::min<std::size_t>(64, n - 64 * k);
      const std::uint64_t* d = draws + 64 * k;
      std::uint64_t word = 0;
      for (std::size_t b = 0; b < bits; ++b) word |= std::uint64_t{(d[b] >> 11) < threshold} << b;
      words[w0 + k] = word;
    }
  }
  return words;
}

template std::vector<std::uint64_t> bernoulli_packed(double, std::size_t, Xoshiro256ppGenerator&);
template std::vector<std::uint64_t> bernoulli_packed(double, std::size_t, ChaCha8Generator&);

std::uint8_t bernoulli_threshold(double p) {
  double v = clamp_probability(p) * 256.0;
  if (!(v < 255.0)) v = 255.0;  // also NaN
  return static_cast<std::uint8_t>(v);
}

std::uint64_t threshold_mask(const std::uint8_t* bytes, std::size_t count, std::uint8_t t) {
  std::uint64_t mask = 0;
  for (std::size_t j = 0; j < count; ++j) mask |= std::uint64_t{bytes[j] < t} << j;
  return mask;
}

template <class Generator>
void bernoulli_packed_bytes_into(double p, std::size_t length, Generator& rng,
                                 std::uint64_t* words) {
  const std::uint8_t t = bernoulli_threshold(p);
  const std::size_t full = length / 64;
  const std::size_t rest = length % 64;
  threshold_words(rng, full, t, [&](std::size_t w, std::uint64_t mask) { words[w] = mask; });
  if (rest > 0) {
    alignas(64) std::uint8_t bytes[64];
    rng.draw_bytes(std::span<std::uint8_t>(bytes, rest));
    words[full] = threshold_mask(bytes, rest, t);
  }
}

template <class Generator>
std::vector<std::uint64_t> bernoulli_packed_bytes(double p, std::size_t length, Generator& rng) {
  std::vector<std::uint64_t> words(word_count(length));
  bernoulli_packed_bytes_into(p, length, rng, words.data());
  return words;
}

template void bernoulli_packed_bytes_into(double, std::size_t, Xoshiro256ppGenerator&, std::uint64_t*);
template void bernoulli_packed_bytes_into(double, std::size_t, ChaCha8Generator&, std::uint64_t*);
template std::vector<std::uint64_t> bernoulli_packed_bytes(double, std::size_t, Xoshiro256ppGenerator&);
template std::vector<std::uint64_t> bernoulli_packed_bytes(double, std::size_t, ChaCha8Generator&);

}  // namespace velkora::bitstream

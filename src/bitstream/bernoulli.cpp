#include "bitstream/bernoulli.hpp"

#include <algorithm>
#include <span>

#include "bitstream/packed_bitstream.hpp"
#include "simd/simd.hpp"

namespace velkora::bitstream {
namespace {

// NaN fails both tests and stays NaN.
double clamp_probability(double p) { return p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p); }

}  // namespace

template <class Generator>
std::vector<std::uint64_t> bernoulli_packed(double p, std::size_t length, Generator& rng) {
  const double q = clamp_probability(p);
  std::vector<std::uint64_t> words(word_count(length));
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::size_t bits = std::min<std::size_t>(64, length - 64 * w);
    std::uint64_t word = 0;
    for (std::size_t b = 0; b < bits; ++b) word |= std::uint64_t{q > rng.draw_f64()} << b;
    words[w] = word;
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
  alignas(64) std::uint8_t bytes[64];
  for (std::size_t w = 0; w < full; ++w) {
    rng.draw_bytes(bytes);
    words[w] = simd::bernoulli_compare(bytes, t);
  }
  if (rest > 0) {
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

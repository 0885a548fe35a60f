// Bernoulli encoders: a probability becomes a packed stream of random bits.
// Every draw advances the caller's generator; the number and order of draws
// below are part of each contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/random/chacha8.hpp"
#include "platform/random/xoshiro256pp.hpp"
#include "simd/simd.hpp"

namespace velkora::bitstream {

// Float-compare rule: p clamped to [0, 1] (NaN stays NaN); bit i, in order,
// is 1 when p > draw_f64(). Exactly `length` uniform doubles are drawn
// whatever p is; length 0 draws nothing. word_count(length) words.
template <class Generator>
std::vector<std::uint64_t> bernoulli_packed(double p, std::size_t length, Generator& rng);

extern template std::vector<std::uint64_t> bernoulli_packed(double, std::size_t, Xoshiro256ppGenerator&);
extern template std::vector<std::uint64_t> bernoulli_packed(double, std::size_t, ChaCha8Generator&);

// min(clamp(p, 0, 1) * 256, 255) truncated; NaN gives 255.
std::uint8_t bernoulli_threshold(double p);

// Byte-threshold rule: bit j of a word is 1 when random byte j < t. The
// bytes of one 64-byte request per full word, then one request of length % 64
// bytes (the full words' bytes come several words per request, which draws
// the same bytes and leaves the generator in the same state).
// The same words written to `words` (room for word_count(length) words, every
// one of which is written), for callers that gather rows into one buffer.
template <class Generator>
void bernoulli_packed_bytes_into(double p, std::size_t length, Generator& rng, std::uint64_t* words);
extern template void bernoulli_packed_bytes_into(double, std::size_t, Xoshiro256ppGenerator&, std::uint64_t*);
extern template void bernoulli_packed_bytes_into(double, std::size_t, ChaCha8Generator&, std::uint64_t*);

template <class Generator>
std::vector<std::uint64_t> bernoulli_packed_bytes(double p, std::size_t length, Generator& rng);

extern template std::vector<std::uint64_t> bernoulli_packed_bytes(double, std::size_t, Xoshiro256ppGenerator&);
extern template std::vector<std::uint64_t> bernoulli_packed_bytes(double, std::size_t, ChaCha8Generator&);

// Mask of the first `count` (< 64) bytes below t.
std::uint64_t threshold_mask(const std::uint8_t* bytes, std::size_t count, std::uint8_t t);

// sink(w, mask) for w < words in order, mask = the byte-threshold word of the
// next 64 random bytes. The bytes come several words per request: the
// compare's wide load of bytes the generator has just stored eight at a time
// cannot be forwarded from those stores and would wait for them to reach the
// cache; in a batch they have long reached it.
template <class Generator, class Sink>
void threshold_words(Generator& rng, std::size_t words, std::uint8_t t, Sink&& sink) {
  constexpr std::size_t kBatchWords = 8;
  alignas(64) std::uint8_t bytes[64 * kBatchWords];
  for (std::size_t w0 = 0; w0 < words; w0 += kBatchWords) {
    const std::size_t n = words - w0 < kBatchWords ? words - w0 : kBatchWords;
    rng.draw_bytes(std::span<std::uint8_t>(bytes, 64 * n));
    for (std::size_t k = 0; k < n; ++k) sink(w0 + k, simd::bernoulli_compare(bytes + 64 * k, t));
  }
}

}  // namespace velkora::bitstream

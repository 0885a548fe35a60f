/*
 * Implements the two fused encoders. encode_and_popcount draws byte-threshold words through
 * threshold_words and adds each word's AND with its weight word to a running count, so the stream
 * is never stored. encode_matrix_prob_to_packed draws one float-compare stream per element, one
 * after another from the same ChaCha8 generator, so each stream depends on every draw made before
 * it.
 */
#include "bitstream/fused_encoders.hpp"

#include <algorithm>
#include <cstddef>

#include "bitstream/bernoulli.hpp"
#include "platform/buffer_size.hpp"
#include "simd/simd.hpp"

namespace velkora::bitstream {

std::uint64_t encode_and_popcount(std::span<const std::uint64_t> weights, std::size_t length,
                                  Xoshiro256ppGenerator& rng, double p) {
  const std::uint8_t t = bernoulli_threshold(p);
  // Only words that have a weight word are drawn. Example: length 200 with 2 weight words gives
  // full = min(3, 2) = 2, and the 8-bit tail is skipped because 200 / 64 = 3 is not below 2.
  const std::size_t full = std::min(length / 64, weights.size());
  std::uint64_t total = 0;
  threshold_words(rng, full, t, [&](std::size_t w, std::uint64_t mask) {
    total += simd::popcount_word(mask & weights[w]);
  });
  const std::size_t rest = length % 64;
  if (rest > 0 && length / 64 < weights.size()) {
    alignas(64) std::uint8_t bytes[64];
    rng.draw_bytes(std::span<std::uint8_t>(bytes, rest));
    total += simd::popcount_word(threshold_mask(bytes, rest, t) & weights[length / 64]);
  }
  return total;
}

std::vector<std::vector<std::uint64_t>> encode_matrix_prob_to_packed(std::span<const double> probs,
                                                                     std::size_t rows, std::size_t cols,
                                                                     std::size_t length, std::size_t words,
                                                                     ChaCha8Generator& rng) {
  using Stream = std::vector<std::uint64_t>;
  const std::size_t elements = element_count<Stream>(rows, cols);
  // Room for the streams actually made: a huge matrix with few
  // probabilities must not reserve for elements it never fills. Their words
  // are requested together before the first stream is drawn.
  const std::size_t count = std::min(elements, probs.size());
  std::vector<Stream> streams;
  streams.reserve(count);
  // The memory request comes before the first draw, so a request that cannot be met fails without
  // advancing rng.
  require_memory({total_bytes<std::uint64_t>(count, words)});
  for (std::size_t i = 0; i < count; ++i) {
    Stream stream = bernoulli_packed(probs[i], length, rng);
    // The stream is first drawn at its full length, then zero-padded or truncated to exactly
    // `words` words.
    stream.resize(words);
    streams.push_back(std::move(stream));
  }
  return streams;
}

}  // namespace velkora::bitstream

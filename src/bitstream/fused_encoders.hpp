// Encoders fused with their consumers: a byte-threshold stream counted
// against weights without being stored, and a matrix of float-compare
// streams drawn from one generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/random/chacha8.hpp"
#include "platform/random/xoshiro256pp.hpp"

namespace velkora::bitstream {

// Set bits of (byte-threshold stream of p) AND weights. Draws 64 bytes per
// word up to min(length / 64, weights), then length % 64 bytes when the
// partial word has a weight word; nothing more.
std::uint64_t encode_and_popcount(std::span<const std::uint64_t> weights, std::size_t length,
                                  Xoshiro256ppGenerator& rng, double p);

// One float-compare stream per element of the rows x cols matrix, in
// row-major order, for the first min(rows * cols, probs) probabilities, each
// resized to `words` words (drawn in full first). A product that cannot be
// held is an internal failure (capacity overflow) before any draw.
std::vector<std::vector<std::uint64_t>> encode_matrix_prob_to_packed(std::span<const double> probs,
                                                                     std::size_t rows, std::size_t cols,
                                                                     std::size_t length, std::size_t words,
                                                                     ChaCha8Generator& rng);

}  // namespace velkora::bitstream

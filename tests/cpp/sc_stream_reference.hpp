// Plain references for SC stream arithmetic in tests: streams drawn one after
// another from one generator, and the set bits two streams share.
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/bernoulli.hpp"
#include "simd/simd.hpp"

namespace velkora {

using StreamList = std::vector<std::vector<std::uint64_t>>;

template <class Generator>
StreamList encode_each(const std::vector<double>& probs, std::size_t length, Generator& rng) {
  StreamList streams;
  for (double p : probs) streams.push_back(bitstream::bernoulli_packed(p, length, rng));
  return streams;
}

inline std::uint64_t shared_ones(const std::vector<std::uint64_t>& a,
                                 const std::vector<std::uint64_t>& b) {
  std::uint64_t n = 0;
  for (std::size_t t = 0; t < a.size(); ++t) n += simd::popcount_word(a[t] & b[t]);
  return n;
}

}  // namespace velkora

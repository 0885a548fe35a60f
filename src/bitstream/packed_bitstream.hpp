// A packed bitstream: bit i is bit (i mod 64) of word (i div 64), least
// significant first; `length` bits take word_count(length) words, and every
// stream the system produces has zero bits beyond `length`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkora {

struct PackedBitstream {
  std::vector<std::uint64_t> words;
  std::uint64_t length = 0;
};

namespace bitstream {

// ceil(bits / 64) without overflow for any bit count.
constexpr std::size_t word_count(std::size_t bits) { return bits / 64 + (bits % 64 != 0); }

}  // namespace bitstream
}  // namespace velkora

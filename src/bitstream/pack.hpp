// Conversions between one byte per bit (non-zero is 1) and packed words.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bitstream/packed_bitstream.hpp"

namespace velkora::bitstream {

// Bit by bit; the reference form.
PackedBitstream pack(std::span<const std::uint8_t> bytes);
// The same result, eight bytes at a time; the portable form of simd::pack.
PackedBitstream pack_fast(std::span<const std::uint8_t> bytes);
// `length` bytes, each 0 or 1. A stream with fewer than word_count(length)
// words is an internal failure (index out of bounds at its word count).
std::vector<std::uint8_t> unpack(const PackedBitstream& stream);

}  // namespace velkora::bitstream

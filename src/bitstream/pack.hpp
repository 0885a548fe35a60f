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
// The internal failure of unpacking a stream that holds fewer words than its
// length needs (index out of bounds at its word count).
void require_words_for_length(const PackedBitstream& stream);
void require_words_for_length(std::span<const std::uint64_t> words, std::size_t length);
// The same bytes written to `out` (room for `stream.length` bytes), for
// callers that own the destination; the same failure, before any write.
void unpack_into(const PackedBitstream& stream, std::uint8_t* out);
// The same for `length` bits held in `words`, for callers that keep the
// words in a buffer of their own.
void unpack_words_into(std::span<const std::uint64_t> words, std::size_t length, std::uint8_t* out);

}  // namespace velkora::bitstream

// Binary hypervectors held as one PackedBitstream: bind (XOR), bundle
// (bitwise majority), permute (cyclic rotation) and a normalized Hamming
// distance.
//
// Tensors made here have exactly word_count(length) words and zero bits
// beyond `length`. A tensor built from caller words may break that (more or
// fewer words, stray bits beyond `length`); each operation states how it
// treats one, and none checks it up front.
//
// xor_bits, xor_inplace, bundle, hamming_distance and popcount read their
// inputs once; from bitstream::kPooledPassBytes of input on they split that
// pass over the global worker pool when it exists (see
// bitstream/pooled_passes.hpp), with the same result.
#pragma once

#include <cstdint>
#include <span>

#include "bitstream/packed_bitstream.hpp"

namespace velkora::hdc {

// Fair coin flips from a xoshiro256++ generator seeded with `seed`, by the
// float-compare rule at p = 0.5: bit i is 1 exactly when the most
// significant bit of the i-th 64-bit draw is 0.
PackedBitstream random_bits(std::uint64_t dimension, std::uint64_t seed);

// Word-wise XOR over the shorter word array, with a's length. Unequal
// lengths are an internal failure (equality check).
PackedBitstream xor_bits(const PackedBitstream& a, const PackedBitstream& b);
// The same into `self`; words of `self` past `other`'s stay as they are.
void xor_inplace(PackedBitstream& self, const PackedBitstream& other);

// Bitwise majority: result bit l (l below the first vector's length) is 1
// when more than N div 2 vectors have it; the result has the first vector's
// word count and length. The other lengths are not compared. No vectors, or
// a vector with too few words for the first vector's length, is an internal
// failure; the latter names the first vector (in list order) lacking the
// lowest such word, as a bit-by-bit scan would meet it.
PackedBitstream bundle(std::span<const PackedBitstream* const> vectors);

// Bit i moves to (i + shift) mod length. A shift that is a multiple of the
// length (or length 0) leaves the words exactly as they are; otherwise the
// result has word_count(length) words with zero bits beyond the length.
// Words holding fewer than `length` bits are an internal failure (index out
// of bounds at the word count) and leave `bits` unchanged.
void rotate_right(PackedBitstream& bits, std::uint64_t shift);

// Differing bits over the shorter word array divided by the length, both
// rounded to single precision first and divided in single precision
// (0/0 is NaN, d/0 infinity). Unequal lengths are an internal failure.
float hamming_distance(const PackedBitstream& a, const PackedBitstream& b);

// Set bits in every stored word, those beyond the length included.
std::uint64_t popcount(const PackedBitstream& bits);

}  // namespace velkora::hdc

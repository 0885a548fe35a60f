#include "bitstream/pack.hpp"

#include <cstring>

#include "platform/failure.hpp"
#include "simd/simd.hpp"

namespace velkora::bitstream {
namespace {

// Bit k of the result is 1 when byte k of the 8 bytes is non-zero.
std::uint64_t pack_group(const std::uint8_t* bytes) {
  std::uint64_t x = 0;
  std::memcpy(&x, bytes, 8);
  // Fold every byte onto its bit 0; spill into higher bits is masked off.
  x |= x >> 4;
  x |= x >> 2;
  x |= x >> 1;
  x &= 0x0101010101010101ull;
  // Gather bit 0 of byte k into bit 56 + k (all partial products distinct).
  return (x * 0x0102040810204080ull) >> 56;
}

}  // namespace

PackedBitstream pack(std::span<const std::uint8_t> bytes) {
  PackedBitstream stream{std::vector<std::uint64_t>(word_count(bytes.size())), bytes.size()};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != 0) stream.words[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  return stream;
}

PackedBitstream pack_fast(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  PackedBitstream stream{std::vector<std::uint64_t>(word_count(n)), n};
  const std::size_t groups = n / 8;
  for (std::size_t g = 0; g < groups; ++g) {
    stream.words[g / 8] |= pack_group(bytes.data() + 8 * g) << (8 * (g % 8));
  }
  for (std::size_t i = 8 * groups; i < n; ++i) {
    if (bytes[i] != 0) stream.words[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  return stream;
}

void require_words_for_length(const PackedBitstream& stream) {
  require_words_for_length(stream.words, stream.length);
}

void require_words_for_length(std::span<const std::uint64_t> words, std::size_t length) {
  const std::size_t available = words.size();
  // Reading bit 64 * available would be the first access past the words.
  if (available < word_count(length)) fail_index_out_of_bounds(available, available);
}

void unpack_into(const PackedBitstream& stream, std::uint8_t* out) {
  unpack_words_into(stream.words, stream.length, out);
}

void unpack_words_into(std::span<const std::uint64_t> stream_words, std::size_t length,
                       std::uint8_t* out) {
  require_words_for_length(stream_words, length);
  const std::uint64_t* words = stream_words.data();
  const std::size_t full_words = length / 64;
  simd::unpack_words(words, full_words, out);
  for (std::size_t i = 64 * full_words; i < length; ++i) {
    out[i] = static_cast<std::uint8_t>((words[i / 64] >> (i % 64)) & 1);
  }
}

std::vector<std::uint8_t> unpack(const PackedBitstream& stream) {
  require_words_for_length(stream);  // before allocating the result
  std::vector<std::uint8_t> bits(stream.length);
  unpack_into(stream, bits.data());
  return bits;
}

}  // namespace velkora::bitstream

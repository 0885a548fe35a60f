#include "bitstream/pack.hpp"

#include <array>
#include <cstring>

#include "platform/failure.hpp"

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

// Byte k of entry v is bit k of v.
constexpr std::array<std::uint64_t, 256> spread_table = [] {
  std::array<std::uint64_t, 256> table{};
  for (std::uint64_t v = 0; v < 256; ++v) {
    for (int k = 0; k < 8; ++k) table[v] |= ((v >> k) & 1) << (8 * k);
  }
  return table;
}();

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

std::vector<std::uint8_t> unpack(const PackedBitstream& stream) {
  const std::size_t length = stream.length;
  const std::size_t available = stream.words.size();
  // Reading bit 64 * available would be the first access past the words.
  if (available < word_count(length)) fail_index_out_of_bounds(available, available);
  std::vector<std::uint8_t> bits(length);
  const std::size_t full_bytes = length / 8;
  for (std::size_t k = 0; k < full_bytes; ++k) {
    const auto byte = static_cast<std::uint8_t>(stream.words[k / 8] >> (8 * (k % 8)));
    std::memcpy(bits.data() + 8 * k, &spread_table[byte], 8);
  }
  for (std::size_t i = 8 * full_bytes; i < length; ++i) {
    bits[i] = static_cast<std::uint8_t>((stream.words[i / 64] >> (i % 64)) & 1);
  }
  return bits;
}

}  // namespace velkora::bitstream

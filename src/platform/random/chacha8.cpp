/*
 * Seeds a ChaCha8 generator and serves its keystream from a 64-word buffer. refill() writes four
 * blocks at the block counter into the buffer and advances the counter; next_u32 and draw_u64 read
 * words at index_, and draw_u64_across_refill handles a 64-bit draw that reaches the buffer's end.
 * draw_bytes writes whole buffers straight to the output when the buffer is empty.
 */
#include "platform/random/chacha8.hpp"

#include <algorithm>
#include <cstring>

#include "platform/random/chacha_core.hpp"
#include "simd/simd.hpp"

namespace velkora {

ChaCha8Generator ChaCha8Generator::from_u64_seed(std::uint64_t seed) {
  constexpr std::uint64_t multiplier = 6364136223846793005ull;
  constexpr std::uint64_t increment = 11634580027462260723ull;
  std::uint64_t state = seed;
  Key key{};
  for (std::uint32_t& word : key) {
    state = state * multiplier + increment;
    // PCG XSH-RR output: a xorshift of the high state bits, rotated by the top five bits.
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    const auto rotation = static_cast<int>(state >> 59);
    word = std::rotr(xorshifted, rotation);
  }
  return ChaCha8Generator(key);
}

ChaCha8Generator ChaCha8Generator::from_key(const Key& key) { return ChaCha8Generator(key); }

void ChaCha8Generator::refill() {
  simd::chacha8_blocks(key_.data(), next_block_, reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_blocks);
  next_block_ += buffer_blocks;
  index_ = 0;
}

// Reached only when fewer than two words remain. With index_ 63, the low half is buffer_[63], the
// high half is the new buffer_[0], and index_ becomes 1; with an empty buffer, both halves come
// from the new buffer.
std::uint64_t ChaCha8Generator::draw_u64_across_refill() {
  if (index_ + 1 == buffer_words) {
    const std::uint64_t low = buffer_[index_];
    refill();
    const std::uint64_t high = buffer_[0];
    index_ = 1;
    return low | (high << 32);
  }
  refill();
  index_ = 2;
  return std::uint64_t{buffer_[0]} | (std::uint64_t{buffer_[1]} << 32);
}

void ChaCha8Generator::draw_bytes(std::span<std::uint8_t> out) {
  std::uint8_t* dst = out.data();
  std::size_t left = out.size();
  constexpr std::size_t buffer_bytes = 4 * buffer_words;
  while (left > 0) {
    if (index_ >= buffer_words) {
      if (left >= buffer_bytes) {
        // Whole buffers go straight to the output; the state afterwards is
        // the one that refilling and emptying the buffer would leave.
        const std::size_t blocks = left / buffer_bytes * buffer_blocks;
        simd::chacha8_blocks(key_.data(), next_block_, dst, blocks);
        next_block_ += blocks;
        dst += blocks * chacha::block_bytes;
        left -= blocks * chacha::block_bytes;
        continue;
      }
      refill();
    }
    // Words round up: with 5 bytes left, two words are consumed and three bytes of the second are
    // dropped.
    const std::size_t words = std::min(buffer_words - index_, (left + 3) / 4);
    const std::size_t bytes = std::min(left, 4 * words);
    std::memcpy(dst, buffer_.data() + index_, bytes);
    index_ += words;
    dst += bytes;
    left -= bytes;
  }
}

bool ChaCha8Generator::operator==(const ChaCha8Generator& other) const {
  // Consumed words before index_ are ignored, since they no longer affect the output.
  return key_ == other.key_ && next_block_ == other.next_block_ && index_ == other.index_ &&
         std::equal(buffer_.begin() + static_cast<std::ptrdiff_t>(index_), buffer_.end(),
                    other.buffer_.begin() + static_cast<std::ptrdiff_t>(index_));
}

}  // namespace velkora

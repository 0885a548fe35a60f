// ChaCha with 8 rounds as a seedable generator. The keystream is buffered
// four blocks (64 words) at a time; 32-bit draws are buffer words in order,
// a 64-bit draw is two consecutive words (low word first) and may straddle a
// refill, and bytes are whole little-endian words.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/random/uniform.hpp"

namespace velkora {

static_assert(std::endian::native == std::endian::little, "byte fills assume a little-endian host");

class ChaCha8Generator {
 public:
  static constexpr std::size_t buffer_blocks = 4;
  static constexpr std::size_t buffer_words = 16 * buffer_blocks;
  using Key = std::array<std::uint32_t, 8>;

  // Key from eight successive PCG32 (XSH-RR) outputs of a state that starts
  // at `seed`; stream 0, block counter 0.
  static ChaCha8Generator from_u64_seed(std::uint64_t seed);
  // Raw key, stream 0, block counter 0.
  static ChaCha8Generator from_key(const Key& key);

  std::uint32_t next_u32() {
    if (index_ >= buffer_words) [[unlikely]] refill();
    return buffer_[index_++];
  }

  std::uint64_t draw_u64() {
    if (index_ + 1 < buffer_words) [[likely]] {
      const std::uint64_t low = buffer_[index_];
      const std::uint64_t high = buffer_[index_ + 1];
      index_ += 2;
      return low | (high << 32);
    }
    return draw_u64_across_refill();
  }

  // Top 53 bits of a 64-bit draw times 2^-53, in [0, 1).
  double draw_f64() { return uniform_double(draw_u64()); }

  // Fills `out` with whole words; the unused bytes of the last word are lost.
  void draw_bytes(std::span<std::uint8_t> out);

  const Key& key() const { return key_; }
  // Block counter of the next refill.
  std::uint64_t next_block() const { return next_block_; }

  // Equal when both produce the same output from here on.
  bool operator==(const ChaCha8Generator& other) const;

 private:
  explicit ChaCha8Generator(const Key& key) : key_(key) {}

  void refill();
  std::uint64_t draw_u64_across_refill();

  Key key_;
  std::uint64_t next_block_ = 0;
  std::array<std::uint32_t, buffer_words> buffer_{};
  std::size_t index_ = buffer_words;  // buffer empty
};

}  // namespace velkora

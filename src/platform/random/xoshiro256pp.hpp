// xoshiro256++ as a seedable generator. A 32-bit draw is the upper half of a
// 64-bit draw; bytes come eight to a 64-bit draw, little-endian, and a rest
// of 5..7 bytes takes the low bytes of one more 64-bit draw, of 1..4 bytes
// the low bytes of one 32-bit draw.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/random/uniform.hpp"

namespace velkora {

static_assert(std::endian::native == std::endian::little, "byte fills assume a little-endian host");

class Xoshiro256ppGenerator {
 public:
  using State = std::array<std::uint64_t, 4>;

  // State from four successive SplitMix64 outputs of `seed`.
  static Xoshiro256ppGenerator from_u64_seed(std::uint64_t seed);
  // Raw state; the all-zero state (a fixed point) becomes seed 0's state.
  static Xoshiro256ppGenerator from_state(const State& state);

  std::uint64_t draw_u64() { return step(s_); }

  std::uint32_t next_u32() { return static_cast<std::uint32_t>(draw_u64() >> 32); }

  // Top 53 bits of a 64-bit draw times 2^-53, in [0, 1).
  double draw_f64() { return uniform_double(draw_u64()); }

  void draw_bytes(std::span<std::uint8_t> out) {
    std::uint8_t* dst = out.data();
    const std::size_t whole = out.size() / 8 * 8;
    // A local copy keeps the state in registers: stores through `dst` could
    // alias the member.
    State s = s_;
    for (std::size_t i = 0; i < whole; i += 8) {
      const std::uint64_t x = step(s);
      std::memcpy(dst + i, &x, 8);
    }
    s_ = s;
    const std::size_t rest = out.size() - whole;
    if (rest > 4) {
      const std::uint64_t x = draw_u64();
      std::memcpy(dst + whole, &x, rest);
    } else if (rest > 0) {
      const std::uint32_t x = next_u32();
      std::memcpy(dst + whole, &x, rest);
    }
  }

  const State& state() const { return s_; }
  bool operator==(const Xoshiro256ppGenerator&) const = default;

 private:
  explicit Xoshiro256ppGenerator(const State& state) : s_(state) {}

  static std::uint64_t step(State& s) {
    const std::uint64_t result = std::rotl(s[0] + s[3], 23) + s[0];
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return result;
  }

  State s_;
};

}  // namespace velkora

/*
 * Tests the ChaCha block functions, the ChaCha8Generator built on them, and Xoshiro256ppGenerator,
 * against fixed outputs and against one another. Most generator tests copy a generator into a
 * twin, drive one through a bulk or wide path and the other through single draws, and then compare
 * both the values and the generators themselves. Comparing the generators checks that each path
 * consumed exactly the stream the narrower path would, not merely that the drawn values agree.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/random/chacha8.hpp"
#include "platform/random/chacha_core.hpp"
#include "platform/random/xoshiro256pp.hpp"

namespace velkora {
namespace {

// Reads the string two hex digits at a time; with an odd count the last digit is dropped, because
// the loop stops when the second digit of a pair is the terminator.
std::vector<std::uint8_t> hex_bytes(const char* hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
  }
  return bytes;
}

// Fills n bytes through the generator's own bulk path, so tests can set it against word-by-word or
// wide draws.
std::vector<std::uint8_t> draw_bytes(auto& rng, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  rng.draw_bytes(out);
  return out;
}

// Keystream words through the one-word path, as little-endian bytes.
std::vector<std::uint8_t> words_as_bytes(ChaCha8Generator& rng, std::size_t words) {
  std::vector<std::uint8_t> out(4 * words);
  for (std::size_t i = 0; i < words; ++i) {
    const std::uint32_t w = rng.next_u32();
    std::memcpy(out.data() + 4 * i, &w, 4);
  }
  return out;
}

TEST(ChaChaCoreTest, MatchesTheChaCha20BlockWithNonceAndCounterOne) {
  const std::uint32_t input[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,  //
                                   0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,  //
                                   0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,  //
                                   0x00000001, 0x09000000, 0x4a000000, 0x00000000};
  const std::uint32_t expected[16] = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,  //
                                      0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,  //
                                      0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,  //
                                      0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  std::uint32_t output[16];
  // All 16 words are compared, and the message names the word that differs.
  chacha::block<20>(input, output);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(output[i], expected[i]) << "word " << i;
}

TEST(ChaChaCoreTest, FourLaneBlocksMatchSingleBlocksForBothRoundCounts) {
  const std::uint32_t key[8] = {0x01234567, 0x89abcdef, 0xdeadbeef, 0, 7, 0xffffffff, 42, 0x80000000};
  // The counter crosses 2^32 inside the group, so the high word must carry.
  for (std::uint64_t counter : {std::uint64_t{0}, std::uint64_t{0xfffffffe}, ~std::uint64_t{0} - 1}) {
    // Each call writes four consecutive 64-byte blocks; lane b must equal the single block at
    // counter + b. With counter 0xfffffffe, lanes 2 and 3 use counters 0x100000000 and
    // 0x100000001, so the low word wraps and the high word must become 1.
    std::uint8_t lanes8[256], lanes20[256];
    chacha::four_blocks<8>(key, counter, lanes8);
    chacha::four_blocks<20>(key, counter, lanes20);
    for (std::uint64_t b = 0; b < 4; ++b) {
      std::uint32_t input[16], out8[16], out20[16];
      chacha::generator_input(key, counter + b, input);
      chacha::block<8>(input, out8);
      chacha::block<20>(input, out20);
      // The lanes are compared as raw bytes with the 16-word block output, so a lane must keep the
      // block's word layout.
      EXPECT_EQ(std::memcmp(lanes8 + 64 * b, out8, 64), 0) << counter << " block " << b;
      EXPECT_EQ(std::memcmp(lanes20 + 64 * b, out20, 64), 0) << counter << " block " << b;
    }
  }
}

TEST(ChaChaCoreTest, ZeroKeyChaCha20KeystreamStartsWithTheKnownBytes) {
  const ChaCha8Generator::Key zero{};
  std::uint32_t input[16], output[16];
  chacha::generator_input(zero.data(), 0, input);
  chacha::block<20>(input, output);
  const auto expected = hex_bytes("76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7");
  // Only the first 32 bytes of the 64-byte block are checked, since that is all the expected
  // string holds.
  EXPECT_EQ(std::memcmp(output, expected.data(), expected.size()), 0);
}

TEST(ChaCha8GeneratorTest, ZeroKeyKeystreamStartsWithTheKnownBytes) {
  auto rng = ChaCha8Generator::from_key({});
  EXPECT_EQ(draw_bytes(rng, 32), hex_bytes("3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"));
}

TEST(ChaCha8GeneratorTest, SeedExpandsThroughEightPcg32Outputs) {
  const ChaCha8Generator::Key seed0 = {0xf973f2ec, 0x45cdb581, 0x7346f087, 0xad6cad06,
                                       0xe3a3d0d0, 0x67e71733, 0x72ea9bf2, 0xfe7d8ad7};
  // Seed 0 must expand to this fixed key, and a generator made from it must equal one made from
  // the key directly.
  EXPECT_EQ(ChaCha8Generator::from_u64_seed(0).key(), seed0);
  EXPECT_EQ(ChaCha8Generator::from_u64_seed(0), ChaCha8Generator::from_key(seed0));
  EXPECT_NE(ChaCha8Generator::from_u64_seed(1).key(), seed0);
}

TEST(ChaCha8GeneratorTest, BuffersFourBlocksAndCountsThem) {
  auto rng = ChaCha8Generator::from_u64_seed(5);
  // Nothing is generated before the first draw. That draw fills four blocks (64 words), so the
  // count is 4 and stays 4 through word 64; word 65 triggers the next refill, which brings it to
  // 8.
  EXPECT_EQ(rng.next_block(), 0u);
  rng.next_u32();
  EXPECT_EQ(rng.next_block(), 4u);
  for (int i = 1; i < 64; ++i) rng.next_u32();
  EXPECT_EQ(rng.next_block(), 4u);
  rng.next_u32();
  EXPECT_EQ(rng.next_block(), 8u);
}

TEST(ChaCha8GeneratorTest, WideDrawIsTwoWordsLowFirstAlsoAcrossARefill) {
  // Skips of 63 and 127 make a wide draw take the last word of one buffer and the first word of
  // the next; the other skips start at or near a buffer edge.
  for (std::size_t skip : {0u, 1u, 62u, 63u, 64u, 127u}) {
    auto rng = ChaCha8Generator::from_u64_seed(99);
    auto twin = rng;
    for (std::size_t i = 0; i < skip; ++i) {
      rng.next_u32();
      twin.next_u32();
    }
    for (int k = 0; k < 40; ++k) {
      const std::uint64_t low = twin.next_u32();
      const std::uint64_t high = twin.next_u32();
      ASSERT_EQ(rng.draw_u64(), low | (high << 32)) << "skip " << skip << " draw " << k;
      // Equality after each draw shows that a wide draw consumed exactly two words.
      ASSERT_EQ(rng, twin);
    }
  }
}

TEST(ChaCha8GeneratorTest, UniformDoubleIsTheTop53BitsOfAWideDraw) {
  auto rng = ChaCha8Generator::from_u64_seed(3);
  auto twin = rng;
  for (int i = 0; i < 100; ++i) {
    const double u = rng.draw_f64();
    // Dividing the top 53 bits by 2^53 keeps the result below 1: an all-ones draw gives (2^53 - 1)
    // / 2^53.
    EXPECT_EQ(u, static_cast<double>(twin.draw_u64() >> 11) / 9007199254740992.0);
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
}

// Bytes are whole words: n bytes use ceil(n/4) words, from any buffer
// position, through the buffer or (for whole buffers) straight to the output.
TEST(ChaCha8GeneratorTest, ByteFillUsesWholeWordsInOrder) {
  for (std::size_t skip : {0u, 1u, 17u, 63u, 64u}) {
    // The sizes sit around one word (4 bytes), the 256-byte buffer and several whole buffers, and
    // the skip moves the start inside the buffer.
    for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 63u, 64u, 255u, 256u, 257u, 1023u, 1024u, 1025u, 4096u + 37u,
                          5000u}) {
      auto rng = ChaCha8Generator::from_u64_seed(2024);
      auto twin = rng;
      for (std::size_t i = 0; i < skip; ++i) {
        rng.next_u32();
        twin.next_u32();
      }
      const auto bytes = draw_bytes(rng, n);
      // n bytes take ceil(n/4) words. For n = 5 that is two words, and the last three bytes of the
      // second word are discarded.
      auto expected = words_as_bytes(twin, (n + 3) / 4);
      expected.resize(n);
      ASSERT_EQ(bytes, expected) << "skip " << skip << " n " << n;
      ASSERT_EQ(rng, twin) << "skip " << skip << " n " << n;
      // Matching next words show that the unused bytes of a partial word are never served later.
      ASSERT_EQ(rng.next_u32(), twin.next_u32());
    }
  }
}

TEST(ChaCha8GeneratorTest, EqualityLooksOnlyAtTheOutputStillToCome) {
  auto a = ChaCha8Generator::from_u64_seed(8);
  auto b = a;
  a.next_u32();
  EXPECT_NE(a, b);
  b.next_u32();
  EXPECT_EQ(a, b);
  // Same position reached by the bulk path and by single words.
  auto bulk = ChaCha8Generator::from_u64_seed(8);
  auto single = bulk;
  // 2048 bytes is exactly 512 words, so the bulk path and the single-word path should end at the
  // same position.
  draw_bytes(bulk, 2048);
  for (int i = 0; i < 512; ++i) single.next_u32();
  EXPECT_EQ(bulk, single);
}

TEST(Xoshiro256ppGeneratorTest, StateOneTwoThreeFourGivesTheReferenceOutputs) {
  auto rng = Xoshiro256ppGenerator::from_state({1, 2, 3, 4});
  EXPECT_EQ(rng.draw_u64(), 41943041u);
  EXPECT_EQ(rng.draw_u64(), 58720359u);
  EXPECT_EQ(rng.draw_u64(), 3588806011781223u);
}

TEST(Xoshiro256ppGeneratorTest, SeedExpandsThroughFourSplitMix64Outputs) {
  const Xoshiro256ppGenerator::State seed0 = {0xe220a8397b1dcdafull, 0x6e789e6aa1b965f4ull,
                                              0x06c45d188009454full, 0xf88bb8a8724c81ecull};
  EXPECT_EQ(Xoshiro256ppGenerator::from_u64_seed(0).state(), seed0);
  EXPECT_EQ(Xoshiro256ppGenerator::from_state({0, 0, 0, 0}).state(), seed0);
}

TEST(Xoshiro256ppGeneratorTest, NarrowDrawIsTheUpperHalfAndDoubleTheTop53Bits) {
  auto rng = Xoshiro256ppGenerator::from_u64_seed(17);
  auto twin = rng;
  // The narrow draw is the upper half of one wide draw, and the double consumes one wide draw; the
  // equality below confirms that each used exactly one.
  EXPECT_EQ(rng.next_u32(), static_cast<std::uint32_t>(twin.draw_u64() >> 32));
  EXPECT_EQ(rng.draw_f64(), static_cast<double>(twin.draw_u64() >> 11) / 9007199254740992.0);
  EXPECT_EQ(rng, twin);
}

// Eight bytes per draw; a rest of 5..7 takes the low bytes of one more wide
// draw, of 1..4 the low bytes of the upper half of one more.
TEST(Xoshiro256ppGeneratorTest, ByteFillFollowsTheEightByteAndRestRules) {
  // Example: for n = 13, one draw gives 8 bytes and the rest of 5 takes the low five bytes of a
  // second draw. For n = 11, the rest of 3 takes the low three bytes of that draw's upper half.
  for (std::size_t n = 0; n <= 70; ++n) {
    auto rng = Xoshiro256ppGenerator::from_u64_seed(n + 1000);
    auto twin = rng;
    const auto bytes = draw_bytes(rng, n);
    std::vector<std::uint8_t> expected;
    for (std::size_t k = 0; k < n / 8; ++k) {
      const std::uint64_t x = twin.draw_u64();
      for (int j = 0; j < 8; ++j) expected.push_back(static_cast<std::uint8_t>(x >> (8 * j)));
    }
    const std::size_t rest = n % 8;
    if (rest > 0) {
      std::uint64_t x = twin.draw_u64();
      if (rest <= 4) x >>= 32;
      for (std::size_t j = 0; j < rest; ++j) expected.push_back(static_cast<std::uint8_t>(x >> (8 * j)));
    }
    ASSERT_EQ(bytes, expected) << "n " << n;
    // Whatever the rest, it costs exactly one extra draw, so rng and twin stay in step.
    ASSERT_EQ(rng, twin) << "n " << n;
  }
}

TEST(Xoshiro256ppGeneratorTest, LargeByteFillEqualsWideDraws) {
  auto rng = Xoshiro256ppGenerator::from_u64_seed(4);
  auto twin = rng;
  const auto bytes = draw_bytes(rng, 1 << 16);
  // Each 8-byte group is read back as a word and must equal one wide draw, so a large fill that
  // divides by 8 emits whole draws with no rest.
  for (std::size_t k = 0; k < bytes.size(); k += 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, bytes.data() + k, 8);
    ASSERT_EQ(x, twin.draw_u64()) << k;
  }
  EXPECT_EQ(rng, twin);
}

}  // namespace
}  // namespace velkora

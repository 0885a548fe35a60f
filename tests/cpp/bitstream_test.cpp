/*
 * Tests the bitstream layer. They cover packing bytes into words and back, the Bernoulli encoders
 * driven by Xoshiro256ppGenerator and ChaCha8Generator, the fused encode-and-popcount, and matrix
 * encoding. Most tests pin two things: the output bits, and how far the generator moved. They
 * check the second by comparing the generator with a copy advanced by a known count through
 * `advanced`. Failure paths are checked through the text that internal_failure_text captures.
 * Allocation failure is checked through std::bad_alloc.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "bitstream/bernoulli.hpp"
#include "bitstream/fused_encoders.hpp"
#include "bitstream/pack.hpp"
#include "platform/failure.hpp"
#include "simd/simd.hpp"
#include "internal_failure_text.hpp"
#include "sanitizer_runtime.hpp"

namespace velkora::bitstream {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A generator advanced by `n` of its native draws.
Xoshiro256ppGenerator advanced(Xoshiro256ppGenerator rng, std::size_t wide_draws) {
  // The generator is taken by value, so the caller's copy is untouched. The count is in draw_u64
  // calls.
  for (std::size_t i = 0; i < wide_draws; ++i) rng.draw_u64();
  return rng;
}
ChaCha8Generator advanced(ChaCha8Generator rng, std::size_t words) {
  // This overload counts 32-bit next_u32 words, so every ChaCha count in these tests is in words,
  // not bytes or doubles.
  for (std::size_t i = 0; i < words; ++i) rng.next_u32();
  return rng;
}

std::uint64_t bits_of(const std::vector<std::uint64_t>& words) {
  std::uint64_t n = 0;
  // Total number of one bits across a packed stream, using the portable word count.
  for (std::uint64_t w : words) n += simd::popcount_word(w);
  return n;
}


TEST(BitstreamPackTest, PacksNonZeroBytesLeastSignificantFirst) {
  EXPECT_TRUE(pack({}).words.empty());
  EXPECT_EQ(pack({}).length, 0u);
  const std::vector<std::uint8_t> ones(65, 1);
  const auto packed = pack(ones);
  // 65 ones fill the first word, and bit 64 of the stream lands in bit 0 of the second word.
  EXPECT_EQ(packed.words, (std::vector<std::uint64_t>{~0ull, 1}));
  EXPECT_EQ(packed.length, 65u);
  const std::vector<std::uint8_t> mixed = {2, 0, 255, 0, 0, 0, 0, 0, 0, 1};
  // Bytes 2, 255 and 1 at positions 0, 2 and 9 give bits 0, 2 and 9: 1 + 4 + 512 = 0x205. Any
  // nonzero byte counts as 1.
  EXPECT_EQ(pack(mixed).words, (std::vector<std::uint64_t>{0x205}));
}

TEST(BitstreamPackTest, FastPackEqualsPackForEveryLength) {
  std::mt19937_64 gen(5);
  for (std::size_t n = 0; n <= 200; ++n) {
    std::vector<std::uint8_t> bytes(n);
    // About half the bytes are zero. Lengths 0 to 200 cross several word boundaries and partial
    // tails, so the fast pack must match the reference at each of them.
    for (auto& b : bytes) b = gen() % 2 ? static_cast<std::uint8_t>(gen()) : 0;
    const auto fast = pack_fast(bytes);
    const auto reference = pack(bytes);
    ASSERT_EQ(fast.words, reference.words) << n;
    ASSERT_EQ(fast.length, n);
  }
}

TEST(BitstreamPackTest, UnpackInvertsPack) {
  // 5 is binary 101, so the three bits unpack to 1, 0, 1.
  EXPECT_EQ(unpack({{5}, 3}), (std::vector<std::uint8_t>{1, 0, 1}));
  EXPECT_TRUE(unpack({{}, 0}).empty());
  std::mt19937_64 gen(6);
  for (std::size_t n = 0; n <= 200; ++n) {
    std::vector<std::uint8_t> bits(n);
    for (auto& b : bits) b = static_cast<std::uint8_t>(gen() & 1);
    ASSERT_EQ(unpack(pack(bits)), bits) << n;
  }
}

TEST(BitstreamPackTest, UnpackOfTooFewWordsFailsAtTheFirstMissingWord) {
  const char* one = "index out of bounds: the len is 1 but the index is 1";
  // Length 65 needs a second word, so the failure reports index 1. The maximum length also fails
  // at index 1, not at an overflowed word count.
  EXPECT_EQ(internal_failure_text([] { unpack({{7}, 65}); }), one);
  EXPECT_EQ(internal_failure_text([] { unpack({{7}, std::numeric_limits<std::uint64_t>::max()}); }), one);
  EXPECT_EQ(internal_failure_text([] { unpack({{}, 1}); }), "index out of bounds: the len is 0 but the index is 0");
  // Extra words are ignored.
  EXPECT_EQ(unpack({{1, 1}, 1}), (std::vector<std::uint8_t>{1}));
}

TEST(BernoulliPackedTest, DrawsOneDoublePerBitWhateverTheProbability) {
  const auto start = Xoshiro256ppGenerator::from_u64_seed(44257);
  for (double p : {0.0, 0.5, 1.0, nan, -3.0, 7.5}) {
    auto rng = start;
    const auto words = bernoulli_packed(p, 100, rng);
    EXPECT_EQ(words.size(), 2u);
    // One draw per bit for any probability, including 0, 1, NaN and values out of range: 100 bits
    // take exactly 100 draw_u64 calls.
    EXPECT_EQ(rng, advanced(start, 100)) << p;
  }
  const auto chacha = ChaCha8Generator::from_u64_seed(44257);
  for (std::size_t length : {1u, 31u, 32u, 33u, 100u, 1000u}) {
    auto rng = chacha;
    bernoulli_packed(0.5, length, rng);
    // With ChaCha8 each bit costs two 32-bit words, so a length of 33 advances the generator by 66
    // words.
    EXPECT_EQ(rng, advanced(chacha, 2 * length)) << length;
  }
}

TEST(BernoulliPackedTest, EmptyLengthLeavesTheGeneratorAlone) {
  auto rng = Xoshiro256ppGenerator::from_u64_seed(1);
  EXPECT_TRUE(bernoulli_packed(0.5, 0, rng).empty());
  EXPECT_EQ(rng, Xoshiro256ppGenerator::from_u64_seed(1));
  auto chacha = ChaCha8Generator::from_u64_seed(1);
  EXPECT_TRUE(bernoulli_packed(0.5, 0, chacha).empty());
  EXPECT_EQ(chacha, ChaCha8Generator::from_u64_seed(1));
}

TEST(BernoulliPackedTest, ClampsAndTreatsNanAsNoOnes) {
  auto rng = Xoshiro256ppGenerator::from_u64_seed(2);
  // 100 bits leave 36 in the second word, so its low 36 bits are set and the padding is clear.
  const std::vector<std::uint64_t> full = {~0ull, (1ull << 36) - 1};
  EXPECT_EQ(bernoulli_packed(1.0, 100, rng), full);
  EXPECT_EQ(bernoulli_packed(7.5, 100, rng), full);
  EXPECT_EQ(bernoulli_packed(inf, 100, rng), full);
  const std::vector<std::uint64_t> none = {0, 0};
  // Probabilities at or below zero, and NaN, give no ones at all.
  for (double p : {0.0, -3.0, nan, -inf}) EXPECT_EQ(bernoulli_packed(p, 100, rng), none) << p;
}

TEST(BernoulliPackedTest, BitIsOneWhenTheProbabilityExceedsItsDraw) {
  auto rng = ChaCha8Generator::from_u64_seed(3);
  auto twin = rng;
  const auto words = bernoulli_packed(0.3, 130, rng);
  ASSERT_EQ(words.size(), 3u);
  for (std::size_t i = 0; i < 130; ++i) {
    // Bit i is 1 exactly when 0.3 is strictly greater than the i-th draw_f64 of an identical
    // generator.
    ASSERT_EQ((words[i / 64] >> (i % 64)) & 1, 0.3 > twin.draw_f64() ? 1u : 0u) << i;
  }
  // 130 bits leave 2 in word 2, and every higher bit stays 0.
  EXPECT_EQ(words[2] >> 2, 0u);  // padding
}

TEST(BernoulliThresholdTest, ScalesClampsAndSaturates) {
  // The expected values match p × 256 rounded down and clamped to 0..255, with NaN at 255. For
  // example, 1/256 gives 1, 0.5 gives 128, and 254.9/256 gives 254.
  const std::pair<double, int> cases[] = {{0.0, 0},   {0.003, 0},   {0.00390625, 1}, {0.5, 128}, {0.999, 255},
                                          {1.0, 255}, {nan, 255},   {-1.0, 0},       {inf, 255}, {-inf, 0},
                                          {-0.0, 0},  {255.0 / 256, 255}, {254.9 / 256, 254}};
  for (const auto& [p, t] : cases) EXPECT_EQ(bernoulli_threshold(p), t) << p;
}

// Bit j of word w is 1 when byte j of the word's request is below t; the
// requests are 64 bytes per full word, then length % 64.
template <class Generator>
void expect_byte_rule(double p, std::size_t length, Generator start, std::size_t expected_draws) {
  auto rng = start;
  const auto words = bernoulli_packed_bytes(p, length, rng);
  const std::uint8_t t = bernoulli_threshold(p);
  auto twin = start;
  // The twin below replays the encoder's byte requests word by word, so the chunk sizes must match
  // exactly.
  ASSERT_EQ(words.size(), word_count(length));
  for (std::size_t w = 0; w < words.size(); ++w) {
    // 64 bytes for each full word, then length % 64 for the last one.
    const std::size_t bits = std::min<std::size_t>(64, length - 64 * w);
    std::vector<std::uint8_t> bytes(bits);
    twin.draw_bytes(bytes);
    std::uint64_t expected = 0;
    for (std::size_t j = 0; j < bits; ++j) expected |= std::uint64_t{bytes[j] < t} << j;
    ASSERT_EQ(words[w], expected) << "length " << length << " word " << w;
  }
  // The encoder must take the same draws as the twin, no more and no fewer.
  EXPECT_EQ(rng, twin) << length;
  EXPECT_EQ(rng, advanced(start, expected_draws)) << length;
}

TEST(BernoulliPackedBytesTest, XoshiroDrawsEightPerWordAndTheRestRule) {
  const auto start = Xoshiro256ppGenerator::from_u64_seed(9);
  // rest r: r / 8 draws, then one more for any remainder (5..7 wide, 1..4 narrow).
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 0},  {1, 1},   {4, 1},    {5, 1},    {8, 1},
                                                       {12, 2}, {13, 2},  {63, 8},   {64, 8},   {65, 9},
                                                       {100, 13}, {128, 16}, {133, 17}, {1000, 125}};
  // 100 bits: 64 bytes take 8 draws, 32 more take 4, and the last 4 bytes take 1, so 13 in all. A
  // length of 12 takes 1 draw for 8 bytes and 1 for the remaining 4.
  for (const auto& [length, draws] : cases) expect_byte_rule(0.4, length, start, draws);
}

TEST(BernoulliPackedBytesTest, ChaChaDrawsSixteenWordsPerWordAndWholeWordsForTheRest) {
  const auto start = ChaCha8Generator::from_u64_seed(9);
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 0},   {1, 1},   {4, 1},    {5, 2},     {63, 16},
                                                       {64, 16}, {65, 17}, {100, 25}, {1000, 250}, {4097, 1025}};
  // 64 bytes per full word is 16 words. The rest rounds up to whole words: 5 bytes take 2, and
  // 4097 bytes take 1024 + 1 = 1025.
  for (const auto& [length, words] : cases) expect_byte_rule(0.7, length, start, words);
}

TEST(BernoulliPackedBytesTest, NeverCertainAndZeroBelowOneIn256) {
  auto rng = Xoshiro256ppGenerator::from_u64_seed(10);
  const std::size_t length = 64 * 4096;
  // At p = 1 the threshold is 255, so a byte of 255 still gives 0. About length / 256 = 1024 zeros
  // are expected, and the test allows a margin of 150.
  const std::uint64_t ones = bits_of(bernoulli_packed_bytes(1.0, length, rng));
  EXPECT_LT(ones, length);
  EXPECT_NEAR(static_cast<double>(length - ones), length / 256.0, 150.0);
  // 0.001 maps to threshold 0, and no byte is below 0.
  EXPECT_EQ(bits_of(bernoulli_packed_bytes(0.001, length, rng)), 0u);
  // The padding of a partial word stays 0.
  EXPECT_EQ(bernoulli_packed_bytes(1.0, 70, rng)[1] >> 6, 0u);
}

TEST(EncodeAndPopcountTest, EqualsTheStoredStreamAndedWithTheWeights) {
  std::mt19937_64 gen(11);
  for (std::size_t length : {1u, 63u, 64u, 100u, 640u, 1001u}) {
    std::vector<std::uint64_t> weights(word_count(length));
    for (auto& w : weights) w = gen();
    auto fused = Xoshiro256ppGenerator::from_u64_seed(length);
    auto stored = fused;
    const std::uint64_t count = encode_and_popcount(weights, length, fused, 0.6);
    const auto stream = bernoulli_packed_bytes(0.6, length, stored);
    std::uint64_t expected = 0;
    // The reference ANDs the stored stream with the weights word by word and counts the ones.
    for (std::size_t w = 0; w < weights.size(); ++w) expected += simd::popcount_word(stream[w] & weights[w]);
    EXPECT_EQ(count, expected) << length;
    // Equal generators afterwards show that the fused form consumes exactly the draws of the
    // stored stream.
    EXPECT_EQ(fused, stored) << length;
  }
}

TEST(EncodeAndPopcountTest, StopsDrawingAtTheLastWeightWord) {
  const auto start = Xoshiro256ppGenerator::from_u64_seed(12);
  const std::vector<std::uint64_t> two = {~0ull, ~0ull};
  struct Case {
    std::size_t length;
    std::size_t weight_words;
    std::size_t draws;
  };
  // 100 bits with two weight words: 8 draws, 4 more for 32 bytes, and the
  // upper half of one more for the last 4 bytes.
  const Case cases[] = {{0, 2, 0}, {100, 0, 0}, {100, 1, 8}, {100, 2, 13}, {64, 2, 8}, {128, 1, 8}, {129, 2, 16}};
  // Drawing stops with the last weight word. With 129 bits and two weight words, only 2 × 8 draws
  // are taken and bit 128 is never drawn. With no weight words or length 0, nothing is drawn.
  for (const Case& c : cases) {
    auto rng = start;
    const std::uint64_t count = encode_and_popcount(std::span(two).first(c.weight_words), c.length, rng, 0.5);
    EXPECT_EQ(rng, advanced(start, c.draws)) << c.length << " / " << c.weight_words;
    // The count is checked only where nothing was drawn, so it must be 0.
    if (c.draws == 0) {
      EXPECT_EQ(count, 0u);
    }
  }
  // A zero weight word still takes its 64 bytes.
  auto rng = start;
  const std::vector<std::uint64_t> zeros(3, 0);
  EXPECT_EQ(encode_and_popcount(zeros, 192, rng, 1.0), 0u);
  // 192 bits over three zero weight words still take 3 × 8 draws.
  EXPECT_EQ(rng, advanced(start, 24));
}

TEST(EncodeMatrixTest, DrawsOneStreamPerElementInRowMajorOrder) {
  const std::vector<double> probs = {0.1, 0.9, 0.5, nan, 1.0, 0.0};
  auto rng = ChaCha8Generator::from_u64_seed(13);
  auto twin = rng;
  // A 2 × 3 matrix of 100-bit streams: each stream equals bernoulli_packed of its own probability,
  // drawn in row-major order from one shared generator.
  const auto streams = encode_matrix_prob_to_packed(probs, 2, 3, 100, 2, rng);
  ASSERT_EQ(streams.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(streams[i], bernoulli_packed(probs[i], 100, twin)) << i;
  EXPECT_EQ(rng, twin);
}

TEST(EncodeMatrixTest, ResizesEveryStreamButDrawsItInFull) {
  const std::vector<double> probs = {1.0, 1.0, 1.0};
  const auto start = ChaCha8Generator::from_u64_seed(14);
  auto cut = start;
  const auto short_streams = encode_matrix_prob_to_packed(probs, 1, 3, 130, 1, cut);
  EXPECT_EQ(short_streams, (std::vector<std::vector<std::uint64_t>>(3, {~0ull})));
  // Each 130-bit stream is drawn in full (2 × 130 words) and then cut to the requested single
  // word.
  EXPECT_EQ(cut, advanced(start, 3 * 2 * 130));
  auto padded = start;
  const auto long_streams = encode_matrix_prob_to_packed(probs, 3, 1, 10, 3, padded);
  // 10 ones give 0x3ff, and the stream is padded with zero words up to 3.
  EXPECT_EQ(long_streams, (std::vector<std::vector<std::uint64_t>>(3, {0x3ff, 0, 0})));
}

TEST(EncodeMatrixTest, TakesOnlyAsManyElementsAsThereAreProbabilities) {
  const std::vector<double> probs = {0.5, 0.5};
  const auto start = ChaCha8Generator::from_u64_seed(15);
  auto rng = start;
  // A 4 × 4 shape with two probabilities makes two streams and draws only for those two.
  EXPECT_EQ(encode_matrix_prob_to_packed(probs, 4, 4, 64, 1, rng).size(), 2u);
  EXPECT_EQ(rng, advanced(start, 2 * 2 * 64));
  rng = start;
  EXPECT_EQ(encode_matrix_prob_to_packed(probs, 1, 1, 64, 1, rng).size(), 1u);
  // Zero rows give no streams, whatever the column count.
  EXPECT_TRUE(encode_matrix_prob_to_packed(probs, 0, 5, 64, 1, rng).empty());
  // A huge matrix that can be counted but not filled makes only the given streams.
  EXPECT_EQ(encode_matrix_prob_to_packed(probs, std::size_t{1} << 30, std::size_t{1} << 20, 8, 1, rng).size(), 2u);
}

TEST(EncodeMatrixTest, UnrepresentableTableIsACapacityOverflowBeforeAnyDraw) {
  const std::vector<double> probs = {0.5};
  const auto start = ChaCha8Generator::from_u64_seed(16);
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  // Every shape makes the table too large to represent, so the call fails with "capacity overflow"
  // before any draw, and the generator is left equal to start.
  const std::pair<std::size_t, std::size_t> shapes[] = {{max, 2}, {std::size_t{1} << 32, std::size_t{1} << 32},
                                                        {max / 16, 1}, {std::size_t{1} << 62, 1}};
  for (const auto& [rows, cols] : shapes) {
    auto rng = start;
    EXPECT_EQ(internal_failure_text([&] { encode_matrix_prob_to_packed(probs, rows, cols, 64, 1, rng); }),
              "capacity overflow")
        << rows << " x " << cols;
    EXPECT_EQ(rng, start);
  }
}

TEST(BernoulliPackedTest, HugeLengthsFailToAllocateInsteadOfOverflowing) {
  SKIP_IF_FAILED_NEW_ABORTS();
  auto rng = Xoshiro256ppGenerator::from_u64_seed(17);
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  // A length of size_t max must fail as an allocation (std::bad_alloc) rather than wrap the word
  // count into a small buffer.
  EXPECT_THROW(bernoulli_packed(0.5, max, rng), std::bad_alloc);
  EXPECT_THROW(bernoulli_packed_bytes(0.5, max, rng), std::bad_alloc);
  // No weights, so nothing is drawn or allocated.
  EXPECT_EQ(encode_and_popcount({}, max, rng, 0.5), 0u);
}

}  // namespace
}  // namespace velkora::bitstream

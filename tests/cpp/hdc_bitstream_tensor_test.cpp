/*
 * Checks the packed-bitstream operations (random_bits, xor_bits and xor_inplace, hamming_distance,
 * popcount, bundle, rotate_right) against fixed examples and against slow bit-by-bit references.
 * outcome_of turns either a returned tensor or an InternalFailure message into one comparable
 * Outcome. This lets a fast routine and its reference be required to succeed with equal words and
 * length, or to fail with equal text. Inputs draws seeded tensors of two kinds: clean ones,
 * trimmed to their length, and odd ones, with a wrong word count and stray bits past the length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bitstream/pack.hpp"
#include "hdc/bitstream_tensor.hpp"
#include "platform/failure.hpp"
#include "platform/random/xoshiro256pp.hpp"

namespace velkora::hdc {
namespace {

using bitstream::word_count;
using Words = std::vector<std::uint64_t>;

// What a call produced: its words and length, or the internal-failure text.
struct Outcome {
  PackedBitstream bits;
  std::string failure;
  // On failure both sides hold an empty PackedBitstream, so two failing outcomes are equal only
  // when their messages match.
  bool operator==(const Outcome& o) const {
    return bits.words == o.bits.words && bits.length == o.bits.length && failure == o.failure;
  }
};

// Only InternalFailure is caught; any other exception propagates and fails the test.
template <class Fn>
Outcome outcome_of(Fn fn) {
  try {
    return {fn(), ""};
  } catch (const InternalFailure& failure) {
    return {{}, failure.what()};
  }
}

// Empty when fn returns normally; the dummy tensor exists only to fit outcome_of.
std::string failure_text(auto fn) {
  return outcome_of([&] {
           fn();
           return PackedBitstream{};
         }).failure;
}

// --- straightforward bit-by-bit references --------------------------------

bool bit_at(const PackedBitstream& v, std::uint64_t l) {
  // Reads through checked_at, so a bit in a word the tensor does not hold ends the scan in a
  // failure that the tests compare with bundle's.
  return (checked_at(v.words, l / 64) >> (l % 64)) & 1;
}

// The majority needs strictly more than half: with 4 vectors a count of 2 gives 0. The result has
// the head's word count and length, and the other vectors' lengths are never read. Bits are
// scanned from 0 upward, each across the vectors in list order, so the failure reported is at the
// lowest missing word.
PackedBitstream reference_bundle(const std::vector<const PackedBitstream*>& vectors) {
  if (vectors.empty()) fail("Cannot bundle zero vectors.");
  const PackedBitstream& head = *vectors[0];
  PackedBitstream result{Words(head.words.size()), head.length};
  for (std::uint64_t l = 0; l < head.length; ++l) {
    std::uint64_t count = 0;
    for (const PackedBitstream* v : vectors) count += bit_at(*v, l);
    if (count > vectors.size() / 2) checked_at(result.words, l / 64) |= std::uint64_t{1} << (l % 64);
  }
  return result;
}

// Bit i moves to (i + k) % length; with length 100 and shift 1, bit 99 lands on bit 0.
void reference_rotate(PackedBitstream& t, std::uint64_t shift) {
  const std::uint64_t length = t.length;
  // No rotation leaves the words exactly as stored, stray words and bits included.
  if (length == 0 || shift % length == 0) return;
  const std::uint64_t k = shift % length;
  const std::vector<std::uint8_t> bits = bitstream::unpack(t);
  std::vector<std::uint8_t> rotated(length);
  for (std::uint64_t i = 0; i < length; ++i) rotated[(i + k) % length] = bits[i];
  // The words are replaced by the repacked result rather than edited in place.
  t.words = bitstream::pack(rotated).words;
}

// --- random inputs ----------------------------------------------------------

class Inputs {
 public:
  // A fixed seed makes every run draw the same tensors.
  explicit Inputs(std::uint64_t seed) : rng_(seed) {}

  // Uniform over [0, n - 1]; callers pass n of at least 1.
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }

  // Words of mixed density, so that vote counts reach every value from all
  // zeros to all ones (not just the neighbourhood of N / 2).
  std::uint64_t word() {
    // Cases 0 to 3 each come up one time in six; the default covers the other two draws. ANDing
    // three draws leaves about one bit in eight set, and ORing three leaves about seven in eight.
    switch (below(6)) {
      case 0: return 0;
      case 1: return ~std::uint64_t{0};
      case 2: return rng_() & rng_() & rng_();
      case 3: return rng_() | rng_() | rng_();
      default: return rng_();
    }
  }

  // A tensor as the system makes it: word_count(length) words, nothing beyond.
  PackedBitstream clean(std::uint64_t length) {
    PackedBitstream t{Words(word_count(length)), length};
    for (auto& w : t.words) w = word();
    // Clears the bits at and above the length: with length 70 the last word keeps its low 6 bits.
    // Skipped when the length is a multiple of 64, which also covers length 0 with no words.
    if (length % 64 != 0) t.words.back() &= (std::uint64_t{1} << (length % 64)) - 1;
    return t;
  }

  // A tensor as from_packed may hold one: one word fewer up to two more than
  // the length needs, and random bits everywhere, beyond the length too.
  PackedBitstream odd(std::uint64_t length) {
    const std::size_t needed = word_count(length);
    const std::size_t low = needed > 0 ? needed - 1 : 0;
    // Between low and needed + 2 words: needed 2 gives 1 to 4 words, and needed 0 gives 0 to 2.
    PackedBitstream t{Words(low + below(needed + 3 - low)), length};
    for (auto& w : t.words) w = word();
    return t;
  }

 private:
  std::mt19937_64 rng_;
};

// The pointers stay valid only while `vectors` is not resized.
std::vector<const PackedBitstream*> pointers(const std::vector<PackedBitstream>& vectors) {
  std::vector<const PackedBitstream*> out;
  for (const auto& v : vectors) out.push_back(&v);
  return out;
}

// --- construction, XOR, distance, count --------------------------------------

TEST(HdcBitstreamTensorTest, RandomBitIsOneExactlyWhenTheDrawsTopBitIsZero) {
  // Covers empty, a partial word, exactly one word, and just past one word.
  for (std::uint64_t dimension : {0, 1, 63, 64, 65, 1000, 10000}) {
    const PackedBitstream t = random_bits(dimension, 44257);
    ASSERT_EQ(t.length, dimension);
    ASSERT_EQ(t.words.size(), word_count(dimension));
    // The model makes one draw per bit from the same seed; bit i is set when that draw's top bit
    // is 0.
    auto rng = Xoshiro256ppGenerator::from_u64_seed(44257);
    PackedBitstream model{Words(word_count(dimension)), dimension};
    for (std::uint64_t i = 0; i < dimension; ++i) {
      if ((rng.draw_u64() >> 63) == 0) model.words[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    EXPECT_EQ(t.words, model.words) << dimension;
  }
  EXPECT_NE(random_bits(640, 1).words, random_bits(640, 2).words);
}

TEST(HdcBitstreamTensorTest, XorRunsOverTheShorterWordArrayWithTheReceiversLength) {
  // a holds a third word that b lacks, and both claim length 100.
  const PackedBitstream a{{0b1100, 7, 9}, 100};
  const PackedBitstream b{{0b1010, 5}, 100};
  const PackedBitstream r = xor_bits(a, b);
  // Only the two common words: 0b1100 ^ 0b1010 = 0b0110 and 7 ^ 5 = 2.
  EXPECT_EQ(r.words, (Words{0b0110, 2}));
  EXPECT_EQ(r.length, 100u);

  PackedBitstream c = a;
  xor_inplace(c, b);
  EXPECT_EQ(c.words, (Words{0b0110, 2, 9}));  // the word past b's stays
  PackedBitstream d = b;
  xor_inplace(d, a);
  // d keeps its two words; a's third word is not appended.
  EXPECT_EQ(d.words, (Words{0b0110, 2}));
}

TEST(HdcBitstreamTensorTest, UnequalLengthsFailWithTheirOwnMessagesAndChangeNothing) {
  const PackedBitstream a = random_bits(100, 1);
  const PackedBitstream b = random_bits(200, 2);
  const std::string xor_text = failure_text([&] { xor_bits(a, b); });
  EXPECT_NE(xor_text.find("Bitstream lengths must match for XOR."), std::string::npos);
  EXPECT_NE(xor_text.find("left: 100"), std::string::npos);
  EXPECT_NE(xor_text.find("right: 200"), std::string::npos);

  PackedBitstream c = a;
  EXPECT_EQ(failure_text([&] { xor_inplace(c, b); }), xor_text);
  // A failed in-place XOR leaves the receiver untouched.
  EXPECT_EQ(c.words, a.words);

  // Operands are swapped, so the message names them in argument order.
  const std::string distance_text = failure_text([&] { hamming_distance(b, a); });
  EXPECT_NE(distance_text.find("Bitstream lengths must match for Hamming distance."), std::string::npos);
  EXPECT_NE(distance_text.find("left: 200"), std::string::npos);
  EXPECT_NE(distance_text.find("right: 100"), std::string::npos);
}

TEST(HdcBitstreamTensorTest, HammingDistanceDividesInSinglePrecision) {
  PackedBitstream a = random_bits(10000, 3);
  PackedBitstream b = a;
  EXPECT_EQ(hamming_distance(a, b), 0.0f);
  b.words[17] ^= 1;
  // One differing bit in 10000: 1 / 10000 as a float, widened exactly to double.
  EXPECT_EQ(static_cast<double>(hamming_distance(a, b)), 9.999999747378752e-05);

  // Above 2^24 both operands round first: 16777216 / 16777217 becomes 1.
  const std::uint64_t big = (std::uint64_t{1} << 24) + 1;
  const PackedBitstream zeros{Words(word_count(big)), big};
  PackedBitstream ones = zeros;
  for (auto& w : ones.words) w = ~std::uint64_t{0};
  ones.words.back() = 0;  // bit 2^24, the last one, stays equal
  EXPECT_EQ(hamming_distance(zeros, ones), 1.0f);

  const PackedBitstream empty{};
  EXPECT_TRUE(std::isnan(hamming_distance(empty, empty)));
  // Length 0 with one differing stored word: 1 / 0 gives infinity, so words past the length are
  // counted.
  EXPECT_EQ(hamming_distance(PackedBitstream{{1}, 0}, PackedBitstream{{0}, 0}),
            std::numeric_limits<float>::infinity());
  // Only the shorter word array counts.
  EXPECT_EQ(hamming_distance(PackedBitstream{{1, 1}, 128}, PackedBitstream{{0}, 128}), 1.0f / 128);
}

TEST(HdcBitstreamTensorTest, PopcountCountsEveryStoredWord) {
  // Stored bits past the length count: {7} with length 2 gives 3, and 64 + 1 + 2 gives 67.
  EXPECT_EQ(popcount(PackedBitstream{}), 0u);
  EXPECT_EQ(popcount(PackedBitstream{{7}, 2}), 3u);
  EXPECT_EQ(popcount(PackedBitstream{{~std::uint64_t{0}, 1, 3}, 1}), 67u);
}

// --- bundle --------------------------------------------------------------------

TEST(HdcBitstreamTensorTest, BundleMatchesTheBitByBitMajorityForManyCountsAndLengths) {
  Inputs in(7);
  // Counts sit around powers of two and their neighbours; for counts above 64 only every seventh
  // length is tried.
  for (std::size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 47, 48, 63, 64, 65, 100,
                        201, 256, 257}) {
    for (std::uint64_t length = 0; length <= 300; length += (n > 64 ? 7 : 1)) {
      std::vector<PackedBitstream> vectors;
      for (std::size_t v = 0; v < n; ++v) vectors.push_back(in.clean(length));
      const auto ptrs = pointers(vectors);
      const Outcome fast = outcome_of([&] { return bundle(ptrs); });
      ASSERT_EQ(fast, outcome_of([&] { return reference_bundle(ptrs); })) << n << " x " << length;
      // Clean tensors always hold enough words, so bundle must never fail on them.
      ASSERT_TRUE(fast.failure.empty());
    }
  }
}

TEST(HdcBitstreamTensorTest, BundleOfOddTensorsFailsOrSucceedsExactlyAsTheBitByBitScan) {
  Inputs in(11);
  std::size_t failures = 0, successes = 0;
  for (int round = 0; round < 3000; ++round) {
    // Mostly 1 to 6 vectors; every tenth round allows up to 70.
    const std::size_t n = 1 + in.below(round % 10 == 0 ? 70 : 6);
    const std::uint64_t length = in.below(301);
    std::vector<PackedBitstream> vectors;
    // The others' lengths are not looked at: give them any.
    for (std::size_t v = 0; v < n; ++v) vectors.push_back(in.odd(v == 0 ? length : in.below(301)));
    const auto ptrs = pointers(vectors);
    const Outcome fast = outcome_of([&] { return bundle(ptrs); });
    ASSERT_EQ(fast, outcome_of([&] { return reference_bundle(ptrs); })) << round;
    (fast.failure.empty() ? successes : failures) += 1;
  }
  EXPECT_GT(failures, 100u);  // both paths were taken
  EXPECT_GT(successes, 100u);
}

TEST(HdcBitstreamTensorTest, BundleFailsAtTheFirstMissingWord) {
  const PackedBitstream a{{1, 1}, 100};
  const PackedBitstream b{{1}, 64};
  // With a first, bits 64 and up need b's word 1, which b lacks.
  const std::string text = failure_text([&] { bundle(std::vector{&a, &b}); });
  EXPECT_NE(text.find("len is 1"), std::string::npos) << text;
  EXPECT_NE(text.find("index is 1"), std::string::npos) << text;
  // With b first, only bit 0 is read; both vectors set it and 2 > 1, so it is kept.
  const PackedBitstream r = bundle(std::vector{&b, &a});
  EXPECT_EQ(r.length, 64u);
  EXPECT_EQ(r.words, Words{1});

  // The lowest missing word decides, not the first short vector in the list.
  const PackedBitstream c{{1, 1, 1}, 192};
  const PackedBitstream d{{1, 1}, 0};
  const PackedBitstream e{{1}, 0};
  const PackedBitstream f{{}, 0};
  // At bit 0, c, d and e hold word 0 but f has none, so f fails before any higher word is reached.
  const std::string lowest = failure_text([&] { bundle(std::vector{&c, &d, &e, &f, &e}); });
  EXPECT_NE(lowest.find("len is 0"), std::string::npos) << lowest;
  EXPECT_NE(lowest.find("index is 0"), std::string::npos) << lowest;

  EXPECT_EQ(failure_text([&] { bundle(std::vector<const PackedBitstream*>{}); }),
            "Cannot bundle zero vectors.");
}

TEST(HdcBitstreamTensorTest, BundleTiesGiveZeroAndOneVectorIsCopiedWithinItsLength) {
  const PackedBitstream a{{0b0111}, 4}, b{{0b0011}, 4}, c{{0b0101}, 4};
  // With two vectors a bit needs both votes: 0b0111 & 0b0011.
  EXPECT_EQ(bundle(std::vector{&a, &b}).words, Words{0b0011});        // AND
  EXPECT_EQ(bundle(std::vector{&a, &b, &c}).words, Words{0b0111});    // two of three
  // Bit 0 has 4 votes, bit 1 has 2 (a tie, so 0), and bit 2 has 3 (a, c, c).
  EXPECT_EQ(bundle(std::vector{&a, &b, &c, &c}).words, Words{0b0101});  // 2 of 4 is a tie
  const PackedBitstream stray{{~std::uint64_t{0}, 5}, 3};
  const PackedBitstream r = bundle(std::vector{&stray});
  // The single vector's word count is kept, but only its bits 0 to 2 are copied.
  EXPECT_EQ(r.words, (Words{0b111, 0}));
  EXPECT_EQ(r.length, 3u);
}

// --- rotation --------------------------------------------------------------------

TEST(HdcBitstreamTensorTest, RotationMatchesTheByteRotationForEveryLengthAndManyShifts) {
  Inputs in(5);
  for (std::uint64_t length = 0; length <= 300; ++length) {
    std::vector<std::uint64_t> shifts = {0, 1, 2, 31, 63, 64, 65, 127, 128, 129, 200,
                                         std::numeric_limits<std::uint64_t>::max()};
    if (length > 0) {
      // Shifts at and around multiples of the length.
      for (std::uint64_t s : {length - 1, length, length + 1, 2 * length, 3 * length + 7}) shifts.push_back(s);
      for (int r = 0; r < 6; ++r) shifts.push_back(in.below(length));
    }
    for (std::uint64_t shift : shifts) {
      for (bool odd : {false, true}) {
        // Odd tensors may lack words, so both sides may fail; they must fail alike.
        const PackedBitstream start = odd ? in.odd(length) : in.clean(length);
        PackedBitstream fast = start, slow = start;
        const Outcome fast_result = outcome_of([&] {
          rotate_right(fast, shift);
          return fast;
        });
        const Outcome slow_result = outcome_of([&] {
          reference_rotate(slow, shift);
          return slow;
        });
        ASSERT_EQ(fast_result, slow_result) << length << " by " << shift << (odd ? " odd" : "");
        if (!fast_result.failure.empty()) {
          ASSERT_EQ(fast.words, start.words);  // a failed rotation changes nothing
        }
      }
    }
  }
}

TEST(HdcBitstreamTensorTest, RotationExamples) {
  // Takes t by value, so each call rotates its own copy.
  auto rotated = [](PackedBitstream t, std::uint64_t shift) {
    const std::uint64_t length = t.length;
    rotate_right(t, shift);
    EXPECT_EQ(t.length, length);
    return t.words;
  };
  EXPECT_EQ(rotated({{1, 0}, 100}, 1), (Words{2, 0}));
  // Bit 99 is bit 35 of word 1.
  EXPECT_EQ(rotated({{0, std::uint64_t{1} << 35}, 100}, 1), (Words{1, 0}));  // bit 99 wraps to 0
  EXPECT_EQ(rotated({{std::uint64_t{1} << 63, 0}, 100}, 1), (Words{0, 1}));  // into the next word
  EXPECT_EQ(rotated({{7}, 2}, 1), Words{3});            // the stray bit 2 is dropped
  // A shift equal to the length means no rotation.
  EXPECT_EQ(rotated({{7, 9}, 2}, 2), (Words{7, 9}));    // no rotation: words stay as stored
  EXPECT_EQ(rotated({{}, 0}, 5), Words{});
  EXPECT_EQ(rotated({{1}, 65}, 0), Words{1});
  // A whole-word shift moves each word up by one slot, and the last wraps to the front.
  EXPECT_EQ(rotated({{1, 2, 3}, 192}, 64), (Words{3, 1, 2}));
  // Length 65 needs two words but only one is held; the failed rotation must leave it unchanged.
  PackedBitstream short_words{{1}, 65};
  const std::string text = failure_text([&] { rotate_right(short_words, 1); });
  EXPECT_NE(text.find("len is 1"), std::string::npos) << text;
  EXPECT_NE(text.find("index is 1"), std::string::npos) << text;
  EXPECT_EQ(short_words.words, Words{1});
}

}  // namespace
}  // namespace velkora::hdc

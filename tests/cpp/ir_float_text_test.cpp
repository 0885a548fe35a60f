/*
 * Tests float_text and append_float_text, which print a double in plain positional notation with
 * the fewest digits that read back to the same value. Output never has an exponent or a plus sign.
 * Negative zero keeps its sign, NaN of either sign prints "NaN", and infinities print "inf" and
 * "-inf". A table of fixed cases checks exact texts, and a randomized loop checks the round trip
 * through strtod.
 */
#include "ir/float_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace velkora::ir {
namespace {

// One expected pairing of a double and its exact printed text.
struct Case {
  double value;
  std::string text;
};

TEST(IrFloatTextTest, PlainPositionalShortestDigits) {
  const double inf = std::numeric_limits<double>::infinity();
  // Large and tiny values are fully written out: 5e-324 becomes 323 zeros after the point and then
  // a 5, and the largest double becomes 17 digits followed by 292 zeros. The literal
  // 9007199254740993 has no exact double, so it rounds to 2^53 and prints as 9007199254740992.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {3.0, "3"},
      {100.0, "100"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {12345.678, "12345.678"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e21, "1000000000000000000000"},
      {1e22, "10000000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {9007199254740993.0, "9007199254740992"},
      {1e-7, "0.0000001"},
      {1.5e-5, "0.000015"},
      {-1e-7, "-0.0000001"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.value;
}

TEST(IrFloatTextTest, AppendsToExistingText) {
  std::string s = "factor=";
  // Appends to the text already in s instead of replacing it.
  append_float_text(s, 2.5);
  EXPECT_EQ(s, "factor=2.5");
}

// Any finite bit pattern prints without exponent or "+" and reads back to the
// same bits.
TEST(IrFloatTextTest, RoundTripsRandomBitPatterns) {
  // A fixed seed makes the 20000 bit patterns the same on every run. NaN and infinity patterns are
  // skipped because only finite values must print as digits.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    const double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v)) continue;
    const std::string text = float_text(v);
    ASSERT_EQ(text.find_first_of("eE+"), std::string::npos) << text;
    const double back = std::strtod(text.c_str(), nullptr);
    // Comparing bit patterns instead of doubles also catches a sign lost from zero.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << text;
  }
}

}  // namespace
}  // namespace velkora::ir

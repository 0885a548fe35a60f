/*
 * Tests the lexer helpers the IR parser is built on. trim and first_token recognise both ASCII and
 * multi-byte UTF-8 white space. LineReader splits text into numbered lines, and count_line_feeds
 * counts newline bytes. parse_uint, parse_i64 and parse_f64 return std::expected values that carry
 * fixed message texts on failure. The message constants hold those texts, and outcome() turns
 * either branch into one string so a single table cell can hold an expected value or an expected
 * error.
 */
#include "ir/lexer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace velkora::ir::lexer;

// The exact failure texts of the number readers. Tables compare against them through err(), which
// adds the same "error: " prefix outcome() uses.
constexpr const char* kEmptyInteger = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";
constexpr const char* kTooSmall = "number too small to fit in target type";
constexpr const char* kEmptyFloat = "cannot parse float from empty string";
constexpr const char* kInvalidFloat = "invalid float literal";

// A value prints as digits, or with %.17g for doubles, which is enough digits to tell any two
// doubles apart. An error gets the "error: " prefix, so a value can never compare equal to an
// error text.
template <class T>
std::string outcome(const std::expected<T, std::string>& r) {
  if (!r) return "error: " + r.error();
  if constexpr (std::is_same_v<T, double>) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", *r);
    return buf;
  } else {
    return std::to_string(*r);
  }
}

std::string err(const char* message) { return std::string("error: ") + message; }

// Only complete UTF-8 white-space characters are removed, at both ends, and space inside the text
// ("x y") stays. The characters left in place here include a byte sequence cut off at the end of
// the text, which trim keeps.
TEST(IrLexerTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case { std::string text; std::string trimmed; };
  const std::vector<Case> cases = {
      {" \t\r\n\v\fx y\t ", "x y"},
      {"\xC2\xA0x\xC2\x85", "x"},                          // no-break space, next line
      {"\xE3\x80\x80x\xE2\x80\xA8\xE2\x80\xA9", "x"},      // ideographic space, line/paragraph sep
      {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xAF\xE2\x81\x9F", "x"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                  // zero-width space is not white space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                  // nor is the byte-order mark
      {"x\xC2", "x\xC2"},                                  // a cut-off sequence is kept
      {"\xE2\x80", "\xE2\x80"},
      {"", ""},
      {" \xC2\xA0 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
}

// Leading white space is skipped and the token ends at the next white-space character of either
// kind. A trailing comma stays part of the token. Text that is empty or all white space gives an
// empty optional.
TEST(IrLexerTest, FirstTokenEndsAtAnyWhiteSpace) {
  EXPECT_EQ(first_token("  %0, leak=%1"), "%0,");
  EXPECT_EQ(first_token("%0\xE2\x80\x83rest"), "%0");  // em space
  EXPECT_EQ(first_token("%0"), "%0");
  EXPECT_FALSE(first_token(" \t\xC2\xA0").has_value());
  EXPECT_FALSE(first_token("").has_value());
}

// Only a line feed ends a line, and a carriage return is dropped only directly before it. A final
// feed adds no empty last line, but text consisting of a lone feed is one empty line.
// line_number() after each next() equals the count of lines returned so far, so numbering starts
// at 1.
TEST(IrLexerTest, LinesSplitAtFeedsAndDropCarriageReturnBeforeFeed) {
  struct Case { std::string text; std::vector<std::string> lines; };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\rb\n", {"a\rb"}},
      {"a\r", {"a\r"}},
  };
  for (const auto& c : cases) {
    LineReader reader(c.text);
    std::vector<std::string> got;
    while (auto line = reader.next()) {
      got.emplace_back(*line);
      EXPECT_EQ(reader.line_number(), got.size());
    }
    EXPECT_EQ(got, c.lines) << c.text;
  }
}

// Counted in byte-wide blocks: texts of nothing but feeds fill every block.
TEST(IrLexerTest, CountsLineFeeds) {
  // The sizes straddle 255/256 and 510/511. The mixed text puts a feed at every index divisible by
  // 3, giving ceil(n/3) = (n + 2)/3 feeds; for example, n = 254 gives 85.
  for (std::size_t n : {0, 1, 254, 255, 256, 510, 511, 1000}) {
    EXPECT_EQ(count_line_feeds(std::string(n, '\n')), n) << n;
    std::string mixed(n, 'a');
    for (std::size_t i = 0; i < n; i += 3) mixed[i] = '\n';
    EXPECT_EQ(count_line_feeds(mixed), (n + 2) / 3) << n;
  }
}

// One leading "+" and any number of leading zeros are accepted, but "-" never is, not even in
// "-0". Any white space or separator is an invalid digit.
TEST(IrLexerTest, UnsignedIntegers) {
  struct Case { std::string text; std::string u16; std::string u32; std::string u64; };
  const std::vector<Case> cases = {
      {"0", "0", "0", "0"},
      {"+7", "7", "7", "7"},
      {"007", "7", "7", "7"},
      {"65535", "65535", "65535", "65535"},
      {"65536", err(kTooLarge), "65536", "65536"},
      {"4294967296", err(kTooLarge), err(kTooLarge), "4294967296"},
      {"18446744073709551615", err(kTooLarge), err(kTooLarge), "18446744073709551615"},
      {"18446744073709551616", err(kTooLarge), err(kTooLarge), err(kTooLarge)},
      {"", err(kEmptyInteger), err(kEmptyInteger), err(kEmptyInteger)},
      {"+", err(kInvalidDigit), err(kInvalidDigit), err(kInvalidDigit)},
      {"-", err(kInvalidDigit), err(kInvalidDigit), err(kInvalidDigit)},
      {"-1", err(kInvalidDigit), err(kInvalidDigit), err(kInvalidDigit)},
      {"-0", err(kInvalidDigit), err(kInvalidDigit), err(kInvalidDigit)},
      {"++1", err(kInvalidDigit), err(kInvalidDigit), err(kInvalidDigit)},
      {" 1", err(kInvalidDigit), err(kInvalidDigit), err(kInvalidDigit)},
      {"1 ", err(kInvalidDigit), err(kInvalidDigit), err(kInvalidDigit)},
      {"1_000", err(kInvalidDigit), err(kInvalidDigit), err(kInvalidDigit)},
      {"1a", err(kInvalidDigit), err(kInvalidDigit), err(kInvalidDigit)},
      // The first offending character decides: an overflow before a bad digit
      // is an overflow, a bad digit before an overflow a bad digit.
      {"99999x", err(kTooLarge), err(kInvalidDigit), err(kInvalidDigit)},
      {"x99999999999999999999", err(kInvalidDigit), err(kInvalidDigit), err(kInvalidDigit)},
      {"999999999999999999999x", err(kTooLarge), err(kTooLarge), err(kTooLarge)},
      {"18446744073709551615x", err(kTooLarge), err(kTooLarge), err(kInvalidDigit)},
  };
  // The same text is read at three widths, so where reading stops decides the error. With
  // "99999x", 99999 already exceeds 65535 for u16 before the x is reached, while u32 and u64 read
  // it and then fail on the x.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(parse_uint<std::uint16_t>(c.text)), c.u16) << c.text;
    EXPECT_EQ(outcome(parse_uint<std::uint32_t>(c.text)), c.u32) << c.text;
    EXPECT_EQ(outcome(parse_uint<std::uint64_t>(c.text)), c.u64) << c.text;
  }
}

// In base 16, digits of either case and a single "+" are accepted, but a "0x" prefix is not. 10000
// in hex is 65536, one past the u16 limit.
TEST(IrLexerTest, HexadecimalSixteenBit) {
  struct Case { std::string text; std::string value; };
  const std::vector<Case> cases = {
      {"ACE1", "44257"}, {"ace1", "44257"}, {"+aCe1", "44257"}, {"0000FFFF", "65535"},
      {"10000", err(kTooLarge)}, {"", err(kEmptyInteger)}, {"G", err(kInvalidDigit)},
      {"0x1", err(kInvalidDigit)}, {"-1", err(kInvalidDigit)},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_uint<std::uint16_t>(c.text, 16)), c.value) << c.text;
}

// One sign is allowed and "-0" reads as 0. The range is -2^63 to 2^63 - 1, and a negative overflow
// reports "too small" even when junk follows, because the overflow comes first.
TEST(IrLexerTest, SignedIntegers) {
  struct Case { std::string text; std::string value; };
  const std::vector<Case> cases = {
      {"0", "0"}, {"-0", "0"}, {"+5", "5"}, {"-5", "-5"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", err(kTooLarge)},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", err(kTooSmall)},
      {"-99999999999999999999x", err(kTooSmall)},
      {"", err(kEmptyInteger)}, {"-", err(kInvalidDigit)}, {"+", err(kInvalidDigit)},
      {"--1", err(kInvalidDigit)}, {"1.0", err(kInvalidDigit)}, {"1e3", err(kInvalidDigit)},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_i64(c.text)), c.value) << c.text;
}

// Accepts a sign, digits with a point on either side, an exponent with its own sign, and inf,
// infinity and nan in any case. Overflow reads as infinity and underflow as zero instead of
// failing, however long the digits or exponent. Results are compared by bits.
TEST(IrLexerTest, FloatsReadToTheNearestDouble) {
  struct Case { std::string text; double value; };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"0", 0.0}, {"2", 2.0}, {"+2.5", 2.5}, {"-2.25", -2.25}, {".5", 0.5}, {"5.", 5.0},
      {"1e3", 1000.0}, {"1E+3", 1000.0}, {"1.e-3", 0.001}, {"0.1", 0.1},
      {"0.0000001", 1e-7}, {"1000000000000000000000", 1e21},
      {"123456789012345680000", 1.2345678901234568e20},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"1e400", inf}, {"-1e400", -inf}, {"1e99999999999999999999999", inf},
      {"1000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000", inf},
      {"1e-400", 0.0}, {"0.00000000001e-99999999999999999999", 0.0}, {"0e99999999999999999999", 0.0},
      {"inf", inf}, {"-Infinity", -inf}, {"+INF", inf},
  };
  for (const auto& c : cases) {
    const auto r = parse_f64(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*r), std::bit_cast<std::uint64_t>(c.value)) << c.text;
  }
  // "-0" and an underflowing negative both give negative zero, which == 0.0 cannot tell from
  // positive zero, hence the signbit check.
  const auto neg_zero = parse_f64("-0");
  ASSERT_TRUE(neg_zero.has_value());
  EXPECT_TRUE(*neg_zero == 0.0 && std::signbit(*neg_zero));
  const auto tiny_neg = parse_f64("-1e-400");
  ASSERT_TRUE(tiny_neg.has_value());
  EXPECT_TRUE(*tiny_neg == 0.0 && std::signbit(*tiny_neg));
  // Only NaN-ness is checked; the sign and payload of the result are not.
  for (const char* nan : {"NaN", "nan", "+nAn", "-NAN"}) {
    const auto r = parse_f64(nan);
    ASSERT_TRUE(r.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*r)) << nan;
  }
}

// Empty text has its own message. Every other malformed text gets the same "invalid float
// literal", including surrounding space, hex floats, trailing letters, a doubled sign and an
// incomplete exponent.
TEST(IrLexerTest, FloatErrors) {
  EXPECT_EQ(outcome(parse_f64("")), err(kEmptyFloat));
  for (const char* bad : {"+", "-", ".", "e5", "1e", "1e+", "1.5.2", " 1", "1 ", "0x1p3", "1,5", "infin",
                          "nan(1)", "--1", "1_0", "1d", "Inf1", "+-1"}) {
    EXPECT_EQ(outcome(parse_f64(bad)), err(kInvalidFloat)) << bad;
  }
}

}  // namespace

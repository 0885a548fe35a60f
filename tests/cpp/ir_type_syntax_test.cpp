/*
 * Checks parse_sc_type and display against tables of texts: accepted spellings must parse and
 * print back in one canonical form, and refused ones must fail with an exact message. Other tests
 * read the parsed fields directly, trim every Unicode White_Space code point around a type and
 * around the parts of fixed<> and vec<>, and probe the vec nesting bound with texts built by
 * nested_vec. Every check goes through the parse result, which holds either a type or an error
 * string.
 */
#include "ir/type_syntax.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkora::ir {
namespace {

// Pairs an input with its canonical display; the cases show letters folding to lower case, a
// leading '+' and leading zeros dropping (u008 shows as u8), spaces inside fixed<> and vec<>
// vanishing, and a bare bitstream showing as bitstream<0>.
struct Accepted {
  std::string text;
  std::string display;
};

TEST(IrTypeSyntaxTest, AcceptedTexts) {
  const Accepted cases[] = {
      {"rate", "rate"},
      {"RATE", "rate"},
      {"Rate", "rate"},
      {" rate ", "rate"},
      {"\t\n\v\f\r rate \r\n", "rate"},
      {"bool", "bool"},
      {"bitstream", "bitstream<0>"},
      {"BitStream", "bitstream<0>"},
      {"bitstream<1024>", "bitstream<1024>"},
      {"bitstream<+5>", "bitstream<5>"},
      {"bitstream<0>", "bitstream<0>"},
      {"bitstream<18446744073709551615>", "bitstream<18446744073709551615>"},
      {"u8", "u8"},
      {"U8", "u8"},
      {"u+8", "u8"},
      {"u008", "u8"},
      {"i0", "i0"},
      {"I16", "i16"},
      {"u4294967295", "u4294967295"},
      {"fixed<16,8>", "fixed<16,8>"},
      {"fixed< 16 , 8 >", "fixed<16,8>"},
      {"FIXED<+16,0>", "fixed<16,0>"},
      {"vec<u8,4>", "vec<u8,4>"},
      {"vec<u8, 4>", "vec<u8,4>"},
      {"vec< u8 ,4 >", "vec<u8,4>"},
      {"VEC<BOOL,+0>", "vec<bool,0>"},
      {"vec<fixed<16,8>,4>", "vec<fixed<16,8>,4>"},
      {"vec<vec<u8,2>,3>", "vec<vec<u8,2>,3>"},
      {"vec<vec<bool,2>,3>", "vec<vec<bool,2>,3>"},
      {"vec<bitstream,18446744073709551615>", "vec<bitstream<0>,18446744073709551615>"},
  };
  // ASSERT stops the loop at the first failing case, and gtest builds the streamed message only on
  // failure, so error() is read only when the parse returned no type.
  for (const auto& c : cases) {
    const auto ty = parse_sc_type(c.text);
    ASSERT_TRUE(ty.has_value()) << c.text << " -> " << ty.error();
    EXPECT_EQ(display(*ty), c.display) << c.text;
  }
}

// The display alone could hide swapped or lost numbers, so this reads width and frac from the
// Fixed alternative and compares the whole vec with one built by ScType::vec.
TEST(IrTypeSyntaxTest, FieldsHoldTheParsedNumbers) {
  const auto fixed = parse_sc_type("fixed<16,8>");
  ASSERT_TRUE(fixed.has_value());
  const auto& f = std::get<ScType::Fixed>(fixed->value);
  EXPECT_EQ(f.width, 16u);
  EXPECT_EQ(f.frac, 8u);

  const auto vec = parse_sc_type("vec<u8,4>");
  ASSERT_TRUE(vec.has_value());
  EXPECT_EQ(*vec, ScType::vec(ScType(ScType::UInt{8}), 4));
}

// Every Unicode White_Space code point trims, the multi-byte ones included;
// look-alikes that are not White_Space (zero-width space, byte-order mark) do not.
TEST(IrTypeSyntaxTest, TrimsUnicodeWhiteSpace) {
  const char* spaces[] = {
      "\x09", "\x0A", "\x0B", "\x0C", "\x0D", " ",
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
      "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
      "\u202F", "\u205F", "\u3000",
  };
  for (const char* ws : spaces) {
    // Each code point goes twice before the name and once after, so runs of it and both ends are
    // trimmed; for a plain space the text is "  rate ".
    const std::string text = std::string(ws) + ws + "rate" + ws;
    const auto ty = parse_sc_type(text);
    ASSERT_TRUE(ty.has_value()) << ty.error();
    EXPECT_EQ(display(*ty), "rate");
  }
  // Trimming also applies to the parts of fixed<> and vec<>.
  const auto fixed = parse_sc_type("fixed<\u00A016\u3000,\u20038>");
  ASSERT_TRUE(fixed.has_value()) << fixed.error();
  EXPECT_EQ(display(*fixed), "fixed<16,8>");
  const auto vec = parse_sc_type("vec<\u2028u8\u0085,\u00A04\u00A0>");
  ASSERT_TRUE(vec.has_value()) << vec.error();
  EXPECT_EQ(display(*vec), "vec<u8,4>");

  // The zero-width space and byte-order mark are not trimmed, so the message quotes the whole text
  // unchanged.
  EXPECT_EQ(parse_sc_type("\u200Brate").error(), "Unknown IR type: '\u200Brate'");
  EXPECT_EQ(parse_sc_type("\uFEFFrate").error(), "Unknown IR type: '\uFEFFrate'");
}

// The expected messages show which text is quoted: the trimmed input for an unknown name, the
// original spelling when fixed has the wrong parameter count, and the part itself for a bad
// number, lower-cased but not trimmed (FIXED<16, X> quotes ' x'). A bitstream length is not
// trimmed before it is read, so bitstream< 8> is refused while fixed< 16 , 8 > is accepted.
struct Refused {
  std::string text;
  std::string message;
};

TEST(IrTypeSyntaxTest, RefusedTexts) {
  const Refused cases[] = {
      {"", "Unknown IR type: ''"},
      {"   ", "Unknown IR type: ''"},
      {"\u3000", "Unknown IR type: ''"},
      {"Bogus", "Unknown IR type: 'Bogus'"},
      {"  Bogus\u00A0", "Unknown IR type: 'Bogus'"},
      {"u", "Unknown IR type: 'u'"},
      {"u-1", "Unknown IR type: 'u-1'"},
      {"u++8", "Unknown IR type: 'u++8'"},
      {"u+", "Unknown IR type: 'u+'"},
      {"u 8", "Unknown IR type: 'u 8'"},
      {"u4294967296", "Unknown IR type: 'u4294967296'"},
      {"I4294967296", "Unknown IR type: 'I4294967296'"},
      {"int", "Unknown IR type: 'int'"},
      // Only ASCII letters fold: U+0130 stays as it is.
      {"\u01308", "Unknown IR type: '\u01308'"},
      {"bitstream< 8>", "Invalid bitstream length: ' 8'"},
      {"bitstream<>", "Invalid bitstream length: ''"},
      {"bitstream<-5>", "Invalid bitstream length: '-5'"},
      {"BITSTREAM<X>", "Invalid bitstream length: 'x'"},
      {"bitstream<18446744073709551616>", "Invalid bitstream length: '18446744073709551616'"},
      {"fixed<16>", "fixed type needs 2 params: 'fixed<16>'"},
      {"Fixed<16>", "fixed type needs 2 params: 'Fixed<16>'"},
      {"fixed<1,2,3>", "fixed type needs 2 params: 'fixed<1,2,3>'"},
      {"fixed<16,8,>", "fixed type needs 2 params: 'fixed<16,8,>'"},
      {"fixed<a,8>", "Invalid fixed width: 'a'"},
      {"fixed<,>", "Invalid fixed width: ''"},
      {"fixed< -1 ,8>", "Invalid fixed width: ' -1 '"},
      {"FIXED<16, X>", "Invalid fixed frac: ' x'"},
      {"fixed<16,4294967296>", "Invalid fixed frac: '4294967296'"},
      {"vec<u8>", "Unknown IR type: 'vec<u8>'"},
      {"VEC<u8>", "Unknown IR type: 'VEC<u8>'"},
      {"vec<>", "Unknown IR type: 'vec<>'"},
      {"VEC<Foo,4>", "Unknown IR type: 'foo'"},
      {"vec<u8, n>", "Invalid vec count: 'n'"},
      {"vec<u8,>", "Invalid vec count: ''"},
      {"vec<u8,-1>", "Invalid vec count: '-1'"},
      {"vec<u8,18446744073709551616>", "Invalid vec count: '18446744073709551616'"},
      // The element is parsed, and its error raised, before the count is read;
      // so the innermost faulty level speaks first.
      {"vec<foo,n>", "Unknown IR type: 'foo'"},
      {"vec<FIXED<1>,n>", "fixed type needs 2 params: 'fixed<1>'"},
      {"vec<vec<u8,x>,y>", "Invalid vec count: 'x'"},
      {"vec<vec<u8,1>,y>", "Invalid vec count: 'y'"},
      {"vec<vec<u8>,2>", "Unknown IR type: 'vec<u8>'"},
  };
  for (const auto& c : cases) {
    const auto ty = parse_sc_type(c.text);
    // On a wrongful success the message prints what the text parsed to; display(*ty) is evaluated
    // only then, when ty holds a value.
    ASSERT_FALSE(ty.has_value()) << c.text << " parsed as " << display(*ty);
    EXPECT_EQ(ty.error(), c.message) << c.text;
  }
}

// Wraps leaf in levels of vec<...> with the same count at every level; nested_vec(2, "u8", "2")
// gives "vec<vec<u8,2>,2>".
std::string nested_vec(std::size_t levels, std::string_view leaf, std::string_view count) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "vec<";
  text += leaf;
  for (std::size_t i = 0; i < levels; ++i) {
    text += ',';
    text += count;
    text += '>';
  }
  return text;
}

// The built text is already canonical, so at exactly max_vec_nesting levels it must parse and
// display back unchanged.
TEST(IrTypeSyntaxTest, AcceptsNestingUpToTheBound) {
  const std::string text = nested_vec(max_vec_nesting, "u8", "2");
  const auto ty = parse_sc_type(text);
  ASSERT_TRUE(ty.has_value()) << ty.error();
  EXPECT_EQ(display(*ty), text);
}

TEST(IrTypeSyntaxTest, RefusesNestingBeyondTheBound) {
  // The message names 256, so these checks hold only while max_vec_nesting is 256.
  const std::string message = "IR type nested too deeply: more than 256 vec levels";
  EXPECT_EQ(parse_sc_type(nested_vec(max_vec_nesting + 1, "u8", "2")).error(), message);
  // Far deeper text is refused the same way, without deep calls or large cost.
  EXPECT_EQ(parse_sc_type(nested_vec(100000, "u8", "2")).error(), message);
  // The bound is met while descending, before any deeper element or any count is read.
  EXPECT_EQ(parse_sc_type(nested_vec(300, "foo", "n")).error(), message);
  // Within the bound the faults keep their own order.
  EXPECT_EQ(parse_sc_type(nested_vec(max_vec_nesting, "foo", "n")).error(), "Unknown IR type: 'foo'");
  // Every level carries the same bad count n, so this checks the kind of fault reported, not which
  // level reports it.
  EXPECT_EQ(parse_sc_type(nested_vec(max_vec_nesting, "u8", "n")).error(), "Invalid vec count: 'n'");
}

}  // namespace
}  // namespace velkora::ir

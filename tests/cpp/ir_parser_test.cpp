/*
 * Tests parse_graph, which reads a "sc.graph @name {" header and then one op per line into an
 * ScGraph, together with the helpers parse_value_id, extract_kv and parse_type. A failure comes
 * back as "line N: message". N is the line where reading stopped, or 0 for empty input, and no
 * line after the failing one is read. Tables of invalid texts pin the exact messages. Positive
 * tests check fields, defaults, id numbering and leniency in layout. A fuzz test checks that every
 * failure is well formed, and a timing test checks that very long inputs parse in bounded time.
 */
#include "ir/parser.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace velkora::ir;

// Seven ops covering input, constant, two encodes with different hex seeds, and, popcount and
// output. The fuzz test also uses it as the starting text for mutation.
constexpr const char* kDemo =
    "sc.graph @demo {\n"
    "  %0 = sc.input \"x\" : rate\n"
    "  %1 = sc.constant 0.5 : rate\n"
    "  %2 = sc.encode %0, length=1024, seed=0xACE1 : bitstream<1024>\n"
    "  %3 = sc.encode %1, length=1024, seed=0x0101 : bitstream<1024>\n"
    "  %4 = sc.and %2, %3 : bitstream\n"
    "  %5 = sc.popcount %4 : u64\n"
    "  sc.output \"y\" %5\n"
    "}\n";

// Adds the header line and nothing after the body; the parser accepts a missing closing brace.
std::string with_header(std::string_view body) { return "sc.graph @g {\n" + std::string(body); }

// The one op of "sc.graph @g {" followed by `line`, as variant T; anything
// else ends the test with the reason.
template <class T>
T only_op(std::string_view line) {
  // Failure is reported by throwing, because gtest's ASSERT macros cannot be used in a function
  // that returns a value. gtest reports an uncaught exception as a failed test.
  auto graph = parse_graph(with_header(line));
  if (!graph) throw std::runtime_error(std::string(line) + ": " + graph.error());
  if (graph->ops.size() != 1 || !std::holds_alternative<T>(graph->ops[0].value)) {
    throw std::runtime_error(std::string(line) + ": not one op of the expected kind");
  }
  return std::move(std::get<T>(graph->ops[0].value));
}

// "(parsed)" matches no expected message, so a text that unexpectedly parses fails its table row.
std::string error_of(std::string_view text) {
  auto graph = parse_graph(text);
  return graph ? "(parsed)" : graph.error();
}

// Doubles are compared by bits so that -0.0 and 0.0, which == treats as equal, are told apart.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(IrParserTest, DemoGraphReadsFieldByField) {
  auto parsed = parse_graph(kDemo);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const ScGraph& g = *parsed;
  EXPECT_EQ(g.name, "demo");
  ASSERT_EQ(g.ops.size(), 7u);
  // next_id ends at 7: each op with a written id raises it to that id + 1, and the output took id
  // 6 at its line.
  EXPECT_EQ(g.next_id, 7u);

  const auto& x = std::get<ScOp::Input>(g.ops[0].value);
  EXPECT_EQ(x.id, 0u);
  EXPECT_EQ(x.name, "x");
  EXPECT_TRUE(std::holds_alternative<ScType::Rate>(x.ty.value));

  const auto& half = std::get<ScOp::Constant>(g.ops[1].value);
  EXPECT_EQ(half.id, 1u);
  EXPECT_EQ(std::get<ScConstValue::F64>(half.value.value).value, 0.5);
  EXPECT_TRUE(std::holds_alternative<ScType::Rate>(half.ty.value));

  const auto& e0 = std::get<ScOp::Encode>(g.ops[2].value);
  EXPECT_EQ(e0.id, 2u);
  EXPECT_EQ(e0.prob, 0u);
  EXPECT_EQ(e0.length, 1024u);
  // "seed=0xACE1" in the text is read as hex.
  EXPECT_EQ(e0.seed, 0xACE1);
  const auto& e1 = std::get<ScOp::Encode>(g.ops[3].value);
  EXPECT_EQ(e1.id, 3u);
  EXPECT_EQ(e1.prob, 1u);
  EXPECT_EQ(e1.length, 1024u);
  EXPECT_EQ(e1.seed, 0x0101);

  const auto& a = std::get<ScOp::And>(g.ops[4].value);
  EXPECT_EQ(a.id, 4u);
  EXPECT_EQ(a.lhs, 2u);
  EXPECT_EQ(a.rhs, 3u);

  const auto& pc = std::get<ScOp::Popcount>(g.ops[5].value);
  EXPECT_EQ(pc.id, 5u);
  EXPECT_EQ(pc.input, 4u);

  const auto& y = std::get<ScOp::Output>(g.ops[6].value);
  EXPECT_EQ(y.id, 6u);
  EXPECT_EQ(y.name, "y");
  EXPECT_EQ(y.source, 5u);
}

// Tables of (text, error) in the manner of an invalid-input suite: each case
// is the smallest text that shows one failure, with the line it must name.
struct InvalidCase {
  std::string text;
  // The exact "line N: ..." text expected back.
  std::string error;
};

void expect_errors(const std::vector<InvalidCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << "text: " << c.text;
}

TEST(IrParserTest, InvalidHeadersAndLines) {
  expect_errors({
      {"", "line 0: empty input"},
      {"\n", "line 1: expected 'sc.graph @name {'"},
      {"\n\nsc.graph @g {\n", "line 1: expected 'sc.graph @name {'"},
      {"sc.graph @g{\n", "line 1: expected 'sc.graph @name {'"},
      {"sc.graph g {\n", "line 1: expected 'sc.graph @name {'"},
      {"sc.graph @g\n{\n", "line 1: expected 'sc.graph @name {'"},
      {"sc.graph @g {x\n", "line 1: expected 'sc.graph @name {'"},
      {"\xEF\xBB\xBFsc.graph @g {\n", "line 1: expected 'sc.graph @name {'"},
      {"sc.graph @a\nb {\n", "line 1: expected 'sc.graph @name {'"},
      {with_header("%0 = sc.input \"a\nb\" : rate\n"), "line 2: unterminated name"},
      {"sc.graph @g {\n\n}\n  %1=sc.and %0, %0\n", "line 4: unrecognised op: %1=sc.and %0, %0"},
      {"sc.graph @g {\r\n\tfoo  bar \r\n", "line 2: unrecognised op: foo  bar"},
      {with_header("%3 = sc.output \"y\" %1\n"), "line 2: unrecognised op: %3 = sc.output \"y\" %1"},
      {with_header("// comment\n"), "line 2: unrecognised op: // comment"},
      {with_header("%0 = SC.INPUT \"x\" : rate\n"), "line 2: unrecognised op: %0 = SC.INPUT \"x\" : rate"},
      {with_header("%0 = sc.popcount %1\n%1 = sc.bogus %0\n"), "line 3: unrecognised op: %1 = sc.bogus %0"},
      // Lines after a failing one are never reached.
      {with_header("%0 = sc.popcount\n%1 = sc.bogus\n"), "line 2: invalid ValueId: ''"},
  });
}

// A value id is "%" followed by a u32 number; 4294967296 is one past the limit. Commas are
// stripped from the ends after trimming, and space exposed by that is not trimmed again. A
// zero-width space is not white space, so it makes the id invalid.
TEST(IrParserTest, InvalidValueIds) {
  expect_errors({
      {with_header("%1 = sc.scale %0,factor=2 : rate"), "line 2: invalid ValueId: '%0,factor=2'"},
      {with_header("%4294967296 = sc.popcount %0"), "line 2: invalid ValueId: '%4294967296'"},
      {with_header("%-1 = sc.popcount %0"), "line 2: invalid ValueId: '%-1'"},
      {with_header("% = sc.popcount %0"), "line 2: invalid ValueId: '%'"},
      {with_header("%x = sc.popcount %0"), "line 2: invalid ValueId: '%x'"},
      {with_header("7 = sc.popcount %0"), "line 2: invalid ValueId: '7'"},
      {with_header("= sc.popcount %0"), "line 2: invalid ValueId: ''"},
      {with_header("%% = sc.popcount %0"), "line 2: invalid ValueId: '%%'"},
      // Only the commas at the very ends go; the space they uncover stays.
      {with_header(", %3 = sc.popcount %0"), "line 2: invalid ValueId: ' %3'"},
      {with_header("%0 = sc.popcount %1 %2"), "line 2: invalid ValueId: '%1 %2'"},
      {with_header("%0 = sc.popcount %1\xE2\x80\x8B"), "line 2: invalid ValueId: '%1\xE2\x80\x8B'"},
  });
}

// Names need quotes and a type needs a colon. For a constant the type is read first, then the
// value. These cases show integer and fixed types rejecting float texts as invalid digits, and
// "1.0x" failing as a float. They also show vectors failing on elements as integers unless a float
// element like 1.5 is present. Encode seeds without "0x" are decimal. Operand count for sc.and is
// taken from the text before the colon.
TEST(IrParserTest, InvalidOpFields) {
  expect_errors({
      // Input and output.
      {with_header("%0 = sc.input x : rate"), "line 2: missing name"},
      {with_header("%0 = sc.input \"x : rate"), "line 2: unterminated name"},
      {with_header("%0 = sc.input \"x\""), "line 2: missing type"},
      {with_header("%0 = sc.input \"x\" : Rate"), "line 2: unrecognised type: 'Rate'"},
      {with_header("%0 = sc.input : rate"), "line 2: missing name"},
      {with_header("sc.output \"y\""), "line 2: invalid ValueId: ''"},
      {with_header("sc.output y %1"), "line 2: missing name"},
      {with_header("sc.output \"y %1"), "line 2: unterminated name"},
      {with_header("sc.output \"a\"b\" %1"), "line 2: invalid ValueId: 'b\" %1'"},
      {with_header("sc.output \"= sc.input\" %1"), "line 2: invalid ValueId: 'sc.output \"'"},
      // Constant: the type is read before the value.
      {with_header("%0 = sc.constant 1"), "line 2: missing type"},
      {with_header("%0 = sc.constant x : foo"), "line 2: unrecognised type: 'foo'"},
      {with_header("%0 = sc.constant -1 : u8"), "line 2: invalid digit found in string"},
      {with_header("%0 = sc.constant 1e3 : i32"), "line 2: invalid digit found in string"},
      {with_header("%0 = sc.constant NaN : fixed<16,8>"), "line 2: invalid digit found in string"},
      {with_header("%0 = sc.constant inf : bool"), "line 2: invalid digit found in string"},
      {with_header("%0 = sc.constant -0 : u8"), "line 2: invalid digit found in string"},
      {with_header("%0 = sc.constant 18446744073709551616 : u64"),
       "line 2: number too large to fit in target type"},
      {with_header("%0 = sc.constant 9223372036854775808 : i64"),
       "line 2: number too large to fit in target type"},
      {with_header("%0 = sc.constant -9223372036854775809 : i64"),
       "line 2: number too small to fit in target type"},
      {with_header("%0 = sc.constant : rate"), "line 2: cannot parse float from empty string"},
      {with_header("%0 = sc.constant : u8"), "line 2: cannot parse integer from empty string"},
      {with_header("%0 = sc.constant 1e : rate"), "line 2: invalid float literal"},
      {with_header("%0 = sc.constant 1.0x : u8"), "line 2: invalid float literal"},
      {with_header("%0 = sc.constant [1, 2 : rate"), "line 2: malformed vector constant"},
      {with_header("%0 = sc.constant [ : rate"), "line 2: malformed vector constant"},
      {with_header("%0 = sc.constant [1,,2] : rate"), "line 2: cannot parse integer from empty string"},
      {with_header("%0 = sc.constant [1, 2,] : rate"), "line 2: cannot parse integer from empty string"},
      {with_header("%0 = sc.constant [1.5, 2,] : rate"), "line 2: cannot parse float from empty string"},
      {with_header("%0 = sc.constant [1.5, x] : rate"), "line 2: invalid float literal"},
      {with_header("%0 = sc.constant [NaN, 1] : rate"), "line 2: invalid digit found in string"},
      {with_header("%0 = sc.constant [1, 9223372036854775808] : rate"),
       "line 2: number too large to fit in target type"},
      // Encode.
      {with_header("%2 = sc.encode"), "line 2: missing prob"},
      {with_header("%2 = sc.encode length=5, seed=1"), "line 2: invalid ValueId: 'length=5'"},
      {with_header("%2 = sc.encode %0, seed=1"), "line 2: missing length"},
      {with_header("%2 = sc.encode %0, length=5"), "line 2: missing seed"},
      {with_header("%2 = sc.encode %0, length=, seed=1"), "line 2: cannot parse integer from empty string"},
      {with_header("%2 = sc.encode %0, length=-5, seed=1"), "line 2: invalid digit found in string"},
      {with_header("%2 = sc.encode %0, length=5, seed=0x10000"), "line 2: number too large to fit in target type"},
      {with_header("%2 = sc.encode %0, length=5, seed=65536"), "line 2: number too large to fit in target type"},
      {with_header("%2 = sc.encode %0, length=5, seed=0x"), "line 2: cannot parse integer from empty string"},
      {with_header("%2 = sc.encode %0, length=5, seed=0xG1"), "line 2: invalid digit found in string"},
      {with_header("%2 = sc.encode %0, length=5, seed=ACE1"), "line 2: invalid digit found in string"},
      {with_header("%2 = sc.encode %0, length=5, seed=-1"), "line 2: invalid digit found in string"},
      // And, popcount.
      {with_header("%2 = sc.and %0 : bitstream"), "line 2: sc.and needs 2 operands"},
      {with_header("%2 = sc.and"), "line 2: sc.and needs 2 operands"},
      {with_header("%2 = sc.and %0 : bitstream, %1"), "line 2: sc.and needs 2 operands"},
      {with_header("%2 = sc.and %0, : bitstream"), "line 2: invalid ValueId: ''"},
      {with_header("%2 = sc.and %0 %1, %3"), "line 2: invalid ValueId: '%0 %1'"},
      {with_header("%5 = sc.popcount : u64"), "line 2: invalid ValueId: ''"},
      // LIF step and dense forward, in the order their fields are read.
      {with_header("%4 = sc.lif_step"), "line 2: missing current"},
      {with_header("%4 = sc.lif_step %0, gain=%2, noise=%3"), "line 2: missing leak"},
      {with_header("%4 = sc.lif_step %0, leak=%1, noise=%3"), "line 2: missing gain"},
      {with_header("%4 = sc.lif_step %0, leak=%1, gain=%2"), "line 2: missing noise"},
      {with_header("%4 = sc.lif_step %0, leak=%x, gain=%2"), "line 2: invalid ValueId: '%x'"},
      {with_header("%4 = sc.lif_step %x, leak=%1"), "line 2: invalid ValueId: '%x'"},
      {with_header("%4 = sc.dense_forward"), "line 2: missing inputs"},
      {with_header("%4 = sc.dense_forward %0, leak=%2, gain=%3"), "line 2: missing weights"},
      {with_header("%4 = sc.dense_forward %0, weights=%1, gain=%3"), "line 2: missing leak"},
      {with_header("%4 = sc.dense_forward %0, weights=%1, leak=%2"), "line 2: missing gain"},
      {with_header("%4 = sc.dense_forward %0, weights=, leak=%2, gain=%3"), "line 2: invalid ValueId: ''"},
      // Scale, offset, div_const.
      {with_header("%1 = sc.scale"), "line 2: missing input"},
      {with_header("%1 = sc.scale %0 : rate"), "line 2: missing factor"},
      {with_header("%1 = sc.scale %0, factor=abc"), "line 2: invalid float literal"},
      {with_header("%1 = sc.scale %0, factor="), "line 2: cannot parse float from empty string"},
      {with_header("%1 = sc.offset"), "line 2: missing input"},
      {with_header("%1 = sc.offset %0, scale=1"), "line 2: missing offset"},
      {with_header("%1 = sc.offset %0, offset=1..5"), "line 2: invalid float literal"},
      {with_header("%1 = sc.div_const"), "line 2: missing input"},
      {with_header("%1 = sc.div_const %0"), "line 2: missing divisor"},
      {with_header("%1 = sc.div_const %0, divisor=-1"), "line 2: invalid digit found in string"},
      {with_header("%1 = sc.div_const %0, divisor=1.5"), "line 2: invalid digit found in string"},
  });
}

// Widths, bitstream lengths and fixed parameters go through parse_uint, so their errors are the
// integer reader's messages. Wrong parameter counts, a missing ">" and unknown names are
// unrecognised types. In nested vec types the innermost element is checked first.
TEST(IrParserTest, InvalidTypes) {
  expect_errors({
      {with_header("%0 = sc.input \"x\" : u-8"), "line 2: unrecognised type: 'u-8'"},
      {with_header("%0 = sc.input \"x\" : u"), "line 2: unrecognised type: 'u'"},
      {with_header("%0 = sc.input \"x\" : i4294967296"), "line 2: unrecognised type: 'i4294967296'"},
      {with_header("%0 = sc.input \"x\" : U8"), "line 2: unrecognised type: 'U8'"},
      {with_header("%0 = sc.input \"x\" : fixed<16>"), "line 2: unrecognised type: 'fixed<16>'"},
      {with_header("%0 = sc.input \"x\" : fixed<1,2,3>"), "line 2: unrecognised type: 'fixed<1,2,3>'"},
      {with_header("%0 = sc.input \"x\" : fixed<16,x>"), "line 2: invalid digit found in string"},
      {with_header("%0 = sc.input \"x\" : fixed<,8>"), "line 2: cannot parse integer from empty string"},
      {with_header("%0 = sc.input \"x\" : bitstream<>"), "line 2: cannot parse integer from empty string"},
      {with_header("%0 = sc.input \"x\" : bitstream< 5>"), "line 2: invalid digit found in string"},
      {with_header("%0 = sc.input \"x\" : bitstream<5"), "line 2: unrecognised type: 'bitstream<5'"},
      {with_header("%0 = sc.input \"x\" : vec<foo,3>"), "line 2: unrecognised type: 'foo'"},
      {with_header("%0 = sc.input \"x\" : vec<bool>"), "line 2: unrecognised type: 'vec<bool>'"},
      {with_header("%0 = sc.input \"x\" : vec<>"), "line 2: unrecognised type: 'vec<>'"},
      {with_header("%0 = sc.input \"x\" : vec<bool,>"), "line 2: cannot parse integer from empty string"},
      {with_header("%0 = sc.input \"x\" : vec<bool,-1>"), "line 2: invalid digit found in string"},
      // The innermost level is read first, as by a recursive reader.
      {with_header("%0 = sc.input \"x\" : vec<vec<bool,x>,99999999999999999999>"),
       "line 2: invalid digit found in string"},
      {with_header("%0 = sc.input \"x\" : vec<vec<bool,1>,99999999999999999999>"),
       "line 2: number too large to fit in target type"},
      {with_header("%0 = sc.input \"x\" : vec<vec<zz,1>,x>"), "line 2: unrecognised type: 'zz'"},
      {with_header("%0 = sc.constant 1 : vec<bool,3"), "line 2: unrecognised type: 'vec<bool,3'"},
      // The type is after the last colon, which may stand inside the name.
      {with_header("%0 = sc.input \"a:b\""), "line 2: unrecognised type: 'b\"'"},
  });
}

// The name is everything between "@" and the final " {" after the line is trimmed of ASCII and
// Unicode space. Spaces inside the name are kept, so "@ x  {" names " x ". Quotes and braces in
// the name are allowed, and a header alone gives zero ops and next_id 0.
TEST(IrParserTest, HeaderForms) {
  struct Case { std::string text; std::string name; };
  const std::vector<Case> cases = {
      {"sc.graph @g {", "g"},
      {"sc.graph @ {\n", ""},
      {"  sc.graph @my net {  \n", "my net"},
      {"\tsc.graph @a\"{b} } {\r\n", "a\"{b} }"},
      {"sc.graph @ x  {\n", " x "},
      {"\xC2\xA0sc.graph @\xC3\xA9t\xC3\xA9 {\xE3\x80\x80\n", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto g = parse_graph(c.text);
    ASSERT_TRUE(g.has_value()) << c.text << ": " << g.error();
    EXPECT_EQ(g->name, c.name);
    EXPECT_TRUE(g->ops.empty());
    EXPECT_EQ(g->next_id, 0u);
  }
}

// Blank lines, white-space-only lines and stray "}" lines are skipped. Unicode spaces separate
// fields like ASCII ones, and the last line needs no feed.
TEST(IrParserTest, LayoutLeniencies) {
  // Carriage returns, tabs, Unicode space, blank lines, a "}" in the middle,
  // lines after it and no closing line.
  const std::string text =
      "sc.graph @demo {\r\n"
      "\t%0 = sc.input \"x\" : rate\t\r\n"
      "\r\n"
      "   \n"
      "}\n"
      "\xC2\xA0%1 = sc.popcount %0\xE3\x80\x80\n"
      "  }  \n"
      "%2 = sc.scale\xE2\x80\x83%1\xE2\x80\x83" "factor=2";
  auto g = parse_graph(text);
  ASSERT_TRUE(g.has_value()) << g.error();
  ASSERT_EQ(g->ops.size(), 3u);
  EXPECT_EQ(std::get<ScOp::Input>(g->ops[0].value).name, "x");
  EXPECT_EQ(std::get<ScOp::Popcount>(g->ops[1].value).input, 0u);
  const auto& scale = std::get<ScOp::Scale>(g->ops[2].value);
  EXPECT_EQ(scale.input, 1u);
  EXPECT_EQ(scale.factor, 2.0);
  EXPECT_EQ(g->next_id, 3u);
}

TEST(IrParserTest, ValueIdForms) {
  // The text is trimmed, commas are stripped from both ends, and then "%" plus parse_uint<u32> is
  // required. That is why "+" and leading zeros pass, and why space left between the comma and "%"
  // fails.
  EXPECT_EQ(parser::parse_value_id("%+7"), 7u);
  EXPECT_EQ(parser::parse_value_id(" ,,%3,, "), 3u);
  EXPECT_EQ(parser::parse_value_id("%0007"), 7u);
  EXPECT_EQ(parser::parse_value_id("%4294967295"), 4294967295u);
  EXPECT_EQ(parser::parse_value_id("% 7").error(), "invalid ValueId: '% 7'");
  EXPECT_EQ(parser::parse_value_id(" ,% 7").error(), "invalid ValueId: '% 7'");

  const auto a = only_op<ScOp::And>("%+9 = sc.and %3, %+4,, : bitstream");
  EXPECT_EQ(a.id, 9u);
  EXPECT_EQ(a.lhs, 3u);
  EXPECT_EQ(a.rhs, 4u);
  // Further operands are ignored, checked or not.
  const auto b = only_op<ScOp::And>("%2 = sc.and %0, %1, %9, junk");
  EXPECT_EQ(b.lhs, 0u);
  EXPECT_EQ(b.rhs, 1u);
  const auto c = only_op<ScOp::Popcount>("%5 = sc.popcount  %4 ");
  EXPECT_EQ(c.input, 4u);
}

TEST(IrParserTest, KeyedValues) {
  using parser::extract_kv;
  // extract_kv finds the first "key=" anywhere in the text, with no word boundary. The value runs
  // to the next comma, space or colon, or to the end. A found but empty value is "", while a
  // missing key or a space before "=" gives an empty optional.
  EXPECT_EQ(extract_kv("%0, leak=%1, gain=%2", "leak"), "%1");
  EXPECT_EQ(extract_kv("leak=%1:x", "leak"), "%1");
  EXPECT_EQ(extract_kv("leak=%1", "leak"), "%1");
  EXPECT_EQ(extract_kv("leak=", "leak"), "");
  EXPECT_EQ(extract_kv("leak=,gain=%2", "leak"), "");
  EXPECT_EQ(extract_kv("leak=%1\tgain=%2", "leak"), "%1\tgain=%2");  // only the space ends a value
  EXPECT_EQ(extract_kv("xleak=%1", "leak"), "%1");                    // no word boundary
  EXPECT_EQ(extract_kv("leak leak=%2 leak=%3", "leak"), "%2");        // first "leak=" wins
  EXPECT_FALSE(extract_kv("leak =%1", "leak").has_value());
  EXPECT_FALSE(extract_kv("lea", "leak").has_value());
  EXPECT_FALSE(extract_kv("leak", "leak").has_value());

  // Keys in any order, foreign keys ignored, the first occurrence wins.
  const auto e = only_op<ScOp::Encode>("%2 = sc.encode %0 seed=7 junk=1 length=9 length=11 : rate");
  EXPECT_EQ(e.prob, 0u);
  EXPECT_EQ(e.length, 9u);
  EXPECT_EQ(e.seed, 7u);
}

// A "0x" or "0X" prefix switches to hex via parse_uint base 16, which accepts a "+" after the
// prefix. Without a prefix the seed is decimal, and leading zeros are fine in both.
TEST(IrParserTest, EncodeSeedForms) {
  struct Case { std::string seed; std::uint16_t value; };
  const std::vector<Case> cases = {
      {"0xace1", 44257}, {"0XACE1", 44257}, {"44257", 44257}, {"+44257", 44257},
      {"0x+ACE1", 44257}, {"0x0000", 0}, {"0xFFFF", 65535}, {"0", 0}, {"00065535", 65535},
  };
  for (const auto& c : cases) {
    const auto e = only_op<ScOp::Encode>("%2 = sc.encode %0, length=0, seed=" + c.seed);
    EXPECT_EQ(e.seed, c.value) << c.seed;
    EXPECT_EQ(e.length, 0u);
  }
}

// dw, frac, vt and rp are optional. A value that is absent, empty, malformed or out of range
// quietly takes its default, unlike required fields, which fail. v_rest and v_reset are not read
// from the text and stay 0.
TEST(IrParserTest, LifStepDefaultsAndFixedFields) {
  const auto full = only_op<ScOp::LifStep>(
      "%4 = sc.lif_step %0, leak=%1, gain=%2, noise=%3, dw=12, frac=4, vt=-5, rp=0 : (bool, fixed<12,4>)");
  EXPECT_EQ(full.id, 4u);
  EXPECT_EQ(full.current, 0u);
  EXPECT_EQ(full.leak, 1u);
  EXPECT_EQ(full.gain, 2u);
  EXPECT_EQ(full.noise, 3u);
  EXPECT_EQ(full.data_width, 12u);
  EXPECT_EQ(full.fraction, 4u);
  EXPECT_EQ(full.v_threshold, -5);
  EXPECT_EQ(full.refractory_period, 0u);
  EXPECT_EQ(full.v_rest, 0);
  EXPECT_EQ(full.v_reset, 0);

  // Absent or unreadable numbers take their defaults.
  for (const char* tail : {"", ", dw=abc, frac=, vt=1.5, rp=-1", ", dw=4294967296, frac=x, vt=99999999999999999999"}) {
    const auto op = only_op<ScOp::LifStep>(std::string("%4 = sc.lif_step %0, leak=%1, gain=%2, noise=%3") + tail);
    EXPECT_EQ(op.data_width, 16u) << tail;
    EXPECT_EQ(op.fraction, 8u) << tail;
    EXPECT_EQ(op.v_threshold, 256) << tail;
    EXPECT_EQ(op.refractory_period, 2u) << tail;
  }
}

// ni, nn and len are read; nn=x falls back to 7. Width, seeds and output range are not read from
// the text: 16, 0xACE1, 0xBEEF, 0 and 256. seed2 and y_max here differ from the builder's defaults
// of seed + 1 and 65535.
TEST(IrParserTest, DenseForwardDefaultsAndFixedFields) {
  const auto full = only_op<ScOp::DenseForward>(
      "%4 = sc.dense_forward %0, weights=%1, leak=%2, gain=%3, ni=5, nn=9, len=0 : vec<bool,9>");
  EXPECT_EQ(full.id, 4u);
  EXPECT_EQ(full.inputs, 0u);
  EXPECT_EQ(full.weights, 1u);
  EXPECT_EQ(full.leak, 2u);
  EXPECT_EQ(full.gain, 3u);
  EXPECT_EQ(full.n_inputs, 5u);
  EXPECT_EQ(full.n_neurons, 9u);
  EXPECT_EQ(full.stream_length, 0u);

  const auto bare = only_op<ScOp::DenseForward>("%4 = sc.dense_forward %0, weights=%1, leak=%2, gain=%3, nn=x");
  EXPECT_EQ(bare.n_inputs, 3u);
  EXPECT_EQ(bare.n_neurons, 7u);
  EXPECT_EQ(bare.stream_length, 1024u);
  for (const auto& op : {full, bare}) {
    EXPECT_EQ(op.data_width, 16u);
    EXPECT_EQ(op.seed, 0xACE1);
    EXPECT_EQ(op.seed2, 0xBEEF);
    EXPECT_EQ(op.y_min, 0);
    EXPECT_EQ(op.y_max, 256);
  }
}

// factor and offset take any parse_f64 text, including -inf, NaN and -0. divisor is a u64, so both
// 0 and 2^64 - 1 are kept.
TEST(IrParserTest, ScaleOffsetAndDivConstValues) {
  const auto s = only_op<ScOp::Scale>("%1 = sc.scale %0, factor=-2.25 : rate");
  EXPECT_EQ(s.id, 1u);
  EXPECT_EQ(s.input, 0u);
  EXPECT_EQ(s.factor, -2.25);
  EXPECT_TRUE(std::isinf(only_op<ScOp::Scale>("%1 = sc.scale %0, factor=-inf").factor));
  EXPECT_TRUE(std::isnan(only_op<ScOp::Scale>("%1 = sc.scale %0, factor=NaN").factor));
  EXPECT_EQ(bits(only_op<ScOp::Offset>("%1 = sc.offset %0, offset=-0 : rate").offset), bits(-0.0));
  EXPECT_EQ(only_op<ScOp::Offset>("%1 = sc.offset %0, offset=1e-7").offset, 1e-7);
  EXPECT_EQ(only_op<ScOp::DivConst>("%1 = sc.div_const %0, divisor=0 : u64").divisor, 0u);
  EXPECT_EQ(only_op<ScOp::DivConst>("%1 = sc.div_const %0, divisor=18446744073709551615").divisor,
            18446744073709551615u);
}

// Parameters are trimmed, so spaces inside the angle brackets are allowed. Widths go through
// parse_uint, so "u+8" is u8 and u0/i0 are accepted. A bare "bitstream" displays with length 0.
// The type is the text after the last colon, while the name is read between quotes, so a colon
// inside the name does not interfere.
TEST(IrParserTest, TypeForms) {
  struct Case { std::string text; std::string display; };
  const std::vector<Case> cases = {
      {"rate", "rate"}, {"bool", "bool"}, {"bitstream", "bitstream<0>"}, {"bitstream<1024>", "bitstream<1024>"},
      {"bitstream<+5>", "bitstream<5>"}, {"u8", "u8"}, {"u+8", "u8"}, {"i0", "i0"},
      {"u4294967295", "u4294967295"}, {"i16", "i16"}, {"fixed<16,8>", "fixed<16,8>"},
      {"fixed< 16 , 8 >", "fixed<16,8>"}, {"vec<bool,3>", "vec<bool,3>"}, {"vec<bool, 3>", "vec<bool,3>"},
      {" vec<bool,3> ", "vec<bool,3>"}, {"vec< bool ,3>", "vec<bool,3>"}, {"vec<fixed<16,8>,4>", "vec<fixed<16,8>,4>"},
      {"vec<vec<bool,3>,2>", "vec<vec<bool,3>,2>"}, {"vec<u8,18446744073709551615>", "vec<u8,18446744073709551615>"},
      {"\xC2\xA0u1\xE3\x80\x80", "u1"},
  };
  for (const auto& c : cases) {
    const auto ty = parser::parse_type(c.text);
    ASSERT_TRUE(ty.has_value()) << c.text << ": " << ty.error();
    EXPECT_EQ(display(*ty), c.display) << c.text;
  }
  const auto input = only_op<ScOp::Input>("%0 = sc.input \"a:b\" : vec<i4,2>");
  EXPECT_EQ(input.name, "a:b");
  EXPECT_EQ(display(input.ty), "vec<i4,2>");
}

// Together these cases fix the choice of value kind. A scalar with a "." is F64 whatever the type.
// Without one it is F64 for rate, I64 for signed and fixed types, and U64 for the rest. A vector
// is VecF64 when an element has a "." and VecI64 otherwise, even for a rate type, and an empty
// vector is an empty VecI64.
TEST(IrParserTest, ConstantKindFollowsTextAndDeclaredType) {
  using CV = ScConstValue;
  struct Case { std::string value; std::string type; CV expected; };
  std::vector<Case> cases;
  cases.push_back({"1", "rate", CV{CV::F64{1.0}}});
  cases.push_back({"1", "fixed<16,8>", CV{CV::I64{1}}});
  cases.push_back({"-5", "i16", CV{CV::I64{-5}}});
  cases.push_back({"1", "u8", CV{CV::U64{1}}});
  cases.push_back({"18446744073709551615", "bitstream<4>", CV{CV::U64{18446744073709551615u}}});
  cases.push_back({"1", "bool", CV{CV::U64{1}}});
  cases.push_back({"1", "vec<i8,2>", CV{CV::U64{1}}});
  cases.push_back({"1.0", "u8", CV{CV::F64{1.0}}});
  cases.push_back({"-2.5", "i8", CV{CV::F64{-2.5}}});
  cases.push_back({"1e3", "rate", CV{CV::F64{1000.0}}});
  cases.push_back({"-inf", "rate", CV{CV::F64{-std::numeric_limits<double>::infinity()}}});
  cases.push_back({"1000000000000000000000", "rate", CV{CV::F64{1e21}}});
  cases.push_back({"[1, 2.5]", "u8", CV{CV::VecF64{{1.0, 2.5}}}});
  cases.push_back({"[ 1 ,-2 ]", "rate", CV{CV::VecI64{{1, -2}}}});
  cases.push_back({"[3]", "rate", CV{CV::VecI64{{3}}}});
  cases.push_back({"[inf, 0.5, NaN]", "rate", CV{CV::VecF64{{std::numeric_limits<double>::infinity(), 0.5,
                                                            std::numeric_limits<double>::quiet_NaN()}}}});
  cases.push_back({"[]", "rate", CV{CV::VecI64{}}});
  cases.push_back({"[ \t]", "u8", CV{CV::VecI64{}}});
  for (const auto& c : cases) {
    const auto op = only_op<ScOp::Constant>("%0 = sc.constant " + c.value + " : " + c.type);
    // The kinds are compared first, so a wrong kind stops this case before std::get inside the
    // visitor could throw.
    ASSERT_EQ(op.value.value.index(), c.expected.value.index()) << c.value << " : " << c.type;
    EXPECT_EQ(display(op.ty), display(*parser::parse_type(c.type)));
    std::visit([&](const auto& want) {
      using T = std::decay_t<decltype(want)>;
      const auto& got = std::get<T>(op.value.value);
      if constexpr (std::is_same_v<T, CV::F64>) {
        EXPECT_EQ(bits(got.value), bits(want.value)) << c.value;
      } else if constexpr (std::is_same_v<T, CV::VecF64>) {
        ASSERT_EQ(got.values.size(), want.values.size()) << c.value;
        for (std::size_t i = 0; i < got.values.size(); ++i) {
          // NaN never equals itself and its payload is not required to match, so NaN elements are
          // checked with isnan.
          if (std::isnan(want.values[i])) EXPECT_TRUE(std::isnan(got.values[i])) << c.value;
          else EXPECT_EQ(bits(got.values[i]), bits(want.values[i])) << c.value;
        }
      } else if constexpr (std::is_same_v<T, CV::VecI64>) {
        EXPECT_EQ(got.values, want.values) << c.value;
      } else {
        EXPECT_EQ(got.value, want.value) << c.value;
      }
    }, c.expected.value);
  }
}

// Non-output ops keep their written id, even a repeated or lower one, and set next_id to
// max(next_id, id + 1). Trace: output "a" takes 0 (next 1), %5 raises next to 6, %2 leaves it,
// output "b" takes 6 (next 7), and the two %0 lines leave it at 7.
TEST(IrParserTest, IdsAreTakenAsWrittenAndOutputsNumberedInLineOrder) {
  // Outputs take next_id at their line; other ops raise next_id to id + 1.
  auto g = parse_graph(with_header(
      "sc.output \"a\" %9\n"
      "%5 = sc.popcount %0\n"
      "%2 = sc.popcount %0\n"
      "sc.output \"b\" %5\n"
      "%0 = sc.popcount %77\n"
      "%0 = sc.popcount %77\n"));
  ASSERT_TRUE(g.has_value()) << g.error();
  ASSERT_EQ(g->ops.size(), 6u);
  EXPECT_EQ(std::get<ScOp::Output>(g->ops[0].value).id, 0u);
  EXPECT_EQ(std::get<ScOp::Output>(g->ops[0].value).source, 9u);
  EXPECT_EQ(std::get<ScOp::Output>(g->ops[3].value).id, 6u);
  EXPECT_EQ(g->ops[4].id(), 0u);
  EXPECT_EQ(g->next_id, 7u);

  // 4294967295 + 1 wraps to 0, which leaves next_id where it was.
  auto top = parse_graph(with_header("%3 = sc.popcount %0\n%4294967295 = sc.popcount %0\n"));
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->next_id, 4u);

  // An output read at next_id 4294967295 takes that id and wraps next_id to 0.
  auto wrap = parse_graph(with_header("%4294967294 = sc.popcount %0\nsc.output \"y\" %0\nsc.output \"z\" %0\n"));
  ASSERT_TRUE(wrap.has_value());
  EXPECT_EQ(std::get<ScOp::Output>(wrap->ops[1].value).id, 4294967295u);
  EXPECT_EQ(std::get<ScOp::Output>(wrap->ops[2].value).id, 0u);
  EXPECT_EQ(wrap->next_id, 1u);
}

// The name runs from the first quote to the next one, and text after it is ignored. An empty name
// is allowed, and no space is needed around the quoted name of an output.
TEST(IrParserTest, NamesAreReadBetweenTheFirstTwoQuotes) {
  auto g = parse_graph(with_header(
      "%0 = sc.input \"a\"b\" : rate\n"
      "%1 = sc.input \"\" : rate\n"
      "sc.output   \"out put\"   %0  \n"
      "sc.output\"q\"%1\n"));
  ASSERT_TRUE(g.has_value()) << g.error();
  EXPECT_EQ(std::get<ScOp::Input>(g->ops[0].value).name, "a");
  EXPECT_EQ(std::get<ScOp::Input>(g->ops[1].value).name, "");
  EXPECT_EQ(std::get<ScOp::Output>(g->ops[2].value).name, "out put");
  EXPECT_EQ(std::get<ScOp::Output>(g->ops[3].value).name, "q");
  EXPECT_EQ(std::get<ScOp::Output>(g->ops[3].value).source, 1u);
}

// Wraps `leaf` in `depth` levels of vec<...,2>.
std::string nested_vec(std::size_t depth, std::string_view leaf) {
  std::string t;
  t.reserve(depth * 7 + leaf.size());
  for (std::size_t i = 0; i < depth; ++i) t += "vec<";
  t += leaf;
  for (std::size_t i = 0; i < depth; ++i) t += ",2>";
  return t;
}

TEST(IrParserTest, TypeNestingIsBounded) {
  // Exactly kMaxTypeNesting levels parse; the walk down elem pointers counts them and ends at the
  // bool leaf.
  const auto deepest = parser::parse_type(nested_vec(kMaxTypeNesting, "bool"));
  ASSERT_TRUE(deepest.has_value()) << deepest.error();
  std::size_t depth = 0;
  const ScType* t = &*deepest;
  while (const auto* v = std::get_if<ScType::Vec>(&t->value)) {
    EXPECT_EQ(v->count, 2u);
    t = v->elem.get();
    ++depth;
  }
  EXPECT_EQ(depth, kMaxTypeNesting);
  EXPECT_TRUE(std::holds_alternative<ScType::Bool>(t->value));

  const std::string too_deep = "line 3: type nested too deeply (more than 256 levels)";
  for (std::size_t levels : {kMaxTypeNesting + 1, std::size_t{100000}}) {
    EXPECT_EQ(error_of(with_header("%0 = sc.popcount %1\n%1 = sc.input \"x\" : " + nested_vec(levels, "bool"))),
              too_deep);
    EXPECT_EQ(error_of(with_header("\n%1 = sc.constant 1 : " + nested_vec(levels, "u8"))), too_deep);
  }
  // Unclosed levels are no vec form at all.
  std::string unclosed;
  // Without closing ",2>" parts the text does not match the vec form, so it is reported as an
  // unrecognised type, quoted whole.
  for (int i = 0; i < 100000; ++i) unclosed += "vec<";
  const std::string err = error_of(with_header("%1 = sc.input \"x\" : " + unclosed));
  EXPECT_EQ(err, "line 2: unrecognised type: '" + unclosed + "'");
}

// Failure must be an error text "line N: ..." with N a line of the text.
void expect_clean_outcome(const std::string& text) {
  const auto r = parse_graph(text);
  if (r) return;
  const std::string& e = r.error();
  ASSERT_TRUE(e.starts_with("line ")) << e;
  const std::size_t colon = e.find(": ");
  ASSERT_NE(colon, std::string::npos) << e;
  const std::uint64_t line = std::stoull(e.substr(5, colon - 5));
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || i + 1 == text.size()) ++lines;
  }
  EXPECT_LE(line, lines) << e;
  EXPECT_EQ(line == 0, text.empty()) << e;
}

TEST(IrParserTest, RandomAndMutatedTextsNeverCrash) {
  // A fixed seed makes every run try the same texts. Each round checks raw random bytes, texts
  // assembled from syntax pieces with or without a header, and the demo graph after one to six
  // random edits.
  std::mt19937_64 rng(20240611);
  const std::vector<std::string> pieces = {
      "sc.graph @g {\n", "%", "0", "7", "4294967295", "=", " = ", " ", "\t", "\n", "\r\n", "\"", ":", ",", "[",
      "]", "<", ">", "vec<", "fixed<", "bitstream<", "u8", "i", "rate", "bool", "}", "sc.input", "sc.output",
      "sc.constant", "sc.encode", "sc.and", "sc.popcount", "sc.lif_step", "sc.dense_forward", "sc.scale",
      "sc.offset", "sc.div_const", "length=", "seed=0x", "leak=", "gain=", "noise=", "weights=", "dw=", "vt=",
      "factor=", "offset=", "divisor=", "1e999", "-", "+", ".", "nan", "\xC2\xA0", "\xE3\x80\x80", "\xFF", "\xC2"};
  auto draw = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };

  for (int round = 0; round < 10000; ++round) {
    std::string bytes(draw(64), '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    expect_clean_outcome(bytes);

    std::string assembled = draw(2) ? "sc.graph @g {\n" : "";
    for (std::size_t i = draw(40); i > 0; --i) assembled += pieces[draw(pieces.size())];
    expect_clean_outcome(assembled);

    std::string mutated = kDemo;
    for (std::size_t i = draw(6) + 1; i > 0; --i) {
      // at may equal the text's size, which is valid for insert but not for overwriting or
      // erasing, hence those two bounds checks.
      const std::size_t at = draw(mutated.size() + 1);
      switch (draw(4)) {
        case 0: if (at < mutated.size()) mutated[at] = static_cast<char>(rng()); break;
        case 1: if (at < mutated.size()) mutated.erase(at, draw(8) + 1); break;
        case 2: mutated.insert(at, pieces[draw(pieces.size())]); break;
        default: mutated.insert(at, mutated.substr(draw(mutated.size()), draw(30))); break;
      }
    }
    expect_clean_outcome(mutated);
    // Stops at the first failing round, so one bad text does not produce ten thousand reports.
    if (HasFatalFailure() || HasFailure()) return;
  }
}

// Times one parse with a steady clock and checks that it succeeds or fails as expected; only the
// first 200 characters of the error are shown.
double seconds_to_parse(const std::string& text, bool expect_success) {
  const auto start = std::chrono::steady_clock::now();
  const auto r = parse_graph(text);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.has_value(), expect_success) << (r ? "" : r.error().substr(0, 200));
  return elapsed;
}

TEST(IrParserTest, LargeInputsReadInLinearTime) {
  // 100,000 op lines of every kind.
  std::string text = "sc.graph @big {\n";
  const char* bodies[] = {
      " = sc.input \"x\" : vec<fixed<16,8>,4>", " = sc.constant [1, 2.5, -3] : rate", " = sc.popcount %1 : u64",
      " = sc.encode %0, length=1024, seed=0xACE1 : bitstream<1024>", " = sc.and %2, %3 : bitstream",
      " = sc.lif_step %0, leak=%1, gain=%2, noise=%3, dw=16, frac=8, vt=256, rp=2 : (bool, fixed<16,8>)",
      " = sc.dense_forward %0, weights=%1, leak=%2, gain=%3, ni=3, nn=7, len=1024 : vec<bool,7>",
      " = sc.scale %4, factor=0.25 : rate", " = sc.offset %4, offset=-1.5 : rate", " = sc.div_const %4, divisor=3 : u64"};
  constexpr int kOps = 100000;
  // Every eleventh line (i % 11 == 10) is an output of id i - 1; the rest cycle through the ten
  // bodies with id i. When an output is read, next_id equals i, so it takes id i. As a result, ids
  // run 0 to 99999 and next_id ends at kOps.
  for (int i = 0; i < kOps; ++i) {
    if (i % 11 == 10) {
      text += "  sc.output \"y\" %" + std::to_string(i - 1) + "\n";
    } else {
      text += "  %" + std::to_string(i) + bodies[i % 10] + "\n";
    }
  }
  text += "}\n";
  const auto g = parse_graph(text);
  ASSERT_TRUE(g.has_value()) << g.error();
  EXPECT_EQ(g->ops.size(), static_cast<std::size_t>(kOps));
  EXPECT_EQ(g->next_id, static_cast<ValueId>(kOps));

  // Single lines of a few megabytes that a rescanning reader would take
  // hours over; a linear one takes milliseconds, so the bound is generous.
  constexpr std::size_t kRepeat = 400000;
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // Each long line is paired with whether it should parse. The lines that should fail must fail
  // within the bound as well: "leak" with no "=", unclosed vec levels, an extra vec parameter and
  // repeated "= = sc.".
  const std::vector<std::pair<std::string, bool>> lines = {
      {"%0 = sc.constant [" + repeat("1, ", kRepeat) + "2] : rate", true},
      {"%0 = sc.constant [" + repeat("1.5, ", kRepeat) + "2] : rate", true},
      {"%0 = sc.lif_step %1 " + repeat("leak", kRepeat), false},
      {"%0 = sc.lif_step %1, leak=%2, gain=%3, noise=%4 " + repeat("dw", kRepeat), true},
      {"%0 = sc.and %1, %2" + repeat(", %3", kRepeat), true},
      {"%0 = sc.input \"x\" : vec<" + repeat(" ", kRepeat) + "bool," + repeat(" ", kRepeat) + "2>", true},
      {"%0 = sc.input \"x\" : " + nested_vec(kMaxTypeNesting, "bool" + repeat(" ", kRepeat)) , true},
      {"%0 = sc.input \"x\" : " + repeat("vec<", kRepeat) + repeat(",", kRepeat) + repeat(">", kRepeat), false},
      {"%0 = sc.input \"x\" : vec<bool," + repeat("1,", kRepeat) + "2>", false},
      {repeat("= = sc.", kRepeat), false},
      {"%0 = sc.scale %1, factor=" + repeat("1", kRepeat), true},
      {"%0 = sc.constant " + repeat("0", kRepeat) + "1 : u8", true},
      {repeat("\xE3\x80\x80", kRepeat) + "%0 = sc.popcount %1" + repeat("\xC2\xA0", kRepeat), true},
      {"%0 = sc.input " + repeat("\"", kRepeat) + " : rate", true},
  };
  for (const auto& [line, ok] : lines) {
    EXPECT_LT(seconds_to_parse(with_header(line), ok), 5.0) << line.substr(0, 60);
  }
  // Many lines of blank space or closing braces.
  EXPECT_LT(seconds_to_parse(with_header(repeat(" }\n \t\n", kRepeat)), true), 5.0);
}

}  // namespace

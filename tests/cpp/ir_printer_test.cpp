/*
 * Checks that print_graph renders an ScGraph as a header line, one two-space-indented line per op
 * and a closing brace, and that print_graph_pieces streams the same text in whole-line chunks.
 * Helpers build one-op graphs and strip that frame so most cases compare only the op line. Cases
 * cover every op kind, defaulted and unprinted op fields, number formatting at the extremes, names
 * written without escaping, and a 300000-op chain.
 */
#include "ir/printer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "ir/builder.hpp"
#include "ir/type_syntax.hpp"

namespace velkora::ir {
namespace {

// Calls value() on the parse result, so a malformed type string ends the test case with an
// exception instead of yielding some default type.
ScType type(std::string_view text) { return parse_sc_type(text).value(); }

// The op line of a one-op graph, without its indent and line feed.
std::string line_of(ScOp op) {
  ScGraph g{"g", {}, 0};
  g.push(std::move(op));
  const std::string text = print_graph(g);
  const std::string head = "sc.graph @g {\n  ";
  const std::string tail = "\n}\n";
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
  // For "sc.graph @g {\n  %0 = ...\n}\n" the head is 16 bytes and the tail 3, so this keeps size -
  // 19 bytes starting at offset 16.
  return text.substr(head.size(), text.size() - head.size() - tail.size());
}

// Every constant gets id 0, so each expected line starts with "%0 =".
ScOp constant(ScConstValue::Variant value, std::string_view ty) {
  return ScOp::Constant{0, ScConstValue{std::move(value)}, type(ty)};
}

TEST(IrPrinterTest, PrintsTheDemoGraph) {
  ScGraphBuilder b("demo");
  const ValueId x = add_input(b, "x", "rate").value();
  const ValueId half = add_constant_f64(b, 0.5, "rate").value();
  const ValueId ex = add_encode(b, x, 1024, 0xACE1).value();
  const ValueId eh = add_encode(b, half, 1024, 0x0101).value();
  const ValueId both = add_bitwise_and(b, ex, eh).value();
  const ValueId count = add_popcount(b, both).value();
  ASSERT_TRUE(add_output(b, "y", count));
  // The encode seed is printed as 0x and four uppercase hex digits, and its length reappears in
  // the result type. The and result prints as bare bitstream, and popcount as u64.
  EXPECT_EQ(print_graph(build(b).value()),
            "sc.graph @demo {\n"
            "  %0 = sc.input \"x\" : rate\n"
            "  %1 = sc.constant 0.5 : rate\n"
            "  %2 = sc.encode %0, length=1024, seed=0xACE1 : bitstream<1024>\n"
            "  %3 = sc.encode %1, length=1024, seed=0x0101 : bitstream<1024>\n"
            "  %4 = sc.and %2, %3 : bitstream\n"
            "  %5 = sc.popcount %4 : u64\n"
            "  sc.output \"y\" %5\n"
            "}\n");
}

// The name goes between "@" and " {" exactly as stored, even when empty or holding braces. The
// third field (7 here) never shows.
TEST(IrPrinterTest, EmptyGraphIsHeaderAndClosingLine) {
  EXPECT_EQ(print_graph(ScGraph{"g", {}, 0}), "sc.graph @g {\n}\n");
  EXPECT_EQ(print_graph(ScGraph{"", {}, 0}), "sc.graph @ {\n}\n");
  EXPECT_EQ(print_graph(ScGraph{"my net {x}", {}, 7}), "sc.graph @my net {x} {\n}\n");
}

TEST(IrPrinterTest, OpLines) {
  // Five initialisers leave the rest defaulted; the expected line shows those defaults as dw=16,
  // frac=8, vt=256, rp=2.
  ScOp::LifStep lif{9, 1, 2, 3, 4};
  lif.v_rest = 77;  // never written
  lif.v_reset = -77;
  // Positionally this sets dw=0, frac=3, vt=-7 and rp=0. The 5 and 6 fall in fields the line
  // omits.
  ScOp::LifStep lif_custom{10, 0, 0, 0, 0, 0, 3, 5, 6, -7, 0};
  // Defaults give ni=3, nn=7 and len=1024, and nn also sets the result type vec<bool,7>.
  ScOp::DenseForward dense{11, 0, 1, 2, 3};
  dense.data_width = 99;  // none of these is written
  dense.seed = 1;
  dense.seed2 = 2;
  dense.y_min = -3;
  dense.y_max = -4;
  std::pair<ScOp, std::string> cases[] = {
      {ScOp::Input{0, "x", type("bitstream")}, "%0 = sc.input \"x\" : bitstream<0>"},
      {ScOp::Input{4294967295u, "v", type("vec<fixed<16,8>,4>")},
       "%4294967295 = sc.input \"v\" : vec<fixed<16,8>,4>"},
      {ScOp::Output{5, "y", 17}, "sc.output \"y\" %17"},
      {ScOp::Encode{2, 0, 8, 1}, "%2 = sc.encode %0, length=8, seed=0x0001 : bitstream<8>"},
      {ScOp::Encode{2, 0, 0, 0}, "%2 = sc.encode %0, length=0, seed=0x0000 : bitstream<0>"},
      {ScOp::Encode{2, 0, 1024, 0x00FF}, "%2 = sc.encode %0, length=1024, seed=0x00FF : bitstream<1024>"},
      {ScOp::Encode{2, 0, 18446744073709551615u, 65535},
       "%2 = sc.encode %0, length=18446744073709551615, seed=0xFFFF : bitstream<18446744073709551615>"},
      {ScOp::And{3, 5, 5}, "%3 = sc.and %5, %5 : bitstream"},
      {ScOp::Popcount{4, 99}, "%4 = sc.popcount %99 : u64"},
      {std::move(lif),
       "%9 = sc.lif_step %1, leak=%2, gain=%3, noise=%4, dw=16, frac=8, vt=256, rp=2 : (bool, fixed<16,8>)"},
      {std::move(lif_custom),
       "%10 = sc.lif_step %0, leak=%0, gain=%0, noise=%0, dw=0, frac=3, vt=-7, rp=0 : (bool, fixed<0,3>)"},
      {std::move(dense),
       "%11 = sc.dense_forward %0, weights=%1, leak=%2, gain=%3, ni=3, nn=7, len=1024 : vec<bool,7>"},
      {ScOp::Scale{12, 0, 2.0}, "%12 = sc.scale %0, factor=2 : rate"},
      {ScOp::Scale{12, 0, -0.125}, "%12 = sc.scale %0, factor=-0.125 : rate"},
      {ScOp::Offset{13, 0, 1e-7}, "%13 = sc.offset %0, offset=0.0000001 : rate"},
      {ScOp::Offset{13, 0, -std::numeric_limits<double>::infinity()}, "%13 = sc.offset %0, offset=-inf : rate"},
      {ScOp::DivConst{14, 0, 0}, "%14 = sc.div_const %0, divisor=0 : u64"},
      {ScOp::DivConst{14, 0, 18446744073709551615u}, "%14 = sc.div_const %0, divisor=18446744073709551615 : u64"},
  };
  // Each op is moved into line_of, which takes its argument by value.
  for (auto& [op, line] : cases) EXPECT_EQ(line_of(std::move(op)), line);
}

// Doubles print in plain decimal, never in exponent form: 1e-7 becomes 0.0000001 and 1e21 is
// written out in full. NaN, -0 and -inf keep their own spellings. Vectors are bracketed and
// comma-space separated, and an empty one prints as []. The value is not checked against the type,
// so a NaN under a bitstream type still prints.
TEST(IrPrinterTest, ConstantValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(line_of(constant(ScConstValue::F64{1.0}, "rate")), "%0 = sc.constant 1 : rate");
  EXPECT_EQ(line_of(constant(ScConstValue::F64{0.1}, "rate")), "%0 = sc.constant 0.1 : rate");
  EXPECT_EQ(line_of(constant(ScConstValue::F64{-0.0}, "rate")), "%0 = sc.constant -0 : rate");
  EXPECT_EQ(line_of(constant(ScConstValue::F64{1e21}, "rate")), "%0 = sc.constant 1000000000000000000000 : rate");
  EXPECT_EQ(line_of(constant(ScConstValue::F64{1e-7}, "rate")), "%0 = sc.constant 0.0000001 : rate");
  EXPECT_EQ(line_of(constant(ScConstValue::F64{nan}, "bitstream")), "%0 = sc.constant NaN : bitstream<0>");
  EXPECT_EQ(line_of(constant(ScConstValue::F64{-inf}, "rate")), "%0 = sc.constant -inf : rate");
  EXPECT_EQ(line_of(constant(ScConstValue::I64{-5}, "i16")), "%0 = sc.constant -5 : i16");
  EXPECT_EQ(line_of(constant(ScConstValue::I64{std::numeric_limits<std::int64_t>::min()}, "i64")),
            "%0 = sc.constant -9223372036854775808 : i64");
  EXPECT_EQ(line_of(constant(ScConstValue::U64{18446744073709551615u}, "u64")),
            "%0 = sc.constant 18446744073709551615 : u64");
  EXPECT_EQ(line_of(constant(ScConstValue::VecF64{{1.0, 2.5}}, "vec<rate,2>")),
            "%0 = sc.constant [1, 2.5] : vec<rate,2>");
  EXPECT_EQ(line_of(constant(ScConstValue::VecF64{{nan, -0.0, 1e-7}}, "vec<rate,3>")),
            "%0 = sc.constant [NaN, -0, 0.0000001] : vec<rate,3>");
  EXPECT_EQ(line_of(constant(ScConstValue::VecI64{{3, -4}}, "vec<i8,2>")), "%0 = sc.constant [3, -4] : vec<i8,2>");
  EXPECT_EQ(line_of(constant(ScConstValue::VecI64{{7}}, "vec<i8,1>")), "%0 = sc.constant [7] : vec<i8,1>");
  EXPECT_EQ(line_of(constant(ScConstValue::VecF64{}, "vec<rate,0>")), "%0 = sc.constant [] : vec<rate,0>");
  EXPECT_EQ(line_of(constant(ScConstValue::VecI64{}, "vec<i8,0>")), "%0 = sc.constant [] : vec<i8,0>");
}

TEST(IrPrinterTest, NamesAreWrittenVerbatim) {
  // Quotes and line feeds inside names are written raw, with no escaping.
  EXPECT_EQ(line_of(ScOp::Input{0, "a\"b", type("rate")}), "%0 = sc.input \"a\"b\" : rate");
  EXPECT_EQ(line_of(ScOp::Output{0, "line\nbreak", 3}), "sc.output \"line\nbreak\" %3");
  EXPECT_EQ(line_of(ScOp::Input{0, "", type("bool")}), "%0 = sc.input \"\" : bool");
  EXPECT_EQ(print_graph(ScGraph{"a'b \"c\"", {}, 0}), "sc.graph @a'b \"c\" {\n}\n");
}

// Outputs carry no id in the text, and ids are written as stored, unchecked.
TEST(IrPrinterTest, OutputIdIsNotWritten) {
  // The output line is built only from the name and the source operand.
  EXPECT_EQ(line_of(ScOp::Output{0, "y", 5}), line_of(ScOp::Output{123, "y", 5}));
}

ScOp halve(ValueId id, ValueId input) { return ScOp::Scale{id, input, 0.5}; }

TEST(IrPrinterTest, LongChainPrintsOneLinePerOp) {
  // The header line, 300000 op lines and the closing line give 300002 line feeds.
  constexpr std::size_t n = 300000;
  ScGraph g{"chain", {}, 0};
  g.ops.reserve(n);
  g.push(ScOp::Input{0, "x", type("rate")});
  // Each op halves the value before it, so op i reads %i-1.
  for (ValueId i = 1; i < n; ++i) g.push(halve(i, i - 1));
  const std::string text = print_graph(g);
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), n + 2);
  EXPECT_TRUE(text.ends_with("  %299999 = sc.scale %299998, factor=0.5 : rate\n}\n"));
}

// Pieces are whole lines, at least the asked size but the last, and together
// the text.
TEST(IrPrinterTest, PiecesJoinToTheText) {
  ScGraph g{"g", {}, 0};
  g.push(ScOp::Input{0, "x", type("rate")});
  for (ValueId i = 1; i < 50; ++i) g.push(halve(i, i - 1));
  // At 1 << 20 the whole text fits in one piece, which is also the last one, so only the line and
  // join checks apply.
  for (std::size_t piece_bytes : {1, 100, 1000, 1 << 20}) {
    std::vector<std::string> pieces;
    print_graph_pieces(g, piece_bytes, [&](std::string_view p) { pieces.emplace_back(p); });
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_TRUE(pieces[i].ends_with('\n'));
      // The last piece holds whatever remains, so only the earlier pieces must reach piece_bytes.
      if (i + 1 < pieces.size()) {
        EXPECT_GE(pieces[i].size(), piece_bytes);
      }
      joined += pieces[i];
    }
    // Streaming the piece size tells a failing iteration apart from the others.
    EXPECT_EQ(joined, print_graph(g)) << piece_bytes;
  }
}

}  // namespace
}  // namespace velkora::ir

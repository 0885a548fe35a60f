/*
 * Exercises the free functions that append ops to a ScGraphBuilder, and build(), which hands out
 * the finished graph. Each add_* call returns either the id it assigned or an error text. Ids come
 * from graph->next_id, which each successful call raises by one in 32-bit arithmetic. Arguments
 * are stored as given: operand ids are never looked up and values are not range-checked. The
 * exceptions are type texts and 16-bit seeds, which are checked before anything else, and a
 * failing call leaves the graph untouched. build() empties b.graph, and every later call,
 * including another build(), returns the consumed text.
 */
#include "ir/builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velkora::ir {
namespace {

// The error text each call returns once build() has emptied the builder. The consumed test
// compares all twelve add_* results and a second build() against it.
constexpr const char* consumed = "Builder already consumed by build().";

// Ids follow call order whatever the op kind, and the output takes an id of its own (2). Its
// source 1 is the constant's id, and next_id ends one past the last id handed out.
TEST(IrBuilderTest, HandsOutIdsInCallOrder) {
  ScGraphBuilder b("g");
  EXPECT_EQ(add_input(b, "x", "rate").value(), 0u);
  EXPECT_EQ(add_constant_f64(b, 0.5, "rate").value(), 1u);
  EXPECT_EQ(add_output(b, "y", 1).value(), 2u);
  const auto g = build(b);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->name, "g");
  EXPECT_EQ(g->ops.size(), 3u);
  EXPECT_EQ(g->next_id, 3u);
  // std::get throws if op 0 is not an Input, so an op of the wrong kind fails the test instead of
  // reading the wrong fields.
  const auto& in = std::get<ScOp::Input>(g->ops[0].value);
  EXPECT_EQ(in.name, "x");
  EXPECT_EQ(display(in.ty), "rate");
  const auto& out = std::get<ScOp::Output>(g->ops[2].value);
  EXPECT_EQ(out.id, 2u);
  EXPECT_EQ(out.source, 1u);
}

TEST(IrBuilderTest, StoresEveryOpAsGiven) {
  ScGraphBuilder b("");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(add_constant_f64(b, nan, "bitstream"));  // value is not checked against the type
  ASSERT_TRUE(add_constant_i64(b, -5, "u8"));
  // Length 0 passes and 65535 is the largest seed accepted; only the seed's range is checked.
  ASSERT_TRUE(add_encode(b, 0, 0, 65535));
  ASSERT_TRUE(add_bitwise_and(b, 7, 7));
  ASSERT_TRUE(add_popcount(b, 99));  // ids are not looked up
  // Passes every LIF field explicitly, including zero and negative values, to show that none of
  // them is clamped or replaced by a default.
  ASSERT_TRUE(add_lif_step(b, 1, 2, 3, 4, 0, 9, -1, -2, -3, 0));
  ASSERT_TRUE(add_scale(b, 5, -std::numeric_limits<double>::infinity()));
  ASSERT_TRUE(add_offset(b, 6, 0.25));
  ASSERT_TRUE(add_div_const(b, 8, 0));
  const auto g = build(b).value();
  ASSERT_EQ(g.ops.size(), 9u);
  EXPECT_EQ(g.name, "");

  const auto& c0 = std::get<ScOp::Constant>(g.ops[0].value);
  EXPECT_TRUE(std::isnan(std::get<ScConstValue::F64>(c0.value.value).value));
  // A bare "bitstream" type displays with length 0.
  EXPECT_EQ(display(c0.ty), "bitstream<0>");
  const auto& c1 = std::get<ScOp::Constant>(g.ops[1].value);
  EXPECT_EQ(std::get<ScConstValue::I64>(c1.value.value).value, -5);
  EXPECT_EQ(display(c1.ty), "u8");

  const auto& enc = std::get<ScOp::Encode>(g.ops[2].value);
  EXPECT_EQ(enc.prob, 0u);
  EXPECT_EQ(enc.length, 0u);
  EXPECT_EQ(enc.seed, 65535u);
  const auto& a = std::get<ScOp::And>(g.ops[3].value);
  EXPECT_EQ(a.lhs, 7u);
  EXPECT_EQ(a.rhs, 7u);
  EXPECT_EQ(std::get<ScOp::Popcount>(g.ops[4].value).input, 99u);

  const auto& lif = std::get<ScOp::LifStep>(g.ops[5].value);
  // The LIF op is the sixth call, and the five calls before it took ids 0 to 4, so its id equals
  // its position.
  EXPECT_EQ(lif.id, 5u);
  EXPECT_EQ(lif.current, 1u);
  EXPECT_EQ(lif.leak, 2u);
  EXPECT_EQ(lif.gain, 3u);
  EXPECT_EQ(lif.noise, 4u);
  EXPECT_EQ(lif.data_width, 0u);
  EXPECT_EQ(lif.fraction, 9u);
  EXPECT_EQ(lif.v_rest, -1);
  EXPECT_EQ(lif.v_reset, -2);
  EXPECT_EQ(lif.v_threshold, -3);
  EXPECT_EQ(lif.refractory_period, 0u);

  const auto& sc = std::get<ScOp::Scale>(g.ops[6].value);
  EXPECT_EQ(sc.input, 5u);
  EXPECT_EQ(sc.factor, -std::numeric_limits<double>::infinity());
  const auto& off = std::get<ScOp::Offset>(g.ops[7].value);
  EXPECT_EQ(off.input, 6u);
  EXPECT_EQ(off.offset, 0.25);
  const auto& div = std::get<ScOp::DivConst>(g.ops[8].value);
  EXPECT_EQ(div.input, 8u);
  EXPECT_EQ(div.divisor, 0u);
}

// With only the four operand ids given, the other fields default to width 16, fraction 8, rest 0,
// reset 0, threshold 256 and refractory period 2.
TEST(IrBuilderTest, LifStepDefaults) {
  ScGraphBuilder b("g");
  ASSERT_TRUE(add_lif_step(b, 0, 1, 2, 3));
  const auto g = build(b).value();
  const auto& lif = std::get<ScOp::LifStep>(g.ops[0].value);
  EXPECT_EQ(lif.data_width, 16u);
  EXPECT_EQ(lif.fraction, 8u);
  EXPECT_EQ(lif.v_rest, 0);
  EXPECT_EQ(lif.v_reset, 0);
  EXPECT_EQ(lif.v_threshold, 256);
  EXPECT_EQ(lif.refractory_period, 2u);
}

// The first call relies on defaults; the second passes every field. seed2 is seed_base + 1
// computed in 16 bits. The default seed_base 44257 (0xACE1) gives 44258, and 65535 gives 65536 mod
// 65536 = 0.
TEST(IrBuilderTest, DenseForwardDefaultsAndSeedPair) {
  ScGraphBuilder b("g");
  ASSERT_TRUE(add_dense_forward(b, 0, 1, 2, 3));
  ASSERT_TRUE(add_dense_forward(b, 4, 5, 6, 7, 0, 0, 0, 0, 65535, -9, -10));
  const auto g = build(b).value();

  const auto& d = std::get<ScOp::DenseForward>(g.ops[0].value);
  EXPECT_EQ(d.inputs, 0u);
  EXPECT_EQ(d.weights, 1u);
  EXPECT_EQ(d.leak, 2u);
  EXPECT_EQ(d.gain, 3u);
  EXPECT_EQ(d.n_inputs, 3u);
  EXPECT_EQ(d.n_neurons, 7u);
  EXPECT_EQ(d.data_width, 16u);
  EXPECT_EQ(d.stream_length, 1024u);
  EXPECT_EQ(d.seed, 44257u);
  EXPECT_EQ(d.seed2, 44258u);
  EXPECT_EQ(d.y_min, 0);
  EXPECT_EQ(d.y_max, 65535);

  const auto& e = std::get<ScOp::DenseForward>(g.ops[1].value);
  EXPECT_EQ(e.n_inputs, 0u);
  EXPECT_EQ(e.n_neurons, 0u);
  EXPECT_EQ(e.data_width, 0u);
  EXPECT_EQ(e.stream_length, 0u);
  EXPECT_EQ(e.seed, 65535u);
  EXPECT_EQ(e.seed2, 0u);  // seed_base + 1 wraps at 2^16
  // y_min above y_max is stored as given, not swapped or rejected.
  EXPECT_EQ(e.y_min, -9);
  EXPECT_EQ(e.y_max, -10);
}

// Seeds are limited to 65535, and the message prints the rejected value in decimal, even 2^64 - 1.
// Encode says "Seed" and dense forward says "seed_base".
TEST(IrBuilderTest, RefusesSeedsAboveSixteenBits) {
  ScGraphBuilder b("g");
  EXPECT_EQ(add_encode(b, 0, 1024, 65536).error(), "Seed out of range for u16: 65536");
  EXPECT_EQ(add_encode(b, 0, 1024, std::numeric_limits<std::uint64_t>::max()).error(),
            "Seed out of range for u16: 18446744073709551615");
  EXPECT_EQ(add_dense_forward(b, 0, 1, 2, 3, 3, 7, 16, 1024, 65536).error(),
            "seed_base out of range for u16: 65536");
  // Type text is parsed when the call is made, so an unknown type fails here rather than at
  // build().
  EXPECT_EQ(add_input(b, "x", "nonsense").error(), "Unknown IR type: 'nonsense'");
  // None of the failures took an id or appended an op.
  EXPECT_EQ(add_encode(b, 0, 1024, 65535).value(), 0u);
  // After four failures and one success, exactly one op and one id have been used: the successful
  // encode got id 0.
  EXPECT_EQ(b.graph->ops.size(), 1u);
  EXPECT_EQ(b.graph->next_id, 1u);
}

// Argument checks come before the consumed check, so a consumed builder still
// reports a bad type or seed first.
TEST(IrBuilderTest, ConsumedBuilderRefusesEveryCall) {
  ScGraphBuilder b("g");
  ASSERT_TRUE(add_input(b, "x", "rate"));
  // build() succeeds and moves the graph out, which is why the next line finds the optional empty.
  ASSERT_TRUE(build(b));
  EXPECT_FALSE(b.graph.has_value());

  // Argument checks run before the consumed check, so these bad type texts and seeds report their
  // own errors even on a consumed builder.
  EXPECT_EQ(add_input(b, "x", "nonsense").error(), "Unknown IR type: 'nonsense'");
  EXPECT_EQ(add_constant_f64(b, 1.0, "vec<u8>").error(), "Unknown IR type: 'vec<u8>'");
  EXPECT_EQ(add_constant_i64(b, 1, "fixed<1>").error(), "fixed type needs 2 params: 'fixed<1>'");
  EXPECT_EQ(add_encode(b, 0, 8, 70000).error(), "Seed out of range for u16: 70000");
  EXPECT_EQ(add_dense_forward(b, 0, 1, 2, 3, 3, 7, 16, 1024, 70000).error(),
            "seed_base out of range for u16: 70000");

  // Each of these calls would succeed on a fresh builder, so the only error any of them can return
  // is the consumed text.
  const std::expected<ValueId, std::string> valid_calls[] = {
      add_input(b, "x", "rate"),
      add_output(b, "y", 0),
      add_constant_f64(b, 0.5, "rate"),
      add_constant_i64(b, 1, "i8"),
      add_encode(b, 0, 8, 1),
      add_bitwise_and(b, 0, 1),
      add_popcount(b, 0),
      add_lif_step(b, 0, 1, 2, 3),
      add_dense_forward(b, 0, 1, 2, 3),
      add_scale(b, 0, 2.0),
      add_offset(b, 0, 1.0),
      add_div_const(b, 0, 3),
  };
  for (const auto& r : valid_calls) EXPECT_EQ(r.error(), consumed);
  EXPECT_EQ(build(b).error(), consumed);
  // A failed build() does not bring the graph back.
  EXPECT_FALSE(b.graph.has_value());
}

// Sets next_id to 2^32 - 1 directly. Popcount takes that id and the increment wraps next_id to 0,
// so the output after it takes id 0 and next_id becomes 1.
TEST(IrBuilderTest, NextIdWrapsAroundAtTwoToThe32) {
  ScGraphBuilder b("g");
  b.graph->next_id = 4294967295u;
  EXPECT_EQ(add_popcount(b, 0).value(), 4294967295u);
  EXPECT_EQ(b.graph->next_id, 0u);
  EXPECT_EQ(add_output(b, "y", 4294967295u).value(), 0u);
  EXPECT_EQ(b.graph->next_id, 1u);
}

}  // namespace
}  // namespace velkora::ir

/*
 * Tests surrogate parsing and evaluation. parse_surrogate turns a name, matched after folding
 * capitals and hyphens, and an optional slope into a SurrogateKind. surrogate_derivative evaluates
 * that kind at a threshold distance x, and surrogate_gradient scales the result by an upstream
 * value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "grad/surrogate.hpp"

namespace velkora::grad {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

struct NameCase {
  const char* name;
  SurrogateVariant variant;
  float default_k;
};

// With no slope given, each variant takes its default k: 25, 100, 10, or 0 for straight-through.
// Underscores may be dropped or written as hyphens, and "STE" is also accepted.
TEST(GradSurrogateTest, AcceptedNamesFoldCapitalsAndHyphens) {
  const NameCase cases[] = {
      {"fast_sigmoid", SurrogateVariant::FastSigmoid, 25.0f},
      {"Fast-Sigmoid", SurrogateVariant::FastSigmoid, 25.0f},
      {"superspike", SurrogateVariant::SuperSpike, 100.0f},
      {"super_spike", SurrogateVariant::SuperSpike, 100.0f},
      {"SUPER-SPIKE", SurrogateVariant::SuperSpike, 100.0f},
      {"arctan", SurrogateVariant::ArcTan, 10.0f},
      {"arc_tan", SurrogateVariant::ArcTan, 10.0f},
      {"ARC-TAN", SurrogateVariant::ArcTan, 10.0f},
      {"straight_through", SurrogateVariant::StraightThrough, 0.0f},
      {"straight-through", SurrogateVariant::StraightThrough, 0.0f},
      {"StraightThrough", SurrogateVariant::StraightThrough, 0.0f},
      {"STE", SurrogateVariant::StraightThrough, 0.0f},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto kind = parse_surrogate(c.name, std::nullopt);
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(kind->variant, c.variant);
    EXPECT_EQ(kind->k, c.default_k);
  }
}

// A given slope is stored unchanged even when it is 0, negative, infinite or NaN. Straight-through
// still returns 1 at 0.25 even with k 3 given.
TEST(GradSurrogateTest, GivenSlopeIsKeptWhateverItsValueButStraightThroughHasNone) {
  for (float k : {0.0f, -3.0f, kInf}) {
    EXPECT_EQ(parse_surrogate("arctan", k)->k, k);
  }
  EXPECT_TRUE(std::isnan(parse_surrogate("superspike", std::nanf(""))->k));
  auto ste = parse_surrogate("ste", 3.0f);
  EXPECT_EQ(ste->variant, SurrogateVariant::StraightThrough);
  EXPECT_EQ(surrogate_derivative(*ste, 0.25f), 1.0f);
}

// Whitespace, a doubled underscore and an empty name are all rejected, and the message quotes the
// name byte for byte.
TEST(GradSurrogateTest, UnknownNamesQuoteTheNameAsGiven) {
  for (const char* name : {"", " fast_sigmoid", "fast sigmoid", "sigmoid", "ReLU", "fast__sigmoid",
                           "ste "}) {
    SCOPED_TRACE(name);
    auto kind = parse_surrogate(name, 1.0f);
    ASSERT_FALSE(kind.has_value());
    EXPECT_EQ(kind.error(), std::string("Unknown surrogate '") + name +
                                "'. Use one of: fast_sigmoid, superspike, arctan, "
                                "straight_through.");
  }
}

struct DerivativeCase {
  SurrogateVariant variant;
  float k;
  float x;
  float expected;
};

// Each expected value is compared bit for bit. For example, SuperSpike at k 3, x 1 gives 1/16, and
// ArcTan at k 2, x 1.5 gives 0.1f. The straight-through rows bracket the window's edge: x =
// −0.49999997 passes 1, while 0.5 and −0.609375 give 0.
TEST(GradSurrogateTest, DerivativesAtExactPoints) {
  const DerivativeCase cases[] = {
      {SurrogateVariant::FastSigmoid, 25.0f, 0.0f, 1.0f / 50.0f},
      {SurrogateVariant::FastSigmoid, 1.0f, 1.0f, 0.125f},
      {SurrogateVariant::FastSigmoid, 1.0f, -1.0f, 0.125f},
      {SurrogateVariant::FastSigmoid, 2.0f, 0.5f, 0.0625f},
      {SurrogateVariant::SuperSpike, 100.0f, 0.0f, 1.0f},
      {SurrogateVariant::SuperSpike, 1.0f, -1.0f, 0.25f},
      {SurrogateVariant::SuperSpike, 3.0f, 1.0f, 0.0625f},
      {SurrogateVariant::ArcTan, 10.0f, 0.0f, 1.0f},
      {SurrogateVariant::ArcTan, 1.0f, -1.0f, 0.5f},
      {SurrogateVariant::ArcTan, 2.0f, 1.5f, 0.1f},
      {SurrogateVariant::StraightThrough, 0.0f, 0.0f, 1.0f},
      {SurrogateVariant::StraightThrough, 0.0f, -0.49999997f, 1.0f},
      {SurrogateVariant::StraightThrough, 0.0f, 0.5f, 0.0f},
      {SurrogateVariant::StraightThrough, 0.0f, -0.609375f, 0.0f},
  };
  for (const DerivativeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.variant) << " k=" << c.k << " x=" << c.x);
    EXPECT_EQ(surrogate_derivative({c.variant, c.k}, c.x), c.expected);
  }
}

// The two constants differ only in rounding, so any other order of the float products fails this
// test.
TEST(GradSurrogateTest, FastSigmoidMultipliesTheFactorsLeftToRightInSinglePrecision) {
  // ((2k) g) g and (2k) (g g) round differently here; the former is the rule.
  const SurrogateKind fast{SurrogateVariant::FastSigmoid, 25.0f};
  EXPECT_EQ(surrogate_derivative(fast, -2.99399995803833f), 3.4763127132464433e-06f);
  EXPECT_NE(surrogate_derivative(fast, -2.99399995803833f), 3.4763129406201188e-06f);
}

// The gradient is the derivative times the upstream value. At slope 0 the derivative is infinite,
// so an upstream ±1 gives ±inf and an upstream 0 gives NaN (inf × 0).
TEST(GradSurrogateTest, GradientScalesTheDerivativeAndZeroSlopeGivesInfinities) {
  const SurrogateKind fast{SurrogateVariant::FastSigmoid, 25.0f};
  EXPECT_EQ(surrogate_gradient(fast, 0.0f, 1.0f), 1.0f / 50.0f);
  EXPECT_EQ(surrogate_gradient(fast, 0.0f, -2.0f), -2.0f / 50.0f);
  const SurrogateKind flat{SurrogateVariant::FastSigmoid, 0.0f};
  EXPECT_EQ(surrogate_gradient(flat, 0.3f, 1.0f), kInf);
  EXPECT_EQ(surrogate_gradient(flat, 0.3f, -1.0f), -kInf);
  EXPECT_TRUE(std::isnan(surrogate_gradient(flat, 0.3f, 0.0f)));
  EXPECT_EQ(surrogate_gradient({SurrogateVariant::StraightThrough, 0.0f}, -0.609375f, 2.0f), 0.0f);
}

}  // namespace
}  // namespace velkora::grad

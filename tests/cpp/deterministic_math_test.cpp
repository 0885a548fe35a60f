// The deterministic elementary functions: the C library's special values,
// and correctly rounded results on a table of hard and random arguments
// worked by mpmath (data/deterministic_math_cases.py).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include <gtest/gtest.h>

#include "platform/math/deterministic_math.hpp"
#include "platform/math/extended.hpp"
#include "platform/math/extended_results.hpp"

namespace {

namespace m = velkora::math;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();

struct Case {
  char function;  // s, c, t or l
  std::uint64_t argument, result;
  std::uint64_t rest;  // exact value − result, rounded
};

constexpr Case kCases[] = {
#include "data/deterministic_math_cases.inc"
};

double evaluate(char function, double x) {
  switch (function) {
    case 's': return m::sin(x);
    case 'c': return m::cos(x);
    case 't': return m::tanh(x);
    default: return m::log(x);
  }
}

TEST(DeterministicMath, CorrectlyRoundedOnTheReferenceTable) {
  int wrong = 0;
  for (const Case& c : kCases) {
    const double got = evaluate(c.function, from_bits(c.argument));
    if (bits(got) == c.result) continue;
    if (++wrong <= 10) {
      ADD_FAILURE() << c.function << "(" << std::hexfloat << from_bits(c.argument) << ") = " << got
                    << ", correctly rounded " << from_bits(c.result);
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Before the final rounding each result is within 2^-70 of
// the exact value: a margin that correct rounding of all but about one
// argument in 2^15 rests on, and that the table alone could not show.
TEST(DeterministicMath, ExtendedResultsAreWithin2ToTheMinus70) {
  using velkora::math::detail::Pair;
  using velkora::math::detail::Wide;
  double worst = 0;
  for (const Case& c : kCases) {
    const double x = from_bits(c.argument);
    const double a = std::fabs(x);
    Pair p;
    if (c.function == 's' && a >= 0x1p-27 && a < kInf) {
      p = m::detail::sin_extended(x);
    } else if (c.function == 'c' && a >= 0x1p-27 && a < kInf) {
      p = m::detail::cos_extended(x);
    } else if (c.function == 't' && a >= 0x1p-27 && a < 20) {
      p = m::detail::tanh_extended(a);
      if (x < 0) p = {-p.hi, -p.lo};
    } else if (c.function == 'l' && x > 0 && x < kInf) {
      p = m::detail::log_extended(x);
    } else {
      continue;
    }
    const double exact = from_bits(c.result);
    const Wide error = ((p.hi - exact) + p.lo) - from_bits(c.rest);
    const double relative = double(std::fabs(error / exact));
    if (relative > worst) worst = relative;
    EXPECT_LE(relative, 0x1p-70) << c.function << "(" << std::hexfloat << x << ")";
  }
  std::printf("largest relative error before rounding: 2^%.1f\n", std::log2(worst));
}

TEST(DeterministicMath, SincosAgreesWithSinAndCos) {
  for (const Case& c : kCases) {
    if (c.function != 's' && c.function != 'c') continue;
    const double x = from_bits(c.argument);
    double s, co;
    m::sincos(x, &s, &co);
    ASSERT_EQ(bits(s), bits(m::sin(x))) << std::hexfloat << x;
    ASSERT_EQ(bits(co), bits(m::cos(x))) << std::hexfloat << x;
  }
}

TEST(DeterministicMath, SpecialValuesAsTheCLibrary) {
  struct Special {
    char function;
    double x, expected;  // NaN expected: any NaN
  };
  const Special cases[] = {
      {'s', 0.0, 0.0}, {'s', -0.0, -0.0}, {'s', kInf, kNaN}, {'s', -kInf, kNaN}, {'s', kNaN, kNaN},
      {'s', kMinSubnormal, kMinSubnormal}, {'s', -kMinSubnormal, -kMinSubnormal},
      {'c', 0.0, 1.0}, {'c', -0.0, 1.0}, {'c', kInf, kNaN}, {'c', -kInf, kNaN}, {'c', kNaN, kNaN},
      {'c', kMinSubnormal, 1.0},
      {'t', 0.0, 0.0}, {'t', -0.0, -0.0}, {'t', kInf, 1.0}, {'t', -kInf, -1.0}, {'t', kNaN, kNaN},
      {'t', kMinSubnormal, kMinSubnormal}, {'t', -kMinSubnormal, -kMinSubnormal},
      {'t', 20.0, 1.0}, {'t', -1e300, -1.0},
      {'l', 0.0, -kInf}, {'l', -0.0, -kInf}, {'l', 1.0, 0.0}, {'l', kInf, kInf}, {'l', -kInf, kNaN},
      {'l', -1.0, kNaN}, {'l', -kMinSubnormal, kNaN}, {'l', kNaN, kNaN},
  };
  for (const Special& c : cases) {
    const double got = evaluate(c.function, c.x);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.function << "(" << c.x << ") = " << got;
    } else {
      EXPECT_EQ(bits(got), bits(c.expected)) << c.function << "(" << c.x << ") = " << got;
    }
  }
}

// An extended value exactly halfway between two doubles rounds by the sign
// of its tail, not to even.
TEST(DeterministicMath, HalfwayValuesRoundByTheirTail) {
  using velkora::math::detail::round_to_double;
  using velkora::math::detail::Wide;
  const Wide halfway = 1.0L + 0x1p-53L;  // between 1 and 1 + 2^-52
  const Wide tiny = 0x1p-100L;
  struct Row {
    Wide hi, lo;
    double expected;
  };
  const Row rows[] = {
      {halfway, tiny, 1.0 + 0x1p-52}, {halfway, -tiny, 1.0}, {halfway, 0.0L, 1.0},
      {-halfway, -tiny, -1.0 - 0x1p-52}, {-halfway, tiny, -1.0},
      {3.0L + 0x3p-52L, -tiny, 3.0 + 0x1p-51}, {3.0L + 0x3p-52L, tiny, 3.0 + 0x1p-50},  // odd below
  };
  for (const Row& r : rows) {
    EXPECT_EQ(round_to_double(r.hi, r.lo), r.expected) << std::hexfloat << double(r.hi);
  }
}

// Hand values: exact or textbook results the table does not spell out.
TEST(DeterministicMath, HandValues) {
  EXPECT_EQ(m::log(2.0), 0x1.62e42fefa39efp-1);  // log 2 rounded
  EXPECT_EQ(m::log(0x1p-1074), -0x1.74385446d71c3p+9);  // −1074 log 2 rounded
  EXPECT_EQ(m::log(0x1p1000), 0x1.5a92d6d005c94p+9);  // 1000 log 2 rounded
  EXPECT_EQ(m::sin(0x1.921fb54442d18p+0), 1.0);       // π/2 rounded: 1 − 1.9e-33
  EXPECT_EQ(m::cos(0x1.921fb54442d18p+1), -1.0);
  EXPECT_EQ(m::sin(0x1.921fb54442d18p+1), 0x1.1a62633145c07p-53);  // sin of π rounded = π − x
  EXPECT_EQ(m::tanh(0x1.fffffffffffffp-28), 0x1.fffffffffffffp-28);
}

}  // namespace

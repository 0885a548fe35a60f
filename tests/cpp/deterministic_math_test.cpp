// The deterministic elementary functions: the C library's special values,
// and correctly rounded results on a table of hard and random arguments, on
// runs of consecutive doubles near midpoints, and the reduction of the
// hardest-to-reduce doubles, all worked by mpmath
// (data/deterministic_math_cases.py).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/math/accurate.hpp"
#include "platform/math/deterministic_math.hpp"
#include "platform/math/extended.hpp"
#include "platform/math/extended_results.hpp"
#include "platform/math/turns.hpp"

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

// Consecutive doubles from `first` on; results as the first one and the
// steps between their bits (digits of kStepDigits, kStepZero a step of 0;
// "!" and 16 hex digits the bits themselves).
struct Walk {
  char function;
  std::uint64_t first;
  int length;
  std::uint64_t first_result;
  const char* steps;
};

constexpr Walk kWalks[] = {
#include "data/deterministic_math_walks.inc"
};

constexpr std::string_view kStepDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kStepZero = 31;

// |x|·256/π mod 512 with 311 bits after the point, truncated.
struct TurnsCase {
  std::uint64_t argument;
  std::uint64_t turns[5];
};

constexpr TurnsCase kTurns[] = {
#include "data/deterministic_math_turns.inc"
};

// Exact values in the accurate paths' form: a sign and floor(|value|·2^240).
struct AccurateCase {
  char function;
  std::uint64_t argument;
  bool negative;
  std::uint64_t magnitude[4];  // least significant word first
};

constexpr AccurateCase kAccurateCases[] = {
#include "data/deterministic_math_accurate.inc"
};

double evaluate(char function, double x) {
  switch (function) {
    case 's': return m::sin(x);
    case 'c': return m::cos(x);
    case 't': return m::tanh(x);
    default: return m::log(x);
  }
}

// The same functions through sincos.
double through_sincos(char function, double x) {
  double s, c;
  m::sincos(x, &s, &c);
  return function == 's' ? s : c;
}

// The accurate path alone, where it serves (false elsewhere).
bool evaluate_accurately(char function, double x, double* result) {
  const double a = std::fabs(x);
  if ((function == 's' || function == 'c') && a >= 0x1p-27 && a < kInf) {
    *result = function == 's' ? m::detail::sin_accurate(x) : m::detail::cos_accurate(x);
  } else if (function == 't' && a >= 0x1p-27 && a < 20) {
    *result = std::copysign(m::detail::tanh_accurate(a), x);
  } else if (function == 'l' && x > 0 && x < kInf) {
    *result = m::detail::log_accurate(x);
  } else {
    return false;
  }
  return true;
}

// Each table argument that `fn` serves (it returns false for the others)
// against its correctly rounded result.
template <class Fn>
void expect_correctly_rounded_on_the_table(Fn fn) {
  int wrong = 0;
  for (const Case& c : kCases) {
    double got;
    if (!fn(c.function, from_bits(c.argument), &got) || bits(got) == c.result) continue;
    if (++wrong <= 10) {
      ADD_FAILURE() << c.function << "(" << std::hexfloat << from_bits(c.argument) << ") = " << got
                    << ", correctly rounded " << from_bits(c.result);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(DeterministicMath, CorrectlyRoundedOnTheReferenceTable) {
  expect_correctly_rounded_on_the_table([](char function, double x, double* result) {
    *result = evaluate(function, x);
    return true;
  });
}

// Long runs whose exact values lie within a small fraction of an ulp of a
// midpoint: the extended results cannot round them, the rounding test must
// see that and hand them to the accurate path.
TEST(DeterministicMath, CorrectlyRoundedOnRunsNearMidpoints) {
  for (const Walk& w : kWalks) {
    std::uint64_t expected = w.first_result;
    const char* step = w.steps;
    int wrong = 0;
    for (int i = 0; i < w.length; ++i) {
      if (i > 0) {
        if (*step == '!') {
          expected = std::strtoull(std::string(step + 1, 16).c_str(), nullptr, 16);
          step += 17;
        } else {
          expected += std::int64_t(kStepDigits.find(*step++)) - kStepZero;
        }
      }
      const double x = from_bits(w.first + std::uint64_t(i));
      const double got = evaluate(w.function, x);
      if (bits(got) != expected && ++wrong <= 3) {
        ADD_FAILURE() << w.function << "(" << std::hexfloat << x << ") = " << got << ", correctly rounded "
                      << from_bits(expected);
      }
    }
    EXPECT_EQ(*step, '\0') << "run from " << std::hexfloat << from_bits(w.first);
    EXPECT_EQ(wrong, 0) << w.function << " run from " << std::hexfloat << from_bits(w.first);
  }
}

// The accurate paths on their own, on every table argument they serve:
// most of these the rounding test never sends to them.
TEST(DeterministicMath, AccuratePathsCorrectlyRoundedOnTheReferenceTable) {
  expect_correctly_rounded_on_the_table(evaluate_accurately);
}

// The accurate paths before their rounding: within 2^-160 of the exact
// value (relative), the margin on which their rounding of every argument
// rests, on the hardest-to-reduce doubles and random arguments.
TEST(DeterministicMath, AccuratePathsAreWithin2ToTheMinus160) {
  namespace d = m::detail;
  auto leading_bit = [](const d::Fixed& v) {
    for (int k = 3; k >= 0; --k) {
      if (v.w[k]) return 64 * k + 63 - std::countl_zero(v.w[k]);
    }
    return -1;
  };
  for (const AccurateCase& c : kAccurateCases) {
    const double x = from_bits(c.argument);
    const d::SignedFixed got = c.function == 's'   ? d::sin_fixed(x)
                          : c.function == 'c' ? d::cos_fixed(x)
                          : c.function == 't' ? d::tanh_fixed(x)
                                              : d::log_fixed(x);
    const d::Fixed exact = d::fixed_from_words(c.magnitude);
    bool below;
    const int error = leading_bit(d::distance(got.magnitude, exact, &below));
    EXPECT_EQ(got.negative, c.negative) << c.function << "(" << std::hexfloat << x << ")";
    EXPECT_LE(error, leading_bit(exact) - 160) << c.function << "(" << std::hexfloat << x << ")";
  }
}

// The reduction of the hardest-to-reduce double of each binade from 2^13 up
// to the last bit of its 320-bit window: it falls short of the exact value
// by less than the significand (the bits of 2/π beyond the window), so a
// wrong word of 2/π anywhere the window reaches shows.
TEST(DeterministicMath, ReductionKeepsEveryBitOfTwoOverPi) {
  for (const TurnsCase& t : kTurns) {
    const auto got = m::detail::pi_over_256_turns<5>(t.argument);
    // exact − got over 320 bits: below 2^53 in its last word, 0 above.
    std::uint64_t difference[5];
    bool borrow = false;
    for (int k = 4; k >= 0; --k) {
      const std::uint64_t d = t.turns[k] - got.w[k];
      difference[k] = d - (borrow ? 1 : 0);
      borrow = t.turns[k] < got.w[k] || (borrow && d == 0);
    }
    const bool close = difference[0] == 0 && difference[1] == 0 && difference[2] == 0 &&
                       difference[3] == 0 && difference[4] < (1ull << 53);
    EXPECT_TRUE(close) << std::hexfloat << from_bits(t.argument);
  }
}

// Before the final rounding each result is within 2^-70 of the exact
// value: the bound that the rounding test rests on (it allows 2^-67), and
// that correctly rounded results alone could not show.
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
    double results[2] = {evaluate(c.function, c.x), 0.0};
    const int count = c.function == 's' || c.function == 'c' ? 2 : 1;
    if (count == 2) results[1] = through_sincos(c.function, c.x);
    for (int k = 0; k < count; ++k) {
      const char* via = k ? " through sincos" : "";
      if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(results[k])) << c.function << "(" << c.x << ")" << via << " = " << results[k];
      } else {
        EXPECT_EQ(bits(results[k]), bits(c.expected)) << c.function << "(" << c.x << ")" << via << " = "
                                                      << results[k];
      }
    }
  }
}

// An extended value exactly halfway between two doubles rounds by the sign
// of its tail, not to even; with a tail within 2^-66 of it (relative) the
// side is not certain, and neither is the rounding.
TEST(DeterministicMath, HalfwayValuesRoundByTheirTail) {
  using velkora::math::detail::round_with_certainty;
  using velkora::math::detail::Wide;
  const Wide halfway = 1.0L + 0x1p-53L;  // between 1 and 1 + 2^-52
  const Wide tail = 0x1p-65L;
  const Wide too_small = 0x1p-67L;
  struct Row {
    Wide hi, lo;
    bool certain;
    double expected;
  };
  const Row rows[] = {
      {halfway, tail, true, 1.0 + 0x1p-52}, {halfway, -tail, true, 1.0},
      {-halfway, -tail, true, -1.0 - 0x1p-52}, {-halfway, tail, true, -1.0},
      {3.0L + 0x3p-52L, -2 * tail, true, 3.0 + 0x1p-51},  // odd below
      {3.0L + 0x3p-52L, 2 * tail, true, 3.0 + 0x1p-50},
      {halfway + 0x1p-63L, -tail, true, 1.0 + 0x1p-52},  // an extended ulp above halfway: certain
      {halfway, 0.0L, false, 0}, {halfway, too_small, false, 0}, {-halfway, -too_small, false, 0},
  };
  for (const Row& r : rows) {
    double got = 0;
    const bool certain = round_with_certainty(r.hi, r.lo, got);
    EXPECT_EQ(certain, r.certain) << std::hexfloat << double(r.hi) << " + " << double(r.lo);
    if (r.certain) {
      EXPECT_EQ(got, r.expected) << std::hexfloat << double(r.hi) << " + " << double(r.lo);
    }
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

/*
 * Tests the Kuramoto solver by comparing its steps with ReferenceStep, a plain loop that applies
 * the model term by term in a fixed order: bit for bit when both use the engine sine, and within a
 * derived bound when the reference uses std::sin. The noise of fill_standard_normals is checked
 * against Box-Muller pairs from a fresh ChaCha8 stream. Further tests cover the phase wrap, run's
 * seed sequence, NaN propagation, which extended terms are checked and used, the constructor's
 * checks and coupling shapes, and order_parameter_of.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kvrm/kuramoto.hpp"
#include "platform/failure.hpp"
#include "platform/math/deterministic_math.hpp"
#include "platform/random/chacha8.hpp"
#include "platform/worker_pool.hpp"
#include "simd/simd.hpp"
#include "ulp_distance.hpp"

namespace velkora::kvrm {
namespace {

using velkora::testing::ulps_apart;

using Values = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bit patterns, so that NaNs and signed zeros compare exactly.
std::vector<std::uint64_t> bits(const Values& v) {
  std::vector<std::uint64_t> out;
  for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
  return out;
}

Values random_values(std::size_t count, double lo, double hi, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(lo, hi);
  Values out(count);
  for (double& x : out) x = dist(gen);
  return out;
}

// The constructor takes omega, coupling and phases in that order; phases drawn from [-7, 14) start
// outside [0, 2π), so the first step already exercises the wrap.
KuramotoSolver random_solver(std::size_t n, double noise_amp, unsigned seed) {
  return KuramotoSolver(random_values(n, -1, 1, seed), random_values(n * n, -0.5, 0.5, seed + 1),
                        random_values(n, -7, 14, seed + 2), noise_amp);
}

// The engine's sine of one argument.
double engine_sin(double x) {
  double out;
  simd::sine_of_differences({&x, 1}, 0.0, {&out, 1});
  return out;
}

// The step written out sequentially, term by term as the model defines it,
// with the engine's sine (for the bits) or the system one.
struct ReferenceStep {
  // w and h are optional n × n matrices weighted by sigma_g and dwqz_weight; an empty matrix or a
  // zero weight makes the term exactly 0 without reading it.
  Values w, h;
  double sigma_g = 0, dwqz_weight = 0;
  double (*sine)(double) = engine_sin;

  double operator()(KuramotoSolver& s, double dt, std::uint64_t seed) const {
    const std::size_t n = s.n;
    Values table(n * n), noise(n, 0.0), next(n);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) table[i * n + j] = sine(s.phases[j] - s.phases[i]);
    }
    // Seed 0 means no noise: noise stays all zero, yet a NaN amplitude still turns noise_amp * 0
    // into NaN.
    if (seed != 0 && s.noise_amp != 0.0) fill_standard_normals(noise, seed);
    auto term = [&](const Values& m, double scale, std::size_t i) {
      if (m.empty() || scale == 0.0) return 0.0;
      // Starting from -0.0 rather than 0.0 keeps a sum of -0.0 products at -0.0, since -0.0 + -0.0
      // is -0.0 but 0.0 + -0.0 is 0.0.
      double sum = -0.0;
      for (std::size_t j = 0; j < n; ++j) sum += m[i * n + j] * table[i * n + j];
      return sum * scale;
    };
    for (std::size_t i = 0; i < n; ++i) {
      const double k = term(s.coupling, 1.0, i);
      const double cos_term = s.field_pressure != 0.0 ? math::cos(s.phases[i]) : 0.0;
      // The parentheses fix the order of additions: coupling, omega, w, h, pressure times cosine,
      // then noise; the bit-exact tests require the solver to round in this same order.
      const double d = ((((k + s.omega[i]) + term(w, sigma_g, i)) + term(h, dwqz_weight, i)) +
                        s.field_pressure * cos_term) +
                       s.noise_amp * noise[i];
      // fmod keeps the dividend's sign, so a negative remainder is lifted by 2π and can round up
      // to exactly 2π; -0.0 is not below zero and stays -0.0.
      double r = std::fmod(s.phases[i] + d * dt, kTwoPi);
      next[i] = r < 0 ? r + kTwoPi : r;
    }
    s.phases = next;
    double c = 0, sn = 0;
    for (double t : next) c += math::cos(t), sn += math::sin(t);
    const double inv = 1.0 / double(n);
    return std::sqrt((c * inv) * (c * inv) + (sn * inv) * (sn * inv));
  }
};

// Runs fn and returns the InternalFailure message, or "no failure" when fn returns; any other
// exception propagates out of the test.
std::string failure_of(auto fn) {
  try {
    fn();
  } catch (const InternalFailure& e) {
    return e.what();
  }
  return "no failure";
}

TEST(KuramotoNoiseTest, BoxMullerPairsFromOneFreshChaCha8Generator) {
  Values out(5);
  fill_standard_normals(out, 99);
  ChaCha8Generator rng = ChaCha8Generator::from_u64_seed(99);
  for (std::size_t i = 0; i < 5; i += 2) {
    // Each draw keeps its top 53 bits scaled by 2^-53, giving a double in [0, 1); the first of a
    // pair feeds the radius, the second is scaled to an angle.
    const double u1 = double(rng.draw_u64() >> 11) * 0x1.0p-53;
    const double phi = (double(rng.draw_u64() >> 11) * 0x1.0p-53) * kTwoPi;
    const double rho = std::sqrt(math::log(u1) * -2.0);
    EXPECT_EQ(out[i], rho * math::cos(phi)) << i;
    if (i + 1 < 5) {
      EXPECT_EQ(out[i + 1], rho * math::sin(phi)) << i;
    }
  }
  // An odd length takes the cosine half of the last pair: a prefix of the even fill.
  Values six(6);
  fill_standard_normals(six, 99);
  EXPECT_EQ(bits(Values(six.begin(), six.begin() + 5)), bits(out));
  // A second fill with the same seed repeats the bits, so no generator state carries over between
  // calls.
  Values again(5);
  fill_standard_normals(again, 99);
  EXPECT_EQ(bits(again), bits(out));
}

// For each size, with seed 0 (noiseless) and seed 7, three successive steps run on the solver and
// on a copy stepped by the reference; return value and phases must match in every bit.
TEST(KuramotoSolverTest, StepMatchesTheSequentialReferenceBitForBit) {
  for (std::size_t n : {1, 2, 3, 17, 64}) {
    for (std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{7}}) {
      KuramotoSolver solver = random_solver(n, 0.3, unsigned(n));
      KuramotoSolver model = solver;
      for (int step = 0; step < 3; ++step) {
        const Values before = solver.phases;
        const double r = solver.step(0.05, seed);
        for (std::size_t i = 0; i < n; ++i) {  // the table is the system sine within 1 ulp
          for (std::size_t j = 0; j < n; ++j) {
            // sin_diff keeps the table of the last step, built from the phases before it, so it is
            // compared with the system sine of before.
            ASSERT_LE(ulps_apart(solver.sin_diff[i * n + j], math::sin(before[j] - before[i])), 1u);
          }
        }
        EXPECT_EQ(std::bit_cast<std::uint64_t>(r),
                  std::bit_cast<std::uint64_t>(ReferenceStep{}(model, 0.05, seed)))
            << "n=" << n << " seed=" << seed;
        ASSERT_EQ(bits(solver.phases), bits(model.phases)) << "n=" << n << " seed=" << seed;
      }
    }
  }
}

TEST(KuramotoSolverTest, OneWorkerStepAfterReplacingTheCouplingMatchesTheReference) {
  // With one worker a step takes the one-pass table and sums, which reads
  // the mirrored copy of the coupling beyond the first block of rows (8 at
  // the widest): replacing the coupling must renew it.
  if (global_pool_exists()) GTEST_SKIP() << "needs a process without a pool";
  // The pool is process-wide, so the test can only set it to one worker when no earlier test
  // created one.
  ASSERT_TRUE(create_global_pool(1).has_value());
  // Both sizes exceed the first block of 8 rows, so the mirrored coupling is read.
  for (std::size_t n : {17, 40}) {
    KuramotoSolver solver = random_solver(n, 0.3, unsigned(n) + 60);
    solver.replace_coupling(random_values(n * n, -0.5, 0.5, unsigned(n) + 70));
    KuramotoSolver model = solver;
    for (std::uint64_t seed : {0, 5}) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(solver.step(0.05, seed)),
                std::bit_cast<std::uint64_t>(ReferenceStep{}(model, 0.05, seed)))
          << "n=" << n << " seed=" << seed;
      ASSERT_EQ(bits(solver.phases), bits(model.phases)) << "n=" << n << " seed=" << seed;
    }
  }
}

// Distance on the circle, so that phases wrapped to either side of 0 compare.
double circular_distance(double a, double b) {
  const double d = std::fabs(a - b);
  return std::fmin(d, std::fabs(d - kTwoPi));
}

TEST(KuramotoSolverTest, StepIsTheSystemSineArithmeticWithinTheSineBound) {
  // Each sine within 1 ulp (at most 2^-52 × |sin|, and |sin| <= 1) of the
  // system's moves the coupling sum of oscillator i by at most 2^-52 Σ_j |K_ij|,
  // and the n + 3 roundings after it that see different operands add at most
  // one ulp of their magnitude each; the Euler sum and the wrap add two ulps of
  // a value below 2π.
  for (std::size_t n : {2, 17, 64}) {
    KuramotoSolver solver = random_solver(n, 0.3, unsigned(n) + 40);
    KuramotoSolver model = solver;
    const double dt = 0.05;
    const double r = solver.step(dt, 7);
    ReferenceStep system_sine;
    // A capture-less lambda converts to the plain function pointer the sine field holds.
    system_sine.sine = [](double x) { return std::sin(x); };
    const double r_model = system_sine(model, dt, 7);
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // solver.noise is read after the step, so it holds that step's draws; size sums the
      // magnitudes the derivative of oscillator i is built from.
      double size = std::fabs(solver.omega[i]) + std::fabs(solver.noise_amp * solver.noise[i]);
      for (std::size_t j = 0; j < n; ++j) size += std::fabs(solver.coupling[i * n + j]);
      // The first part scales the per-sine error by dt over n + 4 roundings; the fixed 2^-50 is
      // the allowance for the Euler sum and the wrap.
      const double bound = dt * double(n + 4) * 0x1p-52 * size + 0x1p-50;
      worst = std::fmax(worst, bound);
      EXPECT_LE(circular_distance(solver.phases[i], model.phases[i]), bound)
          << "n=" << n << " i=" << i;
    }
    // The order parameter may differ by the largest phase bound plus one more 2^-50.
    EXPECT_LE(std::fabs(r - r_model), worst + 0x1p-50) << "n=" << n;
  }
}

TEST(KuramotoSolverTest, ExtendedStepMatchesTheSequentialReference) {
  const std::size_t n = 23;
  KuramotoSolver solver = random_solver(n, 0.2, 5);
  solver.field_pressure = 0.75;
  KuramotoSolver model = solver;
  ReferenceStep reference{random_values(n * n, -1, 1, 50), random_values(n * n, -1, 1, 51), 0.4,
                          -1.5};
  const TkrvTerms terms{reference.w, reference.sigma_g, reference.h, reference.dwqz_weight};
  // Four steps from seed 11 must equal four reference steps with seeds 11 to 14.
  const Values rs = solver.run_tkrv(4, 0.01, 11, terms);
  for (std::uint64_t j = 0; j < 4; ++j) EXPECT_EQ(rs[j], reference(model, 0.01, 11 + j)) << j;
  EXPECT_EQ(bits(solver.phases), bits(model.phases));
}

TEST(KuramotoSolverTest, ExtendedStepWithoutExtrasIsThePlainStep) {
  KuramotoSolver a = random_solver(9, 0.5, 3);
  a.field_pressure = 2.0;  // read by the extended step only
  KuramotoSolver b = a;
  b.field_pressure = 0.0;
  const Values w(5, 1.0);  // wrong length, but its scale is zero
  for (std::uint64_t seed : {0, 1, 2}) {
    // The wrong-length w is skipped because its scale is 0, the empty h is skipped despite weight
    // 3.0, and a's pressure of 2.0 is ignored by the plain step, so both solvers take identical
    // steps.
    EXPECT_EQ(a.step(0.1, seed), b.step_tkrv(0.1, seed, {w, 0.0, {}, 3.0}));
  }
  EXPECT_EQ(a.phases, b.phases);
}

TEST(KuramotoSolverTest, WrapKeepsTheRemainderSignRuleOfFmod) {
  const double tiny = -std::ldexp(1.0, -60);
  // Omega and coupling are all zero, so each phase moves by a zero step and the wrap alone decides
  // it: 7 loses 2π, -1 gains 2π, -0.0 keeps its sign, and 2 × 2π leaves remainder 0.
  KuramotoSolver s({0, 0, 0, 0, 0}, Values(25, 0.0), {7.0, -1.0, tiny, -0.0, 2 * kTwoPi}, 0.0);
  s.step(-0.0, 0);  // zero derivatives times -0.0 keep a -0.0 phase at -0.0
  EXPECT_EQ(s.phases[0], 7.0 - kTwoPi);
  EXPECT_EQ(s.phases[1], kTwoPi - 1.0);
  EXPECT_EQ(s.phases[2], kTwoPi);  // the tiny negative remainder plus 2π rounds to 2π
  EXPECT_TRUE(std::signbit(s.phases[3]));
  EXPECT_EQ(s.phases[4], 0.0);
}

TEST(KuramotoSolverTest, SingleOscillatorMovesByItsFrequencyAndNoise) {
  // The coupling 100 multiplies sin(0) = 0 on the only pair, so just omega and noise move the
  // phase.
  KuramotoSolver s({2.0}, {100.0}, {1.0}, 0.5);
  Values xi(1);
  fill_standard_normals(xi, 3);
  const double r = s.step(0.25, 3);
  EXPECT_EQ(s.phases[0], 1.0 + (2.0 + 0.5 * xi[0]) * 0.25);
  EXPECT_EQ(r, std::sqrt(math::cos(s.phases[0]) * math::cos(s.phases[0]) +
                         math::sin(s.phases[0]) * math::sin(s.phases[0])));
}

TEST(KuramotoSolverTest, RunUsesConsecutiveStepSeedsAndZeroIsNoiseless) {
  KuramotoSolver a = random_solver(6, 1.0, 8), b = a;
  // run gives each step the seed after the previous one; past the maximum the seed wraps to 0, and
  // a start of 0 stays 0 for every step.
  EXPECT_EQ(a.run(3, 0.1, 5), (Values{b.step(0.1, 5), b.step(0.1, 6), b.step(0.1, 7)}));
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(a.run(2, 0.1, max), (Values{b.step(0.1, max), b.step(0.1, 0)}));
  EXPECT_EQ(a.run(2, 0.1, 0), (Values{b.step(0.1, 0), b.step(0.1, 0)}));
  EXPECT_EQ(a.phases, b.phases);
  EXPECT_EQ(a.run(0, 0.1, 1), Values{});
  EXPECT_EQ(a.phases, b.phases);
  // A count of the maximum fails with capacity overflow and leaves the phases unchanged.
  EXPECT_EQ(failure_of([&] { a.run(max, 0.1, 1); }), "capacity overflow");
  EXPECT_EQ(a.phases, b.phases);
}

TEST(KuramotoSolverTest, NanNoiseAmplitudePoisonsEveryPhaseEvenWithoutNoise) {
  KuramotoSolver s = random_solver(4, kNaN, 1);
  EXPECT_TRUE(std::isnan(s.step(0.1, 0)));
  for (double p : s.phases) EXPECT_TRUE(std::isnan(p));
}

// n = 2 needs 4 values per matrix; a NaN weight counts as on, so that h is checked, an empty h
// with a NaN weight is not, and the failed calls leave the phases unchanged.
TEST(KuramotoSolverTest, ExtendedTermLengthIsCheckedOnlyWhenTheTermIsOn) {
  KuramotoSolver s = random_solver(2, 0.1, 4);
  const Values before = s.phases;
  const Values three(3, 1.0), four(4, 1.0);
  EXPECT_EQ(failure_of([&] { s.step_tkrv(0.1, 1, {three, 0.5, three, 1.0}); }),
            "assertion `left == right` failed: w_flat length mismatch: got 3, expected 4\n"
            "  left: 3\n right: 4");
  EXPECT_EQ(failure_of([&] { s.run_tkrv(5, 0.1, 1, {four, 0.5, three, kNaN}); }),
            "assertion `left == right` failed: h_flat length mismatch: got 3, expected 4\n"
            "  left: 3\n right: 4");
  EXPECT_EQ(s.phases, before);
  EXPECT_EQ(failure_of([&] { s.step_tkrv(0.1, 1, {three, 0.0, {}, kNaN}); }), "no failure");
}

TEST(KuramotoSolverTest, NanScaleOrPressureMakesEveryDerivativeNan) {
  KuramotoSolver s = random_solver(3, 0.0, 2);
  KuramotoSolver untouched = s;
  s.step_tkrv(0.1, 0, {{}, kNaN, {}, 0.0});
  untouched.step(0.1, 0);
  EXPECT_EQ(s.phases, untouched.phases);  // no matrix: the NaN scale is never used
  // With a matrix the NaN scale multiplies each sum, so every phase becomes NaN; with default
  // terms the extended step reads the NaN pressure and likewise poisons all phases.
  s.step_tkrv(0.1, 0, {Values(9, 1.0), kNaN, {}, 0.0});
  for (double p : s.phases) EXPECT_TRUE(std::isnan(p));
  KuramotoSolver f = random_solver(3, 0.0, 2);
  f.field_pressure = kNaN;
  f.step(0.1, 0);  // the plain step ignores the pressure
  for (double p : f.phases) EXPECT_FALSE(std::isnan(p));
  f.step_tkrv(0.1, 0, {});
  for (double p : f.phases) EXPECT_TRUE(std::isnan(p));
}

TEST(KuramotoSolverTest, ConstructorChecksAndCouplingShapes) {
  EXPECT_EQ(check_oscillator_counts(0, 3).error(), "omega must not be empty.");
  EXPECT_EQ(check_oscillator_counts(2, 1).error(), "phases length mismatch: got 1, expected 2.");
  EXPECT_TRUE(check_oscillator_counts(2, 2));

  // A coupling is accepted as an n × n shape or as a single row of n × n values; other shapes are
  // refused with the shape they had.
  EXPECT_EQ(*square_coupling({{1, 2, 3, 4}, 1, 4}, 2), (Values{1, 2, 3, 4}));
  EXPECT_EQ(*square_coupling({{1, 2, 3, 4}, 2, 2}, 2), (Values{1, 2, 3, 4}));
  EXPECT_EQ(*square_coupling({{5}, 1, 1}, 1), Values{5});
  EXPECT_EQ(square_coupling({{1, 2}, 1, 2}, 2).error(),
            "Flat coupling length mismatch: got 2, expected 4.");
  EXPECT_EQ(square_coupling({Values(6), 3, 2}, 2).error(),
            "coupling must be shape (2, 2) or flat length 4, got (3, 2).");
  EXPECT_EQ(square_coupling({Values(9), 3, 3}, 2).error(),
            "coupling must be shape (2, 2) or flat length 4, got (3, 3).");

  KuramotoSolver s({1, 2}, {0, 1, 1, 0}, {0.5, 9.0}, 0.1);
  EXPECT_EQ(s.set_phases({1.0}).error(), "phases length mismatch: got 1, expected 2.");
  EXPECT_EQ(s.phases, (Values{0.5, 9.0}));
  EXPECT_EQ(failure_of([&] { s.replace_coupling({1, 2, 3}); }),
            "assertion `left == right` failed: coupling holds n * n values\n  left: 3\n right: 4");
  EXPECT_EQ(s.coupling, (Values{0, 1, 1, 0}));
  EXPECT_EQ(s.sin_diff, Values(4, 0.0));
}

TEST(KuramotoOrderParameterTest, UnclampedMeanVectorLength) {
  // Equal phases give exactly 1, opposite ones within 1e-16 of 0, a NaN phase gives NaN, and a
  // single phase gives the rounded sqrt(cos² + sin²) rather than a clamped 1.
  EXPECT_EQ(order_parameter_of(Values{0.0, 0.0}), 1.0);
  EXPECT_NEAR(order_parameter_of(Values{0.0, kTwoPi / 2}), 0.0, 1e-16);
  EXPECT_TRUE(std::isnan(order_parameter_of(Values{0.0, kNaN})));
  const double t = 0.1;
  const double one = std::sqrt(math::cos(t) * math::cos(t) + math::sin(t) * math::sin(t));
  EXPECT_EQ(order_parameter_of(Values{t}), one);
}

}  // namespace
}  // namespace velkora::kvrm

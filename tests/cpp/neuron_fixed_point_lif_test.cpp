/*
 * Drives a single FixedPointLif through chosen step inputs and compares, step by step, the
 * reported spike and voltage together with the stored v and refractory_counter. The cases pin down
 * wrap_to_width and the refractory hold for zero, negative and positive periods. They also cover
 * how data_width changes wrapping and the leak, and show that fraction acts modulo 32 and that
 * shifts round toward minus infinity. The last case checks that reset returns to v_rest without
 * touching params.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "neuron/fixed_point_lif.hpp"

namespace velkora::neuron {
namespace {

// What one step reported and left behind.
struct Observed {
  std::int32_t spike;
  std::int16_t voltage;
  // Stored potential, which may differ from the reported voltage when it does not fit the
  // register, as the 8-bit test shows.
  std::int16_t v;
  std::int32_t counter;
  bool operator==(const Observed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Observed& o) {
  return os << "{spike " << o.spike << ", voltage " << o.voltage << ", v " << o.v << ", counter "
            << o.counter << "}";
}

struct Drive {
  // With default parameters this drive raises the voltage by 100 per step.
  std::int16_t leak_k = 0, gain_k = 256, i_t = 100, noise_in = 0;
};

// A fresh neuron per call, so separate runs share no state.
std::vector<Observed> run(const LifParams& p, std::vector<Drive> drives) {
  FixedPointLif neuron(p);
  std::vector<Observed> out;
  for (const Drive& d : drives) {
    const LifStep r = neuron.step(d.leak_k, d.gain_k, d.i_t, d.noise_in);
    out.push_back({r.spike, r.voltage, neuron.v, neuron.refractory_counter});
  }
  return out;
}

std::vector<Observed> run_constant(const LifParams& p, Drive d, std::size_t steps) {
  return run(p, std::vector<Drive>(steps, d));
}

TEST(NeuronFixedPointLifTest, WrapToWidthKeepsTheLowBitsAsSigned) {
  struct Case {
    std::int64_t x;
    std::uint64_t width;
    std::int64_t expected;
  } cases[] = {
      {200, 8, -56},        {-129, 8, 127},       {127, 8, 127},      {-128, 8, -128},
      {40000, 16, -25536},  {-32769, 16, 32767},  {5, 1, -1},          {2, 1, 0},
      {1LL << 62, 63, -(1LL << 62)}, {-1, 63, -1}, {123456, 64, 0},    {123456, 0, 0},
      {200, 72, -56},       {7, 128, 0},          {-1, 40, -1},        {1LL << 39, 40, -(1LL << 39)},
  };
  // Widths past 64 act modulo 64 (72 as 8), and 0 or 64 give 0; 200 in 8 bits reads as 200 − 256 =
  // −56.
  for (const Case& c : cases) {
    EXPECT_EQ(wrap_to_width(c.x, c.width), c.expected) << c.x << " to " << c.width << " bits";
  }
}

TEST(NeuronFixedPointLifTest, DefaultsHoldAtRestAfterACrossingAndNeverSpike) {
  const auto got = run_constant({}, {}, 8);
  // Step three crosses: v drops to rest 0 and the counter loads 1, one less than the default
  // period 2; step four counts it to 0 while still at rest. A positive period reports no spike.
  const std::vector<Observed> expected = {
      {0, 100, 100, 0}, {0, 200, 200, 0}, {0, 0, 0, 1}, {0, 0, 0, 0},
      {0, 100, 100, 0}, {0, 200, 200, 0}, {0, 0, 0, 1}, {0, 0, 0, 0},
  };
  EXPECT_EQ(got, expected);
}

TEST(NeuronFixedPointLifTest, ZeroPeriodSpikesAtEveryCrossingAndResets) {
  LifParams p;
  p.refractory_period = 0;
  p.v_reset = -50;
  // Each crossing spikes and sets v to v_reset −50, from which the climb of 100 per step resumes
  // (−50, 50, 150, 250, then a crossing).
  const std::vector<Observed> expected = {
      {0, 100, 100, 0}, {0, 200, 200, 0}, {1, -50, -50, 0}, {0, 50, 50, 0},
      {0, 150, 150, 0}, {0, 250, 250, 0}, {1, -50, -50, 0},
  };
  EXPECT_EQ(run_constant(p, {}, 7), expected);
}

TEST(NeuronFixedPointLifTest, NegativePeriodStaysInTheCounterAndEveryCrossingSpikes) {
  LifParams p;
  p.refractory_period = -1;
  // The first crossing leaves the counter at −1; it never counts down, no hold follows, and each
  // later crossing spikes and resets to the default v_reset 0.
  const std::vector<Observed> expected = {
      {0, 100, 100, 0}, {0, 200, 200, 0}, {1, 0, 0, -1},   {0, 100, 100, -1},
      {0, 200, 200, -1}, {1, 0, 0, -1},   {0, 100, 100, -1},
  };
  EXPECT_EQ(run_constant(p, {}, 7), expected);
}

TEST(NeuronFixedPointLifTest, CrossingDuringTheHoldRestartsIt) {
  LifParams p;
  p.refractory_period = 3;
  // 300 per step crosses at every step: the counter is reloaded to 3 - 1 each time.
  EXPECT_EQ(run_constant(p, {0, 256, 300, 0}, 4),
            (std::vector<Observed>{{0, 0, 0, 2}, {0, 0, 0, 2}, {0, 0, 0, 2}, {0, 0, 0, 2}}));
  // Without crossings the hold counts down, and the step reaching 0 still holds at v_rest.
  p.v_rest = 7;
  p.v_threshold = 300;
  // Only the first drive injects current; with zero gain afterwards v moves only by noise, so the
  // last step reads 7 + 5 = 12.
  const std::vector<Drive> drives = {{0, 256, 300, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
                                     {0, 0, 0, 0},     {0, 0, 0, 5}};
  EXPECT_EQ(run(p, drives), (std::vector<Observed>{{0, 7, 7, 2}, {0, 7, 7, 1}, {0, 7, 7, 0},
                                                   {0, 7, 7, 0}, {0, 12, 12, 0}}));
}

TEST(NeuronFixedPointLifTest, ZeroAndSixtyFourBitRegistersReportZero) {
  // 64 and 128 behave like 0 because the width is taken modulo 64.
  for (std::uint32_t width : {0u, 64u, 128u}) {
    SCOPED_TRACE(width);
    LifParams p;
    p.data_width = width;
    p.refractory_period = 0;
    p.v_reset = 5;
    p.v_threshold = 1;  // v_next is always 0: no crossing
    EXPECT_EQ(run_constant(p, {300, 256, 100, 9}, 2),
              (std::vector<Observed>{{0, 0, 0, 0}, {0, 0, 0, 0}}));
    p.v_threshold = 0;  // every step crosses; the stored v_reset is reported as 0
    EXPECT_EQ(run_constant(p, {300, 256, 100, 9}, 2),
              (std::vector<Observed>{{1, 0, 5, 0}, {1, 0, 5, 0}}));
  }
}

TEST(NeuronFixedPointLifTest, WidthsThatAreMultiplesOfThirtyTwoHaveNoLeak) {
  LifParams p;
  p.v_threshold = 32767;
  const Drive d{-32768, 256, 100, 0};
  p.data_width = 32;
  EXPECT_EQ(run_constant(p, d, 3),
            (std::vector<Observed>{{0, 100, 100, 0}, {0, 200, 200, 0}, {0, 300, 300, 0}}));
  p.data_width = 16;  // diff -100: (-100 x -32768) >> 8 = 12800
  // Second step: 100 + 12800 + 100 = 13000, the leak term being (v_rest − v) × leak_k shifted
  // right by fraction.
  EXPECT_EQ(run_constant(p, d, 2)[1], (Observed{0, 13000, 13000, 0}));
}

TEST(NeuronFixedPointLifTest, WidthsThirtyThreeToThirtyNineWrapTheLeakDifferenceNarrowly) {
  LifParams p;
  p.data_width = 36;  // the leak difference wraps to 8 bits
  p.v_threshold = 32767;
  // diff = wrap(-200, 8) = 56, then wrap(-456, 8) = 56; at 16 bits it would be -200.
  EXPECT_EQ(run_constant(p, {256, 256, 200, 0}, 3),
            (std::vector<Observed>{{0, 200, 200, 0}, {0, 456, 456, 0}, {0, 712, 712, 0}}));
  p.data_width = 16;
  // At 16 bits step two is 200 − 200 + 200 = 200.
  EXPECT_EQ(run_constant(p, {256, 256, 200, 0}, 2)[1], (Observed{0, 200, 200, 0}));
}

// A drive that exercises leak, gain, noise and crossings with wide values.
std::vector<Drive> varied_drive() {
  std::vector<Drive> drives;
  std::uint32_t x = 12345;
  auto next = [&x] {
    // Fixed-seed linear congruential generator; the high 16 bits give full-range int16 values, so
    // the drive is the same on every run.
    x = x * 1103515245u + 12345u;
    return static_cast<std::int16_t>(x >> 16);
  };
  for (int t = 0; t < 400; ++t) drives.push_back({next(), next(), next(), next()});
  return drives;
}

TEST(NeuronFixedPointLifTest, OnlyTheWidthModuloSixtyFourMatters) {
  const auto drives = varied_drive();
  LifParams p;
  p.refractory_period = 1;
  p.v_threshold = 9000;
  p.data_width = 16;
  const auto at16 = run(p, drives);
  for (std::uint32_t width = 17; width < 64; ++width) {
    // 32 has no leak and 33..39 wrap the leak difference to 8 bits, so those widths are checked
    // separately.
    if (width >= 32 && width <= 39) continue;
    p.data_width = width;
    EXPECT_EQ(run(p, drives), at16) << "width " << width;
  }
  p.data_width = 8;
  const auto at8 = run(p, drives);
  p.data_width = 72;
  // 72 is taken as 8 and 80 as 16.
  EXPECT_EQ(run(p, drives), at8);
  p.data_width = 80;
  EXPECT_EQ(run(p, drives), at16);
  p.data_width = 32;
  EXPECT_NE(run(p, drives), at16);  // no leak at 32 bits
}

TEST(NeuronFixedPointLifTest, NarrowRegisterWrapsTheReportButKeepsTheStoredReset) {
  LifParams p;
  p.data_width = 8;
  p.v_threshold = 50;
  p.refractory_period = 0;
  p.v_reset = 200;
  // Step one's 100 crosses 50: v stores 200 but reports −56; in step two 200 + 100 = 300 wraps to
  // 44, which is stored and stays under 50.
  EXPECT_EQ(run_constant(p, {}, 2), (std::vector<Observed>{{1, -56, 200, 0}, {0, 44, 44, 0}}));
  // The same wrap from a stored v_rest outside the register: 200 + 0 reads as -56.
  p.v_rest = 200;
  p.v_threshold = 127;
  EXPECT_EQ(run_constant(p, {0, 0, 0, 0}, 1)[0], (Observed{0, -56, -56, 0}));
}

TEST(NeuronFixedPointLifTest, FractionIsTakenModuloThirtyTwo) {
  struct Case {
    std::uint32_t fraction;
    std::int16_t expected;
  } cases[] = {{0, 15}, {32, 15}, {2, 3}, {34, 3}, {8, 0}, {40, 0}};
  for (const Case& c : cases) {
    LifParams p;
    p.fraction = c.fraction;
    EXPECT_EQ(FixedPointLif(p).input_term(3, 5), c.expected) << c.fraction;
  }
}

TEST(NeuronFixedPointLifTest, ProductsAreExactAndShiftsRoundDown) {
  LifParams p;
  p.fraction = 16;
  p.v_threshold = 32767;
  // v = -32768, then diff = wrap(32768, 32) read as -32768; (-32768)^2 >> 16 = 16384.
  EXPECT_EQ(run(p, {{0, 0, 0, -32768}, {-32768, 0, 0, 0}}),
            (std::vector<Observed>{{0, -32768, -32768, 0}, {0, -16384, -16384, 0}}));
  // A product of -1 shifts to -1 for every fraction; -200 >> 8 is -1 as well.
  for (std::uint32_t fraction : {1u, 8u, 31u}) {
    p.fraction = fraction;
    EXPECT_EQ(run(p, {{0, 0, 0, 1}, {1, 0, 0, 0}})[1].voltage, 0) << fraction;
  }
  p.fraction = 8;
  // Rounding toward minus infinity gives 200 − 1; truncation toward zero would leave 200.
  EXPECT_EQ(run(p, {{0, 0, 0, 200}, {1, 0, 0, 0}})[1].voltage, 199);
  EXPECT_EQ(FixedPointLif(p).input_term(-200, 1), -1);
  // The worked leak: from v = 200 with leak_k 32 the leak term is -25.
  EXPECT_EQ(run(p, {{0, 0, 0, 200}, {32, 0, 0, 0}})[1].voltage, 175);
}

TEST(NeuronFixedPointLifTest, ResetReturnsToRestAndClearsTheCounter) {
  LifParams p;
  p.v_rest = -3;
  FixedPointLif neuron(p);
  EXPECT_EQ(neuron.v, -3);
  neuron.step(0, 256, 400, 0);  // crossing: counter 1
  neuron.step(0, 256, 100, 0);
  // Step two holds at rest; step three rises to 97, off rest.
  neuron.step(0, 256, 100, 0);
  ASSERT_NE(neuron.v, -3);
  // Set by hand so reset must clear a value the steps did not produce.
  neuron.refractory_counter = 5;
  neuron.reset();
  EXPECT_EQ(neuron.v, -3);
  EXPECT_EQ(neuron.refractory_counter, 0);
  // reset keeps params; the default period is 2.
  EXPECT_EQ(neuron.params.refractory_period, 2);
}

}  // namespace
}  // namespace velkora::neuron

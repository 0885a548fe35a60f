/*
 * Tests the surrogate-gradient LIF wrapper. forward steps the fixed-point neuron and records the
 * scaled threshold distance and spike on a trace. backward takes those entries newest first and
 * gives the upstream gradient times the surrogate derivative.
 */
#include <gtest/gtest.h>

#include <string>

#include "grad/surrogate_lif.hpp"
#include "platform/failure.hpp"

namespace velkora::grad {
namespace {

// Fast sigmoid with k 25 has a derivative of 1/50 at distance 0, which the backward checks below
// expect.
constexpr SurrogateKind kFast{SurrogateVariant::FastSigmoid, 25.0f};
constexpr SurrogateKind kSte{SurrogateVariant::StraightThrough, 0.0f};

// The distance is (first − second)·2^-shift: (100 − 256)/2^8 = −0.609375. A shift of 40 acts as 8,
// so (300 − 256)/256 = 44/256.
TEST(GradSurrogateLifTest, ThresholdDistanceIsExactForEveryShift) {
  EXPECT_EQ(threshold_distance(100, 256, 8), -0.609375f);
  EXPECT_EQ(threshold_distance(-32768, 32767, 0), -65535.0f);
  EXPECT_EQ(threshold_distance(-32768, 32767, 31), -65535.0f / 2147483648.0f);
  EXPECT_EQ(threshold_distance(300, 256, 40), 44.0f / 256.0f);  // fraction taken mod 32
}

TEST(GradSurrogateLifTest, ForwardIsTheLifStepAndRecordsTheReportedVoltage) {
  neuron::LifParams p;
  p.v_threshold = 0;
  SurrogateLif lif(p, kFast);
  neuron::FixedPointLif plain(p);
  // The result must match a plain FixedPointLif given the same inputs, and backward must use up
  // the single trace entry.
  const auto r = lif.forward(0, 0, 0, 0);  // crosses; held at v_rest 0 by the period
  const auto expected = plain.step(0, 0, 0, 0);
  EXPECT_EQ(r.spike, expected.spike);
  EXPECT_EQ(r.voltage, expected.voltage);
  ASSERT_EQ(lif.trace.size(), 1u);
  EXPECT_EQ(lif.trace[0].x, 0.0f);
  EXPECT_EQ(lif.trace[0].spike, 0.0f);
  EXPECT_EQ(lif.backward(1.0f), 1.0f / 50.0f);
  EXPECT_TRUE(lif.trace.empty());
}

// Straight-through with no refractory period. backward(2) gives 0, then 2, then 0, so only the
// middle step's −0.21875 lies inside the window. A fourth call on the empty trace throws and
// leaves the neuron's voltage as it was.
TEST(GradSurrogateLifTest, BackwardVisitsStepsNewestFirstThenFails) {
  neuron::LifParams p;
  p.refractory_period = 0;
  SurrogateLif lif(p, kSte);
  lif.forward(0, 256, 100, 0);  // 100: x = -0.609375, outside the window
  lif.forward(0, 256, 100, 0);  // 200: x = -0.21875, inside
  lif.forward(0, 256, 100, 0);  // crossing, spike 1, v_reset 0: x = -1
  EXPECT_EQ(lif.trace[2].spike, 1.0f);
  EXPECT_EQ(lif.backward(2.0f), 0.0f);
  EXPECT_EQ(lif.backward(2.0f), 2.0f);
  EXPECT_EQ(lif.backward(2.0f), 0.0f);
  try {
    lif.backward(1.0f);
    FAIL() << "backward on an empty trace";
  } catch (const InternalFailure& e) {
    EXPECT_EQ(std::string(e.what()), "backward() called without forward()");
  }
  EXPECT_EQ(lif.neuron.v, 0);
}

// clear_trace drops the trace but keeps the voltage at 53. reset also sets the voltage back to
// v_rest 3 and the counter to 0, and keeps the slope.
TEST(GradSurrogateLifTest, ClearTraceKeepsTheNeuronAndResetRestoresIt) {
  neuron::LifParams p;
  p.v_rest = 3;
  SurrogateLif lif(p, kFast);
  lif.forward(0, 256, 400, 0);  // crossing: counter 1
  lif.forward(0, 256, 50, 0);
  lif.forward(0, 256, 50, 0);
  lif.clear_trace();
  EXPECT_TRUE(lif.trace.empty());
  EXPECT_EQ(lif.neuron.v, 53);
  lif.forward(0, 256, 400, 0);
  lif.reset();
  EXPECT_TRUE(lif.trace.empty());
  EXPECT_EQ(lif.neuron.v, 3);
  EXPECT_EQ(lif.neuron.refractory_counter, 0);
  EXPECT_EQ(lif.surrogate.k, 25.0f);
}

}  // namespace
}  // namespace velkora::grad

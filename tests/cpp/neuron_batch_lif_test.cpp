/*
 * Checks the batch LIF routines run_constant, run_varying and run_multi against a FixedPointLif
 * stepped once per time step through the stepped helper. Outputs are prefilled with marker values
 * so each test sees every entry overwritten. Empty runs must leave their buffers alone, and
 * buffers whose sizes disagree with the step or neuron count must throw InternalFailure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "neuron/batch_lif.hpp"
#include "platform/failure.hpp"

namespace velkora::neuron {
namespace {

struct History {
  std::vector<std::int32_t> spikes;
  std::vector<std::int16_t> voltages;
  bool operator==(const History&) const = default;
};

// Reference history from a fresh neuron; an empty noises span means noise 0 at every step, the
// convention the batch routines are checked against.
History stepped(const LifParams& p, std::int16_t leak_k, std::int16_t gain_k,
                std::span<const std::int16_t> currents, std::span<const std::int16_t> noises) {
  FixedPointLif neuron(p);
  History h;
  for (std::size_t t = 0; t < currents.size(); ++t) {
    const LifStep r = neuron.step(leak_k, gain_k, currents[t], noises.empty() ? 0 : noises[t]);
    h.spikes.push_back(r.spike);
    h.voltages.push_back(r.voltage);
  }
  return h;
}

// No refractory hold, so every crossing spikes and sets v to -40.
LifParams leaky() {
  LifParams p;
  p.refractory_period = 0;
  p.v_reset = -40;
  p.v_threshold = 300;
  return p;
}

TEST(NeuronBatchLifTest, ConstantRunIsTheWorkedExample) {
  History h{std::vector<std::int32_t>(5, 7), std::vector<std::int16_t>(5, 7)};
  // Default parameters, no leak, gain 256 and current 100: each step adds 100, the third crosses
  // and holds at rest for two steps without a spike, then the rise restarts.
  run_constant({}, 0, 256, 100, 0, h.spikes, h.voltages);
  EXPECT_EQ(h, (History{{0, 0, 0, 0, 0}, {100, 200, 0, 0, 100}}));
}

TEST(NeuronBatchLifTest, ConstantRunEqualsSteppingWithNoise) {
  const std::vector<std::int16_t> current(50, 90), noise(50, -7);
  History h{std::vector<std::int32_t>(50), std::vector<std::int16_t>(50)};
  run_constant(leaky(), 40, 300, 90, -7, h.spikes, h.voltages);
  EXPECT_EQ(h, stepped(leaky(), 40, 300, current, noise));
  // Guards against a run that never crosses, which would leave resets untested.
  EXPECT_NE(std::count(h.spikes.begin(), h.spikes.end(), 1), 0);
}

TEST(NeuronBatchLifTest, VaryingRunEqualsStepping) {
  std::vector<std::int16_t> currents, noises;
  for (int t = 0; t < 64; ++t) {
    currents.push_back(static_cast<std::int16_t>((t * 37) % 250 - 60));
    noises.push_back(static_cast<std::int16_t>((t * 11) % 21 - 10));
  }
  History with{std::vector<std::int32_t>(64), std::vector<std::int16_t>(64)};
  run_varying(leaky(), 20, 256, currents, std::span<const std::int16_t>(noises), with.spikes,
              with.voltages);
  EXPECT_EQ(with, stepped(leaky(), 20, 256, currents, noises));
  History without{std::vector<std::int32_t>(64), std::vector<std::int16_t>(64)};
  // std::nullopt noise must match stepping with zero noise.
  run_varying(leaky(), 20, 256, currents, std::nullopt, without.spikes, without.voltages);
  EXPECT_EQ(without, stepped(leaky(), 20, 256, currents, {}));
  // Noise must change the outcome, otherwise the noisy comparison proves nothing about noise being
  // applied.
  EXPECT_NE(with, without);
}

TEST(NeuronBatchLifTest, MultiRowsEqualConstantRuns) {
  std::vector<std::int16_t> currents;
  for (int n = 0; n < 37; ++n) currents.push_back(static_cast<std::int16_t>(n * 23 - 200));
  const std::size_t steps = 41;
  std::vector<std::int32_t> spikes(currents.size() * steps, 9);
  std::vector<std::int16_t> voltages(currents.size() * steps, 9);
  // Output is neuron-major: neuron n's steps occupy entries n × steps up to (n + 1) × steps.
  run_multi(leaky(), 30, 256, currents, steps, spikes, voltages);
  for (std::size_t n = 0; n < currents.size(); ++n) {
    const std::vector<std::int16_t> row(steps, currents[n]);
    const History expected = stepped(leaky(), 30, 256, row, {});
    EXPECT_EQ((History{{spikes.begin() + n * steps, spikes.begin() + (n + 1) * steps},
                       {voltages.begin() + n * steps, voltages.begin() + (n + 1) * steps}}),
              expected)
        << "neuron " << n;
  }
}

TEST(NeuronBatchLifTest, EmptyMultiRunsWriteNothing) {
  // The empty outputs view the start of filled buffers: a write through them
  // changes the fill.
  const std::vector<std::int32_t> spike_fill(64, 0x5a5a5a5a);
  const std::vector<std::int16_t> voltage_fill(64, 0x5a5a);
  std::vector<std::int32_t> spikes = spike_fill;
  std::vector<std::int16_t> voltages = voltage_fill;
  const std::vector<std::int16_t> currents = {1, 2, 3};
  run_multi({}, 0, 256, currents, 0, std::span(spikes).first(0), std::span(voltages).first(0));
  // Zero neurons with 1000 steps still means zero outputs.
  run_multi({}, 0, 256, {}, 1000, std::span(spikes).first(0), std::span(voltages).first(0));
  EXPECT_EQ(spikes, spike_fill);
  EXPECT_EQ(voltages, voltage_fill);
}

TEST(NeuronBatchLifTest, BuffersOfTheWrongSizeAreInternalFailures) {
  std::vector<std::int32_t> spikes(4);
  std::vector<std::int16_t> voltages(3);
  const std::vector<std::int16_t> currents(4), noises(5);
  // Four spikes but three voltages.
  EXPECT_THROW(run_constant({}, 0, 0, 0, 0, spikes, voltages), InternalFailure);
  voltages.resize(4);
  // Five noises for four currents.
  EXPECT_THROW(run_varying({}, 0, 0, currents, std::span<const std::int16_t>(noises), spikes,
                           voltages),
               InternalFailure);
  // 4 neurons × 2 steps needs 8 entries, not 4.
  EXPECT_THROW(run_multi({}, 0, 0, currents, 2, spikes, voltages), InternalFailure);
  // No neurons needs empty buffers, not 4 entries.
  EXPECT_THROW(run_multi({}, 0, 0, {}, 2, spikes, voltages), InternalFailure);
}

}  // namespace
}  // namespace velkora::neuron

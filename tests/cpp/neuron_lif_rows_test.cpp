// Every form of the LIF rows kernel against the neuron stepped one step at a
// time: all widths, shifts and periods, and neuron and step counts on both
// sides of the lane, group and tile sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "neuron/batch_lif.hpp"
#include "simd/simd.hpp"

namespace velkora::neuron {
namespace {

using RowsFn = void (*)(const simd::LifLanes&, const std::int16_t*, std::size_t, std::size_t,
                        std::int32_t*, std::int16_t*);

// One implementation of the rows kernel with the CPU feature bits it needs; 0 needs none.
struct Form {
  const char* name;
  std::uint64_t needs;
  RowsFn rows;
};

// Lets gtest print a form by its name in failure messages.
void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

const Form forms[] = {
    {"portable", 0, simd::portable::lif_rows_portable},
    {"avx2", simd::avx2_features, simd::avx2::lif_rows_avx2},
    {"avx512", simd::avx512f_features, simd::avx512::lif_rows_avx512},
};

// Fill value that fits both int16 and int32, so untouched entries of either buffer can be
// recognised.
constexpr std::int16_t sentinel = 0x5a5a;
constexpr std::size_t slack = 80;  // entries past the rows that must stay untouched

struct Case {
  LifParams params;
  std::int16_t leak_k;
  std::int16_t gain_k;
  std::vector<std::int16_t> currents;
  std::size_t steps;
};

// Half the draws span the whole int16 range, half stay within −near..near, mixing overflow-prone
// and ordinary values.
std::int16_t any16(std::mt19937& gen, int near) {
  return static_cast<std::int16_t>(gen() % 2 ? static_cast<int>(gen() % 65536) - 32768
                                             : static_cast<int>(gen() % (2 * near + 1)) - near);
}

std::vector<Case> cases() {
  // Widths and fractions include 0, multiples of 32 and values past 64 up to the largest uint32,
  // to reach every modulo rule of the neuron.
  const std::uint32_t widths[] = {0, 1, 5, 8, 15, 16, 17, 31, 32, 33, 36, 39, 40, 63, 64, 72, 0xffffffffu};
  const std::uint32_t fractions[] = {0, 1, 4, 8, 15, 16, 31, 32, 40, 0xffffffffu};
  const std::int32_t periods[] = {INT32_MIN, -3, -1, 0, 1, 2, 5, INT32_MAX};
  // Neuron and step counts fall on both sides of 8, 16, 32 and 64 and their multiples, so partial
  // lanes and tails are hit.
  const std::size_t counts[] = {1, 3, 7, 8, 15, 16, 17, 24, 29, 33, 47, 49, 57, 64, 65, 113, 130};
  const std::size_t steps[] = {1, 3, 7, 8, 9, 16, 17, 40};
  // Fixed seed: the same 240 cases every run.
  std::mt19937 gen(20241215);
  std::vector<Case> out;
  for (int i = 0; i < 240; ++i) {
    Case c;
    c.params.data_width = widths[gen() % std::size(widths)];
    c.params.fraction = fractions[gen() % std::size(fractions)];
    c.params.v_rest = any16(gen, 300);
    c.params.v_reset = any16(gen, 300);
    c.params.v_threshold = any16(gen, 400);
    c.params.refractory_period = periods[gen() % std::size(periods)];
    c.leak_k = any16(gen, 64);
    // Gain 256 half the time, otherwise a value near zero or anywhere in range.
    c.gain_k = gen() % 2 ? 256 : any16(gen, 512);
    c.currents.resize(counts[gen() % std::size(counts)]);
    for (auto& current : c.currents) current = any16(gen, 600);
    c.steps = steps[gen() % std::size(steps)];
    out.push_back(c);
  }
  return out;
}

class LifRowsFormTest : public ::testing::TestWithParam<Form> {};

TEST_P(LifRowsFormTest, RowsEqualSteppingEachNeuronAndWriteNothingElse) {
  const Form& form = GetParam();
  // Forms needing features this CPU lacks are skipped, not failed.
  if (!cpu::has(form.needs)) GTEST_SKIP() << form.name << " not supported here";
  for (const Case& c : cases()) {
    const std::size_t n = c.currents.size();
    std::vector<std::int16_t> inputs;
    for (const std::int16_t current : c.currents) {
      // The kernel takes each neuron's precomputed input term rather than gain and current, and no
      // noise; the reference below steps with noise 0 to match.
      inputs.push_back(FixedPointLif(c.params).input_term(c.gain_k, current));
    }
    std::vector<std::int32_t> spikes(n * c.steps + slack, sentinel);
    std::vector<std::int16_t> voltages(n * c.steps + slack, sentinel);
    // All neurons run in one call; results are neuron-major, n × steps entries.
    form.rows(lif_lanes(c.params, c.leak_k), inputs.data(), n, c.steps, spikes.data(), voltages.data());
    for (std::size_t i = 0; i < n; ++i) {
      FixedPointLif neuron(c.params);
      for (std::size_t t = 0; t < c.steps; ++t) {
        const LifStep r = neuron.step(c.leak_k, c.gain_k, c.currents[i], 0);
        ASSERT_EQ(spikes[i * c.steps + t], r.spike) << form.name << " neuron " << i << " step " << t
                                                   << " width " << c.params.data_width;
        ASSERT_EQ(voltages[i * c.steps + t], r.voltage) << form.name << " neuron " << i << " step " << t
                                                       << " width " << c.params.data_width;
      }
    }
    // Everything past the rows, including the slack, must still hold the sentinel.
    for (std::size_t j = n * c.steps; j < spikes.size(); ++j) {
      ASSERT_EQ(spikes[j], sentinel) << form.name << " wrote past the spike rows";
      ASSERT_EQ(voltages[j], sentinel) << form.name << " wrote past the voltage rows";
    }
  }
}

// Names each instantiation after its form.
INSTANTIATE_TEST_SUITE_P(Forms, LifRowsFormTest, ::testing::ValuesIn(forms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkora::neuron

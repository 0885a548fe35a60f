/*
 * Runs fixed-point LIF neurons in batches, each from a fresh neuron, into row-major caller
 * buffers. run_constant and run_varying check lengths and step one neuron in a serial loop.
 * run_multi packs the parameters with lif_lanes and splits the neurons into blocks on the global
 * worker pool. Each block is stepped in vector lanes.
 */
#include "neuron/batch_lif.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/failure.hpp"
#include "platform/worker_pool.hpp"
#include "simd/simd.hpp"

namespace velkora::neuron {
namespace {

// Neurons per pool item: one lane group of the widest vector form, or half
// of one when there are too few neurons for an item of that size per thread.
constexpr std::size_t neurons_per_item = 64;

// Turns a length mismatch into the equality internal failure with both sizes, before any buffer is
// written.
void require_equal(const char* what, std::size_t left, std::size_t right) {
  if (left != right) fail_equality(what, left, right);
}

// The shift that keeps the low min(width mod 64, 16) bits of a 32-bit lane.
std::uint32_t drop_for(std::uint64_t width) {
  // Example: width 16 keeps 16 bits and shifts by 16; width 40 is capped at 16 bits; width 8
  // shifts by 24; width 64 leaves 0 bits and gives 32.
  const std::uint64_t bits = width % 64;
  return bits == 0 ? 32 : static_cast<std::uint32_t>(32 - std::min<std::uint64_t>(bits, 16));
}

// The loop behind every run: constant inputs, the input term computed once.
void run_row(const LifParams& params, std::int16_t leak_k, std::int16_t gain_k, std::int16_t i_t,
             std::int16_t noise_in, std::size_t n_steps, std::int32_t* spikes,
             std::int16_t* voltages) {
  FixedPointLif neuron(params);
  // The input term depends only on gain_k and i_t, so it is computed once and every step adds it
  // through step_with_input, as step() would each time.
  const std::int16_t input = neuron.input_term(gain_k, i_t);
  for (std::size_t t = 0; t < n_steps; ++t) {
    const LifStep r = neuron.step_with_input(leak_k, input, noise_in);
    spikes[t] = r.spike;
    voltages[t] = r.voltage;
  }
}

}  // namespace

simd::LifLanes lif_lanes(const LifParams& params, std::int16_t leak_k) {
  // The shifts are reduced as the scalar step reduces them: fraction mod 32, and drop shifts for
  // the register width and for twice it (the leak difference's width).
  return {leak_k,
          params.v_rest,
          params.v_reset,
          params.v_threshold,
          params.refractory_period,
          params.fraction % 32,
          drop_for(params.data_width),
          drop_for(std::uint64_t{params.data_width} * 2)};
}

void run_constant(const LifParams& params, std::int16_t leak_k, std::int16_t gain_k,
                  std::int16_t i_t, std::int16_t noise_in, std::span<std::int32_t> spikes,
                  std::span<std::int16_t> voltages) {
  require_equal("spikes and voltages differ in length", spikes.size(), voltages.size());
  run_row(params, leak_k, gain_k, i_t, noise_in, spikes.size(), spikes.data(), voltages.data());
}

void run_varying(const LifParams& params, std::int16_t leak_k, std::int16_t gain_k,
                 std::span<const std::int16_t> currents,
                 std::optional<std::span<const std::int16_t>> noises,
                 std::span<std::int32_t> spikes, std::span<std::int16_t> voltages) {
  const std::size_t n = currents.size();
  require_equal("spikes and currents differ in length", spikes.size(), n);
  require_equal("voltages and currents differ in length", voltages.size(), n);
  if (noises) require_equal("noises and currents differ in length", noises->size(), n);
  FixedPointLif neuron(params);
  for (std::size_t t = 0; t < n; ++t) {
    const LifStep r = neuron.step(leak_k, gain_k, currents[t], noises ? (*noises)[t] : 0);
    spikes[t] = r.spike;
    voltages[t] = r.voltage;
  }
}

void run_multi(const LifParams& params, std::int16_t leak_k, std::int16_t gain_k,
               std::span<const std::int16_t> currents, std::uint64_t n_steps,
               std::span<std::int32_t> spikes, std::span<std::int16_t> voltages) {
  const std::size_t n_neurons = currents.size();
  // An empty run accepts only empty buffers and returns before global_pool() is called.
  if (n_neurons == 0 || n_steps == 0) {
    require_equal("spikes of an empty run", spikes.size(), 0);
    require_equal("voltages of an empty run", voltages.size(), 0);
    return;  // nothing to run: the pool is not touched
  }
  // n_steps is 64-bit, so neurons × steps is checked against SIZE_MAX before the buffers are
  // compared with it.
  if (n_steps > SIZE_MAX / n_neurons) fail_capacity_overflow();
  const std::size_t steps = static_cast<std::size_t>(n_steps);
  require_equal("spikes do not hold neurons x steps", spikes.size(), n_neurons * steps);
  require_equal("voltages do not hold neurons x steps", voltages.size(), n_neurons * steps);
  const simd::LifLanes lanes = lif_lanes(params, leak_k);
  const FixedPointLif fresh(params);
  WorkerPool& pool = global_pool();
  // Full 64-neuron blocks only with at least 64 per pool thread, otherwise 32. Example: 4 threads
  // and 200 neurons give 200 < 256, so 32 per item and 7 items, the last holding 8.
  const std::size_t per_item = n_neurons >= neurons_per_item * pool.size() ? neurons_per_item
                                                                           : neurons_per_item / 2;
  const std::size_t items = (n_neurons + per_item - 1) / per_item;
  pool.for_each_chunked(items, 1, [&](std::size_t item) {
    const std::size_t first = item * per_item;
    const std::size_t count = std::min(per_item, n_neurons - first);
    std::array<std::int16_t, neurons_per_item> inputs;
    // Only the first count entries are filled and passed on; fresh is shared read-only across
    // items because input_term is const.
    for (std::size_t i = 0; i < count; ++i) inputs[i] = fresh.input_term(gain_k, currents[first + i]);
    // Row n starts at n × steps, so this block's rows begin at first × steps.
    simd::lif_rows(lanes, std::span(inputs).first(count), steps, spikes.data() + first * steps,
                   voltages.data() + first * steps);
  });
}

}  // namespace velkora::neuron

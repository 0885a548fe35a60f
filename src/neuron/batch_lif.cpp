#include "neuron/batch_lif.hpp"

#include <cstddef>

#include "platform/failure.hpp"
#include "platform/worker_pool.hpp"

namespace velkora::neuron {
namespace {

void require_equal(const char* what, std::size_t left, std::size_t right) {
  if (left != right) fail_equality(what, left, right);
}

// The loop behind every run: constant inputs, the input term computed once.
void run_row(const LifParams& params, std::int16_t leak_k, std::int16_t gain_k, std::int16_t i_t,
             std::int16_t noise_in, std::size_t n_steps, std::int32_t* spikes,
             std::int16_t* voltages) {
  FixedPointLif neuron(params);
  const std::int16_t input = neuron.input_term(gain_k, i_t);
  for (std::size_t t = 0; t < n_steps; ++t) {
    const LifStep r = neuron.step_with_input(leak_k, input, noise_in);
    spikes[t] = r.spike;
    voltages[t] = r.voltage;
  }
}

}  // namespace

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
  if (n_neurons == 0 || n_steps == 0) {
    require_equal("spikes of an empty run", spikes.size(), 0);
    require_equal("voltages of an empty run", voltages.size(), 0);
    return;  // nothing to run: the pool is not touched
  }
  if (n_steps > SIZE_MAX / n_neurons) fail_capacity_overflow();
  const std::size_t steps = static_cast<std::size_t>(n_steps);
  require_equal("spikes do not hold neurons x steps", spikes.size(), n_neurons * steps);
  require_equal("voltages do not hold neurons x steps", voltages.size(), n_neurons * steps);
  std::int32_t* const spike_rows = spikes.data();
  std::int16_t* const voltage_rows = voltages.data();
  const std::int16_t* const current = currents.data();
  global_pool().for_each(n_neurons, [&](std::size_t n) {
    run_row(params, leak_k, gain_k, current[n], 0, steps, spike_rows + n * steps,
            voltage_rows + n * steps);
  });
}

}  // namespace velkora::neuron

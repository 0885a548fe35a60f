// Batch runs of the fixed-point LIF step: a fresh neuron per run, its whole
// history written into caller-provided buffers (entry t is step t).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "neuron/fixed_point_lif.hpp"
#include "simd/lif_rows.hpp"

namespace velkora::neuron {

// One neuron with constant inputs for spikes.size() steps.
void run_constant(const LifParams& params, std::int16_t leak_k, std::int16_t gain_k,
                  std::int16_t i_t, std::int16_t noise_in, std::span<std::int32_t> spikes,
                  std::span<std::int16_t> voltages);

// One neuron with the current (and, when given, the noise) of each step.
void run_varying(const LifParams& params, std::int16_t leak_k, std::int16_t gain_k,
                 std::span<const std::int16_t> currents,
                 std::optional<std::span<const std::int16_t>> noises,
                 std::span<std::int32_t> spikes, std::span<std::int16_t> voltages);

// The parameters and leak coefficient as the lane kernels take them.
simd::LifLanes lif_lanes(const LifParams& params, std::int16_t leak_k);

// currents.size() independent neurons, neuron n with current currents[n] and
// no noise, writing row n of the row-major (neurons, n_steps) buffers. With at
// least one neuron and one step the neurons run on the global worker pool
// (creating it), a block of neurons per item stepped in vector lanes; each
// item writes only its own rows, so the result is the same for every pool
// size.
void run_multi(const LifParams& params, std::int16_t leak_k, std::int16_t gain_k,
               std::span<const std::int16_t> currents, std::uint64_t n_steps,
               std::span<std::int32_t> spikes, std::span<std::int16_t> voltages);

}  // namespace velkora::neuron

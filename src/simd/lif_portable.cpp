// Portable form of the LIF rows: one neuron at a time, with the same
// shift-pair wraps as the vector forms.
#include <cstddef>
#include <cstdint>

#include "simd/lif_rows.hpp"

namespace velkora::simd::portable {
namespace {

std::int32_t wrap(std::int32_t x, std::uint32_t drop) {
  if (drop >= 32) return 0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << drop) >> drop;
}

}  // namespace

void lif_rows_portable(const LifLanes& p, const std::int16_t* inputs, std::size_t count,
                       std::size_t n_steps, std::int32_t* spikes, std::int16_t* voltages) {
  for (std::size_t n = 0; n < count; ++n) {
    std::int32_t v = p.v_rest;
    std::int32_t counter = 0;
    for (std::size_t t = 0; t < n_steps; ++t) {
      const std::int32_t diff = wrap(p.v_rest - v, p.leak_drop);
      const std::int32_t leak = wrap((diff * p.leak_k) >> p.shift, p.width_drop);
      const std::int32_t v_next = wrap(inputs[n] + v + leak, p.width_drop);
      const bool crossing = v_next >= p.v_threshold;
      const std::int32_t k = crossing ? p.refractory_period : counter;
      const bool held = k > 0;
      v = held ? p.v_rest : crossing ? p.v_reset : v_next;
      counter = held ? k - 1 : k;
      spikes[n * n_steps + t] = crossing && !held;
      voltages[n * n_steps + t] = static_cast<std::int16_t>(wrap(v, p.width_drop));
    }
  }
}

}  // namespace velkora::simd::portable

// Portable form of the LIF rows, with the same shift-pair wraps as the
// vector forms: four neurons stepped together (the last ones in as few as
// remain), so that their independent chains of dependent operations overlap.
#include <cstddef>
#include <cstdint>

#include "simd/lif_rows.hpp"

namespace velkora::simd::portable {
namespace {

constexpr std::size_t in_flight = 4;

std::int32_t wrap(std::int32_t x, std::uint32_t drop) {
  if (drop >= 32) return 0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << drop) >> drop;
}

// N neurons, row-major from `spikes` and `voltages`.
template <std::size_t N>
void group_rows(const LifLanes& p, const std::int16_t* inputs, std::size_t n_steps,
                std::int32_t* spikes, std::int16_t* voltages) {
  std::int32_t v[N], counter[N];
  for (std::size_t u = 0; u < N; ++u) {
    v[u] = p.v_rest;
    counter[u] = 0;
  }
  for (std::size_t t = 0; t < n_steps; ++t) {
    for (std::size_t u = 0; u < N; ++u) {
      const std::int32_t diff = wrap(p.v_rest - v[u], p.leak_drop);
      const std::int32_t leak = (diff * p.leak_k) >> p.shift;  // below 2^30 in magnitude
      const std::int32_t v_next = wrap(inputs[u] + v[u] + leak, p.width_drop);
      const bool crossing = v_next >= p.v_threshold;
      const std::int32_t k = crossing ? p.refractory_period : counter[u];
      const bool held = k > 0;
      v[u] = held ? p.v_rest : crossing ? p.v_reset : v_next;
      counter[u] = held ? k - 1 : k;
      spikes[u * n_steps + t] = crossing && !held;
      voltages[u * n_steps + t] = static_cast<std::int16_t>(wrap(v[u], p.width_drop));
    }
  }
}

}  // namespace

void lif_rows_portable(const LifLanes& p, const std::int16_t* inputs, std::size_t count,
                       std::size_t n_steps, std::int32_t* spikes, std::int16_t* voltages) {
  std::size_t first = 0;
  for (; count - first >= in_flight; first += in_flight) {
    group_rows<in_flight>(p, inputs + first, n_steps, spikes + first * n_steps, voltages + first * n_steps);
  }
  const std::size_t rest = count - first;
  const auto tail = rest == 3 ? group_rows<3> : rest == 2 ? group_rows<2> : group_rows<1>;
  if (rest > 0) tail(p, inputs + first, n_steps, spikes + first * n_steps, voltages + first * n_steps);
}

}  // namespace velkora::simd::portable

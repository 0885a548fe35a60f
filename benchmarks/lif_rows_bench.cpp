// The LIF rows kernel per tier form, alone on one thread: nanoseconds per
// neuron-step at neuron and step counts whose rows fit in cache and that do
// not, into buffers written before (so page faults are not timed). Build with
// -DVELKORA_BUILD_BENCHMARKS=ON; run without arguments.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "machine_line.hpp"
#include "neuron/batch_lif.hpp"
#include "platform/cpu_features.hpp"
#include "simd/simd.hpp"

namespace {

using namespace velkora;
using Clock = std::chrono::steady_clock;
using RowsFn = void (*)(const simd::LifLanes&, const std::int16_t*, std::size_t, std::size_t,
                        std::int32_t*, std::int16_t*);

// Best of five timed runs of at least ~100 ms each.
double ns_per_neuron_step(RowsFn rows, const simd::LifLanes& lanes, const std::vector<std::int16_t>& inputs,
                          std::size_t steps, std::vector<std::int32_t>& spikes,
                          std::vector<std::int16_t>& voltages) {
  const double units = static_cast<double>(inputs.size() * steps);
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    std::size_t calls = 0;
    const auto start = Clock::now();
    double seconds = 0;
    do {
      rows(lanes, inputs.data(), inputs.size(), steps, spikes.data(), voltages.data());
      ++calls;
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < 0.1);
    best = std::min(best, seconds * 1e9 / (units * static_cast<double>(calls)));
  }
  return best;
}

}  // namespace

int main() {
  struct Form {
    const char* name;
    bool runs;
    RowsFn rows;
  };
  const Form forms[] = {
      {"portable", true, simd::portable::lif_rows_portable},
      {"avx2", cpu::has(simd::avx2_features), simd::avx2::lif_rows_avx2},
      {"avx512", cpu::has(simd::avx512f_features), simd::avx512::lif_rows_avx512},
  };
  struct Size {
    std::size_t neurons, steps;
  };
  const Size sizes[] = {{256, 1000}, {4096, 100}, {1024, 1000}, {4096, 1000}};
  // The benchmark's defaults: 16-bit registers, fraction 8, threshold 256, period 2.
  const neuron::LifParams params{16, 8, 0, 0, 256, 2};
  const simd::LifLanes lanes = neuron::lif_lanes(params, 32);
  bench::print_machine_line("LIF rows, one thread, ns per neuron-step");
  std::printf("%-10s", "form");
  for (const Size& s : sizes) std::printf(" %5zux%-5zu", s.neurons, s.steps);
  std::printf("\n");
  for (const Form& form : forms) {
    if (!form.runs) {
      std::printf("%-10s skipped, not supported here\n", form.name);
      continue;
    }
    std::printf("%-10s", form.name);
    for (const Size& s : sizes) {
      std::vector<std::int16_t> inputs(s.neurons);
      for (std::size_t i = 0; i < s.neurons; ++i) inputs[i] = static_cast<std::int16_t>(i * 797 % 800 - 200);
      std::vector<std::int32_t> spikes(s.neurons * s.steps);
      std::vector<std::int16_t> voltages(s.neurons * s.steps);
      std::printf(" %11.2f", ns_per_neuron_step(form.rows, lanes, inputs, s.steps, spikes, voltages));
    }
    std::printf("\n");
  }
}

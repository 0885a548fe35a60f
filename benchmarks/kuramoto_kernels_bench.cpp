// The oscillator step's float kernels per tier at N = 1000, on one thread:
// the sine alone (cycles per sine from a calibrated clock), the table of
// sines followed by the ordered row sums (the parallel step's two passes) and
// the one-pass table with its sums (the one-worker step). Timed as
// interleaved medians; tiers the processor lacks are skipped. Build with
// -DVELKORA_BUILD_BENCHMARKS=ON; run without arguments.
#include <algorithm>
#include <array>
#include <functional>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "machine_line.hpp"
#include "platform/cpu_features.hpp"
#include "simd/simd.hpp"

namespace {

using namespace velkora;
using Clock = std::chrono::steady_clock;

// Dependent 64-bit multiplies, 3 cycles each on every x86-64 core in use.
[[gnu::noinline]] std::uint64_t multiply_chain(std::uint64_t x, long count) {
  // The empty asm with "+r" makes the compiler treat x as read and changed each pass, so it cannot
  // fold or reorder the multiply chain.
  for (long i = 0; i < count; ++i) {
    x *= 0x9E3779B97F4A7C15ull;
    asm volatile("" : "+r"(x));
  }
  return x;
}

// Returns the average seconds per call over repeat calls.
double seconds_of(auto&& fn, int repeat) {
  const auto start = Clock::now();
  for (int i = 0; i < repeat; ++i) fn();
  return std::chrono::duration<double>(Clock::now() - start).count() / repeat;
}

double clock_ghz() {
  constexpr long count = 20'000'000;
  double best = 1e9;
  // Keeps the fastest of five runs of 20 million multiplies each.
  for (int run = 0; run < 5; ++run) best = std::min(best, seconds_of([] { multiply_chain(3, count); }, 1));
  // Cycles are taken as 3 per multiply: 60 million cycles in 0.02 s give 3.0 GHz.
  return 3.0 * count / best / 1e9;
}

// Median seconds per call of each function, sampled in turn.
template <std::size_t K>
std::array<double, K> interleaved_medians(const std::array<std::function<void()>, K>& fns, int samples,
                                          int repeat) {
  // Each sample times every function once in turn, so slow stretches fall on all of them alike;
  // with 15 samples the median is sorted element 7.
  std::array<std::vector<double>, K> times;
  for (int s = 0; s < samples; ++s) {
    for (std::size_t k = 0; k < K; ++k) times[k].push_back(seconds_of(fns[k], repeat));
  }
  std::array<double, K> out;
  for (std::size_t k = 0; k < K; ++k) {
    std::sort(times[k].begin(), times[k].end());
    out[k] = times[k][times[k].size() / 2];
  }
  return out;
}

// One tier's entry points; features holds the CPU features that main checks before running the
// tier.
struct Tier {
  const char* name;
  std::uint64_t features;
  void (*sine)(const double*, double, double*, std::size_t);
  void (*table_block)(double*, const double*, std::size_t, std::size_t);
  void (*row_dots)(const double*, const double*, std::size_t, std::size_t, std::size_t, double*);
  bool (*table_sums)(double*, const double*, std::size_t, const double*, const double*, double*);
};

}  // namespace

int main() {
  constexpr std::size_t n = 1000;
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> phase(0.0, 6.283185307179586);
  std::uniform_real_distribution<double> weight(0.0, 2.0 / n);
  std::vector<double> theta(n), out(n), table(n * n), coupling(n * n), sums(n);
  for (double& t : theta) t = phase(rng);
  for (double& k : coupling) k = weight(rng);
  // The one-pass kernel takes this extra lower-triangle copy of coupling alongside the full
  // matrix.
  const std::vector<double> above = simd::lower_triangle_by_rows(coupling, n);

  const double ghz = clock_ghz();
  bench::print_machine_line("Oscillator step kernels");
  std::printf("clock ~%.2f GHz (from dependent multiplies)\n", ghz);
  std::printf("N = %zu, one thread; per step: %zu sines with the mirror, %zu products\n\n", n,
              n * (n + 1) / 2, n * n);
  std::printf("%-9s %12s %14s %12s %12s %12s\n", "tier", "cycles/sine", "table ms", "row sums ms",
              "two-pass ms", "one-pass ms");

  const Tier tiers[] = {
      {"portable", 0, simd::portable::sine_of_differences_portable,
       simd::portable::sine_table_block_portable, simd::portable::ordered_row_dots_portable,
       simd::portable::sine_table_sums_portable},
      {"avx2", simd::avx2_sine_features, simd::avx2::sine_of_differences_avx2,
       simd::avx2::sine_table_block_avx2, simd::avx2::ordered_row_dots_avx2,
       simd::avx2::sine_table_sums_avx2},
      {"avx512", simd::avx512f_features, simd::avx512::sine_of_differences_avx512,
       simd::avx512::sine_table_block_avx512, simd::avx512::ordered_row_dots_avx512,
       simd::avx512::sine_table_sums_avx512},
  };
  for (const Tier& tier : tiers) {
    if (!cpu::has(tier.features)) {
      std::printf("%-9s skipped, not supported here\n", tier.name);
      continue;
    }
    auto sine = [&] { tier.sine(theta.data(), 0.5, out.data(), n); };
    auto fill = [&] {
      // Blocks of 8 rows start while first + 8 <= n; with n = 1000 that is 125 whole blocks, so no
      // row is left out.
      for (std::size_t first = 0; first + 8 <= n; first += 8) {
        tier.table_block(table.data(), theta.data(), n, first);
      }
    };
    auto dots = [&] {
      // The last block takes min(8, n - first) rows, so n need not be a multiple of 8.
      for (std::size_t first = 0; first < n; first += 8) {
        tier.row_dots(coupling.data() + first * n, table.data() + first * n, n, n,
                      std::min<std::size_t>(8, n - first), sums.data() + first);
      }
    };
    auto one_pass = [&] { tier.table_sums(table.data(), theta.data(), n, coupling.data(), above.data(), sums.data()); };
    // 15 samples of each function, each sample the average of 5 calls.
    const auto t = interleaved_medians<4>({sine, fill, dots, one_pass}, 15, 5);
    // Cycles per sine divide the sine time by n and scale by the clock: 10 us for 1000 sines at 3
    // GHz is 30 cycles; the two-pass column adds the fill and row-sum times.
    std::printf("%-9s %12.1f %14.3f %12.3f %12.3f %12.3f\n", tier.name, t[0] / n * ghz * 1e9,
                t[1] * 1e3, t[2] * 1e3, (t[1] + t[2]) * 1e3, t[3] * 1e3);
  }
}

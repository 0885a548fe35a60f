// Latency of one parallel section of 8 trivial items on the global pool:
// publish, wake or reach the workers, run, collect. Prints the median and
// tail of many back-to-back sections, and of sections after an idle pause.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/worker_pool.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

std::vector<double> time_sections(velkora::WorkerPool& pool, int rounds, std::chrono::microseconds pause) {
  std::vector<double> us;
  us.reserve(rounds);
  std::uint64_t slots[8];
  for (int r = 0; r < rounds; ++r) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    const auto start = Clock::now();
    pool.for_each_chunked(8, 1, [&](std::size_t i) { slots[i] = i + r; });
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return us;
}

}  // namespace

int main() {
  velkora::WorkerPool& pool = velkora::global_pool();
  std::printf("worker pool: %zu workers, sections of 8 trivial items\n", pool.size());
  time_sections(pool, 1000, {});  // warm up
  const auto hot = time_sections(pool, 100000, {});
  const auto idle = time_sections(pool, 300, std::chrono::microseconds(2000));
  std::printf("%-34s median %7.2f us  p90 %7.2f us  (goal: median <= 10 us)\n",
              "back-to-back sections", percentile(hot, 0.5), percentile(hot, 0.9));
  std::printf("%-34s median %7.2f us  p90 %7.2f us\n", "after 2 ms idle (workers asleep)",
              percentile(idle, 0.5), percentile(idle, 0.9));
}

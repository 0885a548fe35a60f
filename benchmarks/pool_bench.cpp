// Latency of one parallel section of 8 trivial items on the global pool:
// publish, wake or reach the workers, run, collect. Prints the median and
// tail of many back-to-back sections, and of sections after an idle pause.
// Then the scaling of a 2.5 ms section (10,000 items of about 0.25 us) on the
// global pool against the same section on one thread, sampled in turn in this
// process, back to back and after 1 ms of other work (workers asleep).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <cstdio>
#include <thread>
#include <vector>

#include "machine_line.hpp"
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

// 10,000 items of a few hundred dependent multiplications each.
void cheap_items(velkora::WorkerPool& pool, std::vector<std::uint64_t>& out) {
  pool.for_each(out.size(), [&](std::size_t i) {
    std::uint64_t x = i * 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 200; ++k) x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
    out[i] = x;
  });
}

void report_section_scaling(velkora::WorkerPool& pool, std::chrono::microseconds other_work) {
  velkora::WorkerPool& one_thread = **velkora::WorkerPool::start(0);  // runs every section inline
  std::vector<std::uint64_t> out(10000);
  std::vector<double> serial, parallel;
  for (int r = 0; r < 400; ++r) {
    for (auto [p, times] : {std::pair{&one_thread, &serial}, std::pair{&pool, &parallel}}) {
      for (const auto start = Clock::now(); Clock::now() - start < other_work;) {
      }
      const auto start = Clock::now();
      cheap_items(*p, out);
      times->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  const double one = percentile(serial, 0.5), all = percentile(parallel, 0.5);
  std::printf("%-34s 1 thread %7.1f us  %zu workers %7.1f us  scaling %.2fx (goal >= 5x at 8)\n",
              other_work.count() > 0 ? "2.5 ms section after 1 ms of work" : "2.5 ms section, back to back", one,
              pool.size(), all, one / all);
}

}  // namespace

int main() {
  velkora::bench::print_machine_line("Worker pool sections");
  velkora::WorkerPool& pool = velkora::global_pool();
  std::printf("worker pool: %zu workers, sections of 8 trivial items\n", pool.size());
  time_sections(pool, 1000, {});  // warm up
  const auto hot = time_sections(pool, 100000, {});
  const auto idle = time_sections(pool, 300, std::chrono::microseconds(2000));
  std::printf("%-34s median %7.2f us  p90 %7.2f us  (goal: median <= 10 us)\n",
              "back-to-back sections", percentile(hot, 0.5), percentile(hot, 0.9));
  std::printf("%-34s median %7.2f us  p90 %7.2f us\n", "after 2 ms idle (workers asleep)",
              percentile(idle, 0.5), percentile(idle, 0.9));
  report_section_scaling(pool, std::chrono::microseconds(0));
  report_section_scaling(pool, std::chrono::microseconds(1000));
}

// Nanoseconds per call of the deterministic elementary functions against the
// C library's, on the argument ranges the engine feeds them (graph-layer
// activations, Box–Muller draws, oscillator phases), plus huge arguments.
// Each function and its C library peer are timed in alternation, 11 rounds,
// and the medians reported.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "machine_line.hpp"
#include "platform/cpu_features.hpp"
#include "platform/math/deterministic_math.hpp"

namespace {

using Clock = std::chrono::steady_clock;
volatile double sink;

template <class Fn>
double ns_per_call(const std::vector<double>& args, Fn fn) {
  double total = 0;
  const auto start = Clock::now();
  for (int rep = 0; rep < 50; ++rep) {
    for (double a : args) total += fn(a);
  }
  sink = total;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return seconds * 1e9 / (50.0 * static_cast<double>(args.size()));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<double> uniform(double lo, double hi, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(lo, hi);
  std::vector<double> v(4096);
  for (double& x : v) x = dist(gen);
  return v;
}

template <class Ours, class Peer>
void compare(const char* name, const std::vector<double>& args, Ours ours, Peer peer) {
  std::vector<double> a, b;
  for (int round = 0; round < 11; ++round) {
    a.push_back(ns_per_call(args, ours));
    b.push_back(ns_per_call(args, peer));
  }
  const double ratio = median(a) / median(b);
  // No goal: the price of the same bits on every processor, paid per output
  // or per oscillator, never inside a kernel's inner loop.
  std::printf("%-28s %8.2f %8.2f %7.2f\n", name, median(a), median(b), ratio);
}

}  // namespace

int main() {
  namespace m = velkora::math;
  velkora::bench::print_machine_line("Scalar math, ours against the C library's");
  std::printf("%-28s %8s %8s %7s\n", "ns per call", "ours", "libc", "ratio");
  compare("tanh [-3, 3]", uniform(-3, 3, 1), [](double x) { return m::tanh(x); },
          [](double x) { return std::tanh(x); });
  compare("log (0, 1]", uniform(0x1p-53, 1, 2), [](double x) { return m::log(x); },
          [](double x) { return std::log(x); });
  compare("log [1e-300, 1e300]", [] {
    std::vector<double> v = uniform(-690, 690, 3);
    for (double& x : v) x = std::exp(x);
    return v;
  }(), [](double x) { return m::log(x); }, [](double x) { return std::log(x); });
  compare("sin [-pi, pi]", uniform(-M_PI, M_PI, 4), [](double x) { return m::sin(x); },
          [](double x) { return std::sin(x); });
  compare("cos [0, 1000]", uniform(0, 1000, 5), [](double x) { return m::cos(x); },
          [](double x) { return std::cos(x); });
  compare("sin [1e20, 1e300]", [] {
    std::vector<double> v = uniform(20, 300, 6);
    for (double& x : v) x = std::pow(10.0, x);
    return v;
  }(), [](double x) { return m::sin(x); }, [](double x) { return std::sin(x); });
  compare("sincos [0, 2 pi]", uniform(0, 2 * M_PI, 7), [](double x) {
    double s, c;
    m::sincos(x, &s, &c);
    return s + c;
  }, [](double x) {
    double s, c;
    ::sincos(x, &s, &c);
    return s + c;
  });
}

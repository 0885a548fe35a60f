#include "kvrm/kuramoto.hpp"

#include <math.h>  // sincos

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/buffer_size.hpp"
#include "platform/failure.hpp"
#include "platform/random/chacha8.hpp"
#include "platform/random/uniform.hpp"
#include "platform/worker_pool.hpp"

// Every sum below rounds once per multiplication and per addition, in index
// order: the core is built without -ffast-math (no reassociation) and in ISO
// mode (no contraction into fused multiply-adds).

namespace velkora::kvrm {
namespace {

constexpr double kSmallestNormal = 2.2250738585072014e-308;  // 2^-1022

// n × n without wrapping.
std::size_t pair_count(std::size_t n) {
  std::size_t nn;
  if (__builtin_mul_overflow(n, n, &nn)) fail_capacity_overflow();
  return nn;
}

// Σ_j m_j × s_j from −0.0, in index order.
double weighted_sum(const double* m, const double* s, std::size_t n) {
  double sum = -0.0;
  for (std::size_t j = 0; j < n; ++j) sum += m[j] * s[j];
  return sum;
}

// Whether an extra term of the extended step is on (a matrix and a scale
// other than exactly 0.0; a NaN scale is on). An on term needs n × n values.
bool term_is_on(std::span<const double> matrix, double scale, const char* name, std::size_t n) {
  if (matrix.empty() || scale == 0.0) return false;
  const std::size_t nn = pair_count(n);
  if (matrix.size() != nn) {
    const std::string message = std::string(name) + " length mismatch: got " +
                                std::to_string(matrix.size()) + ", expected " + std::to_string(nn);
    fail_equality(message.c_str(), matrix.size(), nn);
  }
  return true;
}

// One parallel pass over the oscillators: item i fills row i of the sine
// table, sin(θ_j − θ_i), and hands it straight to `derivative(i, row)` while
// the row is still in cache. Items write only their own row and entries.
template <class Derivative>
void for_each_sine_row(KuramotoSolver& s, Derivative&& derivative) {
  const std::size_t n = s.n;
  const double* theta = s.phases.data();
  double* table = s.sin_diff.data();
  global_pool().for_each(n, [&](std::size_t i) {
    double* row = table + i * n;
    const double theta_i = theta[i];
    for (std::size_t j = 0; j < n; ++j) row[j] = std::sin(theta[j] - theta_i);
    derivative(i, static_cast<const double*>(row));
  });
}

std::string phase_count_mismatch(std::size_t got, std::size_t n) {
  return "phases length mismatch: got " + std::to_string(got) + ", expected " + std::to_string(n) +
         ".";
}

std::uint64_t step_seed(std::uint64_t seed, std::uint64_t j) { return seed == 0 ? 0 : seed + j; }

std::vector<double> reserve_results(std::uint64_t n_steps) {
  std::vector<double> out;
  out.reserve(element_count<double>(n_steps));
  return out;
}

}  // namespace

void fill_standard_normals(std::span<double> out, std::uint64_t seed) {
  ChaCha8Generator rng = ChaCha8Generator::from_u64_seed(seed);
  auto pair = [&rng](double& cos_half, double& sin_half) {
    const std::uint64_t a = rng.draw_u64();
    const std::uint64_t b = rng.draw_u64();
    double u1 = uniform_double(a);
    if (!(u1 > kSmallestNormal)) u1 = kSmallestNormal;  // only a zero draw: log(0) = -inf
    const double rho = std::sqrt(std::log(u1) * -2.0);
    const double phi = uniform_double(b) * kTwoPi;
    double s, c;
    ::sincos(phi, &s, &c);
    cos_half = rho * c;
    sin_half = rho * s;
  };
  std::size_t i = 0;
  for (; i + 1 < out.size(); i += 2) pair(out[i], out[i + 1]);
  if (i < out.size()) {
    double discarded;
    pair(out[i], discarded);
  }
}

double order_parameter_of(std::span<const double> phases) {
  double c = -0.0;
  double s = -0.0;
  for (const double theta : phases) {
    c += std::cos(theta);
    s += std::sin(theta);
  }
  const double inv = 1.0 / static_cast<double>(phases.size());
  const double x = c * inv;
  const double y = s * inv;
  return std::sqrt(x * x + y * y);
}

std::expected<void, std::string> check_oscillator_counts(std::size_t omega_count,
                                                         std::size_t phase_count) {
  if (omega_count == 0) return std::unexpected("omega must not be empty.");
  if (phase_count != omega_count) {
    return std::unexpected(phase_count_mismatch(phase_count, omega_count));
  }
  return {};
}

std::expected<std::vector<double>, std::string> square_coupling(MatrixF64 matrix, std::size_t n) {
  const std::size_t nn = pair_count(n);
  if (matrix.rows == 1) {
    if (matrix.data.size() != nn) {
      return std::unexpected("Flat coupling length mismatch: got " +
                             std::to_string(matrix.data.size()) + ", expected " +
                             std::to_string(nn) + ".");
    }
  } else if (matrix.rows != n || matrix.cols != n) {
    const std::string side = std::to_string(n);
    return std::unexpected("coupling must be shape (" + side + ", " + side + ") or flat length " +
                           std::to_string(nn) + ", got (" + std::to_string(matrix.rows) + ", " +
                           std::to_string(matrix.cols) + ").");
  }
  return std::move(matrix.data);
}

KuramotoSolver::KuramotoSolver(std::vector<double> frequencies, std::vector<double> weights,
                               std::vector<double> initial_phases, double amplitude) {
  const std::size_t count = frequencies.size();
  if (count == 0) fail("a Kuramoto solver needs at least one oscillator");
  const std::size_t nn = pair_count(count);
  if (weights.size() != nn) fail_equality("coupling holds n * n values", weights.size(), nn);
  if (initial_phases.size() != count) {
    fail_equality("phases hold n values", initial_phases.size(), count);
  }
  omega = std::move(frequencies);
  coupling = std::move(weights);
  phases = std::move(initial_phases);
  dtheta.assign(count, 0.0);
  sin_diff.assign(nn, 0.0);
  noise.assign(count, 0.0);
  cos_phase.assign(count, 0.0);
  w_term.assign(count, 0.0);
  h_term.assign(count, 0.0);
  n = count;
  noise_amp = amplitude;
}

void KuramotoSolver::fill_noise(std::uint64_t seed) {
  if (seed != 0 && noise_amp != 0.0) {  // a NaN amplitude draws
    fill_standard_normals(noise, seed);
  } else {
    std::fill(noise.begin(), noise.end(), 0.0);
  }
}

void KuramotoSolver::euler_update(double dt) {
  for (std::size_t i = 0; i < n; ++i) {
    const double v = phases[i] + dtheta[i] * dt;
    double r = std::fmod(v, kTwoPi);  // exact, with the sign of v
    if (r < 0) r += kTwoPi;
    phases[i] = r;
  }
}

double KuramotoSolver::step(double dt, std::uint64_t seed) {
  fill_noise(seed);
  const std::size_t count = n;
  for_each_sine_row(*this, [this, count](std::size_t i, const double* sines) {
    const double sum = weighted_sum(&coupling[i * count], sines, count);
    dtheta[i] = (sum + omega[i]) + noise_amp * noise[i];
  });
  euler_update(dt);
  return order_parameter();
}

double KuramotoSolver::step_tkrv(double dt, std::uint64_t seed, const TkrvTerms& terms) {
  fill_noise(seed);
  const std::size_t count = n;
  // W is checked before H, both before any phase changes.
  const bool w_on = term_is_on(terms.w_flat, terms.sigma_g, "w_flat", count);
  const bool h_on = term_is_on(terms.h_flat, terms.dwqz_weight, "h_flat", count);
  if (!w_on) std::fill(w_term.begin(), w_term.end(), 0.0);
  if (!h_on) std::fill(h_term.begin(), h_term.end(), 0.0);
  if (field_pressure != 0.0) {  // a NaN pressure counts
    for (std::size_t i = 0; i < count; ++i) cos_phase[i] = std::cos(phases[i]);
  } else {
    std::fill(cos_phase.begin(), cos_phase.end(), 0.0);
  }
  const double* w = terms.w_flat.data();
  const double* h = terms.h_flat.data();
  for_each_sine_row(*this, [&, this, count](std::size_t i, const double* sines) {
    if (w_on) w_term[i] = weighted_sum(w + i * count, sines, count) * terms.sigma_g;
    if (h_on) h_term[i] = weighted_sum(h + i * count, sines, count) * terms.dwqz_weight;
    const double sum = weighted_sum(&coupling[i * count], sines, count);
    dtheta[i] = ((((sum + omega[i]) + w_term[i]) + h_term[i]) + field_pressure * cos_phase[i]) +
                noise_amp * noise[i];
  });
  euler_update(dt);
  return order_parameter();
}

std::vector<double> KuramotoSolver::run(std::uint64_t n_steps, double dt, std::uint64_t seed) {
  std::vector<double> out = reserve_results(n_steps);
  for (std::uint64_t j = 0; j < n_steps; ++j) out.push_back(step(dt, step_seed(seed, j)));
  return out;
}

std::vector<double> KuramotoSolver::run_tkrv(std::uint64_t n_steps, double dt, std::uint64_t seed,
                                             const TkrvTerms& terms) {
  std::vector<double> out = reserve_results(n_steps);
  for (std::uint64_t j = 0; j < n_steps; ++j) {
    out.push_back(step_tkrv(dt, step_seed(seed, j), terms));
  }
  return out;
}

std::expected<void, std::string> KuramotoSolver::set_phases(std::vector<double> values) {
  if (values.size() != n) return std::unexpected(phase_count_mismatch(values.size(), n));
  phases = std::move(values);
  return {};
}

void KuramotoSolver::replace_coupling(std::vector<double> values) {
  const std::size_t nn = pair_count(n);
  if (values.size() != nn) fail_equality("coupling holds n * n values", values.size(), nn);
  coupling = std::move(values);
}

}  // namespace velkora::kvrm

#include "kvrm/kuramoto.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/buffer_size.hpp"
#include "platform/failure.hpp"
#include "platform/math/deterministic_math.hpp"
#include "platform/random/chacha8.hpp"
#include "platform/random/uniform.hpp"
#include "platform/worker_pool.hpp"
#include "simd/simd.hpp"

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

// Oscillators per parallel item: the coupling sums of a block run one
// oscillator per vector lane.
constexpr std::size_t kBlockRows = 8;

// The sine table in one parallel pass over blocks of oscillators, each
// block filling its rows from its own first column on and the mirror images
// of those entries in the later blocks' rows (sin(θ_j − θ_i) = −sin(θ_i −
// θ_j), with the bits of computing it; item k takes blocks k and B − 1 − k,
// so items cost alike; the rows of a last partial block are computed whole).
void fill_sine_table_item(KuramotoSolver& s, std::size_t k) {
  const std::size_t n = s.n;
  const std::span<const double> theta = s.phases;
  double* table = s.sin_diff.data();
  const std::size_t blocks = (n + kBlockRows - 1) / kBlockRows;
  auto fill = [&](std::size_t block) {
    const std::size_t first = block * kBlockRows;
    if (first + kBlockRows <= n) return simd::sine_table_block(table, theta, first);
    for (std::size_t i = first; i < n; ++i) {
      simd::sine_of_differences(theta, theta[i], {table + i * n, n});
    }
  };
  fill(k);
  if (blocks - 1 - k != k) fill(blocks - 1 - k);
}

// sums[r] = Σ_j m[(first + r)·n + j] × sin_diff[(first + r)·n + j], r < rows,
// each from −0.0 in index order.
void coupling_sums(const double* m, std::size_t n, std::size_t first, std::size_t rows,
                   const double* sines, double* sums) {
  simd::ordered_row_dots(m + first * n, sines, n, n, rows, sums);
}

// R from count (cos θ_i, sin θ_i) pairs, each sum in index order from −0.0.
template <class CosSin>
double mean_vector_length(std::size_t count, CosSin cos_sin) {
  double c = -0.0;
  double s = -0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto [cos_i, sin_i] = cos_sin(i);
    c += cos_i;
    s += sin_i;
  }
  const double inv = 1.0 / static_cast<double>(count);
  const double x = c * inv;
  const double y = s * inv;
  return std::sqrt(x * x + y * y);
}

// θ + dθ × dt wrapped into [0, 2π] by the remainder (exact, with the sign of
// its argument), plus 2π when negative.
double euler_wrapped(double theta, double dtheta, double dt) {
  const double v = theta + dtheta * dt;
  const double r = std::fmod(v, kTwoPi);
  return r < 0 ? r + kTwoPi : r;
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
    const double rho = std::sqrt(math::log(u1) * -2.0);
    const double phi = uniform_double(b) * kTwoPi;
    double s, c;
    math::sincos(phi, &s, &c);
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
  return mean_vector_length(phases.size(), [phases](std::size_t i) {
    return std::pair{math::cos(phases[i]), math::sin(phases[i])};
  });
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
  coupling_above = simd::lower_triangle_by_rows(coupling, count);
  phases = std::move(initial_phases);
  dtheta.assign(count, 0.0);
  sin_diff.assign(nn, 0.0);
  noise.assign(count, 0.0);
  cos_phase.assign(count, 0.0);
  w_term.assign(count, 0.0);
  h_term.assign(count, 0.0);
  sin_phase.assign(count, 0.0);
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

// The parallel part of a step, in two passes. First the sine table, with
// the noise fill as one more item (item 0, so that it starts first). Then,
// per block of oscillators, `derivative(first, rows, table_rows)` sets their
// dtheta, and each of them takes its Euler step and wrap and leaves cos and
// sin of its new phase for R. Returns R.
template <class Derivative>
double KuramotoSolver::parallel_step(std::uint64_t seed, double dt, Derivative&& derivative) {
  const std::size_t count = n;
  const std::size_t blocks = (count + kBlockRows - 1) / kBlockRows;
  global_pool().for_each(1 + (blocks + 1) / 2, [&](std::size_t item) {
    if (item == 0) return fill_noise(seed);
    fill_sine_table_item(*this, item - 1);
  });
  global_pool().for_each(blocks, [&](std::size_t block) {
    const std::size_t first = block * kBlockRows;
    const std::size_t rows = std::min(kBlockRows, count - first);
    derivative(first, rows, static_cast<const double*>(&sin_diff[first * count]));
    for (std::size_t i = first; i < first + rows; ++i) advance(i, dt);
  });
  return new_order_parameter();
}

void KuramotoSolver::advance(std::size_t i, double dt) {
  phases[i] = euler_wrapped(phases[i], dtheta[i], dt);
  math::sincos(phases[i], &sin_phase[i], &cos_phase[i]);
}

double KuramotoSolver::new_order_parameter() const {
  return mean_vector_length(n, [this](std::size_t i) {
    return std::pair{cos_phase[i], sin_phase[i]};
  });
}

double KuramotoSolver::step(double dt, std::uint64_t seed) {
  const std::size_t count = n;
  // One worker: the one-pass table and sums, which evaluates each sine once
  // and reads neither the table nor the coupling twice (same bits).
  if (global_pool().size() == 1 &&
      simd::sine_table_sums(sin_diff.data(), phases, coupling.data(), coupling_above.data(),
                            dtheta.data())) {
    fill_noise(seed);
    for (std::size_t i = 0; i < count; ++i) {
      dtheta[i] = (dtheta[i] + omega[i]) + noise_amp * noise[i];
      advance(i, dt);
    }
    return new_order_parameter();
  }
  return parallel_step(seed, dt, [&, this](std::size_t first, std::size_t rows, const double* sines) {
    double sums[kBlockRows];
    coupling_sums(coupling.data(), count, first, rows, sines, sums);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t i = first + r;
      dtheta[i] = (sums[r] + omega[i]) + noise_amp * noise[i];
    }
  });
}

double KuramotoSolver::step_tkrv(double dt, std::uint64_t seed, const TkrvTerms& terms) {
  const std::size_t count = n;
  // W is checked before H, both before any phase changes.
  const bool w_on = term_is_on(terms.w_flat, terms.sigma_g, "w_flat", count);
  const bool h_on = term_is_on(terms.h_flat, terms.dwqz_weight, "h_flat", count);
  if (!w_on) std::fill(w_term.begin(), w_term.end(), 0.0);
  if (!h_on) std::fill(h_term.begin(), h_term.end(), 0.0);
  if (field_pressure != 0.0) {  // a NaN pressure counts
    for (std::size_t i = 0; i < count; ++i) cos_phase[i] = math::cos(phases[i]);
  } else {
    std::fill(cos_phase.begin(), cos_phase.end(), 0.0);
  }
  return parallel_step(seed, dt, [&, this](std::size_t first, std::size_t rows, const double* sines) {
    double sums[kBlockRows];
    if (w_on) {
      coupling_sums(terms.w_flat.data(), count, first, rows, sines, sums);
      for (std::size_t r = 0; r < rows; ++r) w_term[first + r] = sums[r] * terms.sigma_g;
    }
    if (h_on) {
      coupling_sums(terms.h_flat.data(), count, first, rows, sines, sums);
      for (std::size_t r = 0; r < rows; ++r) h_term[first + r] = sums[r] * terms.dwqz_weight;
    }
    coupling_sums(coupling.data(), count, first, rows, sines, sums);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t i = first + r;
      dtheta[i] = ((((sums[r] + omega[i]) + w_term[i]) + h_term[i]) +
                   field_pressure * cos_phase[i]) +
                  noise_amp * noise[i];
    }
  });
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
  coupling_above = simd::lower_triangle_by_rows(values, n);
  coupling = std::move(values);
}

}  // namespace velkora::kvrm

// A network of Kuramoto phase oscillators integrated by explicit Euler steps.
//
// dθ_i/dt = ω_i + Σ_j K_ij sin(θ_j − θ_i) + noise_amp ξ_i, with no 1/n factor
// (any scaling belongs in K) and the noise multiplied by dt like the rest.
// The extended (TKRV) step adds two more coupling matrices through the same
// sine table and a field-pressure cosine term.
//
// Every sum runs in index order with one rounding per operation, so a step
// gives the same bits on any number of workers: a first parallel pass fills
// the sine table (and, as one more item, the noise), a second one forms each
// oscillator's coupling sums, its Euler update and the cosine and sine of its
// new phase; each item writes only its own entries, the noise draws stay one
// sequential stream, and the order parameter's sums run on the calling thread
// in index order. With a single worker the plain step takes the table and the
// sums in one pass instead (simd::sine_table_sums), which evaluates each sine
// once without reading the table back; phases that pass does not take (before
// the first step they may be anything) go the two-pass way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "matrix/matrix_f64.hpp"

namespace velkora::kvrm {

// 2π as the solver wraps phases by it.
inline constexpr double kTwoPi = 6.283185307179586;

// Box–Muller standard normals from a fresh ChaCha8 generator seeded with
// `seed`: two 64-bit draws per pair (cosine half first), an odd last element
// takes the cosine half of one more pair.
void fill_standard_normals(std::span<double> out, std::uint64_t seed);

// R = |mean of (cos θ_i, sin θ_i)|, both sums in index order, not clamped.
// No phases give NaN (0 × 1/0); callers that allow none handle it first.
double order_parameter_of(std::span<const double> phases);

// Constructor checks, in the order the constructor makes them:
// "omega must not be empty." and "phases length mismatch: got {}, expected {}.".
std::expected<void, std::string> check_oscillator_counts(std::size_t omega_count,
                                                         std::size_t phase_count);

// The coupling matrix of n oscillators as n × n row-major values: one row of
// n × n values (the rows one after another) or an n × n matrix.
std::expected<std::vector<double>, std::string> square_coupling(MatrixF64 matrix, std::size_t n);

// The extra terms of one extended step; empty matrices or zero scales drop
// their term without checking the matrix.
struct TkrvTerms {
  std::span<const double> w_flat;
  double sigma_g = 0.0;
  std::span<const double> h_flat;
  double dwqz_weight = 0.0;
};

struct KuramotoSolver {
  std::vector<double> omega;
  std::vector<double> coupling;  // K_ij at i·n + j: j acts on i
  // K_ji for j > i, row i after row i − 1 (simd::lower_triangle_by_rows):
  // the one-worker step reads the mirrored weights row by row from here.
  std::vector<double> coupling_above;
  std::vector<double> phases;    // as set; wrapped into [0, 2π] by every step
  // Scratch, sized once by the constructor and overwritten before each read.
  std::vector<double> dtheta;
  std::vector<double> sin_diff;  // sin(θ_j − θ_i) at i·n + j
  std::vector<double> noise;
  std::vector<double> cos_phase;  // cos θ_i: of the old phases for the extended
                                  // step's pressure term, then of the new ones for R
  std::vector<double> w_term;
  std::vector<double> h_term;
  std::vector<double> sin_phase;  // sin θ_i of the new phases, for R
  std::uint64_t n = 0;
  double noise_amp = 0.0;
  double field_pressure = 0.0;

  // `coupling` must hold exactly omega.size()² values and `phases`
  // omega.size() (at least 1); anything else is an internal failure.
  KuramotoSolver(std::vector<double> omega, std::vector<double> coupling,
                 std::vector<double> phases, double noise_amp);

  // One Euler step of size dt; seed 0 (or a zero noise_amp) draws no noise.
  // Returns R of the new phases.
  double step(double dt, std::uint64_t seed);
  // The extended step; a non-empty matrix with a non-zero scale must hold
  // n × n values, else an internal failure before any phase changes.
  double step_tkrv(double dt, std::uint64_t seed, const TkrvTerms& terms);

  // n_steps steps with step seeds seed, seed + 1, ... (wrapping), or all 0
  // when seed is 0; R after each step.
  std::vector<double> run(std::uint64_t n_steps, double dt, std::uint64_t seed);
  std::vector<double> run_tkrv(std::uint64_t n_steps, double dt, std::uint64_t seed,
                               const TkrvTerms& terms);

  double order_parameter() const { return order_parameter_of(phases); }

  // "phases length mismatch: got {}, expected {}." leaves the phases as they were.
  std::expected<void, std::string> set_phases(std::vector<double> values);
  // Exactly n × n values; anything else is an internal failure.
  void replace_coupling(std::vector<double> values);

 private:
  void fill_noise(std::uint64_t seed);
  // Oscillator i's Euler step and wrap from dtheta[i], and the cos and sin of
  // its new phase for R.
  void advance(std::size_t i, double dt);
  double new_order_parameter() const;
  template <class Derivative>
  double parallel_step(std::uint64_t seed, double dt, Derivative&& derivative);
};

}  // namespace velkora::kvrm

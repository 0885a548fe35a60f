// KuramotoSolver: a network of phase oscillators stepped in place; the
// object holds the one core solver record and nothing else.
#include <cstdint>
#include <utility>
#include <vector>

#include "kvrm/kuramoto.hpp"
#include "python/binding/class_def.hpp"
#include "python/binding/matrix_arg.hpp"
#include "python/registry.hpp"

namespace velkora::py {
namespace {

// The record has no fields of its own. Every call forwards to this solver, which keeps phases,
// coupling and field pressure between calls.
struct PyKuramotoSolver {
  static constexpr const char* python_name = "KuramotoSolver";
  kvrm::KuramotoSolver solver;
};

// The coupling argument as n × n row-major values, or the ValueError text.
std::expected<std::vector<double>, std::string> coupling_of(PyObject* coupling, std::size_t n) {
  // Only an extraction error is returned here. A well-formed matrix is then checked or shaped by
  // square_coupling against n, and that error text is passed through unchanged.
  auto matrix = extract_matrix_f64(coupling, "coupling");
  if (!matrix) return std::unexpected(std::move(matrix.error()));
  return kvrm::square_coupling(std::move(*matrix), n);
}

std::expected<PyKuramotoSolver, std::string> solver_new(std::vector<double> omega,
                                                        PyObject* coupling,
                                                        std::vector<double> phases,
                                                        double noise_amp) {
  // The count check runs before the coupling is looked at, so a count mismatch is the error
  // reported even when the coupling is also bad.
  if (auto counts = kvrm::check_oscillator_counts(omega.size(), phases.size()); !counts) {
    return std::unexpected(std::move(counts.error()));
  }
  // The coupling is sized by omega's length. For example, 3 oscillators need a 3 × 3 coupling,
  // which is 9 row-major values.
  auto weights = coupling_of(coupling, omega.size());
  if (!weights) return std::unexpected(std::move(weights.error()));
  // The solver is only built after both checks pass, so a failed constructor leaves no partial
  // object.
  return PyKuramotoSolver{
      kvrm::KuramotoSolver(std::move(omega), std::move(*weights), std::move(phases), noise_amp)};
}

// The seed is given on each call, with default 0 per the method doc. Repeating a seed therefore
// depends only on the solver's current state.
double solver_step(PyKuramotoSolver& self, double dt, std::uint64_t seed) {
  return self.solver.step(dt, seed);
}

std::vector<double> solver_run(PyKuramotoSolver& self, std::uint64_t n_steps, double dt,
                               std::uint64_t seed) {
  return self.solver.run(n_steps, dt, seed);
}

double solver_step_tkrv(PyKuramotoSolver& self, double dt, std::uint64_t seed,
                        std::vector<double> w_flat, double sigma_g, std::vector<double> h_flat,
                        double dwqz_weight) {
  // The four extra arguments are packed into one braced aggregate in the order w_flat, sigma_g,
  // h_flat, dwqz_weight.
  return self.solver.step_tkrv(dt, seed, {w_flat, sigma_g, h_flat, dwqz_weight});
}

std::vector<double> solver_run_tkrv(PyKuramotoSolver& self, std::uint64_t n_steps, double dt,
                                    std::uint64_t seed, std::vector<double> w_flat,
                                    double sigma_g, std::vector<double> h_flat,
                                    double dwqz_weight) {
  return self.solver.run_tkrv(n_steps, dt, seed, {w_flat, sigma_g, h_flat, dwqz_weight});
}

double solver_order_parameter(const PyKuramotoSolver& self) {
  return self.solver.order_parameter();
}

// Returns a copy of the phases. Changing the Python list leaves the solver alone; use set_phases
// to change them.
std::vector<double> solver_get_phases(const PyKuramotoSolver& self) { return self.solver.phases; }

std::expected<void, std::string> solver_set_phases(PyKuramotoSolver& self,
                                                   std::vector<double> phases) {
  return self.solver.set_phases(std::move(phases));
}

std::expected<void, std::string> solver_set_coupling(PyKuramotoSolver& self, PyObject* coupling) {
  // The new coupling is checked against the solver's current oscillator count n, not against its
  // old matrix.
  auto weights = coupling_of(coupling, self.solver.n);
  if (!weights) return std::unexpected(std::move(weights.error()));
  // The matrix is only replaced after extraction and sizing succeed, so on an error the old
  // coupling stays in effect.
  self.solver.replace_coupling(std::move(*weights));
  return {};
}

void solver_set_field_pressure(PyKuramotoSolver& self, double f) {
  // Written directly with no check on f, and read by later steps.
  self.solver.field_pressure = f;
}

constexpr Callable kSolverMethods[] = {
    method<&solver_step>("step($self, dt, seed=0)\n--\n\n"),
    method<&solver_run>("run($self, n_steps, dt, seed=0)\n--\n\n"),
    method<&solver_step_tkrv>(
        "step_tkrv($self, dt, seed=0, w_flat=..., sigma_g=0.0, h_flat=..., dwqz_weight=0.0)"
        "\n--\n\n"),
    method<&solver_run_tkrv>(
        "run_tkrv($self, n_steps, dt, seed=0, w_flat=..., sigma_g=0.0, h_flat=..., "
        "dwqz_weight=0.0)\n--\n\n"),
    method<&solver_order_parameter>("order_parameter($self)\n--\n\n"),
    method<&solver_get_phases>("get_phases($self)\n--\n\n"),
    method<&solver_set_phases>("set_phases($self, phases)\n--\n\n"),
    method<&solver_set_coupling>("set_coupling($self, coupling)\n--\n\n"),
    method<&solver_set_field_pressure>("set_field_pressure($self, f)\n--\n\n"),
};

constexpr ClassDef kKuramotoSolver = class_def<PyKuramotoSolver, &solver_new>({
    .doc = "KuramotoSolver(omega, coupling, phases, noise_amp=0.1)\n--\n\n",
    .methods = kSolverMethods,
});

}  // namespace

const ClassDef& kuramoto_solver_class() { return kKuramotoSolver; }

}  // namespace velkora::py

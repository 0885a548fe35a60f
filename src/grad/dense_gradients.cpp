/*
 * Computes the backward pass and the weight step of a dense layer held as one weight row per
 * neuron. dense_backward checks the cached input, output and incoming-gradient lengths, then
 * reserves memory for every gradient row. It then fills each neuron's weight-gradient row and adds
 * that neuron's share into the input gradient. dense_update checks the whole gradient table's
 * shape before changing any weight, so a rejected call leaves the weights as they were.
 */
#include "grad/dense_gradients.hpp"

#include "platform/buffer_size.hpp"

namespace velkora::grad {
namespace {

// Unlike std::clamp's usual spellings, a NaN fails both tests and stays NaN.
double clamp_unit(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

}  // namespace

std::expected<DenseGradients, std::string> dense_backward(const WeightRows& weights,
                                                          std::uint64_t n_inputs,
                                                          std::span<const double> inputs,
                                                          std::span<const double> outputs,
                                                          std::span<const double> grad_output) {
  const std::size_t n_neurons = weights.size();
  // The checks run in this order, so when several lengths are wrong the input-cache error is the
  // one returned.
  if (inputs.size() != n_inputs) {
    return std::unexpected(std::string("backward() called before a valid forward() input cache."));
  }
  if (outputs.size() != n_neurons) {
    return std::unexpected(std::string("backward() called before a valid forward() output cache."));
  }
  if (grad_output.size() != n_neurons) {
    return std::unexpected("Expected grad_output length " + std::to_string(n_neurons) + ", got " +
                           std::to_string(grad_output.size()) + ".");
  }
  // The gradient rows are filled one by one: their total is requested first.
  require_memory({total_bytes<std::vector<double>>(n_neurons),
                  total_bytes<double>(n_neurons, inputs.size())});
  DenseGradients result{std::vector<double>(inputs.size()), WeightRows(n_neurons)};
  for (std::size_t i = 0; i < n_neurons; ++i) {
    const double g = grad_output[i];
    const std::vector<double>& w = weights[i];
    std::vector<double>& wg = result.weight_grads[i];
    wg.resize(inputs.size());
    for (std::size_t j = 0; j < inputs.size(); ++j) {
      wg[j] = inputs[j] * g;
      const double product = w[j] * g;
      // Neurons are added into grad_input[j] in ascending i, starting from 0.0. For example,
      // contributions 0.5 then 0.25 give 0.5 + 0.0, then 0.25 + 0.5 = 0.75.
      result.grad_input[j] = product + result.grad_input[j];
    }
  }
  return result;
}

std::expected<void, std::string> dense_update(WeightRows& weights, std::uint64_t n_inputs,
                                              const WeightRows& weight_grads, double lr) {
  if (weight_grads.size() != weights.size()) {
    return std::unexpected("Expected " + std::to_string(weights.size()) + " grad rows, got " +
                           std::to_string(weight_grads.size()) + ".");
  }
  for (const auto& row : weight_grads) {
    if (row.size() != n_inputs) {
      return std::unexpected("Expected each grad row to have length " + std::to_string(n_inputs) + ".");
    }
  }
  for (std::size_t i = 0; i < weights.size(); ++i) {
    for (std::size_t j = 0; j < weights[i].size(); ++j) {
      const double step = weight_grads[i][j] * lr;
      // Example: weight 0.9, gradient -0.5 and lr 0.4 give step -0.2, and 0.9 - (-0.2) = 1.1
      // clamps to 1.0.
      weights[i][j] = clamp_unit(weights[i][j] - step);
    }
  }
  return {};
}

}  // namespace velkora::grad

// Gradients of a dense layer read as the plain weighted sums
// y_i = sum_j W_ij x_j, and the clamped gradient step on its weights. Every
// product and sum is rounded on its own, in a fixed order, so results repeat
// bit for bit.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velkora::grad {

using WeightRows = std::vector<std::vector<double>>;

struct DenseGradients {
  std::vector<double> grad_input;  // dL/dx_j = sum over i, ascending, of W_ij g_i
  WeightRows weight_grads;         // dL/dW_ij = x_j g_i
};

// The gradients for cached inputs x and outputs of a layer with `weights`
// (n_neurons rows of n_inputs). Only the length of `outputs` is read; a cache
// of the wrong size or a gradient of the wrong length is an error text.
std::expected<DenseGradients, std::string> dense_backward(const WeightRows& weights,
                                                          std::uint64_t n_inputs,
                                                          std::span<const double> inputs,
                                                          std::span<const double> outputs,
                                                          std::span<const double> grad_output);

// W_ij = min(1, max(0, W_ij - G_ij * lr)), a NaN staying NaN. A gradient
// table of the wrong shape is an error text and changes no weight.
std::expected<void, std::string> dense_update(WeightRows& weights, std::uint64_t n_inputs,
                                              const WeightRows& weight_grads, double lr);

}  // namespace velkora::grad

// One graph-convolution layer over a fixed graph: every node aggregates the
// feature rows of all nodes weighted by its adjacency row, divides by its
// degree (the row sum), mixes the features with a square weight matrix and
// applies tanh. A float form and an SC form (Bernoulli streams, AND and
// set-bit counts).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "matrix/matrix_f64.hpp"

namespace velkora::graph_layer {

struct StochasticGraphLayer {
  std::vector<double> adj;      // n_nodes x n_nodes as given; adj[i][j]: node j feeds node i
  std::vector<double> weights;  // n_features x n_features; weights[k][f]: feature k into f
  std::vector<double> degree;   // adjacency row sums, fixed at construction
  std::uint64_t n_nodes = 0;
  std::uint64_t n_features = 0;

  // Weights from one ChaCha8 generator seeded with `seed`, one uniform double
  // each in index order. `adj_flat` must hold n_nodes * n_nodes values (an
  // internal failure otherwise); a weight count n_features^2 that no vector
  // can hold is a capacity overflow.
  static StochasticGraphLayer create(std::vector<double> adj_flat, std::uint64_t n_nodes,
                                     std::uint64_t n_features, std::uint64_t seed);

  // The adjacency argument must be square.
  static std::expected<StochasticGraphLayer, std::string> from_matrix(MatrixF64 adj,
                                                                      std::uint64_t n_features,
                                                                      std::uint64_t seed);

  // n_nodes x n_features results, row-major.
  std::expected<std::vector<double>, std::string> forward(const MatrixF64& node_features) const;
  // Every stream from one ChaCha8 generator seeded with `seed`, in the order
  // adjacency, features, aggregates, weights; length 0 is refused.
  std::expected<std::vector<double>, std::string> forward_sc(const MatrixF64& node_features,
                                                             std::uint64_t length,
                                                             std::uint64_t seed) const;

  // Replaces the weights unchanged when there are n_features^2 of them.
  std::expected<void, std::string> set_weights(std::vector<double> values);
};

}  // namespace velkora::graph_layer

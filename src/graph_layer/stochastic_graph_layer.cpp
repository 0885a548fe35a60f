/*
 * Builds and runs a graph-convolution layer in two forms that share its adjacency, degrees and
 * weights. create draws the weights from a seeded generator and sums each adjacency row into a
 * degree once; from_matrix only checks squareness before calling it. forward divides adjacency ×
 * features by each node's degree, then applies tanh to that aggregate × weights, spreading both
 * stages over the worker pool by node row. forward_sc computes both products as AND-counts of
 * Bernoulli streams drawn in a fixed order from one generator, so the same seed and length repeat
 * the result.
 */
#include "graph_layer/stochastic_graph_layer.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "bitstream/fused_encoders.hpp"
#include "bitstream/packed_bitstream.hpp"
#include "bitstream/stream_lanes.hpp"
#include "platform/buffer_size.hpp"
#include "platform/failure.hpp"
#include "platform/math/deterministic_math.hpp"
#include "platform/random/chacha8.hpp"
#include "platform/work_chunks.hpp"
#include "platform/worker_pool.hpp"

namespace velkora::graph_layer {
namespace {

std::string decimal(std::uint64_t v) { return std::to_string(v); }

// A degree that compares equal to zero leaves the row undivided; NaN divides.
void divide_by_degree(std::span<double> row, double degree) {
  // A degree of 0 (an isolated node, or a row whose entries cancel) leaves the aggregate row as
  // its raw sums, while a degree of 2 halves each entry.
  if (degree == 0.0) return;
  for (double& x : row) x /= degree;
}

}  // namespace

StochasticGraphLayer StochasticGraphLayer::create(std::vector<double> adj_flat,
                                                  std::uint64_t n_nodes, std::uint64_t n_features,
                                                  std::uint64_t seed) {
  // The length is checked first, so a wrong adjacency fails before the weights are sized or any
  // draw is made.
  if (adj_flat.size() != n_nodes * n_nodes) {
    fail_equality("adj_flat must have length n_nodes * n_nodes", adj_flat.size(),
                  n_nodes * n_nodes);
  }
  std::vector<double> weights(element_count<double>(n_features, n_features));
  auto rng = ChaCha8Generator::from_u64_seed(seed);
  // Draws go in index order, row k then column f, so weights[k * n_features + f] is the same draw
  // for a given seed.
  for (double& w : weights) w = rng.draw_f64();

  std::vector<double> degree(n_nodes);
  for (std::size_t i = 0; i < n_nodes; ++i) {
    double sum = 0.0;
    // Each degree is the plain left-to-right sum of the row as given, negative entries included.
    for (std::size_t j = 0; j < n_nodes; ++j) sum += adj_flat[i * n_nodes + j];
    degree[i] = sum;
  }
  return {std::move(adj_flat), std::move(weights), std::move(degree), n_nodes, n_features};
}

std::expected<StochasticGraphLayer, std::string> StochasticGraphLayer::from_matrix(
    MatrixF64 adj, std::uint64_t n_features, std::uint64_t seed) {
  if (adj.rows != adj.cols) {
    return std::unexpected("adj_matrix must be square, got " + decimal(adj.rows) + "x" +
                           decimal(adj.cols) + ".");
  }
  return create(std::move(adj.data), adj.rows, n_features, seed);
}

namespace {

std::expected<void, std::string> check_features(const StochasticGraphLayer& layer,
                                                const MatrixF64& x) {
  // Shape is checked before data length, so a matrix whose rows and cols match but whose data
  // vector has the wrong size fails in the second test.
  if (x.rows != layer.n_nodes || x.cols != layer.n_features) {
    return std::unexpected("Expected node_features shape (" + decimal(layer.n_nodes) + ", " +
                           decimal(layer.n_features) + "), got (" + decimal(x.rows) + ", " +
                           decimal(x.cols) + ").");
  }
  if (x.data.size() != x.rows * x.cols) {
    return std::unexpected("node_features length mismatch: got " + decimal(x.data.size()) +
                           ", expected " + decimal(x.rows * x.cols) + ".");
  }
  return {};
}

}  // namespace

std::expected<std::vector<double>, std::string> StochasticGraphLayer::forward(
    const MatrixF64& x) const {
  if (auto ok = check_features(*this, x); !ok) return std::unexpected(std::move(ok.error()));
  const std::size_t nodes = n_nodes, features = n_features;
  WorkerPool& pool = global_pool();

  // Each node's sums run over j (then k) in order from +0.0; the loops over
  // the features inside only spread that work across independent sums. Every
  // node fills its own row of each buffer.
  std::vector<double> agg(nodes * features, 0.0);
  for_each_by_cost(pool, nodes, nodes * features, [&](std::size_t i) {
    const std::span<double> row(agg.data() + i * features, features);
    for (std::size_t j = 0; j < nodes; ++j) {
      const double a = adj[i * nodes + j];
      const double* x_row = x.data.data() + j * features;
      // Example with two features: adjacency row (1, 0.5) and feature rows (2, 4) and (6, 8) give
      // (2, 4), then (2 + 3, 4 + 4) = (5, 8). Degree 1.5 then turns this into about (3.33, 5.33).
      for (std::size_t f = 0; f < features; ++f) row[f] += a * x_row[f];
    }
    divide_by_degree(row, degree[i]);
  });

  std::vector<double> out(nodes * features, 0.0);
  for_each_by_cost(pool, nodes, features * features, [&](std::size_t i) {
    const std::span<double> row(out.data() + i * features, features);
    for (std::size_t k = 0; k < features; ++k) {
      const double a = agg[i * features + k];
      const double* w_row = weights.data() + k * features;
      for (std::size_t f = 0; f < features; ++f) row[f] += a * w_row[f];
    }
    // tanh is applied only after every feature k has been added into the row.
    for (double& v : row) v = math::tanh(v);
  });
  return out;
}

std::expected<std::vector<double>, std::string> StochasticGraphLayer::forward_sc(
    const MatrixF64& x, std::uint64_t length, std::uint64_t seed) const {
  if (auto ok = check_features(*this, x); !ok) return std::unexpected(std::move(ok.error()));
  // Every count below is divided by `bits`, which is why a zero length is refused here.
  if (length == 0) return std::unexpected("length must be > 0 for SC mode.");
  const std::size_t nodes = n_nodes, features = n_features;
  const std::size_t words = bitstream::word_count(length);
  const double bits = static_cast<double>(length);

  // One generator, in the order adjacency, features, aggregates, weights.
  auto rng = ChaCha8Generator::from_u64_seed(seed);
  // Every call draws from the same rng captured by reference, so the call order below fixes which
  // draws feed which matrix. Moving one call changes the streams of that call and of every call
  // after it.
  auto encode = [&](const std::vector<double>& probs, std::size_t rows, std::size_t cols) {
    return bitstream::encode_matrix_prob_to_packed(probs, rows, cols, length, words, rng);
  };
  // Aggregate (i, f) sums over the source nodes j: adjacency row lanes
  // against feature column lanes; output (i, f) sums over the features k.
  const auto adj_lanes = bitstream::lanes_by_rows(encode(adj, nodes, nodes), nodes, nodes, words);
  const auto x_lanes =
      bitstream::lanes_by_columns(encode(x.data, nodes, features), nodes, features, words);

  std::vector<double> agg(nodes * features);
  for (std::size_t i = 0; i < nodes; ++i) {
    const std::span<double> row(agg.data() + i * features, features);
    for (std::size_t f = 0; f < features; ++f) {
      // Example with length 100: a count of 37 gives 0.37 before the degree division. Because the
      // count adds over every j, it can exceed the length, so a count of 150 gives 1.5.
      row[f] = static_cast<double>(bitstream::and_count(adj_lanes.lane(i), x_lanes.lane(f))) / bits;
    }
    // The degree of the unclamped adjacency, not an estimate from the streams.
    divide_by_degree(row, degree[i]);
  }
  // The degree-divided aggregates are re-encoded as fresh streams, drawing from rng after the
  // adjacency and feature streams.
  const auto agg_lanes =
      bitstream::lanes_by_rows(encode(agg, nodes, features), nodes, features, words);

  std::vector<double> clamped(weights);
  // Only this copy is clamped to [0, 1]; the stored weights keep their values for forward and
  // later calls.
  for (double& w : clamped) w = std::min(1.0, std::max(0.0, w));
  const auto w_lanes =
      bitstream::lanes_by_columns(encode(clamped, features, features), features, features, words);

  std::vector<double> out(nodes * features);
  for (std::size_t i = 0; i < nodes; ++i) {
    for (std::size_t f = 0; f < features; ++f) {
      const auto count = bitstream::and_count(agg_lanes.lane(i), w_lanes.lane(f));
      // Example: a count of 50 over length 200 gives tanh(0.25). No degree division applies here,
      // since this product only mixes the features of one node.
      out[i * features + f] = math::tanh(static_cast<double>(count) / bits);
    }
  }
  return out;
}

std::expected<void, std::string> StochasticGraphLayer::set_weights(std::vector<double> values) {
  // This is the same count create sized the weights to. Values of any range are stored; only
  // forward_sc clamps, and only on its own copy.
  const std::uint64_t expected = n_features * n_features;
  if (values.size() != expected) {
    return std::unexpected("weights length mismatch: got " + decimal(values.size()) +
                           ", expected " + decimal(expected) + ".");
  }
  weights = std::move(values);
  return {};
}

}  // namespace velkora::graph_layer

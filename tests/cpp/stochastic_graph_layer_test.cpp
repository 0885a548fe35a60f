/*
 * Tests StochasticGraphLayer's construction, its float forward pass (tanh of the degree-normalised
 * product A X, times W) and its stochastic forward pass, which works through Bernoulli bitstreams.
 * Construction draws the weights from a ChaCha8 generator seeded with the given seed and stores
 * each adjacency row's sum as that node's degree. Two reference functions rebuild each forward
 * pass element by element, and the tests compare outputs with them bit for bit. Shape, length and
 * weight-count checks are tested by their exact error text.
 */
#include "graph_layer/stochastic_graph_layer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bernoulli.hpp"
#include "platform/failure.hpp"
#include "platform/math/deterministic_math.hpp"
#include "platform/random/chacha8.hpp"
#include "simd/simd.hpp"
#include "internal_failure_text.hpp"
#include "sc_stream_reference.hpp"

namespace velkora::graph_layer {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

MatrixF64 random_matrix(std::size_t rows, std::size_t cols, std::mt19937_64& gen, double lo,
                        double hi) {
  std::uniform_real_distribution<double> dist(lo, hi);
  MatrixF64 m{std::vector<double>(rows * cols), rows, cols};
  for (double& x : m.data) x = dist(gen);
  return m;
}

void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // memcmp compares representations, so a NaN matches a NaN with the same bits and +0 differs
    // from -0, unlike ==.
    EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(double)), 0)
        << "at " << i << ": " << got[i] << " vs " << want[i];
  }
}

StochasticGraphLayer layer_of(std::size_t n, std::vector<double> adj, std::size_t features,
                              std::uint64_t seed = 42) {
  return StochasticGraphLayer::create(std::move(adj), n, features, seed);
}

// The float forward written element by element in the defined order.
std::vector<double> reference_forward(const StochasticGraphLayer& g, const MatrixF64& x) {
  const std::size_t n = g.n_nodes, F = g.n_features;
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> agg(F);
    for (std::size_t f = 0; f < F; ++f) {
      double acc = 0.0;
      for (std::size_t j = 0; j < n; ++j) acc += g.adj[i * n + j] * x.data[j * F + f];
      // A zero degree leaves the sum undivided, so a row {1, -1} yields X[0] - X[1] as it stands.
      agg[f] = g.degree[i] == 0.0 ? acc : acc / g.degree[i];
    }
    for (std::size_t f = 0; f < F; ++f) {
      double acc = 0.0;
      // The weights form an F x F row-major matrix, so column f is read at stride F.
      for (std::size_t k = 0; k < F; ++k) acc += agg[k] * g.weights[k * F + f];
      out.push_back(math::tanh(acc));
    }
  }
  return out;
}

// The SC forward from its definition: adjacency, features, aggregates and
// clamped weights encoded in that order from one generator.
std::vector<double> reference_forward_sc(const StochasticGraphLayer& g, const MatrixF64& x,
                                         std::size_t length, std::uint64_t seed) {
  const std::size_t n = g.n_nodes, F = g.n_features;
  // One generator feeds all four encodings, so the order of the encode calls fixes every stream;
  // reordering them changes every bit of the output.
  auto rng = ChaCha8Generator::from_u64_seed(seed);
  auto encode = [&](const std::vector<double>& probs) { return encode_each(probs, length, rng); };
  const auto count = shared_ones;
  // The initialisers of one declaration run in order, so the adjacency is encoded before the
  // features.
  const auto as = encode(g.adj), xs = encode(x.data);
  std::vector<double> agg(n * F);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t f = 0; f < F; ++f) {
      std::uint64_t c = 0;
      // shared_ones counts the positions where both streams hold a one, so count divided by length
      // estimates the product of the two probabilities, summed over j.
      for (std::size_t j = 0; j < n; ++j) c += count(as[i * n + j], xs[j * F + f]);
      agg[i * F + f] = double(c) / double(length);
    }
    // The degree comes from the unclamped adjacency, even though the adjacency streams only carry
    // values clamped to [0, 1].
    if (g.degree[i] != 0.0) {
      for (std::size_t f = 0; f < F; ++f) agg[i * F + f] /= g.degree[i];
    }
  }
  const auto gs = encode(agg);
  std::vector<double> clamped = g.weights;
  // With std::max(0.0, w) a NaN weight compares false and becomes 0.0, then std::min keeps 0.0.
  for (double& w : clamped) w = std::min(1.0, std::max(0.0, w));
  const auto ws = encode(clamped);
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t f = 0; f < F; ++f) {
      std::uint64_t c = 0;
      for (std::size_t k = 0; k < F; ++k) c += count(gs[i * F + k], ws[k * F + f]);
      out.push_back(math::tanh(double(c) / double(length)));
    }
  }
  return out;
}


TEST(StochasticGraphLayerTest, WeightsAreUniformDrawsOfTheSeedAndDegreesAreRowSums) {
  // Adjacency [[0.5, 0.25], [-1, 3]]: the row sums 0.75 and 2 show that negative entries count in
  // the degree.
  const auto g = layer_of(2, {0.5, 0.25, -1, 3}, 3, 9);
  auto rng = ChaCha8Generator::from_u64_seed(9);
  // The weights are successive draw_f64 values from a fresh generator with the same seed, taken in
  // storage order.
  for (double w : g.weights) EXPECT_EQ(w, rng.draw_f64());
  EXPECT_EQ(g.weights.size(), 9u);
  EXPECT_EQ(g.degree, (std::vector<double>{0.75, 2}));
  EXPECT_EQ(g.adj, (std::vector<double>{0.5, 0.25, -1, 3}));
  EXPECT_EQ(layer_of(2, {0.5, 0.25, -1, 3}, 3, 9).weights, g.weights);
  EXPECT_NE(layer_of(2, {0.5, 0.25, -1, 3}, 3, 10).weights, g.weights);
  // Zero features give an empty weight matrix.
  EXPECT_TRUE(layer_of(1, {1}, 0).weights.empty());
}

TEST(StochasticGraphLayerTest, ConstructionFailures) {
  // Shape faults in from_matrix come back as an error value, not as a failure.
  EXPECT_EQ(StochasticGraphLayer::from_matrix({{1, 2, 3, 4}, 1, 4}, 2, 1).error(),
            "adj_matrix must be square, got 1x4.");
  // The matrix is 1 x 1 here, with 2 features and seed 1.
  EXPECT_EQ(StochasticGraphLayer::from_matrix({{0.5}, 1, 1}, 2, 1)->n_nodes, 1u);
  // A flat adjacency of the wrong length raises an internal failure instead of returning an error.
  EXPECT_EQ(internal_failure_text([] { layer_of(2, {1, 2, 3}, 1); }),
            "assertion `left == right` failed: adj_flat must have length n_nodes * n_nodes\n"
            "  left: 3\n right: 4");
  // A weight count whose square wraps around 2^64 is refused before any allocation.
  EXPECT_EQ(internal_failure_text([] { layer_of(1, {1}, 1ull << 32); }), "capacity overflow");
}

TEST(StochasticGraphLayerTest, ForwardKeepsTheDefinedSummationOrderBitForBit) {
  std::mt19937_64 gen(4);
  // Each pair is {nodes, features}.
  const std::size_t shapes[][2] = {{1, 1}, {3, 5}, {9, 2}, {17, 33}};
  for (const auto& s : shapes) {
    const auto adj = random_matrix(s[0], s[0], gen, -1, 2);
    const auto g = *StochasticGraphLayer::from_matrix(adj, s[1], 7);
    const auto x = random_matrix(s[0], s[1], gen, -3, 3);
    expect_same_bits(g.forward(x).value(), reference_forward(g, x));
  }
}

TEST(StochasticGraphLayerTest, ForwardDegreeCases) {
  const MatrixF64 x{{1, 2, 3, 5}, 2, 2};
  // Zero row: undivided zero aggregate, tanh(0). [1, -1]: degree 0, X[0] - X[1] undivided.
  auto g = layer_of(2, {0, 0, 1, -1}, 2);
  const auto w = g.weights;
  const auto out = g.forward(x).value();
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
  // Row 1 aggregates to (1 - 3, 2 - 5) = (-2, -3), undivided because its degree is 0, then it
  // meets column 0 of W through w[0] and w[2].
  EXPECT_EQ(out[2], math::tanh(-2 * w[0] + -3 * w[2]));
  EXPECT_EQ(out[3], math::tanh(-2 * w[1] + -3 * w[3]));
  // Identity: tanh(X W).
  const auto id = layer_of(2, {1, 0, 0, 1}, 2);
  const auto& v = id.weights;
  EXPECT_EQ(id.forward(x).value(),
            (std::vector<double>{math::tanh(1 * v[0] + 2 * v[2]), math::tanh(1 * v[1] + 2 * v[3]),
                                 math::tanh(3 * v[0] + 5 * v[2]), math::tanh(3 * v[1] + 5 * v[3])}));
  // NaN adjacency: that node's degree and whole row are NaN, the other row is not.
  const auto with_nan = layer_of(2, {1, nan, 1, 1}, 2);
  const auto nan_out = with_nan.forward(x).value();
  // The NaN degree divides every aggregate of row 0, while row 1's degree stays 2.
  EXPECT_TRUE(std::isnan(nan_out[0]) && std::isnan(nan_out[1]));
  EXPECT_FALSE(std::isnan(nan_out[2]) || std::isnan(nan_out[3]));
}

TEST(StochasticGraphLayerTest, FeatureShapeChecks) {
  const auto g = layer_of(2, {1, 0, 0, 1}, 3);
  const char* shape = "Expected node_features shape (2, 3), got (3, 2).";
  // The shape is checked before the SC length, so length 0 still reports the shape.
  EXPECT_EQ(g.forward({std::vector<double>(6), 3, 2}).error(), shape);
  EXPECT_EQ(g.forward_sc({std::vector<double>(6), 3, 2}, 0, 1).error(), shape);
  // Matching dimensions but only 5 values fails on length.
  EXPECT_EQ(g.forward({std::vector<double>(5), 2, 3}).error(),
            "node_features length mismatch: got 5, expected 6.");
  // A correct shape with length 0 reaches the SC length check.
  EXPECT_EQ(g.forward_sc({std::vector<double>(6), 2, 3}, 0, 1).error(),
            "length must be > 0 for SC mode.");
  // Zero features are still checked against the given columns.
  EXPECT_EQ(layer_of(1, {1}, 0).forward({{1}, 1, 1}).error(),
            "Expected node_features shape (1, 0), got (1, 1).");
}

TEST(StochasticGraphLayerTest, ForwardScMatchesItsDefinitionBitForBit) {
  std::mt19937_64 gen(6);
  struct Case {
    std::size_t nodes, features, length;
    std::uint64_t seed;
  };
  // The cases include a one-bit stream and the all-ones seed.
  const Case cases[] = {{1, 1, 1, 0}, {3, 2, 100, 44257}, {4, 5, 64, 3}, {5, 3, 1000, ~0ull}};
  for (const Case& c : cases) {
    // Adjacency beyond [0, 1] is clamped in its streams but counts fully in the degree.
    auto g = *StochasticGraphLayer::from_matrix(random_matrix(c.nodes, c.nodes, gen, -0.5, 2),
                                                c.features, 1);
    auto w = random_matrix(c.features, c.features, gen, -0.5, 1.5).data;
    // set_weights stores weights outside [0, 1]; only forward_sc clamps them.
    ASSERT_TRUE(g.set_weights(w).has_value());
    const auto x = random_matrix(c.nodes, c.features, gen, -0.2, 1.2);
    const auto out = g.forward_sc(x, c.length, c.seed);
    ASSERT_TRUE(out.has_value());
    expect_same_bits(*out, reference_forward_sc(g, x, c.length, c.seed));
    EXPECT_EQ(g.weights, w) << "the clamped copy must not replace the stored weights";
  }
}

TEST(StochasticGraphLayerTest, ForwardScNegativeWeightsGiveZeroStreams) {
  auto g = layer_of(2, {1, 0, 0, 1}, 2);
  ASSERT_TRUE(g.set_weights({-1, -2, -0.5, nan}).has_value());
  // Every weight clamps to 0, so the weight streams hold no ones, every count is 0 and each output
  // is tanh(0).
  EXPECT_EQ(g.forward_sc({{1, 1, 1, 1}, 2, 2}, 256, 3).value(), std::vector<double>(4, 0.0));
}

TEST(StochasticGraphLayerTest, SetWeightsChecksTheCount) {
  auto g = layer_of(1, {1}, 2);
  const auto before = g.weights;
  // A rejected count leaves the stored weights untouched.
  EXPECT_EQ(g.set_weights({1, 2, 3, 4, 5}).error(), "weights length mismatch: got 5, expected 4.");
  EXPECT_EQ(g.weights, before);
  // Negative and NaN weights are stored as given.
  ASSERT_TRUE(g.set_weights({-1, 2, nan, 4}).has_value());
  EXPECT_EQ(g.weights[1], 2.0);
  EXPECT_TRUE(std::isnan(g.weights[2]));
  auto empty = layer_of(1, {1}, 0);
  EXPECT_TRUE(empty.set_weights({}).has_value());
  EXPECT_EQ(empty.set_weights({1}).error(), "weights length mismatch: got 1, expected 0.");
}

}  // namespace
}  // namespace velkora::graph_layer

// StochasticGraphLayer: one graph-convolution layer over a fixed adjacency
// matrix, in float and SC forms, with readable and replaceable weights.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "graph_layer/stochastic_graph_layer.hpp"
#include "python/binding/class_def.hpp"
#include "python/binding/matrix_arg.hpp"
#include "python/registry.hpp"

namespace velkora::py {
namespace {

// Holds one layer whose adjacency, feature count and weights persist across calls.
struct PyStochasticGraphLayer {
  static constexpr const char* python_name = "StochasticGraphLayer";
  graph_layer::StochasticGraphLayer layer;
};

using Rows = std::vector<std::vector<double>>;

std::expected<PyStochasticGraphLayer, std::string> graph_new(PyObject* adj_matrix,
                                                             std::uint64_t n_features,
                                                             std::uint64_t seed) {
  // The adjacency is read as a float matrix first. Its shape is then judged by from_matrix.
  auto adj = extract_matrix_f64(adj_matrix, "adj_matrix");
  if (!adj) return std::unexpected(std::move(adj.error()));
  // The matrix is moved into from_matrix. Its rules on shape and on n_features decide whether a
  // layer is built.
  auto layer = graph_layer::StochasticGraphLayer::from_matrix(std::move(*adj), n_features, seed);
  if (!layer) return std::unexpected(std::move(layer.error()));
  return PyStochasticGraphLayer{std::move(*layer)};
}

// Output is reshaped to the layer's node count by feature count. For example, 5 nodes and 4
// features give 5 rows of 4.
std::expected<Rows, std::string> as_rows(std::expected<std::vector<double>, std::string> flat,
                                         const graph_layer::StochasticGraphLayer& layer) {
  if (!flat) return std::unexpected(std::move(flat.error()));
  return reshape_flat_to_rows(std::move(*flat), layer.n_nodes, layer.n_features);
}

std::expected<Rows, std::string> graph_forward(const PyStochasticGraphLayer& self,
                                               PyObject* node_features) {
  // node_features is extracted on each call; its size is checked by the layer's forward, not here.
  auto x = extract_matrix_f64(node_features, "node_features");
  if (!x) return std::unexpected(std::move(x.error()));
  return as_rows(self.layer.forward(*x), self.layer);
}

std::expected<Rows, std::string> graph_forward_sc(const PyStochasticGraphLayer& self,
                                                  PyObject* node_features, std::uint64_t length,
                                                  std::uint64_t seed) {
  auto x = extract_matrix_f64(node_features, "node_features");
  if (!x) return std::unexpected(std::move(x.error()));
  // length and seed default to 1024 and 44257 per the method doc, independent of the construction
  // seed.
  return as_rows(self.layer.forward_sc(*x, length, seed), self.layer);
}

// Returns a copy, so editing the Python list does not change the layer.
std::vector<double> graph_get_weights(const PyStochasticGraphLayer& self) {
  return self.layer.weights;
}

std::expected<void, std::string> graph_set_weights(PyStochasticGraphLayer& self,
                                                   std::vector<double> weights) {
  // Size and contents are judged by set_weights, and its error text is returned unchanged.
  return self.layer.set_weights(std::move(weights));
}

constexpr Callable kGraphMethods[] = {
    method<&graph_forward>("forward($self, node_features)\n--\n\n"),
    method<&graph_forward_sc>("forward_sc($self, node_features, length=1024, seed=44257)\n--\n\n"),
    method<&graph_get_weights>("get_weights($self)\n--\n\n"),
    method<&graph_set_weights>("set_weights($self, weights)\n--\n\n"),
};
// The construction seed defaults to 42.
constexpr ClassDef kStochasticGraphLayer = class_def<PyStochasticGraphLayer, &graph_new>({
    .doc = "StochasticGraphLayer(adj_matrix, n_features, seed=42)\n--\n\n",
    .methods = kGraphMethods,
});

}  // namespace

const ClassDef& stochastic_graph_layer_class() { return kStochasticGraphLayer; }

}  // namespace velkora::py

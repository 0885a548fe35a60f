// DifferentiableDenseLayer: the dense stochastic-computing layer trained from
// Python. Its forward pass is the float-compare forward and remembers its
// inputs and outputs; backward treats each output as the plain weighted sum
// of the inputs; update_weights takes a clamped gradient step and rebuilds
// the weight streams.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grad/dense_gradients.hpp"
#include "grad/surrogate.hpp"
#include "layer/dense_layer.hpp"
#include "python/binding/class_def.hpp"
#include "python/binding/owned_ref.hpp"
#include "python/registry.hpp"

namespace velkora::py {
namespace {

struct PyDifferentiableDenseLayer {
  static constexpr const char* python_name = "DifferentiableDenseLayer";
  layer::DenseLayer layer;
  std::vector<double> input_cache;   // inputs of the last successful forward
  std::vector<double> output_cache;  // its outputs; only the length is read
  grad::SurrogateKind surrogate;     // validated at construction, read by nothing yet
};

std::expected<PyDifferentiableDenseLayer, std::string> differentiable_new(
    std::uint64_t n_inputs, std::uint64_t n_neurons, std::uint64_t length, std::uint64_t seed,
    std::string_view surrogate, std::optional<float> k) {
  auto kind = grad::parse_surrogate(surrogate, k);
  if (!kind) return std::unexpected(std::move(kind.error()));
  return PyDifferentiableDenseLayer{layer::DenseLayer::create(n_inputs, n_neurons, length, seed),
                                    {}, {}, *kind};
}

std::expected<std::vector<double>, std::string> differentiable_forward(
    PyDifferentiableDenseLayer& self, std::vector<double> input_values, std::uint64_t seed) {
  auto outputs = self.layer.forward(input_values, seed);
  if (!outputs) return outputs;  // the caches keep the last successful pass
  self.input_cache = std::move(input_values);
  self.output_cache = *outputs;
  return outputs;
}

// (grad_input, weight_grads) as a list and a list of row lists.
std::expected<PyObject*, std::string> differentiable_backward(const PyDifferentiableDenseLayer& self,
                                                              std::vector<double> grad_output) {
  auto grads = grad::dense_backward(self.layer.weights, self.layer.n_inputs, self.input_cache,
                                    self.output_cache, grad_output);
  if (!grads) return std::unexpected(std::move(grads.error()));
  OwnedRef grad_input(to_python(grads->grad_input));
  OwnedRef weight_grads(to_python(grads->weight_grads));
  return check(PyTuple_Pack(2, grad_input.get(), weight_grads.get()));
}

std::expected<void, std::string> differentiable_update_weights(
    PyDifferentiableDenseLayer& self, std::vector<std::vector<double>> weight_grads, double lr) {
  auto updated = grad::dense_update(self.layer.weights, self.layer.n_inputs, weight_grads, lr);
  if (!updated) return updated;
  self.layer.refresh_packed_weights();
  return {};
}

void differentiable_clear_cache(PyDifferentiableDenseLayer& self) {
  self.input_cache.clear();
  self.output_cache.clear();
}

std::vector<std::vector<double>> differentiable_get_weights(const PyDifferentiableDenseLayer& self) {
  return self.layer.get_weights();
}

constexpr Callable kDifferentiableDenseLayerMethods[] = {
    method<&differentiable_forward>("forward($self, input_values, seed=44257)\n--\n\n"),
    method<&differentiable_backward>("backward($self, grad_output)\n--\n\n"),
    method<&differentiable_update_weights>("update_weights($self, weight_grads, lr)\n--\n\n"),
    method<&differentiable_clear_cache>("clear_cache($self)\n--\n\n"),
    method<&differentiable_get_weights>("get_weights($self)\n--\n\n"),
};

constexpr ClassDef kDifferentiableDenseLayer =
    class_def<PyDifferentiableDenseLayer, &differentiable_new>({
    .doc = "DifferentiableDenseLayer(n_inputs, n_neurons, length=1024, seed=24301, "
           "surrogate=\"fast_sigmoid\", k=None)\n--\n\n",
    .methods = kDifferentiableDenseLayerMethods,
});

}  // namespace

const ClassDef& differentiable_dense_layer_class() { return kDifferentiableDenseLayer; }

}  // namespace velkora::py

// DenseLayer: the dense stochastic-computing layer, with forward forms for
// float sequences, NumPy vectors and batches, and streams packed by the
// caller.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "layer/dense_layer.hpp"
#include "python/binding/class_def.hpp"
#include "python/binding/numpy_bridge.hpp"
#include "python/binding/owned_ref.hpp"
#include "python/registry.hpp"

namespace velkora::py {
namespace {

// Python-side holder of one layer::DenseLayer; every method below forwards to it.
struct DenseLayer {
  static constexpr const char* python_name = "DenseLayer";
  layer::DenseLayer layer;
};

using Rows = std::vector<std::vector<double>>;
using Outputs = std::expected<PyObject*, std::string>;

// A result the interpreter cannot create fails as "Python API call failed".
template <class T>
PyObject* api_result(const T& value) {
  // to_python signals an interpreter failure by throwing PythonErrorSet, which is caught here and
  // handed to python_api_failed.
  try {
    return to_python(value);
  } catch (const PythonErrorSet&) {
    python_api_failed();
  }
}

// Passes a layer error string through untouched; otherwise the outputs go through api_result.
Outputs list_result(std::expected<std::vector<double>, std::string>&& outputs) {
  if (!outputs) return std::unexpected(std::move(outputs.error()));
  return api_result(*outputs);
}

// Moves the outputs into a 1-D float64 array, so four outputs give shape (4,).
Outputs array_result(std::expected<std::vector<double>, std::string>&& outputs) {
  if (!outputs) return std::unexpected(std::move(outputs.error()));
  const npy_intp n = static_cast<npy_intp>(outputs->size());
  return array_from_vector(std::move(*outputs), std::array<npy_intp, 1>{n});
}

// Constructor; the class doc gives length 1024 and seed 24301 as defaults.
DenseLayer dense_new(std::uint64_t n_inputs, std::uint64_t n_neurons, std::uint64_t length,
                     std::uint64_t seed) {
  return {layer::DenseLayer::create(n_inputs, n_neurons, length, seed)};
}

PyObject* dense_get_weights(const DenseLayer& self) { return api_result(self.layer.get_weights()); }

// The rows are moved into the layer; any error string it returns reaches Python as is.
std::expected<void, std::string> dense_set_weights(DenseLayer& self, Rows weights) {
  return self.layer.set_weights(std::move(weights));
}

void dense_refresh_packed_weights(DenseLayer& self) { self.layer.refresh_packed_weights(); }

// Runs the layer's plain forward; forward_fast below runs forward_fused on the same arguments.
Outputs dense_forward(const DenseLayer& self, std::vector<double> input_values, std::uint64_t seed) {
  return list_result(self.layer.forward(input_values, seed));
}

Outputs dense_forward_fast(const DenseLayer& self, std::vector<double> input_values, std::uint64_t seed) {
  return list_result(self.layer.forward_fused(input_values, seed));
}

// Reads the 1-D float64 array and runs the fused forward, returning an array rather than a list.
Outputs dense_forward_numpy(const DenseLayer& self, NdArray<double, 1> input_values, std::uint64_t seed) {
  auto values = input_values.read("Cannot read input array: ");
  if (!values) return std::unexpected(std::move(values.error()));
  return array_result(self.layer.forward_fused(*values, seed));
}

Outputs dense_forward_batch_numpy(const DenseLayer& self, NdArray<double, 2> inputs, std::uint64_t seed) {
  const layer::DenseLayer& core = self.layer;
  const std::size_t n_samples = inputs.dim(0);
  const std::size_t n_features = inputs.dim(1);
  // The feature count is checked from the shape before any data is read: 3 columns for a 4-input
  // layer fails as "Expected 4 input features, got 3."
  if (n_features != core.n_inputs) {
    return std::unexpected("Expected " + std::to_string(core.n_inputs) + " input features, got " +
                           std::to_string(n_features) + ".");
  }
  // Declared before values and kept to the end, since read_row_major may leave values pointing
  // into it when the array is not row-major.
  std::vector<double> reordered;
  auto values = inputs.read_row_major("Array not contiguous: ", reordered);
  if (!values) return std::unexpected(std::move(values.error()));
  // Zero-filled (n_samples, n_neurons) result; OwnedRef frees it if forward_batch fails.
  OwnedRef result(zeros_array<double>(std::array<npy_intp, 2>{
      static_cast<npy_intp>(n_samples), static_cast<npy_intp>(core.n_neurons)}));
  auto* out_array = reinterpret_cast<PyArrayObject*>(result.get());
  // A span over the result's own buffer, so forward_batch writes the outputs straight into the
  // returned array.
  const std::span<double> out(static_cast<double*>(PyArray_DATA(out_array)),
                              static_cast<std::size_t>(PyArray_SIZE(out_array)));
  if (auto filled = core.forward_batch(*values, n_samples, seed, out); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  // release hands the sole reference to the caller, so OwnedRef does not free it.
  return result.release();
}

// A 2-D uint64 array is copied along its strides (any layout) and read row by
// row; anything else is read as nested integer sequences, whose rows may
// differ in length.
Outputs dense_forward_prepacked(const DenseLayer& self, PyObject* packed_inputs) {
  using Words = std::vector<std::uint64_t>;
  // copy and nested own the words that the spans in rows point into, so both live until the layer
  // has run.
  Words copy;
  std::vector<Words> nested;
  std::vector<std::span<const std::uint64_t>> rows;
  NdArray<std::uint64_t, 2> array;
  // The 2-D uint64 array is tried first; a failed load leaves an error set, dropped below before
  // the list form is tried.
  if (Arg<NdArray<std::uint64_t, 2>>::load(packed_inputs, array)) {
    copy = array.copy_row_major();
    const std::size_t cols = array.dim(1);
    // Row r starts at r * cols in the row-major copy: with 16 words per row, row 2 starts at word
    // 32.
    for (std::size_t r = 0; r < array.dim(0); ++r) rows.emplace_back(copy.data() + r * cols, cols);
    array = {};  // released before the layer runs
  } else {
    drop_reading_error();
    if (!Arg<std::vector<Words>>::load(packed_inputs, nested)) {
      // Neither form loaded, so the reading error is dropped and replaced by one naming both
      // accepted forms.
      drop_reading_error();
      return std::unexpected(
          std::string("packed_inputs must be a 2-D numpy uint64 array or list[list[int]]."));
    }
    // Each inner vector becomes a span over its own words.
    rows.assign(nested.begin(), nested.end());
  }
  return list_result(self.layer.forward_prepacked(rows));
}

Outputs dense_forward_prepacked_numpy(const DenseLayer& self, NdArray<std::uint64_t, 2> packed_inputs) {
  std::vector<std::uint64_t> reordered;
  // reordered is there for read_row_major to fill when the array's own layout cannot be read as
  // rows; dim(0) and dim(1) then give the flat words their shape.
  auto words = packed_inputs.read_row_major("Array not contiguous: ", reordered);
  if (!words) return std::unexpected(std::move(words.error()));
  return array_result(
      self.layer.forward_prepacked_flat(*words, packed_inputs.dim(0), packed_inputs.dim(1)));
}

// Each docstring starts with a signature followed by a -- line, the form CPython reads as the text
// signature; seeds default to 44257.
constexpr Callable kDenseLayerMethods[] = {
    method<&dense_get_weights>("get_weights($self)\n--\n\n"),
    method<&dense_set_weights>("set_weights($self, weights)\n--\n\n"),
    method<&dense_refresh_packed_weights>("refresh_packed_weights($self)\n--\n\n"),
    method<&dense_forward>("forward($self, input_values, seed=44257)\n--\n\n"),
    method<&dense_forward_fast>("forward_fast($self, input_values, seed=44257)\n--\n\n"),
    method<&dense_forward_numpy>(
        "forward_numpy($self, input_values, seed=44257)\n--\n\n"
        "Dense forward accepting numpy input and returning numpy output.\n"
        "\n"
        "This performs parallel encoding + parallel compute in one FFI call."),
    method<&dense_forward_batch_numpy>(
        "forward_batch_numpy($self, inputs, seed=44257)\n--\n\n"
        "Dense forward for a batch of input samples in one FFI call.\n"
        "\n"
        "`inputs` must be a contiguous float64 array of shape (n_samples, n_inputs).\n"
        "Returns float64 array of shape (n_samples, n_neurons)."),
    method<&dense_forward_prepacked>(
        "forward_prepacked($self, packed_inputs)\n--\n\n"
        "Forward pass with pre-packed input bitstreams.\n"
        "\n"
        "Accepts either:\n"
        "- 2-D numpy array of dtype uint64 with shape (n_inputs, words)\n"
        "- list[list[int]]"),
    method<&dense_forward_prepacked_numpy>(
        "forward_prepacked_numpy($self, packed_inputs)\n--\n\n"
        "Dense forward with pre-packed numpy 2-D input (true zero-copy).\n"
        "\n"
        "Accepts a contiguous numpy uint64 array of shape (n_inputs, words).\n"
        "This avoids all row-copying that the `forward_prepacked` method does."),
};

// dense_new is the constructor; only methods are given, so there are no getters and no length or
// repr slot.
constexpr ClassDef kDenseLayer = class_def<DenseLayer, &dense_new>({
    .doc = "DenseLayer(n_inputs, n_neurons, length=1024, seed=24301)\n--\n\n",
    .methods = kDenseLayerMethods,
});

}  // namespace

// Listed in the module's kClasses, so the type is built and registered as DenseLayer.
const ClassDef& dense_layer_class() { return kDenseLayer; }

}  // namespace velkora::py

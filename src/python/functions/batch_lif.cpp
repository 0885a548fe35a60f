// The batch LIF runs: many steps of the fixed-point LIF neuron in one call,
// the whole history returned as NumPy arrays (spikes int32, voltages int16)
// that NumPy allocates and the runs fill in place. Every run writes every
// element, so the arrays are made uninitialised: zeroing them first doubled
// the stores of a large run, and NumPy's allocator hands back memory a freed
// result used, already mapped.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "neuron/batch_lif.hpp"
#include "python/binding/callable.hpp"
#include "python/binding/numpy_bridge.hpp"
#include "python/binding/owned_ref.hpp"
#include "python/registry.hpp"

namespace velkora::py {
namespace {

// Views every element of the array as one span of T starting at its data pointer; this relies on
// the array being contiguous with elements of type T.
template <class T>
std::span<T> elements(PyObject* array) {
  auto* a = reinterpret_cast<PyArrayObject*>(array);
  return {static_cast<T*>(PyArray_DATA(a)), static_cast<std::size_t>(PyArray_SIZE(a))};
}

// The (spikes, voltages) pair of one shape; `run` must write every element.
template <std::size_t Dims, class Run>
PyObject* history_arrays(const std::array<npy_intp, Dims>& shape, Run&& run) {
  // Held by OwnedRef so that both arrays are released if run throws or the tuple cannot be made.
  // PyTuple_Pack adds its own references, so once these are released on return the tuple holds the
  // only ones.
  OwnedRef spikes(empty_array<std::int32_t>(shape));
  OwnedRef voltages(empty_array<std::int16_t>(shape));
  // The arrays are uninitialised, so any element that run leaves unwritten reaches Python holding
  // whatever the memory held.
  run(elements<std::int32_t>(spikes.get()), elements<std::int16_t>(voltages.get()));
  PyObject* pair = PyTuple_Pack(2, spikes.get(), voltages.get());
  // python_api_failed is reached with the error that PyTuple_Pack set.
  if (pair == nullptr) python_api_failed();
  return pair;
}

// A count as an array dimension. One beyond NumPy's index range cannot be an
// array: reported like any other array NumPy could not make.
npy_intp dimension(std::uint64_t n) {
  // NPY_MAX_INTP is the largest npy_intp. On a 64-bit build a count of 2^63 is refused here rather
  // than wrapped to a negative dimension.
  if (n > static_cast<std::uint64_t>(NPY_MAX_INTP)) {
    PyErr_Format(PyExc_ValueError, "array dimension %llu exceeds the largest array index",
                 static_cast<unsigned long long>(n));
    python_api_failed();
  }
  return static_cast<npy_intp>(n);
}

PyObject* batch_lif_run(std::uint64_t n_steps, std::int16_t leak_k, std::int16_t gain_k,
                        std::int16_t i_t, std::int16_t noise_in, std::uint32_t data_width,
                        std::uint32_t fraction, std::int16_t v_rest, std::int16_t v_reset,
                        std::int16_t v_threshold, std::int32_t refractory_period) {
  // The six shared settings are gathered once, and the per-run inputs go to the run separately.
  const neuron::LifParams params{data_width, fraction, v_rest, v_reset, v_threshold,
                                 refractory_period};
  // Holds one spike and one voltage per step, so the shape is (n_steps).
  return history_arrays(std::array{dimension(n_steps)}, [&](auto spikes, auto voltages) {
    neuron::run_constant(params, leak_k, gain_k, i_t, noise_in, spikes, voltages);
  });
}

std::expected<PyObject*, std::string> batch_lif_run_multi(
    std::uint64_t n_neurons, std::uint64_t n_steps, std::int16_t leak_k, std::int16_t gain_k,
    NdArray<std::int16_t, 1> currents, std::uint32_t data_width, std::uint32_t fraction,
    std::int16_t v_rest, std::int16_t v_reset, std::int16_t v_threshold,
    std::int32_t refractory_period) {
  // A failed read returns its error text, which is raised as ValueError.
  auto drive = currents.read("Cannot read currents: ");
  if (!drive) return std::unexpected(std::move(drive.error()));
  // Checked before anything is allocated. For example, n_neurons 3 with 4 currents returns
  // "currents length 4 does not match n_neurons 3.", raised as ValueError.
  if (drive->size() != n_neurons) {
    return std::unexpected("currents length " + std::to_string(drive->size()) +
                           " does not match n_neurons " + std::to_string(n_neurons) + ".");
  }
  const neuron::LifParams params{data_width, fraction, v_rest, v_reset, v_threshold,
                                 refractory_period};
  // One row per neuron and one column per step; both counts go through dimension before either
  // array is made.
  return history_arrays(std::array{dimension(n_neurons), dimension(n_steps)},
                        [&](auto spikes, auto voltages) {
                          neuron::run_multi(params, leak_k, gain_k, *drive, n_steps, spikes,
                                            voltages);
                        });
}

std::expected<PyObject*, std::string> batch_lif_run_varying(
    std::int16_t leak_k, std::int16_t gain_k, NdArray<std::int16_t, 1> currents,
    std::optional<NdArray<std::int16_t, 1>> noises, std::uint32_t data_width,
    std::uint32_t fraction, std::int16_t v_rest, std::int16_t v_reset, std::int16_t v_threshold,
    std::int32_t refractory_period) {
  auto drive = currents.read("Cannot read currents: ");
  if (!drive) return std::unexpected(std::move(drive.error()));
  // Stays empty when noises is None, and run_varying then gets nullopt.
  std::optional<std::span<const std::int16_t>> noise;
  if (noises) {
    auto read = noises->read("Cannot read noises: ");
    if (!read) return std::unexpected(std::move(read.error()));
    // Noise is given per step like the current, so the two lengths must agree.
    if (read->size() != drive->size()) {
      return std::unexpected("noises length " + std::to_string(read->size()) +
                             " does not match currents length " + std::to_string(drive->size()) +
                             ".");
    }
    noise = *read;
  }
  const neuron::LifParams params{data_width, fraction, v_rest, v_reset, v_threshold,
                                 refractory_period};
  // The step count is the length of currents.
  return history_arrays(std::array{dimension(drive->size())}, [&](auto spikes, auto voltages) {
    neuron::run_varying(params, leak_k, gain_k, *drive, noise, spikes, voltages);
  });
}

// The first line of each doc string is its text signature, so the defaults written there are what
// an omitted argument takes, for example v_threshold 256 and refractory_period 2.
constexpr Callable kBatchLifFunctions[] = {
    function<&batch_lif_run>(
        "batch_lif_run(n_steps, leak_k, gain_k, i_t, noise_in=0, data_width=16, fraction=8, "
        "v_rest=0, v_reset=0, v_threshold=256, refractory_period=2)\n--\n\n"
        "Run a LIF neuron for N steps with constant inputs.\n"
        "\n"
        "Returns (spikes: np.ndarray[int32], voltages: np.ndarray[int16])."),
    function<&batch_lif_run_multi>(
        "batch_lif_run_multi(n_neurons, n_steps, leak_k, gain_k, currents, data_width=16, "
        "fraction=8, v_rest=0, v_reset=0, v_threshold=256, refractory_period=2)\n--\n\n"
        "Run N independent LIF neurons in parallel, each with its own constant input.\n"
        "\n"
        "Returns (spikes: np.ndarray[int32], voltages: np.ndarray[int16]),\n"
        "    each of shape (n_neurons, n_steps)."),
    function<&batch_lif_run_varying>(
        "batch_lif_run_varying(leak_k, gain_k, currents, noises=None, data_width=16, "
        "fraction=8, v_rest=0, v_reset=0, v_threshold=256, refractory_period=2)\n--\n\n"
        "Run a LIF neuron for N steps with per-step current and optional noise arrays."),
};

}  // namespace

// A span over the static table, valid for the whole program.
std::span<const Callable> batch_lif_functions() { return kBatchLifFunctions; }

}  // namespace velkora::py

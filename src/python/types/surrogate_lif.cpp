// SurrogateLif: the fixed-point LIF neuron with a surrogate-gradient trace,
// stepped forward and back from Python.
#include <cstdint>
#include <optional>
#include <string>

#include "grad/surrogate.hpp"
#include "grad/surrogate_lif.hpp"
#include "python/binding/class_def.hpp"
#include "python/registry.hpp"
#include "python/types/lif_results.hpp"

namespace velkora::py {
namespace {

// Wraps one grad::SurrogateLif, whose neuron state and trace persist across calls.
struct PySurrogateLif {
  static constexpr const char* python_name = "SurrogateLif";
  grad::SurrogateLif lif;
};

std::expected<PySurrogateLif, std::string> surrogate_lif_new(
    std::uint32_t data_width, std::uint32_t fraction, std::int16_t v_rest, std::int16_t v_reset,
    std::int16_t v_threshold, std::int32_t refractory_period, std::string surrogate,
    std::optional<float> k) {
  // The surrogate name and optional k are parsed first, so a bad name fails before any neuron is
  // built.
  auto kind = grad::parse_surrogate(surrogate, k);
  if (!kind) return std::unexpected(std::move(kind.error()));
  // The same six config fields, in the same order, as FixedPointLif's constructor.
  return PySurrogateLif{grad::SurrogateLif(
      {data_width, fraction, v_rest, v_reset, v_threshold, refractory_period}, *kind)};
}

PyObject* surrogate_lif_forward(PySurrogateLif& self, std::int16_t leak_k, std::int16_t gain_k,
                                std::int16_t i_t, std::int16_t noise_in) {
  // Reports the step in the same (spike, voltage) tuple form as FixedPointLif.step.
  return lif_step_tuple(self.lif.forward(leak_k, gain_k, i_t, noise_in));
}

// The gradient is rounded to single precision like all surrogate arithmetic.
float surrogate_lif_backward(PySurrogateLif& self, float grad_output) {
  return self.lif.backward(grad_output);
}

// Length of the trace held by the neuron.
std::uint64_t surrogate_lif_trace_len(const PySurrogateLif& self) { return self.lif.trace.size(); }
// clear_trace and reset are separate calls forwarding to separate methods of the neuron.
void surrogate_lif_clear_trace(PySurrogateLif& self) { self.lif.clear_trace(); }
void surrogate_lif_reset(PySurrogateLif& self) { self.lif.reset(); }

constexpr Callable kSurrogateLifMethods[] = {
    method<&surrogate_lif_forward>("forward($self, leak_k, gain_k, i_t, noise_in=0)\n--\n\n"),
    method<&surrogate_lif_backward>("backward($self, grad_output)\n--\n\n"),
    method<&surrogate_lif_trace_len>("trace_len($self)\n--\n\n"),
    method<&surrogate_lif_clear_trace>("clear_trace($self)\n--\n\n"),
    method<&surrogate_lif_reset>("reset($self)\n--\n\n"),
};
// The doc gives surrogate "fast_sigmoid" and k=None as defaults.
constexpr ClassDef kSurrogateLif = class_def<PySurrogateLif, &surrogate_lif_new>({
    .doc = "SurrogateLif(data_width=16, fraction=8, v_rest=0, v_reset=0, v_threshold=256, "
           "refractory_period=2, surrogate=\"fast_sigmoid\", k=None)\n--\n\n",
    .methods = kSurrogateLifMethods,
});

}  // namespace

const ClassDef& surrogate_lif_class() { return kSurrogateLif; }

}  // namespace velkora::py

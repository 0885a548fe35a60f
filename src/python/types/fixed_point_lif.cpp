// FixedPointLif: one fixed-point LIF neuron stepped from Python.
#include <cstdint>

#include "neuron/fixed_point_lif.hpp"
#include "python/binding/class_def.hpp"
#include "python/registry.hpp"
#include "python/types/lif_results.hpp"

namespace velkora::py {
namespace {

// Python-side record holding one neuron by value. Every method below works on this one field, so
// voltage and refractory state carry over from call to call until reset.
struct FixedPointLif {
  static constexpr const char* python_name = "FixedPointLif";
  neuron::FixedPointLif neuron;
};

// The six arguments go in this order into one braced config for neuron::FixedPointLif. The class
// doc gives their defaults: 16, 8, 0, 0, 256 and 2.
FixedPointLif lif_new(std::uint32_t data_width, std::uint32_t fraction, std::int16_t v_rest,
                      std::int16_t v_reset, std::int16_t v_threshold,
                      std::int32_t refractory_period) {
  return {neuron::FixedPointLif(
      {data_width, fraction, v_rest, v_reset, v_threshold, refractory_period})};
}

PyObject* lif_step(FixedPointLif& self, std::int16_t leak_k, std::int16_t gain_k,
                   std::int16_t i_t, std::int16_t noise_in) {
  // step changes the stored neuron state, and its result is returned as a (spike, voltage) tuple
  // through lif_step_tuple.
  return lif_step_tuple(self.neuron.step(leak_k, gain_k, i_t, noise_in));
}

// Two names for one operation; each binding needs its own entry point.
void lif_reset(FixedPointLif& self) { self.neuron.reset(); }
void lif_reset_state(FixedPointLif& self) { self.neuron.reset(); }

// {"v": stored voltage (not wrapped), "refractory_counter": counter}.
PyObject* lif_get_state(const FixedPointLif& self) {
  // The braced int{} conversions reject narrowing at compile time, so v and refractory_counter
  // must stay types that fit in int.
  return check(Py_BuildValue("{s:i,s:i}", "v", int{self.neuron.v}, "refractory_counter",
                             int{self.neuron.refractory_counter}));
}

constexpr Callable kLifMethods[] = {
    method<&lif_step>("step($self, leak_k, gain_k, i_t, noise_in=0)\n--\n\n"),
    method<&lif_reset>("reset($self)\n--\n\n"),
    method<&lif_reset_state>("reset_state($self)\n--\n\n"),
    method<&lif_get_state>("get_state($self)\n--\n\n"),
};
// The doc's "name(signature)\n--\n\n" head is the CPython convention that exposes the signature to
// introspection.
constexpr ClassDef kFixedPointLif = class_def<FixedPointLif, &lif_new>({
    .doc = "FixedPointLif(data_width=16, fraction=8, v_rest=0, v_reset=0, v_threshold=256, "
           "refractory_period=2)\n--\n\n",
    .methods = kLifMethods,
});

}  // namespace

const ClassDef& fixed_point_lif_class() { return kFixedPointLif; }

}  // namespace velkora::py

// ScGraphBuilder: builds an IR graph one op at a time. Each appending method
// returns the new op's value id; build() hands the graph out as an ScGraph and
// leaves the builder consumed. The receiver is borrowed and every argument
// converted before the builder's own checks run, and those come before the
// consumed check, so a bad type text or seed is reported even after build().
#include <cstdint>
#include <expected>
#include <string>

#include "ir/builder.hpp"
#include "python/binding/class_def.hpp"
#include "python/registry.hpp"
#include "python/types/sc_graph.hpp"

namespace velkora::py {
namespace {

using ir::BuildResult;
using ir::ValueId;

// Wraps one ir::ScGraphBuilder. Every appending method mutates it in place until build() consumes
// it.
struct PyScGraphBuilder {
  static constexpr const char* python_name = "ScGraphBuilder";
  ir::ScGraphBuilder builder;
};

// The name is moved into the builder and later becomes the graph's name.
PyScGraphBuilder builder_new(std::string name) { return {ir::ScGraphBuilder(std::move(name))}; }

// Every add_* wrapper returns a BuildResult, either the new op's value id or the builder's error.
// Python code chains the ids returned here into later ops.
BuildResult builder_input(PyScGraphBuilder& self, std::string name, std::string ty) {
  return ir::add_input(self.builder, name, ty);
}
// source_id is a value id returned by an earlier call on this builder.
BuildResult builder_output(PyScGraphBuilder& self, std::string name, ValueId source_id) {
  return ir::add_output(self.builder, name, source_id);
}
// The type text ty is passed on unparsed; the builder's own checks judge it.
BuildResult builder_constant_f64(PyScGraphBuilder& self, double value, std::string ty) {
  return ir::add_constant_f64(self.builder, value, ty);
}
BuildResult builder_constant_i64(PyScGraphBuilder& self, std::int64_t value, std::string ty) {
  return ir::add_constant_i64(self.builder, value, ty);
}
// length and seed are stored with the encode op, so each encode in a graph can use its own seed.
BuildResult builder_encode(PyScGraphBuilder& self, ValueId prob_id, std::uint64_t length,
                           std::uint64_t seed) {
  return ir::add_encode(self.builder, prob_id, length, seed);
}
BuildResult builder_bitwise_and(PyScGraphBuilder& self, ValueId lhs_id, ValueId rhs_id) {
  return ir::add_bitwise_and(self.builder, lhs_id, rhs_id);
}
BuildResult builder_popcount(PyScGraphBuilder& self, ValueId input_id) {
  return ir::add_popcount(self.builder, input_id);
}
// The neuron parameters arrive as wider integer types than FixedPointLif's int16 fields and are
// forwarded unchanged. The method doc lists defaults matching FixedPointLif's.
BuildResult builder_lif_step(PyScGraphBuilder& self, ValueId current_id, ValueId leak_id,
                             ValueId gain_id, ValueId noise_id, std::uint32_t data_width,
                             std::uint32_t fraction, std::int64_t v_rest, std::int64_t v_reset,
                             std::int64_t v_threshold, std::uint32_t refractory_period) {
  return ir::add_lif_step(self.builder, current_id, leak_id, gain_id, noise_id, data_width,
                          fraction, v_rest, v_reset, v_threshold, refractory_period);
}
// Four value ids feed the op, and the rest are fixed per op. The doc gives defaults: 3 inputs, 7
// neurons, width 16, stream length 1024, seed base 44257, y range 0..65535.
BuildResult builder_dense_forward(PyScGraphBuilder& self, ValueId inputs_id, ValueId weights_id,
                                  ValueId leak_id, ValueId gain_id, std::uint64_t n_inputs,
                                  std::uint64_t n_neurons, std::uint32_t data_width,
                                  std::uint64_t stream_length, std::uint64_t seed_base,
                                  std::int64_t y_min, std::int64_t y_max) {
  return ir::add_dense_forward(self.builder, inputs_id, weights_id, leak_id, gain_id, n_inputs,
                               n_neurons, data_width, stream_length, seed_base, y_min, y_max);
}
BuildResult builder_scale(PyScGraphBuilder& self, ValueId input_id, double factor) {
  return ir::add_scale(self.builder, input_id, factor);
}
BuildResult builder_offset(PyScGraphBuilder& self, ValueId input_id, double offset_val) {
  return ir::add_offset(self.builder, input_id, offset_val);
}
// The divisor is forwarded as given; any check on it belongs to add_div_const.
BuildResult builder_div_const(PyScGraphBuilder& self, ValueId input_id, std::uint64_t divisor) {
  return ir::add_div_const(self.builder, input_id, divisor);
}

// ir::build decides whether the builder can still be built; its error text becomes the Python
// error.
std::expected<New<PyScGraph>, std::string> builder_build(PyScGraphBuilder& self) {
  auto graph = ir::build(self.builder);
  if (!graph) return std::unexpected(std::move(graph.error()));
  // The finished graph is moved into a new ScGraph record, which owns it from here on.
  return New<PyScGraph>{{std::move(*graph)}};
}

// Each entry's doc starts with the signature line in CPython's "--" form, followed by a one-line
// description.
constexpr Callable kScGraphBuilderMethods[] = {
    method<&builder_input>(
        "input($self, name, ty)\n--\n\n"
        "Add a typed input port. Returns value ID."),
    method<&builder_output>(
        "output($self, name, source_id)\n--\n\n"
        "Add an output port forwarding a value."),
    method<&builder_constant_f64>(
        "constant_f64($self, value, ty)\n--\n\n"
        "Add a float constant."),
    method<&builder_constant_i64>(
        "constant_i64($self, value, ty)\n--\n\n"
        "Add an integer constant."),
    method<&builder_encode>(
        "encode($self, prob_id, length, seed)\n--\n\n"
        "Add a Bernoulli encode operation."),
    method<&builder_bitwise_and>(
        "bitwise_and($self, lhs_id, rhs_id)\n--\n\n"
        "Add a bitwise AND (SC multiply)."),
    method<&builder_popcount>(
        "popcount($self, input_id)\n--\n\n"
        "Add a popcount operation."),
    method<&builder_lif_step>(
        "lif_step($self, current_id, leak_id, gain_id, noise_id, data_width=16, fraction=8, "
        "v_rest=0, v_reset=0, v_threshold=256, refractory_period=2)\n--\n\n"
        "Add a LIF neuron step."),
    method<&builder_dense_forward>(
        "dense_forward($self, inputs_id, weights_id, leak_id, gain_id, n_inputs=3, n_neurons=7, "
        "data_width=16, stream_length=1024, seed_base=44257, y_min=0, y_max=65535)\n--\n\n"
        "Add a dense layer forward pass."),
    method<&builder_scale>(
        "scale($self, input_id, factor)\n--\n\n"
        "Add a scale (multiply by constant factor) operation."),
    method<&builder_offset>(
        "offset($self, input_id, offset_val)\n--\n\n"
        "Add an offset (add constant) operation."),
    method<&builder_div_const>(
        "div_const($self, input_id, divisor)\n--\n\n"
        "Add a divide-by-constant operation."),
    method<&builder_build>(
        "build($self)\n--\n\n"
        "Consume the builder and return a graph."),
};

// Constructed with a single name argument.
constexpr ClassDef kScGraphBuilder = class_def<PyScGraphBuilder, &builder_new>({
    .doc = "ScGraphBuilder(name)\n--\n\n",
    .methods = kScGraphBuilderMethods,
});

}  // namespace

const ClassDef& sc_graph_builder_class() { return kScGraphBuilder; }

}  // namespace velkora::py

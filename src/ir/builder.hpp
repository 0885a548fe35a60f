// Building a graph one op at a time. Each appending call returns the new op's
// value id; ids come from the graph's wrapping `next_id`, operands are not
// looked up (the verifier reports dangling or cyclic references on request).
// A failed call changes nothing and takes no id. After `build` the builder is
// consumed for good.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ir/model.hpp"

namespace velkora::ir {

struct ScGraphBuilder {
  std::optional<ScGraph> graph;  // absent once consumed by build()

  explicit ScGraphBuilder(std::string name) : graph(ScGraph{std::move(name), {}, 0}) {}
};

using BuildResult = std::expected<ValueId, std::string>;

BuildResult add_input(ScGraphBuilder& b, std::string_view name, std::string_view ty);
BuildResult add_output(ScGraphBuilder& b, std::string_view name, ValueId source_id);
BuildResult add_constant_f64(ScGraphBuilder& b, double value, std::string_view ty);
BuildResult add_constant_i64(ScGraphBuilder& b, std::int64_t value, std::string_view ty);
BuildResult add_encode(ScGraphBuilder& b, ValueId prob_id, std::uint64_t length, std::uint64_t seed);
BuildResult add_bitwise_and(ScGraphBuilder& b, ValueId lhs_id, ValueId rhs_id);
BuildResult add_popcount(ScGraphBuilder& b, ValueId input_id);
BuildResult add_lif_step(ScGraphBuilder& b, ValueId current_id, ValueId leak_id, ValueId gain_id,
                         ValueId noise_id, std::uint32_t data_width = 16, std::uint32_t fraction = 8,
                         std::int64_t v_rest = 0, std::int64_t v_reset = 0,
                         std::int64_t v_threshold = 256, std::uint32_t refractory_period = 2);
BuildResult add_dense_forward(ScGraphBuilder& b, ValueId inputs_id, ValueId weights_id, ValueId leak_id,
                              ValueId gain_id, std::uint64_t n_inputs = 3, std::uint64_t n_neurons = 7,
                              std::uint32_t data_width = 16, std::uint64_t stream_length = 1024,
                              std::uint64_t seed_base = 44257, std::int64_t y_min = 0,
                              std::int64_t y_max = 65535);
BuildResult add_scale(ScGraphBuilder& b, ValueId input_id, double factor);
BuildResult add_offset(ScGraphBuilder& b, ValueId input_id, double offset_val);
BuildResult add_div_const(ScGraphBuilder& b, ValueId input_id, std::uint64_t divisor);

// Takes the graph out; the builder is consumed from then on.
std::expected<ScGraph, std::string> build(ScGraphBuilder& b);

}  // namespace velkora::ir

/*
 * Turns separate calls into ops appended to the builder's graph. Each add_* function first runs
 * its own checks, such as parsing a type string or narrowing a seed to 16 bits. It then passes a
 * lambda to `append`, which takes the graph's next id, builds the op with it and advances the
 * counter. Every check runs before `append` touches the graph, so a failed call leaves the ops and
 * next_id unchanged. `build` moves the graph out and empties the optional. After that every call
 * fails, with the consumed message once its own checks pass.
 */
#include "ir/builder.hpp"

#include "ir/type_syntax.hpp"

namespace velkora::ir {

namespace {

constexpr const char* consumed_message = "Builder already consumed by build().";

// The common tail of every appending call, after the call's own checks.
// `make` receives the new id and returns the op.
template <class MakeOp>
BuildResult append(ScGraphBuilder& b, MakeOp&& make) {
  // This test runs after the caller's own checks. A consumed builder given a bad type string
  // therefore reports the type error, not the consumed message.
  if (!b.graph) return std::unexpected(std::string(consumed_message));
  ScGraph& g = *b.graph;
  // The id is read before the push and written back only after it, so `make` sees the id the op
  // will carry. For example, next_id 4 gives the op id 4 and leaves next_id at 5.
  const ValueId id = g.next_id;
  // If the push throws, next_id has not moved yet.
  g.push(ScOp(make(id)));
  g.next_id = id + 1;  // unsigned: wraps modulo 2^32
  return id;
}

// Names `what` in the error. For example, 65535 passes, while 65536 gives "Seed out of range for
// u16: 65536".
std::expected<std::uint16_t, std::string> seed_u16(std::string_view what, std::uint64_t seed) {
  if (seed > 0xFFFF) return std::unexpected(std::string(what) + " out of range for u16: " + std::to_string(seed));
  return static_cast<std::uint16_t>(seed);
}

}  // namespace

BuildResult add_input(ScGraphBuilder& b, std::string_view name, std::string_view ty) {
  // The type is parsed before append, so a bad type string takes no id. The parse error text is
  // passed on unchanged.
  auto type = parse_sc_type(ty);
  if (!type) return std::unexpected(std::move(type.error()));
  // The lambda captures by reference and runs inside append before this call returns, so `type` is
  // still alive when it is moved into the op.
  return append(b, [&](ValueId id) { return ScOp::Input{id, std::string(name), std::move(*type)}; });
}

BuildResult add_output(ScGraphBuilder& b, std::string_view name, ValueId source_id) {
  return append(b, [&](ValueId id) { return ScOp::Output{id, std::string(name), source_id}; });
}

BuildResult add_constant_f64(ScGraphBuilder& b, double value, std::string_view ty) {
  auto type = parse_sc_type(ty);
  if (!type) return std::unexpected(std::move(type.error()));
  return append(b, [&](ValueId id) {
    return ScOp::Constant{id, ScConstValue{ScConstValue::F64{value}}, std::move(*type)};
  });
}

// This matches the f64 form except that the value goes into the I64 alternative. Nothing here
// compares the parsed type with the kind of the value.
BuildResult add_constant_i64(ScGraphBuilder& b, std::int64_t value, std::string_view ty) {
  auto type = parse_sc_type(ty);
  if (!type) return std::unexpected(std::move(type.error()));
  return append(b, [&](ValueId id) {
    return ScOp::Constant{id, ScConstValue{ScConstValue::I64{value}}, std::move(*type)};
  });
}

// Only the seed is range-checked; `length` is stored as the full 64-bit value.
BuildResult add_encode(ScGraphBuilder& b, ValueId prob_id, std::uint64_t length, std::uint64_t seed) {
  const auto seed16 = seed_u16("Seed", seed);
  // The error string is copied because `seed16` is const.
  if (!seed16) return std::unexpected(seed16.error());
  return append(b, [&](ValueId id) { return ScOp::Encode{id, prob_id, length, *seed16}; });
}

BuildResult add_bitwise_and(ScGraphBuilder& b, ValueId lhs_id, ValueId rhs_id) {
  return append(b, [&](ValueId id) { return ScOp::And{id, lhs_id, rhs_id}; });
}

BuildResult add_popcount(ScGraphBuilder& b, ValueId input_id) {
  return append(b, [&](ValueId id) { return ScOp::Popcount{id, input_id}; });
}

// Every parameter is copied straight into the op. The declaration's defaults (16, 8, 0, 0, 256, 2)
// match the LifStep member defaults.
BuildResult add_lif_step(ScGraphBuilder& b, ValueId current_id, ValueId leak_id, ValueId gain_id,
                         ValueId noise_id, std::uint32_t data_width, std::uint32_t fraction,
                         std::int64_t v_rest, std::int64_t v_reset, std::int64_t v_threshold,
                         std::uint32_t refractory_period) {
  return append(b, [&](ValueId id) {
    return ScOp::LifStep{id,         current_id, leak_id, gain_id, noise_id,   data_width,
                         fraction,   v_rest,     v_reset, v_threshold, refractory_period};
  });
}

BuildResult add_dense_forward(ScGraphBuilder& b, ValueId inputs_id, ValueId weights_id, ValueId leak_id,
                              ValueId gain_id, std::uint64_t n_inputs, std::uint64_t n_neurons,
                              std::uint32_t data_width, std::uint64_t stream_length,
                              std::uint64_t seed_base, std::int64_t y_min, std::int64_t y_max) {
  // seed_base must fit in 16 bits; the default 44257 does.
  const auto seed = seed_u16("seed_base", seed_base);
  if (!seed) return std::unexpected(seed.error());
  // The second seed is the first plus one, wrapping. For example, 44257 gives 44258, the
  // DenseForward default pair, and 65535 gives 0.
  const auto seed2 = static_cast<std::uint16_t>(*seed + 1);  // modulo 2^16
  return append(b, [&](ValueId id) {
    return ScOp::DenseForward{id,        inputs_id,  weights_id,    leak_id, gain_id, n_inputs,
                              n_neurons, data_width, stream_length, *seed,   seed2,   y_min,
                              y_max};
  });
}

BuildResult add_scale(ScGraphBuilder& b, ValueId input_id, double factor) {
  return append(b, [&](ValueId id) { return ScOp::Scale{id, input_id, factor}; });
}

BuildResult add_offset(ScGraphBuilder& b, ValueId input_id, double offset_val) {
  return append(b, [&](ValueId id) { return ScOp::Offset{id, input_id, offset_val}; });
}

// A zero divisor is accepted and stored as given.
BuildResult add_div_const(ScGraphBuilder& b, ValueId input_id, std::uint64_t divisor) {
  return append(b, [&](ValueId id) { return ScOp::DivConst{id, input_id, divisor}; });
}

// The optional is reset on purpose, because a moved-from optional still holds a value. Without the
// reset, a second build would return the moved-from graph instead of failing.
std::expected<ScGraph, std::string> build(ScGraphBuilder& b) {
  if (!b.graph) return std::unexpected(std::string(consumed_message));
  ScGraph g = std::move(*b.graph);
  b.graph.reset();
  return g;
}

}  // namespace velkora::ir

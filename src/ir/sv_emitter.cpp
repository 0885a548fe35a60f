#include "ir/sv_emitter.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/failure.hpp"

namespace velkora::ir {

namespace {

// Width of a value no op defines; also given to an output whose chain of
// output sources never reaches anything but outputs.
constexpr std::uint64_t kUndefinedWidth = 16;

template <class N>
void append_number(std::string& out, N n) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

void append_hex4(std::string& out, std::uint16_t n) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(n >> shift) & 0xF]);
}

// f scaled by 2^8 and truncated toward zero, saturating at the signed 64-bit
// bounds; NaN gives 0.
std::int64_t quantise(double f) {
  const double x = f * 256.0;
  if (std::isnan(x)) return 0;
  constexpr double two63 = 9223372036854775808.0;
  if (x >= two63) return std::numeric_limits<std::int64_t>::max();
  if (x <= -two63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// "16'sd5", "-16'sd5": the sign stands before the size.
void append_literal16(std::string& out, std::int64_t n) {
  if (n < 0) {
    out += "-16'sd";
    append_number(out, std::uint64_t{0} - static_cast<std::uint64_t>(n));
  } else {
    out += "16'sd";
    append_number(out, n);
  }
}

// "[w-1:0]" for a value of w bits; a zero width has no such range and takes the
// one-bit "[0:0]" instead.
template <class W>
void append_range(std::string& out, W width) {
  out.push_back('[');
  append_number(out, width == 0 ? W{0} : static_cast<W>(width - 1));
  out += ":0]";
}

// Product of every vector count times the innermost width, wrapping modulo
// 2^64; walks the element chain in a loop so no nesting depth matters.
std::uint64_t type_width(const ScType& ty) {
  std::uint64_t factor = 1;
  const ScType* cur = &ty;
  while (const auto* v = std::get_if<ScType::Vec>(&cur->value)) {
    if (!v->elem) fail("vector type without an element type");
    factor *= v->count;
    cur = v->elem.get();
  }
  const std::uint64_t leaf = std::visit([](const auto& t) -> std::uint64_t {
    using T = std::decay_t<decltype(t)>;
    if constexpr (std::is_same_v<T, ScType::Fixed>) return t.width;
    else if constexpr (std::is_same_v<T, ScType::Rate>) return 16;
    else if constexpr (std::is_same_v<T, ScType::UInt> || std::is_same_v<T, ScType::SInt>) return t.bits;
    else return 1;  // Bitstream, Bool (Vec cannot reach here)
  }, cur->value);
  return factor * leaf;
}

class Emitter {
 public:
  explicit Emitter(const ScGraph& graph) : graph_(graph), ops_(graph.ops) {
    first_.reserve(ops_.size());
    for (std::size_t i = 0; i < ops_.size(); ++i) first_.try_emplace(ops_[i].id(), i);
    chain_.assign(ops_.size(), Chain{});
  }

  std::string run() {
    out_.reserve(256 + 64 * ops_.size());
    append_head();
    for (const ScOp& op : ops_) std::visit([&](const auto& o) { port(o); }, op.value);
    out_ += "\n);\n\n";
    for (const ScOp& op : ops_) std::visit([&](const auto& o) { declare(o); }, op.value);
    out_ += '\n';
    for (const ScOp& op : ops_) std::visit([&](const auto& o) { body(o); }, op.value);
    out_ += "\nendmodule\n";
    return std::move(out_);
  }

 private:
  // Resolution state of an output's width, indexed by op position.
  struct Chain {
    enum class State : std::uint8_t { Unvisited, OnPath, Done } state = State::Unvisited;
    std::uint64_t width = 0;
  };

  const ScOp* first_op(ValueId v) const {
    auto it = first_.find(v);
    return it == first_.end() ? nullptr : &ops_[it->second];
  }

  std::uint64_t own_width(const ScOp& op) const {
    return std::visit([](const auto& o) -> std::uint64_t {
      using T = std::decay_t<decltype(o)>;
      if constexpr (std::is_same_v<T, ScOp::Input> || std::is_same_v<T, ScOp::Constant>) return type_width(o.ty);
      else if constexpr (std::is_same_v<T, ScOp::Encode> || std::is_same_v<T, ScOp::And>) return 1;
      else if constexpr (std::is_same_v<T, ScOp::LifStep>) return o.data_width;
      else if constexpr (std::is_same_v<T, ScOp::DenseForward>) return o.n_neurons;
      else return 64;  // Popcount, Scale, Offset, DivConst (Output is resolved by the caller)
    }, op.value);
  }

  // Follows outputs to the value they forward, each link looked up as the
  // first op with that id. Every output met on the way is memoised with the
  // result, so all ports together cost linear time, and an output met twice on
  // one walk closes a loop that never reaches a value.
  std::uint64_t port_width(ValueId v) {
    std::vector<std::size_t> path;
    std::uint64_t width = kUndefinedWidth;
    for (;;) {
      auto it = first_.find(v);
      if (it == first_.end()) break;
      const std::size_t i = it->second;
      const auto* out = std::get_if<ScOp::Output>(&ops_[i].value);
      if (out == nullptr) {
        width = own_width(ops_[i]);
        break;
      }
      Chain& c = chain_[i];
      if (c.state == Chain::State::Done) {
        width = c.width;
        break;
      }
      if (c.state == Chain::State::OnPath) break;  // a loop: kUndefinedWidth
      c.state = Chain::State::OnPath;
      path.push_back(i);
      v = out->source;
    }
    for (std::size_t i : path) chain_[i] = Chain{Chain::State::Done, width};
    return width;
  }

  void wire(ValueId v) {
    const ScOp* op = first_op(v);
    if (op != nullptr) {
      if (const auto* in = std::get_if<ScOp::Input>(&op->value)) {
        out_ += in->name;
        return;
      }
    }
    out_.push_back(op != nullptr && std::holds_alternative<ScOp::Constant>(op->value) ? 'c' : 'v');
    append_number(out_, v);
    if (op == nullptr) return;
    if (std::holds_alternative<ScOp::LifStep>(op->value)) out_ += "_spike";
    else if (std::holds_alternative<ScOp::DenseForward>(op->value)) out_ += "_spikes";
  }

  void value(ValueId id) {
    out_.push_back('v');
    append_number(out_, id);
  }

  void append_head() {
    out_ += "// Auto-generated by Velkora IR Compiler v3.0\n// Source graph: ";
    out_ += graph_.name;
    out_ += "\n// Do not edit \u2014 regenerate from IR source.\n\n`timescale 1ns / 1ps\n\nmodule ";
    out_ += graph_.name;
    out_ += " (\n    input wire clk,\n    input wire rst_n";
  }

  void port_line(std::string_view direction, std::uint64_t width, const std::string& name) {
    out_ += ",\n    ";
    out_ += direction;
    out_ += " wire ";
    if (width != 1) {
      append_range(out_, width);
      out_.push_back(' ');
    }
    out_ += name;
  }

  // Ports.
  void port(const ScOp::Input& o) { port_line("input", type_width(o.ty), o.name); }
  void port(const ScOp::Output& o) { port_line("output", port_width(o.source), o.name); }
  template <class Op>
  void port(const Op&) {}

  // Declarations.
  void declare_wire(std::string_view range, ValueId id, std::string_view suffix) {
    out_ += "    wire ";
    out_ += range;
    value(id);
    out_ += suffix;
    out_ += ";\n";
  }
  void declare(const ScOp::Input&) {}
  void declare(const ScOp::Output&) {}
  void declare(const ScOp::Encode& o) { declare_wire("", o.id, ""); }
  void declare(const ScOp::And& o) { declare_wire("", o.id, ""); }
  void declare(const ScOp::Popcount& o) { declare_wire("[63:0] ", o.id, ""); }
  void declare(const ScOp::Scale& o) { declare_wire("[63:0] ", o.id, ""); }
  void declare(const ScOp::Offset& o) { declare_wire("[63:0] ", o.id, ""); }
  void declare(const ScOp::DivConst& o) { declare_wire("[63:0] ", o.id, ""); }
  void declare(const ScOp::LifStep& o) {
    declare_wire("", o.id, "_spike");
    out_ += "    wire signed ";
    append_range(out_, o.data_width);
    out_.push_back(' ');
    value(o.id);
    out_ += "_v_out;\n";
  }
  void declare(const ScOp::DenseForward& o) {
    out_ += "    wire ";
    append_range(out_, o.n_neurons);
    out_.push_back(' ');
    value(o.id);
    out_ += "_spikes;\n";
    declare_wire("", o.id, "_running");
    declare_wire("", o.id, "_done");
  }
  void declare(const ScOp::Constant& o) {
    const ValueId id = o.id;
    auto name = [&] {
      out_.push_back('c');
      append_number(out_, id);
    };
    auto scalar16 = [&](std::int64_t n) {
      out_ += "    localparam signed [15:0] ";
      name();
      out_ += " = ";
      append_literal16(out_, n);
      out_ += ";\n";
    };
    auto vector16 = [&](const auto& values, auto&& element) {
      if (values.empty()) {
        out_ += "    wire [0:0] ";
        name();
        out_ += ";\n";
        return;
      }
      out_ += "    wire ";
      append_range(out_, std::uint64_t{16} * values.size());
      out_.push_back(' ');
      name();
      out_ += ";\n";
      for (std::size_t j = 0; j < values.size(); ++j) {
        out_ += "    assign ";
        name();
        out_.push_back('[');
        append_number(out_, std::uint64_t{16} * j);
        out_ += " +: 16] = ";
        append_literal16(out_, element(values[j]));
        out_ += ";\n";
      }
    };
    std::visit([&](const auto& c) {
      using T = std::decay_t<decltype(c)>;
      if constexpr (std::is_same_v<T, ScConstValue::F64>) scalar16(quantise(c.value));
      else if constexpr (std::is_same_v<T, ScConstValue::I64>) scalar16(c.value);
      else if constexpr (std::is_same_v<T, ScConstValue::U64>) {
        out_ += "    localparam [31:0] ";
        name();
        out_ += " = 32'd";
        append_number(out_, c.value);
        out_ += ";\n";
      } else if constexpr (std::is_same_v<T, ScConstValue::VecF64>) {
        vector16(c.values, [](double f) { return quantise(f); });
      } else {
        vector16(c.values, [](std::int64_t n) { return n; });
      }
    }, o.value.value);
  }

  // Body.
  void assign_head(ValueId id) {
    out_ += "    assign ";
    value(id);
    out_ += " = ";
  }
  void body(const ScOp::Input&) {}
  void body(const ScOp::Constant&) {}
  void body(const ScOp::Output& o) {
    out_ += "    assign ";
    out_ += o.name;
    out_ += " = ";
    wire(o.source);
    out_ += ";\n";
  }
  void body(const ScOp::Popcount& o) {
    assign_head(o.id);
    out_ += "{63'd0, ";
    wire(o.input);
    out_ += "};\n";
  }
  void body(const ScOp::Scale& o) {
    assign_head(o.id);
    out_.push_back('(');
    wire(o.input);
    out_ += " * ";
    append_number(out_, quantise(o.factor));
    out_ += ") >>> 8;\n";
  }
  void body(const ScOp::Offset& o) {
    assign_head(o.id);
    wire(o.input);
    out_ += " + ";
    append_number(out_, quantise(o.offset));
    out_ += ";\n";
  }
  void body(const ScOp::DivConst& o) {
    assign_head(o.id);
    wire(o.input);
    out_ += " / ";
    append_number(out_, o.divisor);
    out_ += ";\n";
  }

  // One named connection: "        .{pin}(" ... ")" then "," unless last.
  void pin_open(std::string_view pin) {
    out_ += "        .";
    out_ += pin;
    out_.push_back('(');
  }
  void pin_close(bool last = false) { out_ += last ? ")\n" : "),\n"; }
  void pin_wire(std::string_view pin, ValueId v, bool last = false) {
    pin_open(pin);
    wire(v);
    pin_close(last);
  }
  void pin_text(std::string_view pin, std::string_view text, bool last = false) {
    pin_open(pin);
    out_ += text;
    pin_close(last);
  }
  void pin_value(std::string_view pin, ValueId id, std::string_view suffix, bool last = false) {
    pin_open(pin);
    value(id);
    out_ += suffix;
    pin_close(last);
  }
  template <class N>
  void pin_number(std::string_view pin, std::string_view prefix, N n, bool last = false) {
    pin_open(pin);
    out_ += prefix;
    append_number(out_, n);
    pin_close(last);
  }
  // ") u_{prefix}{k} (" then the clock and reset pins; advances the counter.
  void instance_name(std::string_view prefix) {
    out_ += prefix;
    append_number(out_, counter_);
    ++counter_;
    out_ += " (\n";
  }
  void clock_pins() {
    pin_text("clk", "clk");
    pin_text("rst_n", "rst_n");
  }
  void instance_end() { out_ += "    );\n\n"; }

  void body(const ScOp::Encode& o) {
    out_ += "    sc_bitstream_encoder #(\n        .DATA_WIDTH(16),\n        .SEED_INIT(16'h";
    append_hex4(out_, o.seed);
    out_ += ")\n";
    instance_name("    ) u_enc_");
    clock_pins();
    pin_wire("x_value", o.prob);
    pin_text("t_index", "32'd0");
    pin_value("bit_out", o.id, "", true);
    instance_end();
  }
  void body(const ScOp::And& o) {
    instance_name("    sc_bitstream_synapse u_syn_");
    pin_wire("pre_bit", o.lhs);
    pin_wire("w_bit", o.rhs);
    pin_value("post_bit", o.id, "", true);
    instance_end();
  }
  void body(const ScOp::LifStep& o) {
    out_ += "    sc_lif_neuron #(\n";
    pin_number("DATA_WIDTH", "", o.data_width);
    pin_number("FRACTION", "", o.fraction);
    pin_number("V_REST", "", o.v_rest);
    pin_number("V_RESET", "", o.v_reset);
    pin_number("V_THRESHOLD", "", o.v_threshold);
    pin_number("REFRACTORY_PERIOD", "", o.refractory_period, true);
    instance_name("    ) u_lif_");
    clock_pins();
    pin_wire("leak_k", o.leak);
    pin_wire("gain_k", o.gain);
    pin_wire("I_t", o.current);
    pin_wire("noise_in", o.noise);
    pin_value("spike_out", o.id, "_spike");
    pin_value("v_out", o.id, "_v_out", true);
    instance_end();
  }
  void body(const ScOp::DenseForward& o) {
    out_ += "    sc_dense_layer_core #(\n";
    pin_number("N_INPUTS", "", o.n_inputs);
    pin_number("N_NEURONS", "", o.n_neurons);
    pin_number("DATA_WIDTH", "", o.data_width, true);
    instance_name("    ) u_dense_");
    clock_pins();
    pin_text("start_pulse", "1'b1");
    pin_number("stream_len", "32'd", o.stream_length);
    pin_wire("x_input_fp", o.inputs);
    pin_wire("weight_fp", o.weights);
    pin_text("y_min_fp", "16'd0");
    pin_text("y_max_fp", "16'd256");
    pin_wire("cfg_leak", o.leak);
    pin_wire("cfg_gain", o.gain);
    pin_text("I_t", "");
    pin_value("spikes", o.id, "_spikes");
    pin_text("step_valid", "");
    pin_value("run_done", o.id, "_done");
    pin_value("running", o.id, "_running", true);
    instance_end();
  }

  const ScGraph& graph_;
  const std::vector<ScOp>& ops_;
  std::unordered_map<ValueId, std::size_t> first_;  // id -> position of its first op
  std::vector<Chain> chain_;
  std::uint32_t counter_ = 0;
  std::string out_;
};

}  // namespace

std::string emit_sv(const ScGraph& graph) { return Emitter(graph).run(); }

}  // namespace velkora::ir

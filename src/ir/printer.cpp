/*
 * Writes a graph back in the text form parse_graph reads. Each op variant is visited to write its
 * id and mnemonic, its operands, its keyed fields (the same keys the parser looks up) and a result
 * type. Whole lines gather in a buffer that is handed to a callback each time it reaches a size
 * threshold. print_graph joins all the pieces into one string.
 */
#include "ir/printer.hpp"

#include <charconv>
#include <type_traits>
#include <variant>

#include "ir/float_text.hpp"

namespace velkora::ir {

namespace {

template <class Int>
void append_int(std::string& out, Int n) {
  // 24 bytes hold any 64-bit integer in decimal with its sign, so to_chars always has room and its
  // result pointer can be used without a check.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

void append_seed(std::string& out, std::uint16_t seed) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += "0x";
  // Always four upper-case digits: 31 prints as "0x001F", which parse_encode reads back through
  // its "0x" branch.
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(seed >> shift) & 0xF];
}

template <class T, class AppendElem>
void append_list(std::string& out, const std::vector<T>& values, AppendElem append_elem) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A separator goes before every element but the first, giving "[1, 2, 3]". An empty list
    // prints "[]", which the parser reads as an empty VecI64.
    if (i != 0) out += ", ";
    append_elem(out, values[i]);
  }
  out += ']';
}

void append_const_value(std::string& out, const ScConstValue& value) {
  std::visit([&](const auto& v) {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, ScConstValue::F64>) append_float_text(out, v.value);
    else if constexpr (std::is_same_v<T, ScConstValue::I64> || std::is_same_v<T, ScConstValue::U64>)
      append_int(out, v.value);
    else if constexpr (std::is_same_v<T, ScConstValue::VecF64>) append_list(out, v.values, append_float_text);
    else append_list(out, v.values, append_int<std::int64_t>);
  }, value.value);
}

// "{id} = {mnemonic} "
void append_head(std::string& out, const ScOp& op) {
  // A line reads back only when op.mnemonic() matches the text after "= " in the parser's marker
  // for that op.
  append_display(out, op.id());
  out += " = ";
  out += op.mnemonic();
  out += ' ';
}

// ", key=" before a keyed field.
void append_key(std::string& out, std::string_view key) {
  out += ", ";
  out += key;
  out += '=';
}

void append_op_line(std::string& out, const ScOp& op) {
  std::visit([&](const auto& o) {
    using T = std::decay_t<decltype(o)>;
    // The output's id is not written. On reading, the output takes whatever next_id is at that
    // point.
    if constexpr (std::is_same_v<T, ScOp::Output>) {  // the one line without an id
      out += "sc.output \"";
      out += o.name;
      out += "\" ";
      append_display(out, o.source);
      return;
    }
    append_head(out, op);
    if constexpr (std::is_same_v<T, ScOp::Input>) {
      out += '"';
      out += o.name;
      out += "\" : ";
      append_display(out, o.ty);
    } else if constexpr (std::is_same_v<T, ScOp::Constant>) {
      append_const_value(out, o.value);
      out += " : ";
      append_display(out, o.ty);
    } else if constexpr (std::is_same_v<T, ScOp::Encode>) {
      append_display(out, o.prob);
      append_key(out, "length");
      append_int(out, o.length);
      append_key(out, "seed");
      append_seed(out, o.seed);
      out += " : bitstream<";
      append_int(out, o.length);
      out += '>';
    } else if constexpr (std::is_same_v<T, ScOp::And>) {
      append_display(out, o.lhs);
      out += ", ";
      append_display(out, o.rhs);
      out += " : bitstream";
    } else if constexpr (std::is_same_v<T, ScOp::Popcount>) {
      append_display(out, o.input);
      out += " : u64";
    } else if constexpr (std::is_same_v<T, ScOp::LifStep>) {
      append_display(out, o.current);
      append_key(out, "leak");
      append_display(out, o.leak);
      append_key(out, "gain");
      append_display(out, o.gain);
      append_key(out, "noise");
      append_display(out, o.noise);
      append_key(out, "dw");
      append_int(out, o.data_width);
      append_key(out, "frac");
      append_int(out, o.fraction);
      append_key(out, "vt");
      append_int(out, o.v_threshold);
      append_key(out, "rp");
      append_int(out, o.refractory_period);
      // The tuple type is derived from dw and frac, and parse_lif_step never reads it.
      out += " : (bool, fixed<";
      append_int(out, o.data_width);
      out += ',';
      append_int(out, o.fraction);
      out += ">)";
    } else if constexpr (std::is_same_v<T, ScOp::DenseForward>) {
      append_display(out, o.inputs);
      append_key(out, "weights");
      append_display(out, o.weights);
      append_key(out, "leak");
      append_display(out, o.leak);
      append_key(out, "gain");
      append_display(out, o.gain);
      append_key(out, "ni");
      append_int(out, o.n_inputs);
      append_key(out, "nn");
      append_int(out, o.n_neurons);
      append_key(out, "len");
      append_int(out, o.stream_length);
      // The type is derived from nn and is not read back.
      out += " : vec<bool,";
      append_int(out, o.n_neurons);
      out += '>';
    } else if constexpr (std::is_same_v<T, ScOp::Scale>) {
      append_display(out, o.input);
      append_key(out, "factor");
      append_float_text(out, o.factor);
      out += " : rate";
    } else if constexpr (std::is_same_v<T, ScOp::Offset>) {
      append_display(out, o.input);
      append_key(out, "offset");
      append_float_text(out, o.offset);
      out += " : rate";
    } else if constexpr (std::is_same_v<T, ScOp::DivConst>) {
      append_display(out, o.input);
      append_key(out, "divisor");
      append_int(out, o.divisor);
      out += " : u64";
    }
  }, op.value);
}

}  // namespace

void print_graph_pieces(const ScGraph& graph, std::size_t piece_bytes,
                        const std::function<void(std::string_view)>& take) {
  std::string piece;
  piece.reserve(piece_bytes + 256);
  piece += "sc.graph @";
  piece += graph.name;
  piece += " {\n";
  for (const ScOp& op : graph.ops) {
    // The size check runs before each line is added, so every piece holds whole lines and can pass
    // piece_bytes by one line. The extra 256 reserved bytes give room for that line. With
    // piece_bytes 0, the header and each op line go out as separate pieces, and "}" joins the last
    // one.
    if (piece.size() >= piece_bytes) {
      take(piece);
      piece.clear();
    }
    piece += "  ";
    append_op_line(piece, op);
    piece += '\n';
  }
  piece += "}\n";
  // With no ops, this single piece is the whole text: the header and "}".
  take(piece);
}

std::string print_graph(const ScGraph& graph) {
  std::string out;
  // 64 << 10 is 65536, so pieces are 64 KiB.
  print_graph_pieces(graph, std::size_t{64} << 10, [&](std::string_view piece) { out += piece; });
  return out;
}

}  // namespace velkora::ir

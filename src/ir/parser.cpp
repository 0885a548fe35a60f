/*
 * Turns IR text into an ScGraph. parse_graph checks the "sc.graph @name {" header, then passes
 * each trimmed line that is neither blank nor "}" to parse_op_line, which picks a reader from
 * kLineRules by its marker. Each op reader pulls its operands and keyed fields through the shared
 * field readers (parse_value_id, parse_type, extract_kv). A reader returns either an ScOp or the
 * bare message of its first error, and parse_graph prefixes that message with the line number.
 * Along with the op list, the graph's next_id carries over from line to line: each explicit id
 * raises it past itself, and each output line takes it as its id.
 */
#include "ir/parser.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ir/lexer.hpp"
#include "platform/huge_page_allocator.hpp"

namespace velkora::ir {

namespace parser {

namespace {

using lexer::trim;
constexpr auto npos = std::string_view::npos;

// Wraps a message as the error side of any std::expected whose error type is std::string, so this
// one helper serves every result type.
std::unexpected<std::string> error(std::string message) { return std::unexpected(std::move(message)); }

// "{what}: '{text}'"
std::string quoting(std::string_view what, std::string_view text) {
  std::string out;
  // The four extra bytes cover the ": '" separator and the closing quote, so the appends below do
  // not reallocate.
  out.reserve(what.size() + text.size() + 4);
  out.append(what).append(": '").append(text).push_back('\'');
  return out;
}

// The text between `prefix` and a final ">", when `text` has that form.
std::optional<std::string_view> angle_body(std::string_view text, std::string_view prefix) {
  // The size test keeps the substr length below from going negative. "fixed<>" passes the test and
  // yields an empty body.
  if (text.size() <= prefix.size() || !text.starts_with(prefix) || !text.ends_with('>')) {
    return std::nullopt;
  }
  // Example: angle_body("fixed<16,8>", "fixed<") gives "16,8".
  return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

// Every form but vec<...>, whose levels parse_type peels off before this.
std::expected<ScType, std::string> parse_leaf_type(std::string_view t) {
  if (t == "rate") return ScType::Rate{};
  if (t == "bool") return ScType::Bool{};
  // A plain "bitstream" is read as length zero. Only bitstream<N> below carries a length.
  if (t == "bitstream") return ScType::Bitstream{0};
  // A name such as "int" fails parse_uint and falls through to the later checks, ending at the
  // unrecognised-type error.
  if (t.starts_with('i')) {
    if (auto bits = lexer::parse_uint<std::uint32_t>(t.substr(1))) return ScType::SInt{*bits};
  }
  if (t.starts_with('u')) {
    if (auto bits = lexer::parse_uint<std::uint32_t>(t.substr(1))) return ScType::UInt{*bits};
  }
  if (auto body = angle_body(t, "bitstream<")) {
    auto length = lexer::parse_uint<std::uint64_t>(*body);
    if (!length) return error(std::move(length.error()));
    return ScType::Bitstream{*length};
  }
  if (auto body = angle_body(t, "fixed<")) {
    const std::size_t comma = body->find(',');
    // Exactly one comma is accepted. With none, or with two, the body falls through to the
    // unrecognised-type error. "fixed<16, 8>" trims both sides and gives width 16, frac 8.
    if (comma != npos && body->find(',', comma + 1) == npos) {
      auto width = lexer::parse_uint<std::uint32_t>(trim(body->substr(0, comma)));
      if (!width) return error(std::move(width.error()));
      auto frac = lexer::parse_uint<std::uint32_t>(trim(body->substr(comma + 1)));
      if (!frac) return error(std::move(frac.error()));
      return ScType::Fixed{*width, *frac};
    }
  }
  return error(quoting("unrecognised type", t));
}

}  // namespace

std::expected<ValueId, std::string> parse_value_id(std::string_view text) {
  // Stray commas are dropped only after trimming, and the text is not trimmed again. So ",%7"
  // reads as %7, but ", %7" keeps its inner space and fails the '%' test.
  std::string_view t = trim(text);
  while (!t.empty() && t.front() == ',') t.remove_prefix(1);
  while (!t.empty() && t.back() == ',') t.remove_suffix(1);
  if (t.starts_with('%')) {
    if (auto n = lexer::parse_uint<ValueId>(t.substr(1))) return *n;
  }
  return error(quoting("invalid ValueId", t));
}

std::expected<ScType, std::string> parse_type(std::string_view text) {
  // A vec<T,N> level splits at the last comma of its body and reads T the
  // same way. The levels are peeled off in a loop (each one only shortens
  // the text, so the walk is linear); the counts are then read innermost
  // first, the order in which a recursive reader would meet their errors.
  std::vector<std::string_view> counts;
  std::string_view t = trim(text);
  for (;;) {
    const auto body = angle_body(t, "vec<");
    if (!body) break;
    // rfind keeps the element type's own commas inside T. "vec<fixed<16,8>,4>" splits into
    // "fixed<16,8>" and the count "4". A vec< body with no comma goes to parse_leaf_type and fails
    // there as unrecognised.
    const std::size_t comma = body->rfind(',');
    if (comma == npos) break;
    // The check runs before the push, so exactly kMaxTypeNesting levels are accepted and one more
    // is rejected before any count is read.
    if (counts.size() == kMaxTypeNesting) {
      return error("type nested too deeply (more than " + std::to_string(kMaxTypeNesting) + " levels)");
    }
    counts.push_back(body->substr(comma + 1));
    t = trim(body->substr(0, comma));
  }
  // The leaf is read before any count, so a bad leaf type's error takes priority over a bad count.
  auto ty = parse_leaf_type(t);
  if (!ty) return ty;
  for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
    auto count = lexer::parse_uint<std::uint64_t>(trim(*it));
    if (!count) return error(std::move(count.error()));
    // For "vec<vec<u8,2>,3>" the collected counts are "3" then "2". The loop reads them in
    // reverse: it first builds vec(u8,2) and then wraps that in vec(...,3).
    ty = ScType::vec(std::move(*ty), *count);
  }
  return ty;
}

std::optional<std::string_view> extract_kv(std::string_view text, std::string_view key) {
  for (std::size_t from = 0;;) {
    // The key is not anchored at a word start, so "xleak=2" also yields "2" for "leak".
    const std::size_t at = text.find(key, from);
    if (at == npos) return std::nullopt;
    const std::size_t eq = at + key.size();
    // A match counts only when '=' follows the key directly. Otherwise the search resumes one
    // character later, so "leak" inside "leakage=1" is passed over.
    if (eq < text.size() && text[eq] == '=') {
      const std::string_view value = text.substr(eq + 1);
      // The value runs to the first space, comma or colon, or to the end of the text: "seed=0x1F :
      // bitstream" gives "0x1F". When a separator follows '=' directly, the value is empty.
      return value.substr(0, value.find_first_of(" ,:"));
    }
    from = at + 1;
  }
}

}  // namespace parser

namespace {

using lexer::trim;
using parser::error;
using parser::extract_kv;
using parser::parse_type;
using parser::parse_value_id;
constexpr auto npos = std::string_view::npos;

template <class T>
using Result = std::expected<T, std::string>;

template <class T>
std::unexpected<std::string> pass_on(Result<T>& failed) {
  // The argument must hold an error. The helper moves that error into an unexpected, so a reader
  // can forward a failure from a result of another value type.
  return std::unexpected(std::move(failed.error()));
}

// The leading operand: first token of the rest, read as a value id.
Result<ValueId> leading_operand(std::string_view rest, std::string_view missing) {
  const auto token = lexer::first_token(rest);
  if (!token) return error(std::string(missing));
  // parse_value_id strips commas at both ends, so "%3," still gives %3 if the token keeps a
  // trailing comma.
  return parse_value_id(*token);
}

Result<std::string_view> required_key(std::string_view rest, std::string_view key) {
  const auto value = extract_kv(rest, key);
  // The message names the key, for example "missing seed".
  if (!value) return error("missing " + std::string(key));
  return *value;
}

Result<ValueId> keyed_operand(std::string_view rest, std::string_view key) {
  auto value = required_key(rest, key);
  if (!value) return pass_on(value);
  return parse_value_id(*value);
}

// A field the text may omit: absent or unreadable gives the fallback.
template <class T>
T keyed_or(std::string_view rest, std::string_view key, T fallback) {
  const auto value = extract_kv(rest, key);
  if (!value) return fallback;
  // Signed types go through parse_i64 and unsigned ones through parse_uint<T>. Anything those
  // readers reject gives the fallback rather than an error.
  if constexpr (std::is_signed_v<T>) {
    return lexer::parse_i64(*value).value_or(fallback);
  } else {
    return lexer::parse_uint<T>(*value).value_or(fallback);
  }
}

struct QuotedName {
  std::string_view name;
  std::string_view after;
};

Result<QuotedName> quoted_name(std::string_view rest) {
  const std::size_t open = rest.find('"');
  if (open == npos) return error("missing name");
  const std::size_t close = rest.find('"', open + 1);
  if (close == npos) return error("unterminated name");
  // The name is the text between the first two double quotes, with no escapes. "after" is the rest
  // of the line: "\"a\" %5" gives name "a" and after " %5".
  return QuotedName{rest.substr(open + 1, close - open - 1), rest.substr(close + 1)};
}

// A vector constant is VecF64 when any element has a point, else VecI64;
// a scalar with a point is F64, otherwise the declared type picks the kind.
Result<ScConstValue> parse_constant_value(std::string_view v, const ScType& ty) {
  if (v.starts_with('[')) {
    // A lone "[" fails the size test.
    if (v.size() < 2 || !v.ends_with(']')) return error("malformed vector constant");
    const std::string_view body = v.substr(1, v.size() - 2);
    // "[]" and "[ ]" both give an empty VecI64, whatever the declared type.
    if (trim(body).empty()) return ScConstValue{ScConstValue::VecI64{}};
    // A single point anywhere switches every element to parse_f64: "[1, 2.5]" gives VecF64 {1,
    // 2.5}.
    const bool floats = body.find('.') != npos;
    ScConstValue::VecF64 f64s;
    ScConstValue::VecI64 i64s;
    for (std::size_t start = 0;;) {
      const std::size_t comma = body.find(',', start);
      // Segments split at every comma, so a trailing comma as in "[1,]" hands an empty segment to
      // the element reader.
      const std::string_view segment = trim(body.substr(start, comma == npos ? npos : comma - start));
      if (floats) {
        auto x = lexer::parse_f64(segment);
        if (!x) return pass_on(x);
        f64s.values.push_back(*x);
      } else {
        auto x = lexer::parse_i64(segment);
        if (!x) return pass_on(x);
        i64s.values.push_back(*x);
      }
      if (comma == npos) break;
      start = comma + 1;
    }
    if (floats) return ScConstValue{std::move(f64s)};
    return ScConstValue{std::move(i64s)};
  }
  // A scalar with a rate type is always read as a double, so "1 : rate" gives F64 1.0.
  const bool as_float = v.find('.') != npos || std::holds_alternative<ScType::Rate>(ty.value);
  if (as_float) {
    auto x = lexer::parse_f64(v);
    if (!x) return pass_on(x);
    return ScConstValue{ScConstValue::F64{*x}};
  }
  // Fixed and signed types take parse_i64. Bool, bitstream, unsigned types, and a vec type given a
  // scalar value all fall through to parse_uint.
  if (std::holds_alternative<ScType::Fixed>(ty.value) || std::holds_alternative<ScType::SInt>(ty.value)) {
    auto x = lexer::parse_i64(v);
    if (!x) return pass_on(x);
    return ScConstValue{ScConstValue::I64{*x}};
  }
  auto x = lexer::parse_uint<std::uint64_t>(v);
  if (!x) return pass_on(x);
  return ScConstValue{ScConstValue::U64{*x}};
}

// Op readers: each gets the rest of its line (after the marker, trimmed) and
// the op's id, and reads the fields in the order their errors take priority.

Result<ScOp> parse_input(std::string_view rest, ValueId id) {
  // The name is read first, so "missing name" wins over "missing type".
  auto name = quoted_name(rest);
  if (!name) return pass_on(name);
  // Taking the last colon lets the quoted name hold colons: "\"a:b\" : u8" still reads the type as
  // u8.
  const std::size_t colon = rest.rfind(':');
  if (colon == npos) return error("missing type");
  auto ty = parse_type(rest.substr(colon + 1));
  if (!ty) return pass_on(ty);
  return ScOp::Input{id, std::string(name->name), std::move(*ty)};
}

Result<ScOp> parse_output(std::string_view rest, ValueId id) {
  auto name = quoted_name(rest);
  if (!name) return pass_on(name);
  auto source = parse_value_id(name->after);
  if (!source) return pass_on(source);
  return ScOp::Output{id, std::string(name->name), *source};
}

Result<ScOp> parse_constant(std::string_view rest, ValueId id) {
  const std::size_t colon = rest.rfind(':');
  if (colon == npos) return error("missing type");
  auto ty = parse_type(rest.substr(colon + 1));
  if (!ty) return pass_on(ty);
  // The value is all the text before the last colon, trimmed, and is read against the type already
  // parsed.
  auto value = parse_constant_value(trim(rest.substr(0, colon)), *ty);
  if (!value) return pass_on(value);
  return ScOp::Constant{id, std::move(*value), std::move(*ty)};
}

Result<ScOp> parse_encode(std::string_view rest, ValueId id) {
  auto prob = leading_operand(rest, "missing prob");
  if (!prob) return pass_on(prob);
  auto length_text = required_key(rest, "length");
  if (!length_text) return pass_on(length_text);
  auto length = lexer::parse_uint<std::uint64_t>(*length_text);
  if (!length) return pass_on(length);
  auto seed_text = required_key(rest, "seed");
  if (!seed_text) return pass_on(seed_text);
  // An "0x" or "0X" prefix switches to base 16 for the digits after it: "seed=0x1F" reads "1F" as
  // 31. Otherwise the seed is decimal.
  const bool hex = seed_text->starts_with("0x") || seed_text->starts_with("0X");
  auto seed = hex ? lexer::parse_uint<std::uint16_t>(seed_text->substr(2), 16)
                  : lexer::parse_uint<std::uint16_t>(*seed_text);
  if (!seed) return pass_on(seed);
  return ScOp::Encode{id, *prob, *length, *seed};
}

Result<ScOp> parse_and(std::string_view rest, ValueId id) {
  // Only the text before the first colon holds operands. The rhs stops at a second comma if there
  // is one, so anything after that comma is ignored.
  const std::string_view operands = rest.substr(0, rest.find(':'));
  const std::size_t first = operands.find(',');
  if (first == npos) return error("sc.and needs 2 operands");
  const std::size_t second = operands.find(',', first + 1);
  auto lhs = parse_value_id(operands.substr(0, first));
  if (!lhs) return pass_on(lhs);
  auto rhs = parse_value_id(operands.substr(first + 1, second == npos ? npos : second - first - 1));
  if (!rhs) return pass_on(rhs);
  return ScOp::And{id, *lhs, *rhs};
}

Result<ScOp> parse_popcount(std::string_view rest, ValueId id) {
  // Everything before the colon must be one id: "%4 : u64" gives %4.
  auto input = parse_value_id(rest.substr(0, rest.find(':')));
  if (!input) return pass_on(input);
  return ScOp::Popcount{id, *input};
}

Result<ScOp> parse_dense_forward(std::string_view rest, ValueId id) {
  // Required fields are read in this order, so a line missing both weights and leak reports
  // "missing weights".
  auto inputs = leading_operand(rest, "missing inputs");
  if (!inputs) return pass_on(inputs);
  auto weights = keyed_operand(rest, "weights");
  if (!weights) return pass_on(weights);
  auto leak = keyed_operand(rest, "leak");
  if (!leak) return pass_on(leak);
  auto gain = keyed_operand(rest, "gain");
  if (!gain) return pass_on(gain);
  ScOp::DenseForward op{};
  op.id = id;
  op.inputs = *inputs;
  op.weights = *weights;
  op.leak = *leak;
  op.gain = *gain;
  op.n_inputs = keyed_or<std::uint64_t>(rest, "ni", 3);
  op.n_neurons = keyed_or<std::uint64_t>(rest, "nn", 7);
  // "len" does not match inside a "length=" field, because extract_kv needs '=' right after the
  // key.
  op.stream_length = keyed_or<std::uint64_t>(rest, "len", 1024);
  // Not carried by the text; fixed values stand in for them.
  op.data_width = 16;
  op.seed = 0xACE1;
  op.seed2 = 0xBEEF;
  op.y_min = 0;
  op.y_max = 256;
  return op;
}

Result<ScOp> parse_lif_step(std::string_view rest, ValueId id) {
  auto current = leading_operand(rest, "missing current");
  if (!current) return pass_on(current);
  auto leak = keyed_operand(rest, "leak");
  if (!leak) return pass_on(leak);
  auto gain = keyed_operand(rest, "gain");
  if (!gain) return pass_on(gain);
  auto noise = keyed_operand(rest, "noise");
  if (!noise) return pass_on(noise);
  ScOp::LifStep op{};
  op.id = id;
  op.current = *current;
  op.leak = *leak;
  op.gain = *gain;
  op.noise = *noise;
  // The printer writes dw, frac, vt and rp, so text it produced supplies these values instead of
  // the defaults.
  op.data_width = keyed_or<std::uint32_t>(rest, "dw", 16);
  op.fraction = keyed_or<std::uint32_t>(rest, "frac", 8);
  op.v_threshold = keyed_or<std::int64_t>(rest, "vt", 256);
  op.refractory_period = keyed_or<std::uint32_t>(rest, "rp", 2);
  op.v_rest = 0;  // not carried by the text
  op.v_reset = 0;
  return op;
}

Result<ScOp> parse_scale(std::string_view rest, ValueId id) {
  auto input = leading_operand(rest, "missing input");
  if (!input) return pass_on(input);
  auto factor_text = required_key(rest, "factor");
  if (!factor_text) return pass_on(factor_text);
  auto factor = lexer::parse_f64(*factor_text);
  if (!factor) return pass_on(factor);
  return ScOp::Scale{id, *input, *factor};
}

Result<ScOp> parse_offset(std::string_view rest, ValueId id) {
  auto input = leading_operand(rest, "missing input");
  if (!input) return pass_on(input);
  auto offset_text = required_key(rest, "offset");
  if (!offset_text) return pass_on(offset_text);
  auto offset = lexer::parse_f64(*offset_text);
  if (!offset) return pass_on(offset);
  return ScOp::Offset{id, *input, *offset};
}

Result<ScOp> parse_div_const(std::string_view rest, ValueId id) {
  auto input = leading_operand(rest, "missing input");
  if (!input) return pass_on(input);
  auto divisor_text = required_key(rest, "divisor");
  if (!divisor_text) return pass_on(divisor_text);
  auto divisor = lexer::parse_uint<std::uint64_t>(*divisor_text);
  if (!divisor) return pass_on(divisor);
  return ScOp::DivConst{id, *input, *divisor};
}

// How a line is recognised: the first rule that matches wins. Output is the
// one op found by a prefix; it has no id in the text.
enum class Match { Contains, Prefix };

struct LineRule {
  Match match;
  std::string_view marker;
  // A plain function pointer lets the table below be constexpr.
  Result<ScOp> (*read)(std::string_view rest, ValueId id);
};

constexpr LineRule kLineRules[] = {
    {Match::Contains, "= sc.input", parse_input},
    {Match::Prefix, "sc.output", parse_output},
    {Match::Contains, "= sc.constant", parse_constant},
    {Match::Contains, "= sc.encode", parse_encode},
    {Match::Contains, "= sc.and", parse_and},
    {Match::Contains, "= sc.popcount", parse_popcount},
    {Match::Contains, "= sc.dense_forward", parse_dense_forward},
    {Match::Contains, "= sc.lif_step", parse_lif_step},
    {Match::Contains, "= sc.scale", parse_scale},
    {Match::Contains, "= sc.offset", parse_offset},
    {Match::Contains, "= sc.div_const", parse_div_const},
};

// Reads one trimmed, non-blank op line into the graph.
Result<void> parse_op_line(std::string_view line, ScGraph& graph) {
  for (const LineRule& rule : kLineRules) {
    if (rule.match == Match::Prefix) {
      if (!line.starts_with(rule.marker)) continue;
      // An output takes the current next_id and advances it by one. After "%5 = sc.input ..." an
      // output line gets id 6, and next_id becomes 7.
      const ValueId id = graph.next_id;
      auto op = rule.read(trim(line.substr(rule.marker.size())), id);
      if (!op) return pass_on(op);
      graph.next_id = static_cast<ValueId>(id + 1);  // wraps
      graph.push(std::move(*op));
      return {};
    }
    const std::size_t at = line.find(rule.marker);
    if (at == npos) continue;
    // The id is whatever precedes the marker, trimmed by parse_value_id: "%3 " becomes "%3".
    auto id = parse_value_id(line.substr(0, at));
    if (!id) return pass_on(id);
    // The reader gets the trimmed text after the marker, such as "%1, %2 : bitstream" for an and
    // line.
    auto op = rule.read(trim(line.substr(at + rule.marker.size())), *id);
    if (!op) return pass_on(op);
    // An id of 2^32 - 1 wraps to 0 here and so leaves next_id unchanged.
    graph.next_id = std::max(graph.next_id, static_cast<ValueId>(*id + 1));
    graph.push(std::move(*op));
    return {};
  }
  // The whole line goes into the message, so it shows which text matched no marker.
  return error("unrecognised op: " + std::string(line));
}

// At most one op per line, and every op line holds a marker of at least nine
// characters: reserving for that spares the op list its regrowth copies
// without letting a text of blank lines reserve more than a few times its size.
std::size_t op_count_bound(std::string_view text) {
  constexpr std::size_t kShortestOpLine = 10;  // "sc.output" and its line feed
  const std::size_t lines = lexer::count_line_feeds(text) + 1;
  // Example: 100 bytes over 3 lines gives min(3, 10) = 3. A text of 1000 bare line feeds gives
  // min(1001, 100) = 100.
  return std::min(lines, text.size() / kShortestOpLine);
}

std::unexpected<std::string> error_at(std::uint64_t line, std::string_view message) {
  std::string text = "line ";
  text.append(std::to_string(line)).append(": ").append(message);
  return std::unexpected(std::move(text));
}

}  // namespace

std::expected<ScGraph, std::string> parse_graph(std::string_view text) {
  constexpr std::string_view kHeadStart = "sc.graph @";
  constexpr std::string_view kHeadEnd = " {";
  lexer::LineReader lines(text);
  const auto first = lines.next();
  if (!first) return error_at(0, "empty input");
  const std::string_view header = trim(*first);
  // An empty name, as in "sc.graph @ {", passes. The length test guards the subtraction in the
  // name slice below.
  if (header.size() < kHeadStart.size() + kHeadEnd.size() || !header.starts_with(kHeadStart) ||
      !header.ends_with(kHeadEnd)) {
    return error_at(1, "expected 'sc.graph @name {'");
  }
  ScGraph graph;
  graph.name = header.substr(kHeadStart.size(), header.size() - kHeadStart.size() - kHeadEnd.size());
  // The reservation is made before the advice, so the advised range is the buffer the pushes below
  // fill.
  graph.ops.reserve(op_count_bound(text));
  // A large op list is fresh memory: faulting it in 2 MiB at a time, not
  // 4 KiB, is most of the difference between reading 100k and 1M ops.
  advise_huge_pages(graph.ops.data(), graph.ops.capacity() * sizeof(ScOp));
  while (const auto raw = lines.next()) {
    const std::string_view line = trim(*raw);
    // A lone "}" is skipped wherever it appears. Lines after it are still read, and a missing
    // closing brace is not an error.
    if (line.empty() || line == "}") continue;
    if (auto read = parse_op_line(line, graph); !read) return error_at(lines.line_number(), read.error());
  }
  // The list shrinks only when less than half the reservation is used, for example 40 ops in room
  // for 100.
  if (graph.ops.size() < graph.ops.capacity() / 2) graph.ops.shrink_to_fit();  // mostly blank text
  return graph;
}

}  // namespace velkora::ir

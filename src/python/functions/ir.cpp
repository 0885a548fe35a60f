// IR functions over ScGraph objects: the verifier, the printer and the parser
// of the text format, and the SystemVerilog emitter.
#include <string>
#include <string_view>
#include <vector>

#include "ir/parser.hpp"
#include "ir/printer.hpp"
#include "ir/sv_emitter.hpp"
#include "ir/verifier.hpp"
#include "python/binding/callable.hpp"
#include "python/binding/str_builder.hpp"
#include "python/registry.hpp"
#include "python/types/sc_graph.hpp"

namespace velkora::py {
namespace {

// None for a sound graph, else one "op[{i}]: {message}" per finding.
PyObject* ir_verify(const PyScGraph& graph) {
  const std::vector<ir::VerifyError> findings = ir::verify_graph(graph.graph);
  if (findings.empty()) return Py_NewRef(Py_None);
  std::vector<std::string> texts;
  texts.reserve(findings.size());
  for (const ir::VerifyError& finding : findings) texts.push_back(ir::display(finding));
  return to_python(texts);
}

// Printed piece by piece straight into the str: a graph of a million ops is
// some 60 MB of text, never held twice, each piece copied while in the caches.
PyObject* ir_print(const PyScGraph& graph) {
  constexpr std::size_t kPieceBytes = std::size_t{64} << 10;  // stays in the caches
  constexpr std::size_t kBytesPerOp = 64;  // a typical line; a large str grows in place
  StrBuilder text(graph.graph.name.size() + 16 + graph.graph.ops.size() * kBytesPerOp);
  ir::print_graph_pieces(graph.graph, kPieceBytes, [&](std::string_view piece) { text.append(piece); });
  return text.finish();
}

// A parse error is already "line {line}: {message}".
std::expected<New<PyScGraph>, std::string> ir_parse(std::string_view text) {
  auto graph = ir::parse_graph(text);
  if (!graph) return std::unexpected(std::move(graph.error()));
  return New<PyScGraph>{{std::move(*graph)}};
}

std::string ir_emit_sv(const PyScGraph& graph) { return ir::emit_sv(graph.graph); }

constexpr Callable kIrFunctions[] = {
    function<&ir_verify>(
        "ir_verify(graph)\n--\n\n"
        "Verify an IR graph. Returns None on success, or a list of error strings."),
    function<&ir_print>(
        "ir_print(graph)\n--\n\n"
        "Print an IR graph to its stable text format."),
    function<&ir_parse>(
        "ir_parse(text)\n--\n\n"
        "Parse an IR graph from text format."),
    function<&ir_emit_sv>(
        "ir_emit_sv(graph)\n--\n\n"
        "Emit SystemVerilog from an IR graph."),
};

}  // namespace

std::span<const Callable> ir_functions() { return kIrFunctions; }

}  // namespace velkora::py

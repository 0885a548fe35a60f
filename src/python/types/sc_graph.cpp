// ScGraph: a read-only view of one IR graph. It has no constructor; graphs
// come from ScGraphBuilder.build() and ir_parse.
#include <cstdint>
#include <string>
#include <variant>

#include "python/binding/class_def.hpp"
#include "python/registry.hpp"
#include "python/types/sc_graph.hpp"

namespace velkora::py {
namespace {

// Counts the ops whose variant holds the given alternative. Each bool adds 0 or 1.
template <class Variant>
std::uint64_t count_ops(const ir::ScGraph& graph) {
  std::uint64_t n = 0;
  for (const ir::ScOp& op : graph.ops) n += std::holds_alternative<Variant>(op.value);
  return n;
}

// The value of len(), through the length hook below, and also the len() method.
std::uint64_t graph_len(const PyScGraph& self) { return self.graph.ops.size(); }
bool graph_is_empty(const PyScGraph& self) { return self.graph.ops.empty(); }
// Inputs and outputs are counted by scanning every op on each call.
std::uint64_t graph_num_inputs(const PyScGraph& self) { return count_ops<ir::ScOp::Input>(self.graph); }
std::uint64_t graph_num_outputs(const PyScGraph& self) { return count_ops<ir::ScOp::Output>(self.graph); }
std::string graph_name(const PyScGraph& self) { return self.graph.name; }

// The name stands verbatim, quotes and line breaks included.
std::string graph_repr(const PyScGraph& self) {
  // For example, a graph named g with 5 ops gives ScGraph('g', ops=5).
  std::string text = "ScGraph('";
  text += self.graph.name;
  text += "', ops=";
  text += std::to_string(self.graph.ops.size());
  text += ')';
  return text;
}

constexpr Callable kScGraphMethods[] = {
    method<&graph_len>("len($self)\n--\n\nNumber of operations in the graph."),
    method<&graph_is_empty>("is_empty($self)\n--\n\nWhether the graph is empty."),
    method<&graph_num_inputs>("num_inputs($self)\n--\n\nNumber of input ports."),
    method<&graph_num_outputs>("num_outputs($self)\n--\n\nNumber of output ports."),
};
constexpr Getter kScGraphGetters[] = {
    property<&graph_name>("name", "Graph name."),
};
// There is no constructor, so an ScGraph only comes from builder_build. The length and repr hooks
// make Python's len() and repr() work on it.
constexpr ClassDef kScGraph = class_without_constructor<PyScGraph>({
    .methods = kScGraphMethods,
    .getters = kScGraphGetters,
    .length = &LengthBinding<&graph_len>::length,
    .repr = &ReprBinding<&graph_repr>::repr,
});

}  // namespace

const ClassDef& sc_graph_class() { return kScGraph; }

}  // namespace velkora::py

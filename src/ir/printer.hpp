// The stable text form of a graph: "sc.graph @{name} {", one op per line
// indented by two spaces, "}", every line ended by a line feed. Every graph
// prints, faulty ones included; names are written verbatim.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ir/model.hpp"

namespace velkora::ir {

std::string print_graph(const ScGraph& graph);

// The same text in pieces of whole lines, each at least `piece_bytes` long but
// the last, handed to `take` in order: a caller can copy them to where the
// text is to end up without the text being held twice.
void print_graph_pieces(const ScGraph& graph, std::size_t piece_bytes,
                        const std::function<void(std::string_view)>& take);

}  // namespace velkora::ir

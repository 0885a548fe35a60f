// The stable text form of a graph: "sc.graph @{name} {", one op per line
// indented by two spaces, "}", every line ended by a line feed. Every graph
// prints, faulty ones included; names are written verbatim.
#pragma once

#include <string>

#include "ir/model.hpp"

namespace velkora::ir {

std::string print_graph(const ScGraph& graph);

}  // namespace velkora::ir

// Structural checks of a graph: no id defined twice, every operand defined by
// an earlier op, no cycle in the operand relation. Findings come in that
// order (at most one cycle); graph faults are findings, never errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ir/model.hpp"

namespace velkora::ir {

struct VerifyError {
  std::string message;
  std::uint64_t op_index = 0;
};

// Empty when the graph is sound.
std::vector<VerifyError> verify_graph(const ScGraph& graph);

// "op[{op_index}]: {message}"
std::string display(const VerifyError& error);

}  // namespace velkora::ir

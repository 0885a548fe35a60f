// The record behind the Python class ScGraph: one finished IR graph, owned by
// the object for its whole life and never changed. Shared by the builder
// (which hands graphs out) and the IR functions (which read them).
#pragma once

#include "ir/model.hpp"

namespace velkora::py {

struct PyScGraph {
  static constexpr const char* python_name = "ScGraph";
  ir::ScGraph graph;
};

}  // namespace velkora::py

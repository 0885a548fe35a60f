// SystemVerilog emission: one module per graph, instantiating the hardware
// blocks sc_bitstream_encoder, sc_bitstream_synapse, sc_lif_neuron and
// sc_dense_layer_core by name.
//
// Emission never fails and never verifies: a graph with duplicate ids,
// undefined operands or cycles is written all the same (the first op with an
// id decides its wire name and width). Two cases have no width of their own:
// - an output whose chain of output sources returns to itself gets the width
//   of an undefined value, 16 bits;
// - a width of 0 is declared as the one-bit range "[0:0]", the form an empty
//   vector constant already takes, so every range stays legal.
#pragma once

#include <string>

#include "ir/model.hpp"

namespace velkora::ir {

std::string emit_sv(const ScGraph& graph);

}  // namespace velkora::ir

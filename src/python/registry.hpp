// What the module body registers: every function family and class, each
// defined in its own file, collected here for the module entry.
#pragma once

#include <span>

#include "python/binding/class_def.hpp"

namespace velkora::py {

// Function families.
std::span<const Callable> runtime_functions();
std::span<const Callable> bitstream_list_functions();
std::span<const Callable> bitstream_numpy_functions();
std::span<const Callable> batch_encode_functions();
std::span<const Callable> ir_functions();
std::span<const Callable> batch_lif_functions();

// Classes.
const ClassDef& lfsr16_class();
const ClassDef& bitstream_encoder_class();
const ClassDef& kuramoto_solver_class();
const ClassDef& kvrm_metrics_class();
const ClassDef& stochastic_attention_class();
const ClassDef& stochastic_graph_layer_class();
const ClassDef& bitstream_tensor_class();
const ClassDef& sc_graph_class();
const ClassDef& sc_graph_builder_class();
const ClassDef& fixed_point_lif_class();
const ClassDef& surrogate_lif_class();
const ClassDef& dense_layer_class();
const ClassDef& differentiable_dense_layer_class();

}  // namespace velkora::py

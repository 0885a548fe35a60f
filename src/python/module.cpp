// The extension module's entry and its module body.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "python/binding/class_def.hpp"
#include "python/binding/numpy_bridge.hpp"
#include "python/registry.hpp"

namespace velkora::py {
namespace {

constexpr const char* kVersion = "3.7.0";

// Registration order of every module attribute after __version__: functions
// 1-13, the thirteen classes, functions 14-17. Each name has exactly one
// binding in the tables below.
constexpr const char* kRegistrationOrder[] = {
    "simd_tier", "set_num_threads", "pack_bitstream", "unpack_bitstream", "popcount",
    "pack_bitstream_numpy", "popcount_numpy", "unpack_bitstream_numpy", "batch_lif_run",
    "batch_lif_run_multi", "batch_lif_run_varying", "batch_encode", "batch_encode_numpy",
    "Lfsr16", "BitstreamEncoder", "FixedPointLif", "DenseLayer", "SurrogateLif",
    "DifferentiableDenseLayer", "StochasticAttention", "StochasticGraphLayer", "KuramotoSolver",
    "KVRMMetrics", "BitStreamTensor", "ScGraph", "ScGraphBuilder",
    "ir_verify", "ir_print", "ir_parse", "ir_emit_sv",
};

using FamilyFn = std::span<const Callable> (*)();
using ClassFn = const ClassDef& (*)();

constexpr FamilyFn kFunctionFamilies[] = {
    runtime_functions,
    bitstream_list_functions,
    bitstream_numpy_functions,
    batch_lif_functions,
    batch_encode_functions,
    ir_functions,
};
constexpr ClassFn kClasses[] = {
    lfsr16_class,
    bitstream_encoder_class,
    fixed_point_lif_class,
    dense_layer_class,
    surrogate_lif_class,
    differentiable_dense_layer_class,
    stochastic_attention_class,
    stochastic_graph_layer_class,
    kuramoto_solver_class,
    kvrm_metrics_class,
    bitstream_tensor_class,
    sc_graph_class,
    sc_graph_builder_class,
};

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "velkora_engine",
    "Velkora v3.7 \u2014 High-Performance C++ Engine",
    0,        // no per-module state
    nullptr,  // functions are added by the module body
    nullptr, nullptr, nullptr, nullptr,
};

constinit std::atomic<std::int64_t> g_owner_interpreter{-1};
PyObject* g_module = nullptr;  // the module cell
bool g_forget_registered = false;  // forget_finalised_runtime runs at this runtime's end

// Every Python object the module caches belongs to the runtime that made it.
// A program that embeds Python may finalise it and initialise a new one, which
// imports the module again: this runs at the end of Py_FinalizeEx, when no
// Python object may be touched any more, and drops every cache (their objects
// stay with the finalised runtime), so that the next import builds a new module
// with new types, names, defaults and exception class, and looks for NumPy anew.
void forget_finalised_runtime() noexcept {
  for (FamilyFn family : kFunctionFamilies) {
    for (const Callable& c : family()) c.sig->forget();
  }
  for (ClassFn cls : kClasses) forget_type(cls());
  forget_internal_failure_type();
  forget_numpy_api();
  forget_numpy_huge_page_switch();
  g_module = nullptr;
  // A new runtime (3.12 on) counts module indexes from the start again: the
  // definition takes a fresh one there rather than keep one another module may get.
  const PyModuleDef_Base unregistered = PyModuleDef_HEAD_INIT;
  g_module_def.m_base = unregistered;
  g_owner_interpreter.store(-1);
  g_forget_registered = false;
}

// Appends `name` to __all__ (created on first use), then sets the attribute.
bool add_attribute(PyObject* module, const char* name, PyObject* value) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr || PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      return false;
    }
  }
  if (!PyList_Check(all)) {
    wrong_type(all, "PyList");
    Py_DECREF(all);
    return false;
  }
  PyObject* key = PyUnicode_FromString(name);
  const bool appended = key != nullptr && PyList_Append(all, key) == 0;
  Py_XDECREF(key);
  Py_DECREF(all);
  if (!appended) {
    PyErr_Clear();
    set_internal_failure("could not append __name__ to __all__");
    return false;
  }
  return PyObject_SetAttrString(module, name, value) == 0;
}

bool add_function(PyObject* module, const Callable& c) {
  PyObject* module_name = PyModule_GetNameObject(module);
  if (module_name == nullptr) return false;
  PyObject* fn = PyCFunction_NewEx(&c.sig->def, module, module_name);
  Py_DECREF(module_name);
  if (fn == nullptr) return false;
  const bool ok = add_attribute(module, c.sig->name, fn);
  Py_DECREF(fn);
  return ok;
}

// Adds the function or class registered as `name`; every name must have one.
bool add_named_binding(PyObject* module, const char* name) {
  for (FamilyFn family : kFunctionFamilies) {
    for (const Callable& c : family()) {
      if (std::strcmp(c.sig->name, name) == 0) return add_function(module, c);
    }
  }
  for (ClassFn cls : kClasses) {
    const ClassDef& def = cls();
    if (std::strcmp(def.name, name) != 0) continue;
    PyTypeObject* type = get_or_create_type(def);
    return type != nullptr && add_attribute(module, def.name, reinterpret_cast<PyObject*>(type));
  }
  PyErr_Format(PyExc_SystemError, "no binding registered as %s", name);
  return false;
}

bool module_body(PyObject* module) {
  PyObject* version = PyUnicode_FromString(kVersion);
  if (version == nullptr) return false;
  const bool ok = add_attribute(module, "__version__", version);
  Py_DECREF(version);
  if (!ok) return false;

  std::size_t built = std::size(kClasses);
  for (FamilyFn family : kFunctionFamilies) {
    for (const Callable& c : family()) {
      if (!prepare(c, nullptr)) return false;
      ++built;
    }
  }
  if (built != std::size(kRegistrationOrder)) {
    PyErr_SetString(PyExc_SystemError, "the bindings and the registration order disagree");
    return false;
  }

  for (const char* name : kRegistrationOrder) {
    if (!add_named_binding(module, name)) return false;
  }
  return true;
}

PyObject* module_entry() {
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return nullptr;
  }
  std::int64_t owner = -1;
  if (!g_owner_interpreter.compare_exchange_strong(owner, id) && owner != id) {
    PyErr_SetString(PyExc_ImportError,
                    "velkora_engine does not support sub-interpreters: it is already "
                    "loaded in another interpreter of this process");
    return nullptr;
  }
  if (g_module != nullptr) return Py_NewRef(g_module);
  if (!g_forget_registered) {
    if (Py_AtExit(forget_finalised_runtime) < 0) {
      PyErr_SetString(PyExc_ImportError,
                      "velkora_engine cannot be imported: the interpreter has no room left for "
                      "its finalisation function (Py_AtExit)");
      return nullptr;
    }
    g_forget_registered = true;
  }
  PyObject* module = PyModule_Create2(&g_module_def, 1013);
  if (module == nullptr) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return nullptr;
  }
  if (!module_body(module)) {
    Py_DECREF(module);
    return nullptr;
  }
  if (g_module == nullptr) {
    g_module = module;
  } else {
    Py_DECREF(module);
  }
  return Py_NewRef(g_module);
}

}  // namespace
}  // namespace velkora::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_velkora_engine() {
  return velkora::py::firewall<PyObject*>(nullptr, [] { return velkora::py::module_entry(); });
}

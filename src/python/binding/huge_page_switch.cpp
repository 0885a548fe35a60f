#include "python/binding/huge_page_switch.hpp"

#include <iterator>
#include <optional>

#include "platform/float_environment.hpp"
#include "platform/huge_page_allocator.hpp"
#include "python/binding/python.hpp"

namespace velkora::py {
namespace {

// NumPy's getter, found once NumPy is imported, and how it is looked for.
// All of this is touched only under the interpreter lock and belongs to the
// interpreter that made it.
struct Getter {
  PyObject* function = nullptr;  // held until the interpreter is finalised
  PyCFunction direct = nullptr;  // its C body when it takes no arguments
  PyObject* self = nullptr;
  bool missing = false;          // NumPy is there but has no getter: keep the default
  PyObject* module_names[2]{};   // interned on first use
  Py_ssize_t modules_seen = -1;  // the size of sys.modules at the last lookup
};
Getter getter;

// The module that defines the getter, if NumPy has been imported: its place
// differs between NumPy 1.x and 2.x. Looked up, never imported. Until NumPy
// is found, the lookup is repeated only when sys.modules has grown or shrunk
// since the last one (an import changes its size): two dictionary lookups on
// every call would double the cost of the module's cheapest calls.
PyObject* numpy_core_module() {
  static constexpr const char* kNames[] = {"numpy._core._multiarray_umath",
                                           "numpy.core._multiarray_umath"};
  PyObject* modules = PyImport_GetModuleDict();
  if (PyDict_GET_SIZE(modules) == getter.modules_seen) return nullptr;
  getter.modules_seen = PyDict_GET_SIZE(modules);
  PyObject* module = nullptr;
  for (std::size_t i = 0; i < std::size(kNames) && module == nullptr; ++i) {
    PyObject*& name = getter.module_names[i];
    if (name == nullptr) name = PyUnicode_InternFromString(kNames[i]);
    if (name != nullptr) module = PyDict_GetItemWithError(modules, name);
  }
  if (module == nullptr) PyErr_Clear();
  // A key of sys.modules compared with ours may run Python code (its __eq__).
  enter_default_float_environment();
  return module;
}

bool find_getter() {
  if (getter.missing) return false;
  PyObject* module = numpy_core_module();
  if (module == nullptr) return false;
  getter.function = PyObject_GetAttrString(module, "_get_madvise_hugepage");
  enter_default_float_environment();  // a module's __getattr__ may run
  if (getter.function == nullptr) {
    PyErr_Clear();
    getter.missing = true;
    return false;
  }
  if (PyCFunction_Check(getter.function) && PyCFunction_GetFlags(getter.function) == METH_NOARGS) {
    getter.direct = PyCFunction_GetFunction(getter.function);
    getter.self = PyCFunction_GetSelf(getter.function);
  }
  return true;
}

// NumPy's setting, or nothing when the getter fails: its C body called
// directly, or a call of whatever replaced it, which may run Python code.
std::optional<bool> read_getter() {
  const bool direct = getter.direct != nullptr;
  PyObject* on = direct ? getter.direct(getter.self, nullptr) : PyObject_CallNoArgs(getter.function);
  std::optional<bool> setting;
  if (on != nullptr) {
    setting = on == Py_True;
    Py_DECREF(on);
  } else {
    PyErr_Clear();
  }
  if (!direct) enter_default_float_environment();
  return setting;
}

}  // namespace

void follow_numpy_huge_page_switch() noexcept {
  if (getter.function == nullptr && !find_getter()) return;
  if (const std::optional<bool> on = read_getter()) set_huge_pages_wanted(*on);
}

void forget_numpy_huge_page_switch() noexcept {
  getter = Getter{};
  set_huge_pages_wanted(true);  // the default, until NumPy is found in the new interpreter
}

}  // namespace velkora::py

#include "python/binding/huge_page_switch.hpp"

#include <iterator>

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
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    PyObject*& name = getter.module_names[i];
    if (name == nullptr) name = PyUnicode_InternFromString(kNames[i]);
    if (name == nullptr) continue;
    if (PyObject* module = PyDict_GetItemWithError(modules, name)) return module;
  }
  PyErr_Clear();
  return nullptr;
}

bool find_getter() {
  if (getter.missing) return false;
  PyObject* module = numpy_core_module();
  if (module == nullptr) return false;
  getter.function = PyObject_GetAttrString(module, "_get_madvise_hugepage");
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

}  // namespace

void follow_numpy_huge_page_switch() noexcept {
  if (getter.function == nullptr && !find_getter()) return;
  PyObject* on = getter.direct != nullptr ? getter.direct(getter.self, nullptr)
                                          : PyObject_CallNoArgs(getter.function);
  if (on == nullptr) {
    PyErr_Clear();
    return;
  }
  set_huge_pages_wanted(on == Py_True);
  Py_DECREF(on);
}

void forget_numpy_huge_page_switch() noexcept { getter = Getter{}; }

}  // namespace velkora::py

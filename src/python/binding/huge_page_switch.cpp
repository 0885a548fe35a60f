#include "python/binding/huge_page_switch.hpp"

#include "platform/huge_page_allocator.hpp"
#include "python/binding/python.hpp"

namespace velkora::py {
namespace {

// NumPy's getter, found once NumPy is imported. All of this is touched only
// under the interpreter lock.
struct Getter {
  PyObject* function = nullptr;  // held for the process
  PyCFunction direct = nullptr;  // its C body when it takes no arguments
  PyObject* self = nullptr;
  bool missing = false;          // NumPy is there but has no getter: keep the default
};
Getter getter;

// The module that defines the getter, if NumPy has been imported: its place
// differs between NumPy 1.x and 2.x. Looked up, never imported. Until NumPy
// is found, the lookup is repeated only when sys.modules has grown or shrunk
// since the last one (an import changes its size): two dictionary lookups on
// every call would double the cost of the module's cheapest calls.
PyObject* numpy_core_module() {
  static PyObject* const names[] = {PyUnicode_InternFromString("numpy._core._multiarray_umath"),
                                    PyUnicode_InternFromString("numpy.core._multiarray_umath")};
  static Py_ssize_t modules_seen = -1;
  PyObject* modules = PyImport_GetModuleDict();
  if (PyDict_GET_SIZE(modules) == modules_seen) return nullptr;
  modules_seen = PyDict_GET_SIZE(modules);
  for (PyObject* name : names) {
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

}  // namespace velkora::py

#define VELKORA_NUMPY_BRIDGE_IMPL
#include "python/binding/numpy_bridge.hpp"

#include <link.h>

#include <cstring>
#include <string_view>

namespace velkora::py {
namespace {

// Whether NumPy's extension (numpy/_core/ or numpy/core/_multiarray_umath.*.so)
// is loaded in the process.
bool numpy_extension_loaded() {
  return dl_iterate_phdr(
             [](dl_phdr_info* info, std::size_t, void*) {
               const char* slash = std::strrchr(info->dlpi_name, '/');
               return int(slash != nullptr &&
                          std::string_view(slash).starts_with("/_multiarray_umath."));
             },
             nullptr) != 0;
}

// Whether this interpreter has NumPy's extension module (under NumPy 2.x's
// or 1.x's name): 1 or 0, or -1 with the lookup's error (MemoryError) set.
int numpy_extension_imported() {
  PyObject* modules = PyImport_GetModuleDict();
  for (const char* name : {"numpy._core._multiarray_umath", "numpy.core._multiarray_umath"}) {
    PyObject* key = PyUnicode_FromString(name);
    if (key == nullptr) return -1;
    const bool found = PyDict_GetItemWithError(modules, key) != nullptr;
    Py_DECREF(key);
    if (found) return 1;
    if (PyErr_Occurred()) return -1;
  }
  return 0;
}

bool import_numpy_api() {
  // NumPy does not support loading its extension again in a process where
  // an interpreter that had it was finalised, whoever imported it there: 2.x
  // refuses, and 1.x fails in a way that makes the next Py_Initialize crash.
  // An extension in the process that this interpreter has not imported is
  // such a one, so NumPy is not asked.
  const int imported = numpy_extension_imported();
  if (imported < 0) return false;
  if (imported == 0 && numpy_extension_loaded()) {
    PyErr_SetString(PyExc_ImportError,
                    "velkora_engine cannot use NumPy in a re-initialised interpreter: NumPy was "
                    "loaded before Py_Finalize and does not support loading again");
    return false;
  }
  const bool ready = _import_array() >= 0;  // may import NumPy: Python code
  enter_default_float_environment();
  return ready;
}

}  // namespace

bool numpy_ready() { return PyArray_API != nullptr || import_numpy_api(); }

void forget_numpy_api() noexcept { PyArray_API = nullptr; }

bool is_exact_ndarray(PyObject* obj) {
  if (PyArray_API == nullptr) {
    if (PyDict_GetItemString(PyImport_GetModuleDict(), "numpy") == nullptr) return false;
    if (!numpy_ready()) {
      drop_reading_error();
      return false;
    }
  }
  return PyArray_CheckExact(obj);
}

bool numpy_type_matches(PyArrayObject* array, int type_num) {
  PyArray_Descr* descr = PyArray_DESCR(array);
  if (descr->type_num == type_num && PyArray_ISNBO(descr->byteorder)) return true;
  PyArray_Descr* want = PyArray_DescrFromType(type_num);
  const bool same = PyArray_EquivTypes(descr, want) != 0;
  Py_DECREF(want);
  return same;
}

// The target in NumPy's own terms: "ndarray[uint64, ndim=1]".
bool wrong_array(PyObject* obj, const char* dtype, int dims) {
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'ndarray[%s, ndim=%d]'",
               type_name(obj), dtype, dims);
  return false;
}

namespace {
constexpr const char* kOwnerName = "velkora_engine.buffer";
struct Owned {
  void* vector;
  void (*release)(void*);
};
}  // namespace

PyObject* buffer_owner(void* vector, void (*release)(void*)) {
  auto* owned = new Owned{vector, release};
  PyObject* capsule = PyCapsule_New(owned, kOwnerName, [](PyObject* cap) {
    auto* o = static_cast<Owned*>(PyCapsule_GetPointer(cap, kOwnerName));
    o->release(o->vector);
    delete o;
  });
  if (capsule == nullptr) delete owned;
  return capsule;
}

}  // namespace velkora::py

#define VELKORA_NUMPY_BRIDGE_IMPL
#include "python/binding/numpy_bridge.hpp"

#include <link.h>

#include <cstring>
#include <string_view>

namespace velkora::py {
namespace {

// Set when an interpreter of this process was finalised with NumPy loaded.
bool g_numpy_outlived_its_interpreter = false;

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

}  // namespace

bool numpy_ready() {
  if (PyArray_API != nullptr) return true;
  // NumPy does not support loading its extension again once an interpreter
  // that had it was finalised: 2.x refuses, and 1.x fails in a way that makes
  // the next Py_Initialize crash. So it is not asked.
  if (g_numpy_outlived_its_interpreter) {
    PyErr_SetString(PyExc_ImportError,
                    "velkora_engine cannot use NumPy in a re-initialised interpreter: NumPy was "
                    "loaded before Py_Finalize and does not support loading again");
    return false;
  }
  return _import_array() >= 0;
}

void forget_numpy_api() noexcept {
  PyArray_API = nullptr;
  g_numpy_outlived_its_interpreter |= numpy_extension_loaded();
}

bool is_exact_ndarray(PyObject* obj) {
  if (PyArray_API == nullptr) {
    if (PyDict_GetItemString(PyImport_GetModuleDict(), "numpy") == nullptr) return false;
    if (!numpy_ready()) {
      PyErr_Clear();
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

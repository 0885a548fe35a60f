#define VELKORA_NUMPY_BRIDGE_IMPL
#include "python/binding/numpy_bridge.hpp"

namespace velkora::py {

bool numpy_ready() {
  if (PyArray_API != nullptr) return true;
  return _import_array() >= 0;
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

bool wrong_array(PyObject* obj, const char* elem, int dims) {
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyArray<%s, Ix%d>'",
               type_name(obj), elem, dims);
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

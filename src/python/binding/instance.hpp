// Instances of the module's classes: layout, borrow flags and type lookup.
//
// A bound class is a C++ record with `static constexpr const char*
// python_name`. Its Python object holds the record inline after a borrow
// flag: 0 free, n > 0 read by n calls, -1 held by one modifying call.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/binding/convert.hpp"
#include "python/binding/errors.hpp"

namespace velkora::py {

template <class T>
concept BoundClass = requires { { T::python_name } -> std::convertible_to<const char*>; };

template <BoundClass T>
struct Instance {
  PyObject_HEAD
  std::int64_t borrow;
  bool live;  // the record has been constructed
  union {
    T value;
  };
  Instance() = delete;
  ~Instance() = delete;
};

// The type object of each bound class, set when the class is created.
template <BoundClass T>
inline constinit PyTypeObject* type_object = nullptr;

template <BoundClass T>
Instance<T>* as_instance(PyObject* obj) {
  return reinterpret_cast<Instance<T>*>(obj);
}

template <BoundClass T>
bool is_instance(PyObject* obj) {
  return type_object<T> != nullptr && Py_IS_TYPE(obj, type_object<T>);
}

[[gnu::cold]] bool already_borrowed();          // "Already borrowed"
[[gnu::cold]] bool already_mutably_borrowed();  // "Already mutably borrowed"
// "'{Type}' object was not initialised by its constructor": an instance made
// by a replaced __new__ holds no record.
[[gnu::cold]] bool not_initialised(PyObject* obj);

// A shared (reading) borrow held for the duration of one call.
template <BoundClass T>
class SharedRef {
 public:
  SharedRef() = default;
  SharedRef(const SharedRef&) = delete;
  SharedRef(SharedRef&& o) noexcept : inst_(std::exchange(o.inst_, nullptr)) {}
  ~SharedRef() {
    if (inst_ != nullptr) --inst_->borrow;
  }
  bool acquire(PyObject* obj) {
    Instance<T>* inst = as_instance<T>(obj);
    if (!inst->live) return not_initialised(obj);
    if (inst->borrow < 0) return already_mutably_borrowed();
    ++inst->borrow;
    inst_ = inst;
    return true;
  }
  const T& get() const { return inst_->value; }

 private:
  Instance<T>* inst_ = nullptr;
};

// An exclusive (modifying) borrow held for the duration of one call.
template <BoundClass T>
class ExclusiveRef {
 public:
  ExclusiveRef() = default;
  ExclusiveRef(const ExclusiveRef&) = delete;
  ~ExclusiveRef() {
    if (inst_ != nullptr) inst_->borrow = 0;
  }
  bool acquire(PyObject* obj) {
    Instance<T>* inst = as_instance<T>(obj);
    if (!inst->live) return not_initialised(obj);
    if (inst->borrow != 0) return already_borrowed();
    inst->borrow = -1;
    inst_ = inst;
    return true;
  }
  T& get() const { return inst_->value; }

 private:
  Instance<T>* inst_ = nullptr;
};

// A new instance of a bound class, returned by a binding.
template <BoundClass T>
struct New {
  T value;
};

// Allocates an instance and moves `value` into it (new reference).
template <BoundClass T>
PyObject* make_instance(PyTypeObject* type, T&& value) {
  allocfunc alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = alloc != nullptr ? alloc(type, 0) : PyType_GenericAlloc(type, 0);
  if (obj == nullptr) throw PythonErrorSet{};
  Instance<T>* inst = as_instance<T>(obj);
  inst->borrow = 0;
  inst->live = false;
  try {
    new (&inst->value) T(std::move(value));
  } catch (...) {
    Py_DECREF(obj);  // released without a record
    throw;
  }
  inst->live = true;
  return obj;
}

template <BoundClass T>
void dealloc_instance(PyObject* obj) {
  Instance<T>* inst = as_instance<T>(obj);
  PyTypeObject* type = Py_TYPE(obj);
  if (inst->live) inst->value.~T();
  freefunc release = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  release(obj);
  Py_DECREF(type);  // a heap type's instance owns a reference to it
}

// Arguments naming an instance: `const T&` borrows it for reading.
template <BoundClass T>
struct ClassArg {
  static bool check(PyObject* obj) {
    if (is_instance<T>(obj)) return true;
    return wrong_type(obj, T::python_name);
  }
};

}  // namespace velkora::py

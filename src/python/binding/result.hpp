// Conversions of binding results to Python objects (new references).
//
// A binding returns a plain value, a `New<T>` instance of a bound class, a
// `PyObject*` it built itself, or `std::expected` of any of these: an error
// text is raised as ValueError (the validation error of almost every
// operation), a `Raise` as the exception it names.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <vector>

#include "python/binding/errors.hpp"
#include "python/binding/instance.hpp"

namespace velkora::py {

inline PyObject* to_python(bool v) { return Py_NewRef(v ? Py_True : Py_False); }

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
PyObject* to_python(T v) {
  if constexpr (std::is_signed_v<T> || sizeof(T) < sizeof(long)) {
    return check(PyLong_FromLong(static_cast<long>(v)));
  } else {
    return check(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v)));
  }
}

template <class T>
  requires std::is_floating_point_v<T>
PyObject* to_python(T v) {
  return check(PyFloat_FromDouble(static_cast<double>(v)));
}

inline PyObject* to_python(const std::string& s) {
  return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// A binding that built its own object (new reference; NULL means an error is set).
inline PyObject* to_python(PyObject* obj) { return check(obj); }

template <BoundClass T>
PyObject* to_python(New<T>&& obj) {
  return make_instance<T>(type_object<T>, std::move(obj.value));
}

template <class T>
PyObject* to_python(const std::vector<T>& items) {
  PyObject* list = check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item;
    try {
      item = to_python(items[i]);
    } catch (...) {
      Py_DECREF(list);
      throw;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

// Raises the error a binding returned: a text as ValueError, a Raise as named.
template <class E>
[[noreturn]] void raise_returned_error(E&& error) {
  if constexpr (std::is_same_v<std::decay_t<E>, std::string>) {
    set_error(value_error(std::move(error)));
  } else {
    set_error(error);
  }
  throw PythonErrorSet{};
}

template <class T, class E>
PyObject* to_python(std::expected<T, E>&& result) {
  if (!result) raise_returned_error(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return Py_NewRef(Py_None);
  } else {
    return to_python(std::move(*result));
  }
}

}  // namespace velkora::py

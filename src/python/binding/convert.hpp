// Converters from Python objects to C++ values, one per C++ type.
//
// `Arg<T>::load(obj, out)` returns false with a Python error set. The binding
// trampolines call them in signature order and prefix a TypeError with
// "argument '{name}': "; other errors (OverflowError, ValueError) pass as they
// are.
//
// Python code that a reading runs (an __index__ or __float__, a sequence's
// __len__, __iter__ or __getitem__, an iterator's __next__, the finalizer of
// an item or error whose last reference the reading drops) may change the
// floating-point state. A reading puts the default back after each such step
// (two register reads when nothing changed), so it returns in the default
// environment and nothing the call computes sees the change; the call's
// DefaultFloatEnvironment gives the caller its own state back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/float_environment.hpp"
#include "python/binding/owned_ref.hpp"
#include "python/binding/python.hpp"

namespace velkora::py {

template <class T, class = void>
struct Arg;

// "'list' object cannot be converted to 'PyTuple'".
[[gnu::cold]] bool wrong_type(PyObject* obj, const char* target);
[[gnu::cold]] bool out_of_range_integral();
// The short type name the interpreter shows ("int", "BitStreamTensor").
const char* type_name(PyObject* obj);

// A reference a reading took (an item, an iterator): dropping the last one
// frees the object, whose finalizer may run Python code.
struct ReleaseRead {
  void operator()(PyObject* obj) const noexcept {
    if (Py_REFCNT(obj) != 1) {
      Py_DECREF(obj);
      return;
    }
    Py_DECREF(obj);
    enter_default_float_environment();
  }
};
using ReadingRef = std::unique_ptr<PyObject, ReleaseRead>;

// The next item of `iter` (new reference), or null at the end or on error.
inline PyObject* next_item(PyObject* iter) {
  PyObject* item = PyIter_Next(iter);
  enter_default_float_environment();
  return item;
}

// Drops the error of a failed reading, whose traceback may hold the last
// reference to objects with finalizers.
void drop_reading_error() noexcept;

namespace detail {

// The interpreter's index conversion, which may run __index__.
inline PyObject* index_of(PyObject* obj) {
  PyObject* index = PyNumber_Index(obj);
  enter_default_float_environment();
  return index;
}

inline bool load_u64(PyObject* obj, unsigned long long& out) {
  if (PyLong_CheckExact(obj)) {
    out = PyLong_AsUnsignedLongLong(obj);
    return !(out == static_cast<unsigned long long>(-1) && PyErr_Occurred());
  }
  PyObject* index = index_of(obj);
  if (index == nullptr) return false;
  out = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  return !(out == static_cast<unsigned long long>(-1) && PyErr_Occurred());
}

template <class Get, class V>
inline bool load_signed(PyObject* obj, Get get, V& out) {
  if (PyLong_CheckExact(obj)) {
    out = get(obj);
    return !(out == V(-1) && PyErr_Occurred());
  }
  PyObject* index = index_of(obj);
  if (index == nullptr) return false;
  out = get(index);
  Py_DECREF(index);
  return !(out == V(-1) && PyErr_Occurred());
}

}  // namespace detail

// Integers: through the index protocol. u64 and i64 report the interpreter's
// own OverflowError; narrower fields are read as a C long and then refused
// with "out of range integral type conversion attempted".
template <class T>
struct Arg<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static bool load(PyObject* obj, T& out) {
    if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, unsigned long long>) {
      unsigned long long v;
      if (!detail::load_u64(obj, v)) return false;
      out = static_cast<T>(v);
      return true;
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, long long>) {
      long long v;
      if (!detail::load_signed(obj, PyLong_AsLongLong, v)) return false;
      out = static_cast<T>(v);
      return true;
    } else {
      static_assert(sizeof(T) < sizeof(long), "wide integers go through u64/i64");
      long v;
      if (!detail::load_signed(obj, PyLong_AsLong, v)) return false;
      if (v < long(std::numeric_limits<T>::min()) || v > long(std::numeric_limits<T>::max())) {
        return out_of_range_integral();
      }
      out = static_cast<T>(v);
      return true;
    }
  }
};

// Floats: a float as it is, anything else through the interpreter's float
// conversion. f32 is rounded from the f64 value.
template <class T>
struct Arg<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static bool load(PyObject* obj, T& out) {
    double v;
    if (PyFloat_CheckExact(obj)) {
      v = PyFloat_AS_DOUBLE(obj);
    } else {
      v = PyFloat_AsDouble(obj);  // may run __float__ or __index__
      enter_default_float_environment();
      if (v == -1.0 && PyErr_Occurred()) return false;
    }
    out = static_cast<T>(v);
    return true;
  }
};

// Text as UTF-8. A view borrows the buffer the str object keeps, which lives as
// long as the argument, i.e. for the whole call; it spares copying long texts.
template <>
struct Arg<std::string_view> {
  static bool load(PyObject* obj, std::string_view& out) {
    if (!PyUnicode_Check(obj)) return wrong_type(obj, "PyString");
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) return false;
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
  }
};

template <>
struct Arg<std::string> {
  static bool load(PyObject* obj, std::string& out) {
    std::string_view text;
    if (!Arg<std::string_view>::load(obj, text)) return false;
    out.assign(text);
    return true;
  }
};

// None, or a value.
template <class T>
struct Arg<std::optional<T>> {
  static bool load(PyObject* obj, std::optional<T>& out) {
    if (obj == Py_None) {
      out.reset();
      return true;
    }
    T value{};
    if (!Arg<T>::load(obj, value)) return false;
    out = std::move(value);
    return true;
  }
};

// Variable-length sequences: anything that passes the sequence check except a
// str; items are taken by iteration. The reported length is trusted only for
// exact lists, tuples, ranges and ndarrays; for any other object it is a
// capacity hint with a bound, so a lying __len__ cannot decide the allocation.
bool begin_sequence(PyObject* obj, ReadingRef& iter, Py_ssize_t& hint);

// Sets `reserve`, the room for items of `item_size` bytes to take before the
// first arrives; false with MemoryError set when a trusted length cannot be held.
bool reserve_for(PyObject* obj, Py_ssize_t hint, std::size_t item_size, std::size_t max_items,
                 std::size_t& reserve);

template <class Item, class Vector>
bool reserve_sequence(PyObject* obj, Py_ssize_t hint, Vector& out) {
  std::size_t n;
  if (!reserve_for(obj, hint, sizeof(Item), out.max_size(), n)) return false;
  out.reserve(n);
  return true;
}

// True when `obj` is an exact list or tuple whose first item is a str or not a
// sequence: reading it as rows would fail at that item, so a caller with a
// flat reading to fall back on can go straight to it without raising.
bool first_item_rules_out_rows(PyObject* obj);

template <class T>
struct Arg<std::vector<T>> {
  // Items are released as soon as they are converted, so nothing may borrow them.
  static_assert(!std::is_same_v<T, std::string_view>, "use std::vector<std::string>");
  static_assert(!std::is_same_v<T, PyObject*>, "items are not kept alive");
  static bool load(PyObject* obj, std::vector<T>& out) {
    if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) return load_by_index(obj, out);
    ReadingRef iter;
    Py_ssize_t hint;
    if (!begin_sequence(obj, iter, hint)) return false;
    out.clear();
    if (!reserve_sequence<T>(obj, hint, out)) return false;
    while (ReadingRef item{next_item(iter.get())}) {
      T value{};
      if (!Arg<T>::load(item.get(), value)) return false;
      out.push_back(std::move(value));
    }
    return !PyErr_Occurred();
  }

  // Exact lists and tuples without an iterator object. The size is read again
  // before every item, as their iterators do, so a conversion that changes
  // the list reads the same items as iteration would. An item is held while
  // it is converted, since Python code run by its conversion may remove it
  // from the list; the conversion of an exact int or float to a number runs
  // none.
  static bool load_by_index(PyObject* obj, std::vector<T>& out) {
    out.clear();
    out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(obj)));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(obj); ++i) {
      PyObject* item = PySequence_Fast_GET_ITEM(obj, i);
      T value{};
      if (std::is_arithmetic_v<T> && (PyLong_CheckExact(item) || PyFloat_CheckExact(item))) {
        if (!Arg<T>::load(item, value)) return false;
      } else {
        const ReadingRef held{Py_NewRef(item)};
        if (!Arg<T>::load(item, value)) return false;
      }
      out.push_back(std::move(value));
    }
    return true;
  }
};

// Fixed-length tuples: a tuple of exactly that many items.
[[gnu::cold]] bool wrong_tuple_length(Py_ssize_t expected, Py_ssize_t got);

template <class A, class B>
struct Arg<std::pair<A, B>> {
  static bool load(PyObject* obj, std::pair<A, B>& out) {
    if (!PyTuple_Check(obj)) return wrong_type(obj, "PyTuple");
    if (PyTuple_GET_SIZE(obj) != 2) return wrong_tuple_length(2, PyTuple_GET_SIZE(obj));
    return Arg<A>::load(PyTuple_GET_ITEM(obj, 0), out.first) &&
           Arg<B>::load(PyTuple_GET_ITEM(obj, 1), out.second);
  }
};

// Fixed-length sequences: any object that passes the sequence check (a str
// included), read by its length and then item by item by index; a wrong
// length is the ValueError "expected a sequence of length {} (got {})".
[[gnu::cold]] bool wrong_sequence_length(std::size_t expected, Py_ssize_t got);

template <class T, std::size_t N>
struct Arg<std::array<T, N>> {
  static_assert(!std::is_same_v<T, std::string_view> && !std::is_same_v<T, PyObject*>,
                "items are not kept alive");
  static bool load(PyObject* obj, std::array<T, N>& out) {
    if (!PySequence_Check(obj)) return wrong_type(obj, "Sequence");
    const Py_ssize_t length = PySequence_Size(obj);  // may run __len__
    enter_default_float_environment();
    if (length < 0) return false;
    if (length != static_cast<Py_ssize_t>(N)) return wrong_sequence_length(N, length);
    for (std::size_t i = 0; i < N; ++i) {
      ReadingRef item{PySequence_GetItem(obj, static_cast<Py_ssize_t>(i))};  // may run __getitem__
      enter_default_float_environment();
      if (item == nullptr || !Arg<T>::load(item.get(), out[i])) return false;
    }
    return true;
  }
};

// The raw object, for functions that read their argument themselves.
template <>
struct Arg<PyObject*> {
  static bool load(PyObject* obj, PyObject*& out) {
    out = obj;
    return true;
  }
};

// Rewrites a pending TypeError as "argument '{name}': {message}", keeping the
// original as its cause; any other pending error is left as it is.
[[gnu::cold]] void wrap_argument_error(PyObject* name);

}  // namespace velkora::py

/*
 * Holds the out-of-line halves of the argument converters: the error builders, the start of a
 * variable-length sequence reading, the rule that bounds what an untrusted length may reserve, and
 * the rewriting of a TypeError with the argument's name. begin_sequence yields the hint that
 * reserve_for turns into a reservation, and the trampolines call wrap_argument_error after a
 * failed load.
 */
#include "python/binding/convert.hpp"
#include "python/binding/numpy_bridge.hpp"

#include <algorithm>
#include <cstring>

namespace velkora::py {

const char* type_name(PyObject* obj) {
  const char* full = Py_TYPE(obj)->tp_name;
  // For example "velkora_engine.velkora_engine.Foo" gives "Foo"; a builtin name such as "int" has
  // no dot and is returned whole.
  const char* dot = std::strrchr(full, '.');
  return dot != nullptr ? dot + 1 : full;
}

bool wrong_type(PyObject* obj, const char* target) {
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", type_name(obj), target);
  return false;
}

bool out_of_range_integral() {
  PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
  return false;
}

bool wrong_tuple_length(Py_ssize_t expected, Py_ssize_t got) {
  PyErr_Format(PyExc_ValueError, "expected tuple of length %zd, but got tuple of length %zd",
               expected, got);
  return false;
}

bool wrong_sequence_length(std::size_t expected, Py_ssize_t got) {
  PyErr_Format(PyExc_ValueError, "expected a sequence of length %zu (got %zd)", expected, got);
  return false;
}

namespace {

// Lengths the interpreter or NumPy computes itself; any other __len__ may lie.
bool length_is_exact(PyObject* obj) {
  return PyList_CheckExact(obj) || PyTuple_CheckExact(obj) || PyRange_Check(obj) ||
         is_exact_ndarray(obj);
}

// What an untrusted length may reserve before the items arrive.
constexpr std::size_t kHintBytes = std::size_t{1} << 20;

}  // namespace

bool begin_sequence(PyObject* obj, ReadingRef& iter, Py_ssize_t& hint) {
  // A str passes the sequence check, so it must be refused before that check.
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return false;
  }
  if (!PySequence_Check(obj)) return wrong_type(obj, "Sequence");
  hint = PySequence_Size(obj);  // may run __len__
  enter_default_float_environment();
  // A trusted type that cannot report its length fails with that error; any other object loses its
  // __len__ error and is read by iteration with no reservation.
  if (hint < 0) {
    if (length_is_exact(obj)) return false;  // range(2**64): too long to count
    drop_reading_error();
    hint = 0;
  }
  iter.reset(PyObject_GetIter(obj));  // may run __iter__
  enter_default_float_environment();
  return iter != nullptr;
}

void drop_reading_error() noexcept {
  PyErr_Clear();
  enter_default_float_environment();
}

bool first_item_rules_out_rows(PyObject* obj) {
  if (!PyList_CheckExact(obj) && !PyTuple_CheckExact(obj)) return false;
  // An empty sequence has no first item, so nothing is ruled out.
  if (PySequence_Fast_GET_SIZE(obj) == 0) return false;
  PyObject* first = PySequence_Fast_GET_ITEM(obj, 0);
  return PyUnicode_Check(first) || !PySequence_Check(first);  // as begin_sequence refuses it
}

bool reserve_for(PyObject* obj, Py_ssize_t hint, std::size_t item_size, std::size_t max_items,
                 std::size_t& reserve) {
  // hint is never negative here, because begin_sequence replaces a failed length with 0.
  const auto n = static_cast<std::size_t>(hint);
  if (length_is_exact(obj)) {
    // max_items is the vector's max_size; a larger reservation would throw, so MemoryError is
    // raised here instead.
    if (n > max_items) {
      PyErr_NoMemory();
      return false;
    }
    reserve = n;  // a failing request raises MemoryError through the firewall
  } else {
    // For 8-byte items the cap is 1 MiB / 8 = 131072: a hint of 10 reserves 10, a hint of 10^9
    // reserves 131072; items larger than 1 MiB still reserve 1.
    reserve = std::min(n, std::max<std::size_t>(1, kHintBytes / item_size));
  }
  return true;
}

void wrap_argument_error(PyObject* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (type != PyExc_TypeError) {  // a subclass of TypeError is kept as raised
    PyErr_Restore(type, value, tb);
    return;
  }
  // Normalising turns the pending value into an exception instance, whose str and cause can then
  // be used.
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr) PyException_SetTraceback(value, tb);
  PyObject* text = PyObject_Str(value);
  if (text == nullptr) {
    PyErr_Clear();
    // If even the empty string cannot be made, text stays null and the formatting below is
    // skipped.
    text = PyUnicode_FromString("");
  }
  PyObject* wrapped = text ? PyUnicode_FromFormat("argument '%U': %U", name, text) : nullptr;
  Py_XDECREF(text);
  // If formatting failed, its error stays pending and the original TypeError is released.
  if (wrapped == nullptr) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return;
  }
  PyObject* exc = PyObject_CallOneArg(PyExc_TypeError, wrapped);
  Py_DECREF(wrapped);
  if (exc != nullptr) {
    // Setting the cause keeps the original TypeError, with its traceback, reachable from the new
    // one.
    PyException_SetCause(exc, value);  // steals value
    value = nullptr;
    PyErr_SetObject(PyExc_TypeError, exc);
    Py_DECREF(exc);
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
}

}  // namespace velkora::py

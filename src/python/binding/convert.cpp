#include "python/binding/convert.hpp"

#include <cstring>

namespace velkora::py {

const char* type_name(PyObject* obj) {
  const char* full = Py_TYPE(obj)->tp_name;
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

bool begin_sequence(PyObject* obj, PyObject*& iter, Py_ssize_t& hint) {
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return false;
  }
  if (!PySequence_Check(obj)) return wrong_type(obj, "Sequence");
  hint = PySequence_Size(obj);
  if (hint < 0) {
    PyErr_Clear();
    hint = 0;
  }
  iter = PyObject_GetIter(obj);
  return iter != nullptr;
}

bool first_item_rules_out_rows(PyObject* obj) {
  if (!PyList_CheckExact(obj) && !PyTuple_CheckExact(obj)) return false;
  if (PySequence_Fast_GET_SIZE(obj) == 0) return false;
  PyObject* first = PySequence_Fast_GET_ITEM(obj, 0);
  return PyUnicode_Check(first) || !PySequence_Check(first);  // as begin_sequence refuses it
}

void wrap_argument_error(PyObject* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (type != PyExc_TypeError) {  // a subclass of TypeError is kept as raised
    PyErr_Restore(type, value, tb);
    return;
  }
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr) PyException_SetTraceback(value, tb);
  PyObject* text = PyObject_Str(value);
  if (text == nullptr) {
    PyErr_Clear();
    text = PyUnicode_FromString("");
  }
  PyObject* wrapped = text ? PyUnicode_FromFormat("argument '%U': %U", name, text) : nullptr;
  Py_XDECREF(text);
  if (wrapped == nullptr) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return;
  }
  PyObject* exc = PyObject_CallOneArg(PyExc_TypeError, wrapped);
  Py_DECREF(wrapped);
  if (exc != nullptr) {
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

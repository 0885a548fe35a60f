/*
 * Sets Python errors on behalf of the binding layer: it creates the internal-failure exception
 * class on first use, turns engine results and failed Python API calls into pending errors, warns
 * about an ignored thread-count setting, and converts a caught C++ exception into a Python error.
 */
#include "python/binding/errors.hpp"

namespace velkora::py {

namespace {
PyObject* g_internal_failure = nullptr;  // created under the interpreter lock
}  // namespace

PyObject* internal_failure_type() {
  // While creation fails this returns NULL with the creation error pending, and the next call
  // tries again.
  if (g_internal_failure == nullptr) {
    g_internal_failure = PyErr_NewExceptionWithDoc(
        "velkora_engine.InternalFailure",
        "A broken internal invariant or a misuse reported by the engine's native code.",
        PyExc_BaseException, nullptr);
  }
  return g_internal_failure;
}

void forget_internal_failure_type() noexcept { g_internal_failure = nullptr; }

void set_internal_failure(const char* text) {
  if (PyObject* type = internal_failure_type()) PyErr_SetString(type, text);
}

void set_error(const Raise& error) { PyErr_SetString(error.type, error.text.c_str()); }

void python_api_failed() {
  // Memory that exists but cannot be had now is the caller's to handle
  // (NumPy's own array MemoryError is a subclass).
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw PythonErrorSet{};
  if (PyErr_Occurred()) PyErr_Print();
  throw InternalFailure("Python API call failed");
}

bool warn_ignored_pool_setting() {
  const auto ignored = take_ignored_pool_setting();
  if (!ignored) return true;
  PyObject* text = PyUnicode_DecodeFSDefault(ignored->c_str());
  // The decoding error stays set, and false makes firewall drop the call's result.
  if (text == nullptr) return false;
  const int rc = PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                  "VELKORA_NUM_THREADS=%R is not a thread count and was ignored",
                                  text);
  Py_DECREF(text);
  // PyErr_WarnFormat returns -1 when a warnings filter turned the warning into an exception.
  return rc == 0;
}

void translate_current_exception() noexcept {
  try {
    // Rethrows the exception being handled, so this works only when called inside a catch block,
    // as firewall does.
    throw;
  } catch (const PythonErrorSet&) {
    if (!PyErr_Occurred()) set_internal_failure("error indicator missing after a failed Python call");
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    set_internal_failure(e.what());
  } catch (...) {
    set_internal_failure("unknown native exception");
  }
}

}  // namespace velkora::py

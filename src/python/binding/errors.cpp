#include "python/binding/errors.hpp"

namespace velkora::py {

PyObject* internal_failure_type() {
  static PyObject* type = nullptr;  // created under the interpreter lock, kept for the process
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "velkora_engine.InternalFailure",
        "A broken internal invariant or a misuse reported by the engine's native code.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

void set_internal_failure(const char* text) {
  if (PyObject* type = internal_failure_type()) PyErr_SetString(type, text);
}

void set_error(const Raise& error) { PyErr_SetString(error.type, error.text.c_str()); }

void python_api_failed() {
  if (PyErr_Occurred()) PyErr_Print();
  throw InternalFailure("Python API call failed");
}

void translate_current_exception() noexcept {
  try {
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

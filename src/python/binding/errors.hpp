// Python exceptions of the binding layer, and the firewall that keeps C++
// exceptions out of the interpreter.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/failure.hpp"
#include "platform/float_environment.hpp"
#include "platform/region_cache.hpp"
#include "platform/worker_pool.hpp"
#include "python/binding/huge_page_switch.hpp"
#include "python/binding/python.hpp"

namespace velkora::py {

// A Python error is already set; unwind to the entry and return NULL.
struct PythonErrorSet {};

// An error a binding returns: the exception type and its text.
struct Raise {
  PyObject* type;
  std::string text;
};
inline Raise value_error(std::string text) { return {PyExc_ValueError, std::move(text)}; }
inline Raise type_error(std::string text) { return {PyExc_TypeError, std::move(text)}; }
inline Raise runtime_error(std::string text) { return {PyExc_RuntimeError, std::move(text)}; }

// The module's internal-failure exception class: derived directly from
// BaseException (so `except Exception` does not catch it), created on first
// use, and not a module attribute. Returns a borrowed reference or NULL.
PyObject* internal_failure_type();
// Drops the class of a finalised interpreter without touching it (the next
// use creates one in the new interpreter).
void forget_internal_failure_type() noexcept;

[[gnu::cold]] void set_internal_failure(const char* text);
[[gnu::cold]] void set_error(const Raise& error);

// When the interpreter or NumPy cannot make a result: a pending MemoryError
// stays pending, silently; any other error (a size no array can hold) is
// printed to stderr and the call fails with the internal failure "Python API
// call failed".
[[noreturn, gnu::cold]] void python_api_failed();

// Throws PythonErrorSet when `result` is NULL (a Python error is pending).
template <class P>
P* check(P* result) {
  if (result == nullptr) throw PythonErrorSet{};
  return result;
}

[[gnu::cold]] void translate_current_exception() noexcept;

// The RuntimeWarning for a VELKORA_NUM_THREADS that the new pool ignored.
// Returns false when the warning was turned into an exception.
[[gnu::cold]] bool warn_ignored_pool_setting();

// Runs `body` and turns every escaping C++ exception into a Python error:
// std::bad_alloc into MemoryError, anything else into the internal failure.
// The call computes in the default floating-point environment and leaves the
// caller's as it was.
// Buffers made during the call follow NumPy's huge-page switch. After a
// successful call that created the pool it warns about an ignored
// pool setting (the core has no way to warn).
template <class R, class Body>
R firewall(R on_error, Body&& body) noexcept {
  prepare_exception_state();  // this thread may be calling in for the first time
  const DefaultFloatEnvironment float_environment;
  follow_numpy_huge_page_switch();
  release_idle_regions();  // kept result memory goes back once idle or under a cap
  try {
    R result = body();
    if (ignored_pool_setting_due() && result != on_error) [[unlikely]] {
      if (!warn_ignored_pool_setting()) {
        if constexpr (std::is_same_v<R, PyObject*>) Py_DECREF(result);
        return on_error;
      }
    }
    return result;
  } catch (...) {
    translate_current_exception();
    return on_error;
  }
}

}  // namespace velkora::py

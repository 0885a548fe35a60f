// An owned (strong) reference, released on every path out of a scope.
#pragma once

#include <memory>

#include "python/binding/python.hpp"

namespace velkora::py {

struct DecRef {
  void operator()(PyObject* obj) const noexcept { Py_DECREF(obj); }
};

using OwnedRef = std::unique_ptr<PyObject, DecRef>;

}  // namespace velkora::py

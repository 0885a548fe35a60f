// Large zero-filled NumPy arrays whose memory the worker pool zeroes.
//
// NumPy zero-fills a new array on the calling thread: calloc clears reused
// heap memory there, or the first touches of fresh pages fault there. For a
// result that a parallel section then fills, that serial pass is most of the
// call's time on many workers. While a `PoolZeroing` lives, NumPy's default
// allocator is replaced (for the current context only) by one whose calloc
// zeroes large blocks in pieces on the pool; its other operations are the C
// library's, and each array keeps that allocator for its release. A handler
// the user installed is left in place.
#pragma once

#include "python/binding/python.hpp"

namespace velkora::py {

// Only for calls that run on the pool anyway: a large zero-filled array
// made while it lives creates the pool.
class PoolZeroing {
 public:
  PoolZeroing();
  ~PoolZeroing();
  PoolZeroing(const PoolZeroing&) = delete;
  PoolZeroing& operator=(const PoolZeroing&) = delete;

 private:
  PyObject* previous_ = nullptr;  // the handler to restore; null when none was replaced
};

}  // namespace velkora::py

// Python forms of what the LIF neurons report, shared by FixedPointLif and
// SurrogateLif.
#pragma once

#include "neuron/fixed_point_lif.hpp"
#include "python/binding/errors.hpp"

namespace velkora::py {

// (spike, voltage) as a tuple of two ints.
inline PyObject* lif_step_tuple(const neuron::LifStep& r) {
  return check(Py_BuildValue("(ii)", int{r.spike}, int{r.voltage}));
}

}  // namespace velkora::py

// The fixed-point LIF neuron made trainable: each forward step is exactly the
// LIF step and pushes onto a trace where the reported voltage lay relative to
// the threshold; each backward step pops the newest entry and scales the
// incoming gradient by the surrogate's derivative there.
#pragma once

#include <cstdint>
#include <vector>

#include "grad/surrogate.hpp"
#include "neuron/fixed_point_lif.hpp"

namespace velkora::grad {

// x: (voltage − v_threshold) / 2^(fraction mod 32) in single precision;
// spike: 0 or 1, kept for the record but never read.
struct TraceEntry {
  float x;
  float spike;
};

// The scaled distance of a reported voltage from the threshold; every
// operation is exact in single precision.
float threshold_distance(std::int16_t voltage, std::int16_t v_threshold, std::uint32_t fraction);

struct SurrogateLif {
  std::vector<TraceEntry> trace;  // a stack: one entry per forward step not yet undone
  SurrogateKind surrogate;
  neuron::FixedPointLif neuron;

  SurrogateLif(const neuron::LifParams& params, SurrogateKind kind)
      : surrogate(kind), neuron(params) {}

  neuron::LifStep forward(std::int16_t leak_k, std::int16_t gain_k, std::int16_t i_t,
                          std::int16_t noise_in);

  // grad_output × the surrogate derivative at the newest entry, which it
  // removes. An empty trace is an internal failure
  // ("backward() called without forward()") and changes nothing.
  float backward(float grad_output);

  void clear_trace() { trace.clear(); }
  // Back to v_rest with the counter at 0 and an empty trace.
  void reset() {
    neuron.reset();
    trace.clear();
  }
};

}  // namespace velkora::grad

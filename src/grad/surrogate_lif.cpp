/*
 * Runs the wrapped fixed-point neuron one step at a time, recording per step the scaled distance
 * of its reported voltage from the threshold. backward consumes those records newest first, so
 * backward calls must come in reverse order of the forward calls they undo.
 */
#include "grad/surrogate_lif.hpp"

#include "platform/failure.hpp"

namespace velkora::grad {

float threshold_distance(std::int16_t voltage, std::int16_t v_threshold, std::uint32_t fraction) {
  // Taking the shift mod 32 keeps it below the 32-bit width. Example: fraction 8 scales by 256, so
  // voltage 300 against threshold 256 gives x = 44 / 256 = 0.171875.
  const float scale = static_cast<float>(std::uint32_t{1} << (fraction % 32));
  return (static_cast<float>(voltage) - static_cast<float>(v_threshold)) / scale;
}

neuron::LifStep SurrogateLif::forward(std::int16_t leak_k, std::int16_t gain_k, std::int16_t i_t,
                                      std::int16_t noise_in) {
  const neuron::LifStep r = neuron.step(leak_k, gain_k, i_t, noise_in);
  // Taken after the step: after a crossing this is the held or reset voltage.
  const float x = threshold_distance(r.voltage, neuron.params.v_threshold, neuron.params.fraction);
  trace.push_back({x, r.spike != 0 ? 1.0f : 0.0f});
  return r;
}

float SurrogateLif::backward(float grad_output) {
  if (trace.empty()) fail("backward() called without forward()");
  const TraceEntry entry = trace.back();
  trace.pop_back();
  return surrogate_gradient(surrogate, entry.x, grad_output);
}

}  // namespace velkora::grad

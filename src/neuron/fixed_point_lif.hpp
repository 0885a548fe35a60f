// The fixed-point leaky integrate-and-fire neuron: signed 16-bit voltages in a
// register of `data_width` bits. Every intermediate wraps in two's complement
// to its width and every coefficient product is scaled by an arithmetic right
// shift of `fraction` bits, so the step matches a hardware neuron bit for bit.
//
// The step is defined here once; the batch runs and the surrogate-gradient
// neuron run exactly this code. It is inline because the batch runs call it
// in tight loops.
#pragma once

#include <cstdint>

namespace velkora::neuron {

// The low (width mod 64) bits of x read as a signed two's-complement number of
// that many bits; 0 when width mod 64 is 0.
constexpr std::int64_t wrap_to_width(std::int64_t x, std::uint64_t width) {
  const unsigned bits = static_cast<unsigned>(width % 64);
  if (bits == 0) return 0;
  const unsigned drop = 64 - bits;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << drop) >> drop;
}

// The six parameters, fixed when a neuron is made. None is validated: every
// value that fits its field is a valid neuron.
struct LifParams {
  std::uint32_t data_width = 16;
  std::uint32_t fraction = 8;
  std::int16_t v_rest = 0;
  std::int16_t v_reset = 0;
  std::int16_t v_threshold = 256;
  std::int32_t refractory_period = 2;
};

// One step's report: spike 0 or 1, and the stored voltage wrapped to the
// register width.
struct LifStep {
  std::int32_t spike;
  std::int16_t voltage;
};

struct FixedPointLif {
  LifParams params;
  std::int16_t v;                  // as stored; may not fit a narrow register
  std::int32_t refractory_counter; // refractory while above 0

  // A fresh neuron: at v_rest with the counter at 0.
  explicit FixedPointLif(const LifParams& p) : params(p), v(p.v_rest), refractory_counter(0) {}

  void reset() {
    v = params.v_rest;
    refractory_counter = 0;
  }

  // (gain_k × i_t) >> fraction, wrapped to the register. A run with a
  // constant current computes it once and steps with `step_with_input`.
  std::int16_t input_term(std::int16_t gain_k, std::int16_t i_t) const {
    return to16(wrap_to_width((std::int32_t{gain_k} * i_t) >> shift(), width()));
  }

  LifStep step(std::int16_t leak_k, std::int16_t gain_k, std::int16_t i_t,
               std::int16_t noise_in) {
    return step_with_input(leak_k, input_term(gain_k, i_t), noise_in);
  }

  LifStep step_with_input(std::int16_t leak_k, std::int16_t input, std::int16_t noise_in) {
    const std::uint64_t w = width();
    // The leak difference wraps to twice the register width: with a width
    // that is a multiple of 32 this is 0 bits, and the neuron has no leak.
    const std::uint64_t w2 = (std::uint64_t{params.data_width} * 2) % 64;
    const std::int16_t diff = to16(wrap_to_width(std::int32_t{params.v_rest} - v, w2));
    const std::int16_t leak = to16(wrap_to_width((std::int32_t{diff} * leak_k) >> shift(), w));
    const std::int16_t v_next =
        to16(wrap_to_width(std::int32_t{noise_in} + v + input + leak, w));

    // A crossing loads the counter before the refractory test, so with a
    // positive period it is held at v_rest and reported as no spike.
    const bool crossing = v_next >= params.v_threshold;
    const std::int16_t candidate = crossing ? params.v_reset : v_next;
    const std::int32_t k = crossing ? params.refractory_period : refractory_counter;
    std::int32_t spike = 0;
    if (k > 0) {
      v = params.v_rest;
      refractory_counter = k - 1;
    } else {
      v = candidate;
      refractory_counter = k;
      spike = crossing ? 1 : 0;
    }
    return {spike, to16(wrap_to_width(v, w))};
  }

 private:
  static std::int16_t to16(std::int64_t x) { return static_cast<std::int16_t>(x); }
  std::uint64_t width() const { return params.data_width % 64; }
  unsigned shift() const { return params.fraction % 32; }
};

}  // namespace velkora::neuron

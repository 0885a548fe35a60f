// The LIF rows kernel: many neurons with constant inputs stepped together,
// in lanes, each writing its own row. Its forms are declared here rather
// than in simd.hpp because the tier units include this header: it holds
// plain data and declarations only, nothing a tier could compile with its
// own ISA flags.
//
// Every wrap of the step is read to 16 bits afterwards, so it keeps at most
// 16 bits: a left shift by `drop` then an arithmetic right shift by `drop`
// in 32-bit lanes, with drop = 32 - min(bits, 16), or 32 (keep nothing)
// when the width mod 64 is 0. A wrap depends on its operand only modulo
// 2^bits, so the leak term is added unwrapped: the wrap of the sum gives the
// bits that wrapping both would.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkora::simd {

struct LifLanes {
  std::int32_t leak_k;
  std::int32_t v_rest;
  std::int32_t v_reset;
  std::int32_t v_threshold;
  std::int32_t refractory_period;
  std::uint32_t shift;       // fraction mod 32
  std::uint32_t width_drop;  // the register width's wrap
  std::uint32_t leak_drop;   // the leak difference's wrap (twice the width)
};

// The forms (the dispatcher is simd::lif_rows). `count` neurons, neuron i
// with the constant input term inputs[i] and no noise, each stepped n_steps
// times from v_rest with the counter at 0; neuron i writes row i of the
// row-major (count, n_steps) spikes and voltages.
namespace portable {
void lif_rows_portable(const LifLanes& p, const std::int16_t* inputs, std::size_t count,
                       std::size_t n_steps, std::int32_t* spikes, std::int16_t* voltages);
}
// Needs avx2_features.
namespace avx2 {
void lif_rows_avx2(const LifLanes& p, const std::int16_t* inputs, std::size_t count,
                   std::size_t n_steps, std::int32_t* spikes, std::int16_t* voltages);
}
// Needs avx512f_features.
namespace avx512 {
void lif_rows_avx512(const LifLanes& p, const std::int16_t* inputs, std::size_t count,
                     std::size_t n_steps, std::int32_t* spikes, std::int16_t* voltages);
}

}  // namespace velkora::simd

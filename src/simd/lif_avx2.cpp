// AVX2 form of the LIF rows: eight neurons per vector, four vectors in
// flight to cover the step's latency. Each 8-step tile of (spike, voltage)
// pairs is transposed so that every neuron's row is written with one store
// per array. Built with -mavx2; run only when the dispatcher saw AVX2.
// Includes nothing but intrinsics and fixed-width types; helpers have
// internal linkage.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "simd/lif_rows.hpp"

namespace velkora::simd::avx2 {
namespace {

constexpr std::size_t lanes = 8;
constexpr std::size_t vectors = 4;
constexpr std::size_t tile_steps = 8;

struct Constants {
  __m256i leak_k, v_rest, v_reset, below_threshold, period, low_half, spike_bit;
  __m128i shift, width_drop, leak_drop;

  explicit Constants(const LifLanes& p)
      : leak_k(_mm256_set1_epi32(p.leak_k)),
        v_rest(_mm256_set1_epi32(p.v_rest)),
        v_reset(_mm256_set1_epi32(p.v_reset)),
        below_threshold(_mm256_set1_epi32(p.v_threshold - 1)),  // >= as >, exact for 16-bit values
        period(_mm256_set1_epi32(p.refractory_period)),
        low_half(_mm256_set1_epi32(0xffff)),
        spike_bit(_mm256_set1_epi32(0x10000)),
        shift(_mm_cvtsi32_si128(static_cast<int>(p.shift))),
        width_drop(_mm_cvtsi32_si128(static_cast<int>(p.width_drop))),
        leak_drop(_mm_cvtsi32_si128(static_cast<int>(p.leak_drop))) {}
};

// Shift counts of 32 give 0, so a drop of 32 keeps nothing.
inline __m256i wrap(__m256i x, __m128i drop) {
  return _mm256_sra_epi32(_mm256_sll_epi32(x, drop), drop);
}

// One step of eight neurons; returns spike << 16 | reported voltage (16 bits).
inline __m256i step(const Constants& c, __m256i input, __m256i& v, __m256i& counter) {
  const __m256i diff = wrap(_mm256_sub_epi32(c.v_rest, v), c.leak_drop);
  const __m256i leak = wrap(_mm256_sra_epi32(_mm256_mullo_epi32(diff, c.leak_k), c.shift), c.width_drop);
  const __m256i v_next = wrap(_mm256_add_epi32(_mm256_add_epi32(input, v), leak), c.width_drop);
  const __m256i crossing = _mm256_cmpgt_epi32(v_next, c.below_threshold);
  const __m256i k = _mm256_blendv_epi8(counter, c.period, crossing);
  const __m256i held = _mm256_cmpgt_epi32(k, _mm256_setzero_si256());
  v = _mm256_blendv_epi8(_mm256_blendv_epi8(v_next, c.v_reset, crossing), c.v_rest, held);
  counter = _mm256_add_epi32(k, held);  // held lanes are -1
  const __m256i reported = _mm256_and_si256(wrap(v, c.width_drop), c.low_half);
  const __m256i spike = _mm256_andnot_si256(held, _mm256_and_si256(crossing, c.spike_bit));
  return _mm256_or_si256(reported, spike);
}

// r[j] lane i -> r[i] lane j.
inline void transpose(__m256i r[8]) {
  __m256i t[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  __m256i u[8];  // u[4g + j], 128-bit half H: column 4H + j, rows 4g .. 4g + 3
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int j = 0; j < 4; ++j) {
    r[j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
    r[4 + j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
  }
}

// One neuron's eight steps: spikes as they are, voltages narrowed (exact:
// every reported voltage is a 16-bit value). A partial tile goes through a
// local copy, since AVX2 has no masked 16-bit store.
inline void store_row(__m256i packed, std::size_t steps, std::int32_t* spikes, std::int16_t* voltages) {
  const __m256i spike = _mm256_srli_epi32(packed, 16);
  const __m256i voltage = _mm256_srai_epi32(_mm256_slli_epi32(packed, 16), 16);
  const __m128i narrow = _mm_packs_epi32(_mm256_castsi256_si128(voltage), _mm256_extracti128_si256(voltage, 1));
  if (steps == tile_steps) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(spikes), spike);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(voltages), narrow);
    return;
  }
  alignas(32) std::int32_t spike_copy[tile_steps];
  alignas(16) std::int16_t voltage_copy[tile_steps];
  _mm256_store_si256(reinterpret_cast<__m256i*>(spike_copy), spike);
  _mm_store_si128(reinterpret_cast<__m128i*>(voltage_copy), narrow);
  for (std::size_t j = 0; j < steps; ++j) {
    spikes[j] = spike_copy[j];
    voltages[j] = voltage_copy[j];
  }
}

}  // namespace

void lif_rows_avx2(const LifLanes& p, const std::int16_t* inputs, std::size_t count,
                   std::size_t n_steps, std::int32_t* spikes, std::int16_t* voltages) {
  const Constants c(p);
  constexpr std::size_t group = lanes * vectors;
  for (std::size_t first = 0; first < count; first += group) {
    const std::size_t in_group = count - first < group ? count - first : group;
    alignas(32) std::int32_t padded[group] = {};
    for (std::size_t i = 0; i < in_group; ++i) padded[i] = inputs[first + i];
    __m256i input[vectors], v[vectors], counter[vectors];
    for (std::size_t u = 0; u < vectors; ++u) {
      input[u] = _mm256_load_si256(reinterpret_cast<const __m256i*>(padded + u * lanes));
      v[u] = c.v_rest;
      counter[u] = _mm256_setzero_si256();
    }
    for (std::size_t t0 = 0; t0 < n_steps; t0 += tile_steps) {
      const std::size_t steps = n_steps - t0 < tile_steps ? n_steps - t0 : tile_steps;
      __m256i tile[vectors][tile_steps];
      for (std::size_t j = 0; j < steps; ++j) {
        for (std::size_t u = 0; u < vectors; ++u) tile[u][j] = step(c, input[u], v[u], counter[u]);
      }
      for (std::size_t j = steps; j < tile_steps; ++j) {
        for (std::size_t u = 0; u < vectors; ++u) tile[u][j] = _mm256_setzero_si256();
      }
      for (std::size_t u = 0; u * lanes < in_group; ++u) {
        transpose(tile[u]);  // steps past `steps` are left out by store_row
        const std::size_t rows = in_group - u * lanes < lanes ? in_group - u * lanes : lanes;
        for (std::size_t i = 0; i < rows; ++i) {
          const std::size_t at = (first + u * lanes + i) * n_steps + t0;
          store_row(tile[u][i], steps, spikes + at, voltages + at);
        }
      }
    }
  }
}

}  // namespace velkora::simd::avx2

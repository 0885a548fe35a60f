// AVX-512 form of the LIF rows: sixteen neurons per vector, four vectors in
// flight, so that the step's chain of dependent operations (the 32-bit
// multiply alone is ten cycles on some cores) overlaps across vectors. Each
// 16-step tile of (spike, voltage) pairs is transposed so that every neuron's
// row is written with one store per array. Built with -mavx512f only; run
// when the dispatcher saw it. Includes nothing but intrinsics and fixed-width
// types; helpers have internal linkage.
#include <cstddef>
#include <cstdint>

// GCC 12 seeds its unmasked AVX-512 intrinsics with an "undefined" vector
// that -W(maybe-)uninitialized reports at every use (fixed in later GCC
// releases); the maybe form is reported where the intrinsic is inlined, so
// it stays off for this unit.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "simd/lif_rows.hpp"

namespace velkora::simd::avx512 {
namespace {

constexpr std::size_t lanes = 16;
constexpr std::size_t vectors = 4;  // the tail of lif_rows picks 1 to 4
constexpr std::size_t tile_steps = 16;

// Shift counts are per-lane vectors: a shift by an xmm count costs two
// operations and several cycles on common cores, a per-lane shift one.
struct Constants {
  __m512i leak_k, v_rest, v_reset, v_threshold, period, low_half, rest_reported, reset_spike;
  __m512i shift, width_drop, leak_drop;

  explicit Constants(const LifLanes& p)
      : leak_k(_mm512_set1_epi32(p.leak_k)),
        v_rest(_mm512_set1_epi32(p.v_rest)),
        v_reset(_mm512_set1_epi32(p.v_reset)),
        v_threshold(_mm512_set1_epi32(p.v_threshold)),
        period(_mm512_set1_epi32(p.refractory_period)),
        low_half(_mm512_set1_epi32(0xffff)),
        shift(_mm512_set1_epi32(static_cast<int>(p.shift))),
        width_drop(_mm512_set1_epi32(static_cast<int>(p.width_drop))),
        leak_drop(_mm512_set1_epi32(static_cast<int>(p.leak_drop))) {
    rest_reported = _mm512_and_si512(wrap(v_rest, width_drop), low_half);
    reset_spike = _mm512_or_si512(_mm512_and_si512(wrap(v_reset, width_drop), low_half),
                                  _mm512_set1_epi32(0x10000));
  }

  // Shift counts of 32 give 0, so a drop of 32 keeps nothing.
  static __m512i wrap(__m512i x, __m512i drop) {
    return _mm512_srav_epi32(_mm512_sllv_epi32(x, drop), drop);
  }
};

// One step of sixteen neurons; returns spike << 16 | reported voltage (16 bits).
// The reported voltage is v_next's, or the wrapped reset (with the spike) or
// rest value, chosen by the same masks as the next v.
inline __m512i step(const Constants& c, __m512i input, __m512i& v, __m512i& counter) {
  const __m512i diff = Constants::wrap(_mm512_sub_epi32(c.v_rest, v), c.leak_drop);
  const __m512i leak = _mm512_srav_epi32(_mm512_mullo_epi32(diff, c.leak_k), c.shift);
  const __m512i v_next = Constants::wrap(_mm512_add_epi32(_mm512_add_epi32(input, v), leak), c.width_drop);
  const __mmask16 crossing = _mm512_cmpge_epi32_mask(v_next, c.v_threshold);
  const __m512i k = _mm512_mask_mov_epi32(counter, crossing, c.period);
  const __mmask16 held = _mm512_cmpgt_epi32_mask(k, _mm512_setzero_si512());
  v = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(v_next, crossing, c.v_reset), held, c.v_rest);
  counter = _mm512_mask_sub_epi32(k, held, k, _mm512_set1_epi32(1));
  const __m512i reported = _mm512_and_si512(v_next, c.low_half);
  return _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(reported, crossing, c.reset_spike), held,
                               c.rest_reported);
}

// r[j] lane i -> r[i] lane j.
inline void transpose(__m512i r[16]) {
  __m512i t[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
  __m512i u[16];  // u[4g + j], 128-bit lane L: column 4L + j, rows 4g .. 4g + 3
  for (int i = 0; i < 16; i += 4) {
    u[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int j = 0; j < 4; ++j) {
    const __m512i even_a = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x88);
    const __m512i odd_a = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xdd);
    const __m512i even_b = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x88);
    const __m512i odd_b = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xdd);
    r[j] = _mm512_shuffle_i32x4(even_a, even_b, 0x88);
    r[8 + j] = _mm512_shuffle_i32x4(even_a, even_b, 0xdd);
    r[4 + j] = _mm512_shuffle_i32x4(odd_a, odd_b, 0x88);
    r[12 + j] = _mm512_shuffle_i32x4(odd_a, odd_b, 0xdd);
  }
}

// The rows of a group are more store streams than the hardware prefetchers
// follow, so each row's part two tiles ahead is asked for (prefetches never
// fault, so a part past the row or the buffer is harmless).
inline void prefetch_row_part(const std::int32_t* spikes, const std::int16_t* voltages) {
  _mm_prefetch(reinterpret_cast<const char*>(spikes), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(spikes + tile_steps - 1), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(voltages), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(voltages + tile_steps - 1), _MM_HINT_T0);
}

// Up to V * lanes neurons (`count` of them), V vectors stepped together.
template <std::size_t V>
void group_rows(const Constants& c, const std::int16_t* inputs, std::size_t count,
                std::size_t n_steps, std::int32_t* spikes, std::int16_t* voltages) {
  alignas(32) std::int16_t padded[V * lanes] = {};
  for (std::size_t i = 0; i < count; ++i) padded[i] = inputs[i];
  __m512i input[V], v[V], counter[V];
  for (std::size_t u = 0; u < V; ++u) {
    input[u] = _mm512_cvtepi16_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(padded + u * lanes)));
    v[u] = c.v_rest;
    counter[u] = _mm512_setzero_si512();
  }
  for (std::size_t t0 = 0; t0 < n_steps; t0 += tile_steps) {
    const std::size_t steps = n_steps - t0 < tile_steps ? n_steps - t0 : tile_steps;
    __m512i tile[V][tile_steps];
    for (std::size_t j = 0; j < steps; ++j) {
      for (std::size_t u = 0; u < V; ++u) tile[u][j] = step(c, input[u], v[u], counter[u]);
    }
    for (std::size_t j = steps; j < tile_steps; ++j) {
      for (std::size_t u = 0; u < V; ++u) tile[u][j] = _mm512_setzero_si512();
    }
    const __mmask16 written = static_cast<__mmask16>((1u << steps) - 1);
    for (std::size_t u = 0; u < V; ++u) {
      transpose(tile[u]);  // steps past `steps` are masked out below
      const std::size_t rows = count - u * lanes < lanes ? count - u * lanes : lanes;
      for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t at = (u * lanes + i) * n_steps + t0;
        const std::size_t ahead = at + 2 * tile_steps;
        if (t0 + 2 * tile_steps < n_steps) prefetch_row_part(spikes + ahead, voltages + ahead);
        _mm512_mask_storeu_epi32(spikes + at, written, _mm512_srli_epi32(tile[u][i], 16));
        _mm512_mask_cvtepi32_storeu_epi16(voltages + at, written, tile[u][i]);
      }
    }
  }
}

}  // namespace

void lif_rows_avx512(const LifLanes& p, const std::int16_t* inputs, std::size_t count,
                     std::size_t n_steps, std::int32_t* spikes, std::int16_t* voltages) {
  const Constants c(p);
  constexpr std::size_t group = lanes * vectors;
  std::size_t first = 0;
  for (; count - first >= group; first += group) {
    group_rows<vectors>(c, inputs + first, group, n_steps, spikes + first * n_steps,
                        voltages + first * n_steps);
  }
  // The last neurons in as few vectors as hold them.
  const std::size_t rest = count - first;
  const auto tail = rest > 3 * lanes   ? group_rows<4>
                   : rest > 2 * lanes ? group_rows<3>
                   : rest > lanes     ? group_rows<2>
                                      : group_rows<1>;
  if (rest > 0) tail(c, inputs + first, rest, n_steps, spikes + first * n_steps, voltages + first * n_steps);
}

}  // namespace velkora::simd::avx512

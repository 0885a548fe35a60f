// AVX2 form of the LIF rows: eight neurons per vector, three vectors in
// flight to cover the step's latency (with four, their state and the
// constants outgrow the sixteen registers). Each 8-step tile of (spike, voltage)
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
constexpr std::size_t vectors = 3;  // the tail of lif_rows picks 1 to 3
constexpr std::size_t tile_steps = 8;

// Shift counts are per-lane vectors: a shift by an xmm count costs two
// operations and several cycles on common cores, a per-lane shift one.
struct Constants {
  __m256i leak_k, v_rest, v_reset, below_threshold, period, low_half, rest_reported, reset_spike;
  __m256i shift, width_drop, leak_drop;

  explicit Constants(const LifLanes& p)
      : leak_k(_mm256_set1_epi32(static_cast<std::uint16_t>(p.leak_k))),  // for madd: high half 0
        v_rest(_mm256_set1_epi32(p.v_rest)),
        v_reset(_mm256_set1_epi32(p.v_reset)),
        below_threshold(_mm256_set1_epi32(p.v_threshold - 1)),  // >= as >, exact for 16-bit values
        period(_mm256_set1_epi32(p.refractory_period)),
        low_half(_mm256_set1_epi32(0xffff)),
        shift(_mm256_set1_epi32(static_cast<int>(p.shift))),
        width_drop(_mm256_set1_epi32(static_cast<int>(p.width_drop))),
        leak_drop(_mm256_set1_epi32(static_cast<int>(p.leak_drop))) {
    rest_reported = _mm256_and_si256(wrap(v_rest, width_drop), low_half);
    reset_spike = _mm256_or_si256(_mm256_and_si256(wrap(v_reset, width_drop), low_half),
                                  _mm256_set1_epi32(0x10000));
  }

  // Shift counts of 32 give 0, so a drop of 32 keeps nothing.
  static __m256i wrap(__m256i x, __m256i drop) {
    return _mm256_srav_epi32(_mm256_sllv_epi32(x, drop), drop);
  }
};

// One step of eight neurons; returns spike << 16 | reported voltage (16 bits).
// The wrapped difference is a 16-bit value in each lane, so one 16-bit
// multiply-add (the high halves of leak_k are 0) gives the exact product at
// half the latency of the 32-bit multiply. The reported voltage is v_next's,
// or the wrapped reset (with the spike) or rest value, chosen by the same
// masks as the next v.
inline __m256i step(const Constants& c, __m256i input, __m256i& v, __m256i& counter) {
  const __m256i diff = Constants::wrap(_mm256_sub_epi32(c.v_rest, v), c.leak_drop);
  const __m256i leak = _mm256_srav_epi32(_mm256_madd_epi16(diff, c.leak_k), c.shift);
  const __m256i v_next = Constants::wrap(_mm256_add_epi32(_mm256_add_epi32(input, v), leak), c.width_drop);
  const __m256i crossing = _mm256_cmpgt_epi32(v_next, c.below_threshold);
  const __m256i k = _mm256_blendv_epi8(counter, c.period, crossing);
  const __m256i held = _mm256_cmpgt_epi32(k, _mm256_setzero_si256());
  v = _mm256_blendv_epi8(_mm256_blendv_epi8(v_next, c.v_reset, crossing), c.v_rest, held);
  counter = _mm256_add_epi32(k, held);  // held lanes are -1
  const __m256i reported = _mm256_and_si256(v_next, c.low_half);
  return _mm256_blendv_epi8(_mm256_blendv_epi8(reported, c.reset_spike, crossing), c.rest_reported,
                            held);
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

// The rows of a group are more store streams than the hardware prefetchers
// follow, so each row's part two tiles ahead is asked for (prefetches never
// fault, so a part past the row or the buffer is harmless).
inline void prefetch_row_part(const std::int32_t* spikes, const std::int16_t* voltages) {
  _mm_prefetch(reinterpret_cast<const char*>(spikes), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(spikes + tile_steps - 1), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(voltages), _MM_HINT_T0);
}

// Up to V * lanes neurons (`count` of them), V vectors stepped together.
template <std::size_t V>
void group_rows(const Constants& c, const std::int16_t* inputs, std::size_t count,
                std::size_t n_steps, std::int32_t* spikes, std::int16_t* voltages) {
  alignas(32) std::int32_t padded[V * lanes] = {};
  for (std::size_t i = 0; i < count; ++i) padded[i] = inputs[i];
  __m256i input[V], v[V], counter[V];
  for (std::size_t u = 0; u < V; ++u) {
    input[u] = _mm256_load_si256(reinterpret_cast<const __m256i*>(padded + u * lanes));
    v[u] = c.v_rest;
    counter[u] = _mm256_setzero_si256();
  }
  for (std::size_t t0 = 0; t0 < n_steps; t0 += tile_steps) {
    const std::size_t steps = n_steps - t0 < tile_steps ? n_steps - t0 : tile_steps;
    __m256i tile[V][tile_steps];
    for (std::size_t j = 0; j < steps; ++j) {
      for (std::size_t u = 0; u < V; ++u) tile[u][j] = step(c, input[u], v[u], counter[u]);
    }
    for (std::size_t j = steps; j < tile_steps; ++j) {
      for (std::size_t u = 0; u < V; ++u) tile[u][j] = _mm256_setzero_si256();
    }
    for (std::size_t u = 0; u < V; ++u) {
      transpose(tile[u]);  // steps past `steps` are left out by store_row
      const std::size_t rows = count - u * lanes < lanes ? count - u * lanes : lanes;
      for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t at = (u * lanes + i) * n_steps + t0;
        const std::size_t ahead = at + 2 * tile_steps;
        if (t0 + 2 * tile_steps < n_steps) prefetch_row_part(spikes + ahead, voltages + ahead);
        store_row(tile[u][i], steps, spikes + at, voltages + at);
      }
    }
  }
}

}  // namespace

void lif_rows_avx2(const LifLanes& p, const std::int16_t* inputs, std::size_t count,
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
  const auto tail = rest > 2 * lanes ? group_rows<3> : rest > lanes ? group_rows<2> : group_rows<1>;
  if (rest > 0) tail(c, inputs + first, rest, n_steps, spikes + first * n_steps, voltages + first * n_steps);
}

}  // namespace velkora::simd::avx2

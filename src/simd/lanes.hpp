// Generic double lanes for the float kernels, written once and built by each
// tier unit with its own flags (GCC vector extensions: 2 lanes portable, 4 for
// AVX2, 8 for AVX-512). Only +, -, × and bit operations, and those units are
// built with -ffp-contract=off, so every width gives the same bits.
//
// Included only by tier units; everything has internal linkage, so no
// vector-encoded function built for one tier is shared with another.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace velkora::simd {
namespace {

// GCC drops a vector_size that depends on a template parameter, so each
// width spells its types out.
template <std::size_t Bytes>
struct VectorTypes;
#define VELKORA_VECTOR_TYPES(bytes)                                   \
  template <>                                                         \
  struct VectorTypes<bytes> {                                         \
    typedef double F __attribute__((vector_size(bytes)));             \
    typedef std::uint64_t U __attribute__((vector_size(bytes)));      \
  };
VELKORA_VECTOR_TYPES(16)
VELKORA_VECTOR_TYPES(32)
VELKORA_VECTOR_TYPES(64)
#undef VELKORA_VECTOR_TYPES

template <std::size_t L>
struct Lanes {
  static constexpr std::size_t width = L;
  using F = typename VectorTypes<8 * L>::F;
  using U = typename VectorTypes<8 * L>::U;

  static F load(const double* p) {
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(double* p, F v) { std::memcpy(p, &v, sizeof v); }
  // Every lane x, −0.0 included (F{} + x would turn it into +0.0).
  static F splat(double x) { return from_bits(U{} + std::bit_cast<std::uint64_t>(x)); }
  static U bits(F v) { return std::bit_cast<U>(v); }
  static F from_bits(U u) { return std::bit_cast<F>(u); }
  // Comparisons give all-ones or zero lanes.
  static U mask(decltype(F{} < F{}) m) { return std::bit_cast<U>(m); }
  static bool any(U m) {
    std::uint64_t all = 0;
    for (std::size_t l = 0; l < L; ++l) all |= m[l];
    return all != 0;
  }
  static F select(U m, F yes, F no) { return from_bits((bits(yes) & m) | (bits(no) & ~m)); }

  // In-register transpose of an L × L tile: afterwards rows[c][r] is the old
  // rows[r][c].
  static void transpose(F (&rows)[L]) { transpose_stage<1>(rows); }

 private:
  // One butterfly stage: lanes with bit D set trade places between rows a
  // and a + D.
  template <std::size_t D, std::size_t... M>
  static void swap_blocks(F& a, F& b, std::index_sequence<M...>) {
    const F low = __builtin_shufflevector(a, b, ((M & D) ? L + M - D : M)...);
    const F high = __builtin_shufflevector(a, b, ((M & D) ? L + M : M + D)...);
    a = low;
    b = high;
  }
  template <std::size_t D>
  static void transpose_stage(F (&rows)[L]) {
    if constexpr (D < L) {
      for (std::size_t r = 0; r < L; ++r) {
        if ((r & D) == 0) swap_blocks<D>(rows[r], rows[r + D], std::make_index_sequence<L>{});
      }
      transpose_stage<2 * D>(rows);
    }
  }
};

}  // namespace
}  // namespace velkora::simd

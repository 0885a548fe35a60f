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
  static F splat(double x) { return from_bits(U{} + std::bit_cast<std::uint64_t>(x)); }  // keeps −0.0
  static U bits(F v) { return std::bit_cast<U>(v); }
  static F from_bits(U u) { return std::bit_cast<F>(u); }
  // Comparisons give all-ones or zero lanes.
  static U mask(decltype(F{} < F{}) m) { return std::bit_cast<U>(m); }
  static bool any(U m) {
    std::uint64_t all = 0;
    for (std::size_t l = 0; l < L; ++l) all |= m[l];
    return all != 0;
  }
};

}  // namespace
}  // namespace velkora::simd

/*
 * Detects processor features with cpuid and XGETBV and packs them into the Feature bits that
 * features() caches through detect_and_cache. AVX-family bits are set only when XCR0 shows the OS
 * saves the matching register state. AVX-512 also needs FMA and F16C. simd_tier_of maps a feature
 * word to the first tier in test order, and simd_tier_name gives its label.
 */
#include "platform/cpu_features.hpp"

#include <atomic>

#include <cpuid.h>

namespace velkora::cpu {
namespace {

// cpuid leaf 1
constexpr std::uint32_t leaf1_edx_sse2 = 1u << 26;
constexpr std::uint32_t leaf1_ecx_ssse3 = 1u << 9;
constexpr std::uint32_t leaf1_ecx_fma = 1u << 12;
constexpr std::uint32_t leaf1_ecx_popcnt = 1u << 23;
constexpr std::uint32_t leaf1_ecx_xsave = 1u << 26;
constexpr std::uint32_t leaf1_ecx_osxsave = 1u << 27;
constexpr std::uint32_t leaf1_ecx_avx = 1u << 28;
constexpr std::uint32_t leaf1_ecx_f16c = 1u << 29;
// cpuid leaf 7, sub-leaf 0
constexpr std::uint32_t leaf7_ebx_avx2 = 1u << 5;
constexpr std::uint32_t leaf7_ebx_avx512f = 1u << 16;
constexpr std::uint32_t leaf7_ebx_avx512bw = 1u << 30;
constexpr std::uint32_t leaf7_ebx_avx512vl = 1u << 31;
constexpr std::uint32_t leaf7_ecx_avx512vpopcntdq = 1u << 14;
// XCR0 register-state components the OS must save
constexpr std::uint64_t xcr0_sse = 1u << 1;
constexpr std::uint64_t xcr0_avx = 1u << 2;
constexpr std::uint64_t xcr0_opmask = 1u << 5;
constexpr std::uint64_t xcr0_zmm_hi256 = 1u << 6;
constexpr std::uint64_t xcr0_hi16_zmm = 1u << 7;
constexpr std::uint64_t xcr0_avx_state = xcr0_sse | xcr0_avx;
constexpr std::uint64_t xcr0_avx512_state = xcr0_avx_state | xcr0_opmask | xcr0_zmm_hi256 | xcr0_hi16_zmm;

// XGETBV without requiring -mxsave for this file.
std::uint64_t read_xcr0() {
  std::uint32_t eax = 0;
  std::uint32_t edx = 0;
  // XGETBV with ECX 0 reads XCR0 into EDX:EAX; detect runs it only when OSXSAVE is reported.
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (std::uint64_t{edx} << 32) | eax;
}

std::uint64_t detect() {
  std::uint64_t found = 0;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const unsigned max_leaf = __get_cpuid_max(0, nullptr);
  // With no leaf 1 available, no feature is reported.
  if (max_leaf < 1) return found;
  __cpuid(1, eax, ebx, ecx, edx);
  // Leaf 1's ECX is kept because the leaf-7 query overwrites ecx.
  const unsigned ecx1 = ecx;
  if (edx & leaf1_edx_sse2) found |= sse2;
  if (ecx1 & leaf1_ecx_ssse3) found |= ssse3;
  if (ecx1 & leaf1_ecx_popcnt) found |= popcnt;

  const bool os_saves_xstate = (ecx1 & leaf1_ecx_xsave) && (ecx1 & leaf1_ecx_osxsave);
  // XCR0 counts as 0 when XSAVE or OSXSAVE is clear, so then no AVX-family bit can be set.
  const std::uint64_t xcr0 = os_saves_xstate ? read_xcr0() : 0;
  const bool avx_state = (xcr0 & xcr0_avx_state) == xcr0_avx_state;
  const bool avx512_state = (xcr0 & xcr0_avx512_state) == xcr0_avx512_state;
  // Without SSE and AVX state saved, AVX, FMA, F16C and every later bit stay clear even when cpuid
  // reports them.
  if (!avx_state) return found;

  if (ecx1 & leaf1_ecx_avx) found |= avx;
  if (ecx1 & leaf1_ecx_fma) found |= fma;
  if (ecx1 & leaf1_ecx_f16c) found |= f16c;
  if (max_leaf < 7) return found;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  // AVX2 requires that AVX was accepted, so it too depends on the saved state.
  if ((found & avx) && (ebx & leaf7_ebx_avx2)) found |= avx2;

  // AVX-512 needs the opmask and upper-ZMM state, FMA and F16C; its
  // extensions also need the foundation, which every kernel uses.
  const bool avx512_base = avx512_state && (found & fma) && (found & f16c);
  // BW, VL and VPOPCNTDQ are considered only once AVX512F is accepted.
  if (!avx512_base || !(ebx & leaf7_ebx_avx512f)) return found;
  found |= avx512f;
  if (ebx & leaf7_ebx_avx512bw) found |= avx512bw;
  if (ebx & leaf7_ebx_avx512vl) found |= avx512vl;
  // VPOPCNTDQ is reported in leaf 7's ECX, not EBX.
  if (ecx & leaf7_ecx_avx512vpopcntdq) found |= avx512vpopcntdq;
  return found;
}

}  // namespace

namespace detail {

// Zero before detection, so its detected bit is clear and the first features() call runs
// detection.
constinit std::atomic<std::uint64_t> feature_word{0};

std::uint64_t detect_and_cache() {
  // The detected bit is ORed in so that a processor with no features still caches a word marked as
  // detected and is not probed again.
  const std::uint64_t word = detect() | detected;
  feature_word.store(word, std::memory_order_relaxed);
  return word;
}

}  // namespace detail

SimdTier simd_tier_of(std::uint64_t feature_word) {
  // A word holding several tiers' bits maps to the first match; for example avx2 with popcnt
  // yields Avx2.
  if (feature_word & avx512vpopcntdq) return SimdTier::Avx512Vpopcntdq;
  if (feature_word & avx512bw) return SimdTier::Avx512Bw;
  if (feature_word & avx512f) return SimdTier::Avx512F;
  if (feature_word & avx2) return SimdTier::Avx2;
  if (feature_word & popcnt) return SimdTier::Popcnt;
  return SimdTier::Portable;
}

SimdTier simd_tier() { return simd_tier_of(features()); }

const char* simd_tier_name(SimdTier tier) {
  switch (tier) {
    case SimdTier::Avx512Vpopcntdq: return "avx512-vpopcntdq";
    case SimdTier::Avx512Bw: return "avx512bw";
    case SimdTier::Avx512F: return "avx512f";
    case SimdTier::Avx2: return "avx2";
    case SimdTier::Popcnt: return "popcnt";
    case SimdTier::Portable: return "portable";
  }
  // Reached only for a value outside the enum's named cases.
  return "portable";
}

}  // namespace velkora::cpu

/*
 * Checks CPU feature detection. simd_tier_of maps a feature mask to the first tier whose feature
 * is present, testing the AVX-512 VPOPCNTDQ, AVX-512 BW, AVX-512 F, AVX2 and POPCNT bits in that
 * order and falling back to the portable tier, and simd_tier_name names each tier. On the live
 * processor, features() must return the same mask on every call, and simd_tier() must equal the
 * tier of that mask. The mask must also agree with the flags the Linux kernel lists.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "emulation.hpp"
#include "platform/cpu_features.hpp"

namespace velkora::cpu {
namespace {

TEST(CpuFeaturesTest, TierIsTheFirstFeaturePresentInTestOrder) {
  struct Case {
    std::uint64_t features;
    SimdTier tier;
    const char* name;
  };
  const Case cases[] = {
      {avx512vpopcntdq | avx512bw | avx512f | avx2 | popcnt, SimdTier::Avx512Vpopcntdq, "avx512-vpopcntdq"},
      {avx512vpopcntdq | avx512f, SimdTier::Avx512Vpopcntdq, "avx512-vpopcntdq"},
      {avx512bw | avx512f | avx2, SimdTier::Avx512Bw, "avx512bw"},
      {avx512f | avx2 | popcnt, SimdTier::Avx512F, "avx512f"},
      {avx2 | popcnt | fma, SimdTier::Avx2, "avx2"},
      {popcnt | sse2, SimdTier::Popcnt, "popcnt"},
      {sse2 | ssse3, SimdTier::Portable, "portable"},
      {0, SimdTier::Portable, "portable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(simd_tier_of(c.features), c.tier) << c.name;
    EXPECT_STREQ(simd_tier_name(simd_tier_of(c.features)), c.name);
  }
}

TEST(CpuFeaturesTest, DetectionIsStableAndDrivesTheTier) {
  const std::uint64_t first = features();
  // The bits of detected never appear in the mask features() returns.
  EXPECT_EQ(first & detected, 0u);
  EXPECT_EQ(features(), first);
  EXPECT_EQ(simd_tier(), simd_tier_of(first));
  // An empty mask asks for nothing, so has reports it present.
  EXPECT_TRUE(has(0));
  EXPECT_TRUE(has(sse2));  // every x86-64 processor
}

TEST(CpuFeaturesTest, AvxFamiliesNeedTheirFoundations) {
  const std::uint64_t f = features();
  // Each extension implies its foundation: (f & ext) == 0 or the foundation is set.
  EXPECT_TRUE(!(f & avx2) || (f & avx));
  for (std::uint64_t extension : {avx512bw, avx512vl, avx512vpopcntdq}) {
    EXPECT_TRUE(!(f & extension) || (f & avx512f)) << extension;
  }
  // AVX-512 F implies all three of FMA, F16C and AVX.
  EXPECT_TRUE(!(f & avx512f) || (f & (fma | f16c | avx)) == (fma | f16c | avx));
}

// The kernel reports what it enabled; it hides AVX flags the OS does not save.
TEST(CpuFeaturesTest, AgreesWithTheFlagsTheKernelReports) {
  SKIP_UNDER_EMULATION("passes the host's /proc/cpuinfo through, not the emulated model's flags");
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  // std::getline clears the line before each read, so if no line starts with "flags" the loop ends
  // on an empty line and the test skips.
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
  std::istringstream words(line.substr(line.find(':') + 1));
  // Padding each flag with spaces lets the lookup match whole names only, so "avx512f" never
  // matches inside a longer flag name.
  std::string flag, flags = " ";
  while (words >> flag) flags += flag + " ";
  const auto listed = [&](const char* name) { return flags.find(std::string(" ") + name + " ") != std::string::npos; };
  EXPECT_EQ(has(popcnt), listed("popcnt"));
  EXPECT_EQ(has(avx2), listed("avx2"));
  EXPECT_EQ(has(avx512f), listed("avx512f"));
  EXPECT_EQ(has(avx512bw), listed("avx512bw"));
  // The kernel spells this flag with an underscore.
  EXPECT_EQ(has(avx512vpopcntdq), listed("avx512_vpopcntdq"));
}

}  // namespace
}  // namespace velkora::cpu

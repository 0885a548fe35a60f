// Constants and tables of the deterministic elementary functions, written by
// tools/generate_math_tables.py from exact integer arithmetic.
#pragma once

#include <cstdint>

namespace velkora::math::tables {

// sin and cos of i·π/256: hi parts with 32 significant bits, so a product
// with a 32-bit half of an extended value is exact.
struct SinCosEntry {
  double sin_hi, sin_lo, cos_hi, cos_lo;
};
// 2^(j/64), hi with 32 significant bits.
struct PowerEntry {
  double hi, lo;
};
// For z in the i-th of 128 subintervals of [0.6875, 1.375): an 11-bit
// approximation of 1/z (so z · inverse is exact in 64 bits) and −log of it.
struct LogEntry {
  double inverse, minus_log_hi, minus_log_lo;
};

// 2/π in fixed point, most significant word first, after 128 zero bits.
extern const std::uint64_t kTwoOverPiBits[23];
// floor(π · 2^240) and floor(log 2 · 2^240), least significant word first:
// the constants of the 240-bit accurate paths (fixed_point.hpp).
extern const std::uint64_t kPiFixed[4];
extern const std::uint64_t kLn2Fixed[4];
// floor(π/4 · 2^128), most significant word first.
extern const std::uint64_t kPiOverFour128[2];
// π/256 in three parts (44, 44 and 64 bits) and 256/π.
extern const double kPiOver256Hi;
extern const double kPiOver256Mid;
extern const long double kPiOver256Lo;
extern const double k256OverPi;
extern const SinCosEntry kSinCosPiOver256[128];
extern const PowerEntry kExp2Sixtyfourths[64];
extern const double kLn2Over64Hi;
extern const long double kLn2Over64Lo;
extern const double kSixtyfourOverLn2;
extern const LogEntry kLogTable[128];
extern const double kLn2Hi;
extern const double kLn2Lo;

}  // namespace velkora::math::tables

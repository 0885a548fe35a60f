// Throughput of the bit-level kernels per tier, against a plain read-and-sum
// pass over the same words, plus the byte-threshold encoder and the two
// generators. Build with -DVELKORA_BUILD_BENCHMARKS=ON; run without arguments.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <emmintrin.h>

#include "bitstream/bernoulli.hpp"
#include "bitstream/pack.hpp"
#include "machine_line.hpp"
#include "platform/cpu_features.hpp"
#include "platform/random/chacha8.hpp"
#include "platform/random/xoshiro256pp.hpp"
#include "simd/simd.hpp"

namespace {

using namespace velkora;
using Clock = std::chrono::steady_clock;

// Each timed call's result is stored in this volatile, so the compiler cannot drop the call as
// unused.
volatile std::uint64_t sink;

// Best of several timed runs, each repeating `fn` for at least ~50 ms;
// returns units processed per second given `units` per call.
template <class Fn>
double rate(double units, Fn fn) {
  // Keeps the fastest of five runs; each run repeats fn until 0.05 s have passed and scores units
  // × calls / seconds, so 1000 calls of 256 KiB (0.000262144 GB) in 0.05 s give 5.24 GB/s.
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    std::size_t calls = 0;
    const auto start = Clock::now();
    double seconds = 0;
    do {
      sink = fn();
      ++calls;
      // The clock is read after every call, so its cost is part of each call's time.
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < 0.05);
    best = std::max(best, units * static_cast<double>(calls) / seconds);
  }
  return best;
}

// The memory floor: read every word once and add it up, with baseline
// vectors and four independent sums so that only the loads limit it.
[[gnu::noinline]] std::uint64_t read_and_sum(const std::uint64_t* words, std::size_t n) {
  // Four accumulators of two 64-bit lanes each; their adds do not depend on one another, so the
  // loop is not held back by one chain of additions.
  __m128i s0 = _mm_setzero_si128(), s1 = s0, s2 = s0, s3 = s0;
  std::size_t i = 0;
  const auto at = [words](std::size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + k)); };
  // Each pass takes 8 words (64 bytes); the scalar tail below adds the rest, so n = 13 sums words
  // 0 to 7 here and 8 to 12 there.
  for (; i + 8 <= n; i += 8) {
    s0 = _mm_add_epi64(s0, at(i));
    s1 = _mm_add_epi64(s1, at(i + 2));
    s2 = _mm_add_epi64(s2, at(i + 4));
    s3 = _mm_add_epi64(s3, at(i + 6));
  }
  const __m128i s = _mm_add_epi64(_mm_add_epi64(s0, s1), _mm_add_epi64(s2, s3));
  // The low lane is read directly and the high lane after unpackhi copies it down; the sum wraps
  // modulo 2^64.
  std::uint64_t total = static_cast<std::uint64_t>(_mm_cvtsi128_si64(s)) +
                        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
  for (; i < n; ++i) total += words[i];
  return total;
}

// One row of the tier table; the flags are set once from the CPU checks in main, and the portable
// row has both set.
struct Tier {
  const char* name;
  bool counts;  // this CPU runs its count forms
  bool bytes;   // ... and its byte forms
};

std::string size_name(std::size_t bytes) {
  // Sizes of 1 MiB and up print in whole MiB, smaller ones in whole KiB: 256 << 10 gives "256
  // KiB", 64 << 20 gives "64 MiB".
  if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes >> 10) + " KiB";
}

// A rate, or "-" for a tier this processor lacks (its rate stays 0).
std::string cell(double value, int width) {
  char text[32];
  // A skipped tier's rate stays 0, and so does any ratio with that rate on top, so both print as
  // "-".
  if (value > 0) {
    std::snprintf(text, sizeof text, "%*.2f", width, value);
  } else {
    std::snprintf(text, sizeof text, "%*s", width, "-");
  }
  return text;
}

void print_goal(const char* what, double value, double goal) {
  // A goal counts as met when the value equals or passes it.
  std::printf("  %-58s %7.2f  (goal >= %.2f: %s)\n", what, value, goal, value >= goal ? "met" : "MISSED");
}

}  // namespace

int main() {
  // The AVX-512 count and byte forms are checked against separate feature sets, so a processor can
  // run one and skip the other.
  const Tier tiers[] = {
      {"portable", true, true},
      {"avx2", cpu::has(simd::avx2_features), cpu::has(simd::avx2_features)},
      {"avx512", cpu::has(simd::avx512_count_features), cpu::has(simd::avx512_byte_features)},
  };
  bench::print_machine_line("Bit-level kernels per tier");
  for (const Tier& tier : tiers) {
    if (!tier.counts) std::printf("%s count kernels: skipped, not supported here\n", tier.name);
    if (!tier.bytes) std::printf("%s byte kernels: skipped, not supported here\n", tier.name);
  }
  std::printf("\n");

  // A fixed seed gives the same operands on every run.
  std::mt19937_64 gen(1);
  double avx512_vs_portable_256k = 0;
  double avx512_vs_floor_64m = 0;

  std::printf("%-10s %-20s %10s %10s %10s %10s | %9s %9s %9s\n", "size", "kernel (GB/s)", "read+sum", "portable",
              "avx2", "avx512", "avx2/port", "512/port", "512/read");
  // Three sizes, 4 KiB, 256 KiB and 64 MiB, each split into n = bytes / 8 words per operand.
  for (std::size_t bytes : {std::size_t{4} << 10, std::size_t{256} << 10, std::size_t{64} << 20}) {
    const std::size_t n = bytes / 8;
    std::vector<std::uint64_t> a(n), b(n);
    for (auto& w : a) w = gen();
    for (auto& w : b) w = gen();
    const double gb = static_cast<double>(bytes) / 1e9;
    const double floor = rate(gb, [&] { return read_and_sum(a.data(), n); });
    // The fused kernels read both operands, so their floor sums both arrays and is credited with 2
    // × gb.
    const double floor2 = rate(2 * gb, [&] { return read_and_sum(a.data(), n) + read_and_sum(b.data(), n); });

    using Count = std::uint64_t (*)(const std::uint64_t*, std::size_t);
    using Fused = std::uint64_t (*)(const std::uint64_t*, const std::uint64_t*, std::size_t);
    // Indexed like tiers: 0 portable, 1 avx2, 2 avx512.
    const Count counts[] = {simd::portable::popcount_portable, simd::avx2::popcount_avx2, simd::avx512::popcount_avx512};
    const Fused fused[] = {simd::portable::fused_and_popcount_portable, simd::avx2::fused_and_popcount_avx2,
                           simd::avx512::fused_and_popcount_avx512};
    const Fused fused_xor[] = {simd::portable::fused_xor_popcount_portable, simd::avx2::fused_xor_popcount_avx2,
                               simd::avx512::fused_xor_popcount_avx512};
    double count_rate[3] = {}, fused_rate[3] = {}, xor_rate[3] = {};
    for (int t = 0; t < 3; ++t) {
      // A skipped tier keeps its zeroed rates, so its cells print "-".
      if (!tiers[t].counts) continue;
      count_rate[t] = rate(gb, [&] { return counts[t](a.data(), n); });
      fused_rate[t] = rate(2 * gb, [&] { return fused[t](a.data(), b.data(), n); });
      xor_rate[t] = rate(2 * gb, [&] { return fused_xor[t](a.data(), b.data(), n); });
    }
    // The portable rate r[0] is always measured, so it is nonzero as a divisor; the last column
    // sets avx512 against the floor read with the same operands.
    const auto row = [&](const char* kernel, double floor_rate, const double* r) {
      std::printf("%-10s %-20s %10.2f %10.2f %s %s | %s %s %s\n", size_name(bytes).c_str(), kernel, floor_rate,
                  r[0], cell(r[1], 10).c_str(), cell(r[2], 10).c_str(), cell(r[1] / r[0], 9).c_str(),
                  cell(r[2] / r[0], 9).c_str(), cell(r[2] / floor_rate, 9).c_str());
    };
    row("popcount", floor, count_rate);
    row("fused_and_popcount", floor2, fused_rate);
    row("fused_xor_popcount", floor2, xor_rate);
    // The two goal ratios are kept from the 256 KiB and 64 MiB passes; they stay 0 when avx512 did
    // not run, and are then not printed as goals.
    if (bytes == (std::size_t{256} << 10)) avx512_vs_portable_256k = count_rate[2] / count_rate[0];
    if (bytes == (std::size_t{64} << 20)) avx512_vs_floor_64m = count_rate[2] / floor;
  }
  std::printf("  (fused rates count the bytes of both operands; its read+sum column reads both)\n\n");

  // Byte kernels, in GB/s of bytes (one per bit): packing reads them,
  // unpacking writes them.
  using Pack = void (*)(const std::uint8_t*, std::size_t, std::uint64_t*);
  using Unpack = void (*)(const std::uint64_t*, std::size_t, std::uint8_t*);
  // pack_fast returns its own words, so the portable entry copies them into the caller's buffer,
  // and the copy is timed with it.
  const Pack packs[] = {
      [](const std::uint8_t* bytes, std::size_t n, std::uint64_t* words) {
        const auto packed = bitstream::pack_fast({bytes, n}).words;
        std::copy(packed.begin(), packed.end(), words);
      },
      simd::avx2::pack_avx2, simd::avx512::pack_avx512};
  const Unpack unpacks[] = {simd::portable::unpack_words_portable, simd::avx2::unpack_words_avx2,
                            simd::avx512::unpack_words_avx512};
  std::printf("%-10s %-20s %10s %10s %10s | %9s %9s\n", "size", "kernel (GB/s)", "portable", "avx2", "avx512",
              "avx2/port", "512/avx2");
  for (std::size_t bytes : {std::size_t{256} << 10, std::size_t{64} << 20}) {
    // One byte per bit, each 0 or 1; 64 bytes pack into one word, so 256 KiB of bytes fill 4096
    // words.
    std::vector<std::uint8_t> bits(bytes);
    for (auto& v : bits) v = static_cast<std::uint8_t>(gen() & 1);
    std::vector<std::uint64_t> words(bytes / 64);
    const double gb = static_cast<double>(bytes) / 1e9;
    double pack_rate[3] = {}, unpack_rate[3] = {};
    for (int t = 0; t < 3; ++t) {
      if (!tiers[t].bytes) continue;
      pack_rate[t] = rate(gb, [&] {
        packs[t](bits.data(), bits.size(), words.data());
        // Returning one output word feeds the sink, so the pack is not dropped as unused.
        return words[1];
      });
      unpack_rate[t] = rate(gb, [&] {
        unpacks[t](words.data(), words.size(), bits.data());
        return bits[3];
      });
    }
    for (const auto& [kernel, r] : {std::pair{"pack", pack_rate}, std::pair{"unpack", unpack_rate}}) {
      std::printf("%-10s %-20s %10.2f %10.2f %10.2f | %9.2f %9.2f\n", size_name(bytes).c_str(), kernel, r[0], r[1],
                  r[2], r[1] / r[0], r[2] / r[1]);
    }
  }
  std::printf("\n");

  // Byte-threshold encoding with xoshiro256++: the encoder itself (best tier
  // by dispatch) and the same loop (bytes drawn eight words at a time) with
  // each tier's compare.
  const std::size_t stream_bits = std::size_t{1} << 20;
  // This one generator serves the encoder, the per-tier loops and later the generator rates, so
  // each use begins where the previous one left its state.
  auto xoshiro = Xoshiro256ppGenerator::from_u64_seed(44257);
  // Units of stream_bits / 1e9 per call make this rate Gbit/s of encoded stream.
  const double encode_rate = rate(static_cast<double>(stream_bits) / 1e9, [&] {
    return bitstream::bernoulli_packed_bytes(0.3, stream_bits, xoshiro)[7];
  });
  using Compare = std::uint64_t (*)(const std::uint8_t*, std::uint8_t);
  // Each entry turns 64 bytes into a 64-bit mask against a threshold; the AVX2 compare covers 32
  // bytes, so two calls fill the low and high halves.
  const Compare compares[] = {
      simd::portable::bernoulli_compare_portable,
      [](const std::uint8_t* p, std::uint8_t t) {
        return std::uint64_t{simd::avx2::bernoulli_compare_avx2(p, t)} |
               (std::uint64_t{simd::avx2::bernoulli_compare_avx2(p + 32, t)} << 32);
      },
      simd::avx512::bernoulli_compare_avx512};
  std::printf("%-31s %10s %10s %10s %10s\n", "byte-threshold encode (Gbit/s)", "encoder", "portable", "avx2", "avx512");
  double encode_tier[3] = {};
  // A 2^20-bit stream is 16,384 words, filled 8 words at a time from one 512-byte draw, with one
  // compare per 64 bytes.
  std::vector<std::uint64_t> words(stream_bits / 64);
  for (int t = 0; t < 3; ++t) {
    if (!tiers[t].bytes) continue;
    encode_tier[t] = rate(static_cast<double>(stream_bits) / 1e9, [&] {
      alignas(64) std::uint8_t bytes[512];
      for (std::size_t w0 = 0; w0 < words.size(); w0 += 8) {
        xoshiro.draw_bytes(bytes);
        for (std::size_t k = 0; k < 8; ++k) words[w0 + k] = compares[t](bytes + 64 * k, 77);
      }
      return words[3];
    });
  }
  std::printf("%-31s %10.2f %10.2f %s %s\n\n", "  1 Mibit streams", encode_rate, encode_tier[0],
              cell(encode_tier[1], 10).c_str(), cell(encode_tier[2], 10).c_str());

  // Generators: large byte fills.
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  // A 1 MiB fill is credited as 2^20 / 1e9 GB.
  const double mb = static_cast<double>(buffer.size()) / 1e9;
  auto chacha = ChaCha8Generator::from_u64_seed(44257);
  const double chacha_rate = rate(mb, [&] {
    chacha.draw_bytes(buffer);
    return buffer[99];
  });
  const double xoshiro_rate = rate(mb, [&] {
    xoshiro.draw_bytes(buffer);
    return buffer[99];
  });
  // Each call draws 4096 words of 8 bytes, credited as 32,768 bytes.
  const double chacha_words = rate(8.0 * 4096 / 1e9, [&] {
    std::uint64_t s = 0;
    for (int i = 0; i < 4096; ++i) s += chacha.draw_u64();
    return s;
  });
  const double xoshiro_words = rate(8.0 * 4096 / 1e9, [&] {
    std::uint64_t s = 0;
    for (int i = 0; i < 4096; ++i) s += xoshiro.draw_u64();
    return s;
  });
  using Blocks = void (*)(const std::uint32_t*, std::uint64_t, std::uint8_t*, std::size_t);
  // The AVX2 and AVX-512 entry points are passed blocks / 8 and blocks / 16, so a 1 MiB buffer of
  // 16,384 blocks becomes 2048 or 1024.
  const Blocks keystreams[] = {
      simd::portable::chacha8_blocks_portable,
      [](const std::uint32_t* k, std::uint64_t c, std::uint8_t* o, std::size_t blocks) {
        simd::avx2::chacha8_blocks_avx2(k, c, o, blocks / 8);
      },
      [](const std::uint32_t* k, std::uint64_t c, std::uint8_t* o, std::size_t blocks) {
        simd::avx512::chacha8_blocks_avx512(k, c, o, blocks / 16);
      }};
  double keystream_tier[3] = {};
  for (int t = 0; t < 3; ++t) {
    if (!tiers[t].bytes) continue;
    keystream_tier[t] = rate(mb, [&] {
      // Every call starts at counter 0 with the generator's key, so each pass writes the same
      // keystream.
      keystreams[t](chacha.key().data(), 0, buffer.data(), buffer.size() / 64);
      return buffer[5];
    });
  }
  std::printf("%-31s %10s %10s\n", "generators (GB/s)", "draw_bytes", "draw_u64");
  std::printf("%-31s %10.2f %10.2f\n", "  ChaCha8", chacha_rate, chacha_words);
  std::printf("%-31s %10.2f %10.2f\n", "  xoshiro256++", xoshiro_rate, xoshiro_words);
  std::printf("%-31s %10.2f %s %s   (portable, avx2, avx512)\n\n", "  ChaCha8 keystream per tier",
              keystream_tier[0], cell(keystream_tier[1], 10).c_str(), cell(keystream_tier[2], 10).c_str());

  std::printf("goals\n");
  // The AVX-512 goals are printed only when its count kernels ran.
  if (tiers[2].counts) {
    print_goal("AVX-512 popcount / portable at 256 KiB", avx512_vs_portable_256k, 4.0);
    print_goal("AVX-512 popcount / read+sum at 64 MiB", avx512_vs_floor_64m, 0.7);
  } else {
    std::printf("  AVX-512 popcount goals: skipped, avx512 count kernels not supported here\n");
  }
  // The goals are fixed at half the figures named in each label.
  print_goal("ChaCha8 draw_bytes GB/s (published ~6, within 2x)", chacha_rate, 3.0);
  print_goal("xoshiro256++ draw_bytes GB/s (published ~8, within 2x)", xoshiro_rate, 4.0);
  return 0;
}

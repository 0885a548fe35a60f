// The one place that tests processor features: each family tries its
// AVX-512 form, then AVX2, then the portable form, at every call.
#include <algorithm>

#include "bitstream/pack.hpp"
#include "simd/simd.hpp"

namespace velkora::simd {

// Sends each call to the widest kernel the running processor supports, checking features on every
// call: the AVX-512 form first, then AVX2, then the portable form. Each tier takes the same raw
// pointers and counts, so the span-taking entry points only unwrap their arguments. Two-input
// functions work on the shorter span's length. The streaming forms have only an AVX-512 kernel and
// otherwise fall back to the ordinary dispatcher. ChaCha8 is split across tiers: each tier takes
// whole groups it can do, and the next tier continues from where it stopped.
std::uint64_t popcount(std::span<const std::uint64_t> words) {
  if (cpu::has(avx512_count_features)) return avx512::popcount_avx512(words.data(), words.size());
  if (cpu::has(avx2_features)) return avx2::popcount_avx2(words.data(), words.size());
  return portable::popcount_portable(words.data(), words.size());
}

std::uint64_t fused_and_popcount(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  // Extra words in the longer span are ignored, so the count covers only the common prefix.
  const std::size_t n = std::min(a.size(), b.size());
  if (cpu::has(avx512_count_features)) return avx512::fused_and_popcount_avx512(a.data(), b.data(), n);
  if (cpu::has(avx2_features)) return avx2::fused_and_popcount_avx2(a.data(), b.data(), n);
  return portable::fused_and_popcount_portable(a.data(), b.data(), n);
}

std::uint64_t fused_xor_popcount(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (cpu::has(avx512_count_features)) return avx512::fused_xor_popcount_avx512(a.data(), b.data(), n);
  if (cpu::has(avx2_features)) return avx2::fused_xor_popcount_avx2(a.data(), b.data(), n);
  return portable::fused_xor_popcount_portable(a.data(), b.data(), n);
}

std::uint64_t popcount_streaming(std::span<const std::uint64_t> words) {
  // Only the AVX-512 tier has a split-load form; every other processor goes through the ordinary
  // popcount below.
  if (cpu::has(avx512_count_features)) return avx512::popcount_streaming_avx512(words.data(), words.size());
  return popcount(words);
}

std::uint64_t fused_xor_popcount_streaming(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  // This length is used only by the AVX-512 call; the fallback recomputes it inside
  // fused_xor_popcount.
  const std::size_t n = std::min(a.size(), b.size());
  if (cpu::has(avx512_count_features)) return avx512::fused_xor_popcount_streaming_avx512(a.data(), b.data(), n);
  return fused_xor_popcount(a, b);
}

std::vector<std::uint64_t> pack(std::span<const std::uint8_t> bytes) {
  // Without either vector tier, the portable packer already returns a sized vector, so it is
  // returned directly rather than copied through pack_into.
  if (!cpu::has(avx512_byte_features) && !cpu::has(avx2_features)) return bitstream::pack_fast(bytes).words;
  // One word per 64 bytes, rounded up: 130 bytes give 2 full words plus 1 partial, 3 words.
  std::vector<std::uint64_t> words(bytes.size() / 64 + (bytes.size() % 64 != 0));
  pack_into(bytes, words.data());
  return words;
}

void pack_into(std::span<const std::uint8_t> bytes, std::uint64_t* words) {
  // An empty span writes nothing, so words may be null here.
  if (bytes.empty()) return;
  if (cpu::has(avx512_byte_features)) return avx512::pack_avx512(bytes.data(), bytes.size(), words);
  if (cpu::has(avx2_features)) return avx2::pack_avx2(bytes.data(), bytes.size(), words);
  // The portable path builds a temporary vector and copies it out, so words must hold as many
  // words as pack_fast returns.
  const std::vector<std::uint64_t> packed = bitstream::pack_fast(bytes).words;
  std::copy(packed.begin(), packed.end(), words);
}

void unpack_words(const std::uint64_t* words, std::size_t count, std::uint8_t* out) {
  if (cpu::has(avx512_byte_features)) return avx512::unpack_words_avx512(words, count, out);
  if (cpu::has(avx2_features)) return avx2::unpack_words_avx2(words, count, out);
  portable::unpack_words_portable(words, count, out);
}

std::uint64_t bernoulli_compare(const std::uint8_t* bytes64, std::uint8_t t) {
  if (cpu::has(avx512_byte_features)) return avx512::bernoulli_compare_avx512(bytes64, t);
  if (cpu::has(avx2_features)) return avx2::bernoulli_compare_halves_avx2(bytes64, t);
  return portable::bernoulli_compare_portable(bytes64, t);
}

void chacha8_blocks(const std::uint32_t* key, std::uint64_t counter, std::uint8_t* out, std::size_t blocks) {
  std::size_t done = 0;
  if (cpu::has(avx512_byte_features)) {
    // Only whole groups of 16 blocks go to AVX-512; the 0..15 left over fall through to the lower
    // tiers.
    const std::size_t groups = blocks / 16;
    avx512::chacha8_blocks_avx512(key, counter, out, groups);
    done = 16 * groups;
  }
  // This runs on the remainder even when AVX-512 already ran. With 45 blocks and both tiers: 2
  // groups give 32, then 1 group of 8 gives 40, then 5 left is at least 4 so 44, and the portable
  // call does the last block.
  if (cpu::has(avx2_features)) {
    const std::size_t groups = (blocks - done) / 8;
    // Counter and output advance together, 64 bytes per block, so each tier continues the
    // keystream exactly where the last one stopped.
    avx2::chacha8_blocks_avx2(key, counter + done, out + 64 * done, groups);
    done += 8 * groups;
    if (blocks - done >= 4) {
      avx2::chacha8_four_blocks_avx2(key, counter + done, out + 64 * done);
      done += 4;
    }
  }
  // Gets every block when no vector tier is present, otherwise at most 3; with zero blocks left it
  // is called with a count of 0.
  portable::chacha8_blocks_portable(key, counter + done, out + 64 * done, blocks - done);
}

void sine_of_differences(std::span<const double> x, double origin, std::span<double> out) {
  const double* in = x.data();
  // The float kernels need only the AVX-512 foundation, not the count or byte extensions used
  // above.
  if (cpu::has(avx512f_features)) {
    return avx512::sine_of_differences_avx512(in, origin, out.data(), x.size());
  }
  if (cpu::has(avx2_sine_features)) return avx2::sine_of_differences_avx2(in, origin, out.data(), x.size());
  portable::sine_of_differences_portable(in, origin, out.data(), x.size());
}

void sine_table_block(double* table, std::span<const double> theta, std::size_t first) {
  const std::size_t n = theta.size();
  if (cpu::has(avx512f_features)) {
    return avx512::sine_table_block_avx512(table, theta.data(), n, first);
  }
  if (cpu::has(avx2_sine_features)) return avx2::sine_table_block_avx2(table, theta.data(), n, first);
  portable::sine_table_block_portable(table, theta.data(), n, first);
}

bool sine_table_sums(double* table, std::span<const double> theta, const double* m,
                     const double* m_above, double* sums) {
  const std::size_t n = theta.size();
  const double* t = theta.data();
  if (cpu::has(avx512f_features)) return avx512::sine_table_sums_avx512(table, t, n, m, m_above, sums);
  if (cpu::has(avx2_sine_features)) return avx2::sine_table_sums_avx2(table, t, n, m, m_above, sums);
  // The kernel's boolean result is passed back to the caller unchanged on every tier.
  return portable::sine_table_sums_portable(table, t, n, m, m_above, sums);
}

void ordered_row_dots(const double* a, const double* b, std::size_t stride, std::size_t n,
                      std::size_t rows, double* out) {
  if (cpu::has(avx512f_features)) {
    return avx512::ordered_row_dots_avx512(a, b, stride, n, rows, out);
  }
  if (cpu::has(avx2_features)) return avx2::ordered_row_dots_avx2(a, b, stride, n, rows, out);
  portable::ordered_row_dots_portable(a, b, stride, n, rows, out);
}

void ordered_matrix_product(const double* a, const double* b, std::size_t rows, std::size_t inner,
                            std::size_t cols, double* out) {
  if (cpu::has(avx512f_features)) {
    return avx512::ordered_matrix_product_avx512(a, b, rows, inner, cols, out);
  }
  if (cpu::has(avx2_features)) {
    return avx2::ordered_matrix_product_avx2(a, b, rows, inner, cols, out);
  }
  portable::ordered_matrix_product_portable(a, b, rows, inner, cols, out);
}

void lif_rows(const LifLanes& p, std::span<const std::int16_t> inputs, std::size_t n_steps,
              std::int32_t* spikes, std::int16_t* voltages) {
  if (cpu::has(avx512f_features)) {
    return avx512::lif_rows_avx512(p, inputs.data(), inputs.size(), n_steps, spikes, voltages);
  }
  if (cpu::has(avx2_features)) {
    return avx2::lif_rows_avx2(p, inputs.data(), inputs.size(), n_steps, spikes, voltages);
  }
  portable::lif_rows_portable(p, inputs.data(), inputs.size(), n_steps, spikes, voltages);
}

}  // namespace velkora::simd

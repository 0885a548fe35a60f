// Bit-level kernels: population counts (plain, fused AND, fused XOR), byte
// packing, the byte-threshold compare, and the ChaCha8 keystream; and two
// float kernels of the oscillator solver: the sine and ordered row dots.
//
// Each family has a portable form and AVX2 / AVX-512 forms; the dispatchers
// pick one at every call from the cached processor features, and every form
// gives the same bits. The tier forms live in their own translation units
// (the only ones built with ISA flags) and take pointer + count, so no
// vector-encoded inline function can leak into a portable caller. Those
// units do not include this header; a signature that drifted from the one
// declared here fails to link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/cpu_features.hpp"
#include "simd/lif_rows.hpp"

namespace velkora::simd {

// What each vector form needs; the dispatchers test exactly these.
inline constexpr std::uint64_t avx512_count_features = cpu::avx512vpopcntdq;
inline constexpr std::uint64_t avx512_byte_features = cpu::avx512bw;
inline constexpr std::uint64_t avx2_features = cpu::avx2;
inline constexpr std::uint64_t avx2_sine_features = cpu::avx2 | cpu::fma;  // the AVX2 sine forms
inline constexpr std::uint64_t avx512f_features = cpu::avx512f;  // the float and LIF kernels

// --- dispatchers -----------------------------------------------------------

std::uint64_t popcount(std::span<const std::uint64_t> words);
// Over the first min(len a, len b) word pairs.
std::uint64_t fused_and_popcount(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);
std::uint64_t fused_xor_popcount(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);
// The same counts for a slice of a pass over streaming_words or more (per
// operand), which comes from memory: the forms that read memory fastest.
inline constexpr std::size_t streaming_words = std::size_t{4} << 20;
std::uint64_t popcount_streaming(std::span<const std::uint64_t> words);
std::uint64_t fused_xor_popcount_streaming(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);
// ceil(n/64) words; bit j is 1 exactly when byte j is not 0.
std::vector<std::uint64_t> pack(std::span<const std::uint8_t> bytes);
// The same words written to `words` (room for ceil(n/64)).
void pack_into(std::span<const std::uint8_t> bytes, std::uint64_t* words);
// 64 bytes per word, byte 64w + j = bit j of word w (0 or 1).
void unpack_words(const std::uint64_t* words, std::size_t count, std::uint8_t* out);
// Bit j is 1 exactly when bytes64[j] < t (unsigned), j = 0..63.
std::uint64_t bernoulli_compare(const std::uint8_t* bytes64, std::uint8_t t);
// ChaCha8 keystream blocks `counter` .. `counter + blocks - 1` (stream 0),
// 64 bytes each, written to `out`.
void chacha8_blocks(const std::uint32_t* key, std::uint64_t counter, std::uint8_t* out, std::size_t blocks);
// out[j] = sin(x[j] - origin), the difference rounded first; out holds as
// many values as x. Within 1 ulp of the exact sine; math::sin (correctly
// rounded) beyond |2^20|, for inf and for NaN.
void sine_of_differences(std::span<const double> x, double origin, std::span<double> out);
// The n x n table (i, j) = sin(theta[j] - theta[i]) at i * n + j, n =
// theta.size(), one block of 8 rows at a time: the rows first .. first + 7
// (first a multiple of 8, first + 8 <= n) from column first on, and the
// entries (j, i) for those rows' columns i and every row j of a later whole
// block of 8, with the bits sine_of_differences gives. Rows from n / 8 * 8
// on are left to sine_of_differences.
void sine_table_block(double* table, std::span<const double> theta, std::size_t first);
// The whole table of sine_table_block for n = theta.size() and sums[i] = sum
// over j < n of m[i * n + j] * table[i * n + j], each from -0.0 in index order,
// one rounding per operation, on the calling thread. m_above is m's lower
// triangle transposed (lower_triangle_by_rows). Takes phases with |theta| <=
// 2^19 other than -0.0 (all a step leaves behind); false, having written
// nothing, for any others.
bool sine_table_sums(double* table, std::span<const double> theta, const double* m,
                     const double* m_above, double* sums);
// m[j * n + i] for every j > i, i = 0 .. n - 1 in turn (row i of the
// transposed lower triangle from i * n - i * (i + 1) / 2 on).
std::vector<double> lower_triangle_by_rows(std::span<const double> m, std::size_t n);
// out[r] = sum over j < n of a[r * stride + j] * b[r * stride + j], r < rows:
// each sum from -0.0 in index order, one rounding per operation.
void ordered_row_dots(const double* a, const double* b, std::size_t stride, std::size_t n,
                      std::size_t rows, double* out);
// out[r * cols + c] = sum over t < inner of a[r * inner + t] * b[t * cols + c]
// for r < rows, c < cols: each sum from +0.0 in index order, one rounding per
// operation.
void ordered_matrix_product(const double* a, const double* b, std::size_t rows, std::size_t inner,
                            std::size_t cols, double* out);
// LIF rows (see lif_rows.hpp): neuron i steps with inputs[i] and writes row i.
void lif_rows(const LifLanes& p, std::span<const std::int16_t> inputs, std::size_t n_steps,
              std::int32_t* spikes, std::int16_t* voltages);

// Bit-parallel count of one word: pairs, nibbles, bytes, one multiplication.
// Needs no population-count instruction.
constexpr std::uint64_t popcount_word(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return (x * 0x0101010101010101ull) >> 56;
}

// --- tier forms --------------------------------------------------------------

namespace portable {
std::uint64_t popcount_portable(const std::uint64_t* words, std::size_t n);
std::uint64_t fused_and_popcount_portable(const std::uint64_t* a, const std::uint64_t* b, std::size_t n);
std::uint64_t fused_xor_popcount_portable(const std::uint64_t* a, const std::uint64_t* b, std::size_t n);
// The portable pack is bitstream::pack_fast.
void unpack_words_portable(const std::uint64_t* words, std::size_t count, std::uint8_t* out);
std::uint64_t bernoulli_compare_portable(const std::uint8_t* bytes64, std::uint8_t t);
void chacha8_blocks_portable(const std::uint32_t* key, std::uint64_t counter, std::uint8_t* out,
                             std::size_t blocks);
void sine_of_differences_portable(const double* x, double origin, double* out, std::size_t n);
void sine_table_block_portable(double* table, const double* theta, std::size_t n,
                               std::size_t first);
bool sine_table_sums_portable(double* table, const double* theta, std::size_t n, const double* m,
                          const double* m_above, double* sums);
void ordered_row_dots_portable(const double* a, const double* b, std::size_t stride, std::size_t n,
                               std::size_t rows, double* out);
void ordered_matrix_product_portable(const double* a, const double* b, std::size_t rows,
                                     std::size_t inner, std::size_t cols, double* out);
}  // namespace portable

// Need avx2_features.
namespace avx2 {
std::uint64_t popcount_avx2(const std::uint64_t* words, std::size_t n);
std::uint64_t fused_and_popcount_avx2(const std::uint64_t* a, const std::uint64_t* b, std::size_t n);
std::uint64_t fused_xor_popcount_avx2(const std::uint64_t* a, const std::uint64_t* b, std::size_t n);
// Writes ceil(n/64) words.
void pack_avx2(const std::uint8_t* bytes, std::size_t n, std::uint64_t* words);
void unpack_words_avx2(const std::uint64_t* words, std::size_t count, std::uint8_t* out);
// 32 bytes -> 32-bit mask.
std::uint32_t bernoulli_compare_avx2(const std::uint8_t* bytes32, std::uint8_t t);
// 64 bytes -> 64-bit mask from the 32-byte compare of each half (bytes 0-31
// give bits 0-31): the dispatcher's AVX2 form.
std::uint64_t bernoulli_compare_halves_avx2(const std::uint8_t* bytes64, std::uint8_t t);
// 8 * groups blocks.
void chacha8_blocks_avx2(const std::uint32_t* key, std::uint64_t counter, std::uint8_t* out, std::size_t groups);
// 4 blocks, two per register in row layout (the generator's refill size).
void chacha8_four_blocks_avx2(const std::uint32_t* key, std::uint64_t counter, std::uint8_t* out);
// The sine forms need avx2_sine_features.
void sine_of_differences_avx2(const double* x, double origin, double* out, std::size_t n);
void sine_table_block_avx2(double* table, const double* theta, std::size_t n,
                           std::size_t first);
bool sine_table_sums_avx2(double* table, const double* theta, std::size_t n, const double* m,
                      const double* m_above, double* sums);
void ordered_row_dots_avx2(const double* a, const double* b, std::size_t stride, std::size_t n,
                           std::size_t rows, double* out);
void ordered_matrix_product_avx2(const double* a, const double* b, std::size_t rows,
                                 std::size_t inner, std::size_t cols, double* out);
}  // namespace avx2

namespace avx512 {
// Need avx512_count_features.
std::uint64_t popcount_avx512(const std::uint64_t* words, std::size_t n);
std::uint64_t fused_and_popcount_avx512(const std::uint64_t* a, const std::uint64_t* b, std::size_t n);
std::uint64_t fused_xor_popcount_avx512(const std::uint64_t* a, const std::uint64_t* b, std::size_t n);
// The same, read as from memory whatever n is.
std::uint64_t popcount_streaming_avx512(const std::uint64_t* words, std::size_t n);
std::uint64_t fused_xor_popcount_streaming_avx512(const std::uint64_t* a, const std::uint64_t* b,
                                                  std::size_t n);
// Need avx512_byte_features.
void pack_avx512(const std::uint8_t* bytes, std::size_t n, std::uint64_t* words);
void unpack_words_avx512(const std::uint64_t* words, std::size_t count, std::uint8_t* out);
std::uint64_t bernoulli_compare_avx512(const std::uint8_t* bytes64, std::uint8_t t);
// 16 * groups blocks; built with the byte kernels' flags, so it needs
// avx512_byte_features.
void chacha8_blocks_avx512(const std::uint32_t* key, std::uint64_t counter, std::uint8_t* out,
                           std::size_t groups);
// Need avx512f_features.
void sine_of_differences_avx512(const double* x, double origin, double* out, std::size_t n);
void sine_table_block_avx512(double* table, const double* theta, std::size_t n,
                             std::size_t first);
bool sine_table_sums_avx512(double* table, const double* theta, std::size_t n, const double* m,
                        const double* m_above, double* sums);
void ordered_row_dots_avx512(const double* a, const double* b, std::size_t stride, std::size_t n,
                             std::size_t rows, double* out);
void ordered_matrix_product_avx512(const double* a, const double* b, std::size_t rows,
                                   std::size_t inner, std::size_t cols, double* out);
}  // namespace avx512

}  // namespace velkora::simd

#include "hdc/bitstream_tensor.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "bitstream/bernoulli.hpp"
#include "bitstream/pooled_passes.hpp"
#include "platform/failure.hpp"
#include "platform/huge_page_allocator.hpp"
#include "platform/random/xoshiro256pp.hpp"
#include "platform/work_chunks.hpp"
#include "platform/worker_pool.hpp"

namespace velkora::hdc {
namespace {

// Mask of the bits of the last used word that lie below `length` (all ones
// when the length fills it).
std::uint64_t last_word_mask(std::uint64_t length) {
  const unsigned rest = static_cast<unsigned>(length % 64);
  return rest == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << rest) - 1;
}

// Majority by bit slices: the per-bit vote counts of a column of words are
// kept as binary numbers spread over planes (plane j holds bit j of every
// count). Inputs are compressed sixteen at a time by a carry-save adder
// tree into the planes of weight 1, 2, 4 and 8; each sixteen it completes
// ripples into the higher planes. Two words per vector register (SSE2 is
// the baseline), four words per column, so the tree's adders overlap.
constexpr std::size_t kColumnWords = 4;
using Column = std::uint64_t __attribute__((vector_size(kColumnWords * 8)));

// Counts up to 2^64 - 1 need at most 64 planes: 4 low ones and 60 above.
constexpr unsigned kMaxHighPlanes = 60;

template <bool kFullColumn>
void majority_column(std::span<const PackedBitstream* const> vectors, std::size_t first,
                     std::size_t count, unsigned planes, std::uint64_t threshold,
                     std::uint64_t* out) {
  // Columns pass by reference only: a 32-byte vector by value would take
  // an ABI that differs between builds with and without AVX.
  auto load = [&](Column& c, std::size_t v) {
    if constexpr (kFullColumn) {
      std::memcpy(&c, vectors[v]->words.data() + first, sizeof c);
    } else {
      c = Column{};
      std::memcpy(&c, vectors[v]->words.data() + first, count * 8);
    }
  };
  // Full adder over whole columns: high gets the carries, low the sums.
  auto csa = [](Column& high, Column& low, const Column& a, const Column& b) {
    const Column u = low ^ a;
    high = (low & a) | (u & b);
    low = u ^ b;
  };
  // The same for the columns of vectors v and v + 1.
  auto csa_inputs = [&](Column& high, Column& low, std::size_t v) {
    Column a, b;
    load(a, v);
    load(b, v + 1);
    csa(high, low, a, b);
  };

  const unsigned high_planes = planes > 4 ? planes - 4 : 0;
  Column ones{}, twos{}, fours{}, eights{};
  Column high[kMaxHighPlanes] = {};
  auto carry_into_high = [&](const Column& carry_in) {
    Column carry = carry_in;
    for (unsigned j = 0; j < high_planes; ++j) {
      const Column next = high[j] & carry;
      high[j] ^= carry;
      carry = next;
    }
  };

  const std::size_t n = vectors.size();
  std::size_t v = 0;
  for (; v + 16 <= n; v += 16) {
    Column twos_a, twos_b, fours_a, fours_b, eights_a, eights_b, sixteens;
    csa_inputs(twos_a, ones, v + 0);
    csa_inputs(twos_b, ones, v + 2);
    csa(fours_a, twos, twos_a, twos_b);
    csa_inputs(twos_a, ones, v + 4);
    csa_inputs(twos_b, ones, v + 6);
    csa(fours_b, twos, twos_a, twos_b);
    csa(eights_a, fours, fours_a, fours_b);
    csa_inputs(twos_a, ones, v + 8);
    csa_inputs(twos_b, ones, v + 10);
    csa(fours_a, twos, twos_a, twos_b);
    csa_inputs(twos_a, ones, v + 12);
    csa_inputs(twos_b, ones, v + 14);
    csa(fours_b, twos, twos_a, twos_b);
    csa(eights_b, fours, fours_a, fours_b);
    csa(sixteens, eights, eights_a, eights_b);
    carry_into_high(sixteens);
  }
  for (; v < n; ++v) {  // fewer than sixteen left: add one at a time
    Column carry;
    load(carry, v);
    for (Column* plane : {&ones, &twos, &fours, &eights}) {
      const Column next = *plane & carry;
      *plane ^= carry;
      carry = next;
    }
    carry_into_high(carry);
  }

  // count > threshold, compared plane by plane from the most significant.
  Column greater{}, equal = ~Column{};
  for (unsigned j = std::max(planes, 4u); j-- > 0;) {
    const Column plane = j == 0 ? ones : j == 1 ? twos : j == 2 ? fours : j == 3 ? eights : high[j - 4];
    if ((threshold >> j) & 1) {
      equal &= plane;
    } else {
      greater |= equal & plane;
      equal &= ~plane;
    }
  }
  if constexpr (kFullColumn) {
    std::memcpy(out + first, &greater, sizeof greater);
  } else {
    std::memcpy(out + first, &greater, count * 8);
  }
}

}  // namespace

PackedBitstream random_bits(std::uint64_t dimension, std::uint64_t seed) {
  auto rng = Xoshiro256ppGenerator::from_u64_seed(seed);
  return {bitstream::bernoulli_packed(0.5, dimension, rng), dimension};
}

PackedBitstream xor_bits(const PackedBitstream& a, const PackedBitstream& b) {
  if (a.length != b.length) fail_equality("Bitstream lengths must match for XOR.", a.length, b.length);
  const std::size_t n = std::min(a.words.size(), b.words.size());
  PackedBitstream result{zero_vector_on_huge_pages<std::uint64_t>(n), a.length};
  bitstream::pooled_xor_into(a.words.data(), b.words.data(), result.words.data(), n);
  return result;
}

void xor_inplace(PackedBitstream& self, const PackedBitstream& other) {
  if (self.length != other.length) {
    fail_equality("Bitstream lengths must match for XOR.", self.length, other.length);
  }
  const std::size_t n = std::min(self.words.size(), other.words.size());
  bitstream::pooled_xor_into(self.words.data(), other.words.data(), self.words.data(), n);
}

PackedBitstream bundle(std::span<const PackedBitstream* const> vectors) {
  if (vectors.empty()) fail("Cannot bundle zero vectors.");
  const PackedBitstream& head = *vectors[0];
  const std::size_t used = bitstream::word_count(head.length);
  // A bit-by-bit scan first misses a word at bit 64 * (fewest words), in
  // the first vector holding that few; it fails there only below the length.
  std::size_t fewest = head.words.size();
  for (const PackedBitstream* v : vectors) fewest = std::min(fewest, v->words.size());
  if (fewest < used) fail_index_out_of_bounds(fewest, fewest);

  PackedBitstream result{std::vector<std::uint64_t>(head.words.size()), head.length};
  const std::uint64_t threshold = vectors.size() / 2;
  const auto planes = static_cast<unsigned>(std::bit_width(vectors.size()));
  std::uint64_t* out = result.words.data();
  const std::size_t full_columns = used / kColumnWords;
  auto full_columns_in = [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      majority_column<true>(vectors, c * kColumnWords, kColumnWords, planes, threshold, out);
    }
  };
  // Each column reads its words of every vector once and writes its own
  // result words: a large bundle spreads its columns over the pool.
  const std::size_t column_bytes = kColumnWords * 8 * vectors.size();
  if (WorkerPool* pool = bitstream::pool_for_pass(full_columns * column_bytes)) {
    const std::size_t block = std::max<std::size_t>(1, bitstream::kPooledBlockBytes / column_bytes);
    for_each_block(*pool, full_columns, block, full_columns_in);
  } else {
    full_columns_in(0, full_columns);
  }
  if (const std::size_t rest = used % kColumnWords; rest > 0) {
    majority_column<false>(vectors, full_columns * kColumnWords, rest, planes, threshold, out);
  }
  if (used > 0) out[used - 1] &= last_word_mask(head.length);
  return result;
}

void rotate_right(PackedBitstream& bits, std::uint64_t shift) {
  const std::uint64_t length = bits.length;
  if (length == 0 || shift % length == 0) return;
  const std::size_t used = bitstream::word_count(length);
  const std::size_t held = bits.words.size();
  if (held < used) fail_index_out_of_bounds(held, held);

  // The source as `length` bits: stray bits of the last used word and any
  // further words are not part of it.
  const std::uint64_t* src = bits.words.data();
  const std::uint64_t last = src[used - 1] & last_word_mask(length);
  auto at = [&](std::size_t i) -> std::uint64_t {
    return i + 1 < used ? src[i] : (i + 1 == used ? last : 0);
  };

  // Result = (src << k) | (src >> (length - k)) within `length` bits.
  const std::uint64_t k = shift % length;
  const std::size_t up_words = k / 64, down_words = (length - k) / 64;
  const unsigned up_bits = k % 64, down_bits = (length - k) % 64;
  std::vector<std::uint64_t> rotated(used);
  for (std::size_t w = 0; w < used; ++w) {
    std::uint64_t word = 0;
    if (w >= up_words) {
      const std::size_t s = w - up_words;
      word = at(s) << up_bits;
      if (up_bits != 0 && s > 0) word |= at(s - 1) >> (64 - up_bits);
    }
    const std::size_t s = w + down_words;
    word |= at(s) >> down_bits;
    if (down_bits != 0) word |= at(s + 1) << (64 - down_bits);
    rotated[w] = word;
  }
  rotated[used - 1] &= last_word_mask(length);
  bits.words = std::move(rotated);
}

float hamming_distance(const PackedBitstream& a, const PackedBitstream& b) {
  if (a.length != b.length) {
    fail_equality("Bitstream lengths must match for Hamming distance.", a.length, b.length);
  }
  const std::uint64_t differing = bitstream::pooled_xor_popcount(a.words, b.words);
  return static_cast<float>(differing) / static_cast<float>(a.length);
}

std::uint64_t popcount(const PackedBitstream& bits) { return bitstream::pooled_popcount(bits.words); }

}  // namespace velkora::hdc

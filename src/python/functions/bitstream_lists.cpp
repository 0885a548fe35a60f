// pack_bitstream, unpack_bitstream, popcount: the packed-bitstream format for
// plain Python sequences, one stream (1-D) or a batch of rows (2-D).
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "bitstream/pack.hpp"
#include "python/binding/callable.hpp"
#include "python/registry.hpp"
#include "simd/simd.hpp"

namespace velkora::py {
namespace {

// Returned when neither reading of the input succeeds; kNotWords serves both popcount and
// unpack_bitstream.
constexpr const char* kNotBits = "Expected a 1-D or 2-D array of uint8 bits.";
constexpr const char* kNotWords = "Expected packed uint64 words as 1-D or 2-D sequence.";

// At most one member is set; both empty means neither reading worked.
template <class T>
struct OneOrTwoD {
  std::optional<std::vector<std::vector<T>>> rows;  // the 2-D reading, when it succeeded
  std::optional<std::vector<T>> flat;               // else the 1-D reading
};

// Reads `obj` as 2-D, else as 1-D; the errors of both readings are discarded.
// A flat list or tuple skips the 2-D attempt, which would only raise at its
// first item.
template <class T>
OneOrTwoD<T> read_one_or_two_d(PyObject* obj) {
  OneOrTwoD<T> out;
  if (!first_item_rules_out_rows(obj)) {
    std::vector<std::vector<T>> rows;
    if (Arg<std::vector<std::vector<T>>>::load(obj, rows)) {
      out.rows = std::move(rows);
      return out;
    }
    // The failed 2-D reading's error is dropped before the 1-D attempt, so no stale exception is
    // left set.
    drop_reading_error();
  }
  std::vector<T> flat;
  if (Arg<std::vector<T>>::load(obj, flat)) {
    out.flat = std::move(flat);
  } else {
    drop_reading_error();
  }
  return out;
}

// Moves the words into a PackedBitstream of the given bit length instead of copying them.
std::vector<std::uint8_t> unpack_words(std::vector<std::uint64_t>&& words, std::uint64_t bits) {
  return bitstream::unpack(PackedBitstream{std::move(words), bits});
}

std::expected<PyObject*, std::string> pack_bitstream(PyObject* bits) {
  auto in = read_one_or_two_d<std::uint8_t>(bits);
  if (in.rows) {
    std::vector<std::vector<std::uint64_t>> packed;
    packed.reserve(in.rows->size());
    // Each row is packed on its own, and only its words are kept, not its bit count.
    for (const auto& row : *in.rows) packed.push_back(bitstream::pack(row).words);
    return to_python(packed);
  }
  if (in.flat) return to_python(bitstream::pack(*in.flat).words);
  return std::unexpected(std::string(kNotBits));
}

std::expected<std::uint64_t, std::string> popcount(PyObject* packed) {
  auto in = read_one_or_two_d<std::uint64_t>(packed);
  if (in.rows) {
    std::uint64_t total = 0;
    // The popcounts of all rows are summed into one total, so a 2-D input gives a single count
    // rather than one per row.
    for (const auto& row : *in.rows) total += simd::popcount(row);
    return total;
  }
  if (in.flat) return simd::popcount(*in.flat);
  return std::unexpected(std::string(kNotWords));
}

std::expected<PyObject*, std::string> unpack_bitstream(
    PyObject* packed, std::uint64_t original_length,
    std::optional<std::pair<std::uint64_t, std::uint64_t>> original_shape) {
  auto in = read_one_or_two_d<std::uint64_t>(packed);
  if (in.rows) {
    const std::uint64_t n = in.rows->size();
    // Without original_shape the length is split evenly: 4 rows and original_length 1001 give 250
    // bits per row, dropping the remainder. Zero rows skip the division.
    std::uint64_t row_bits = n == 0 ? 0 : original_length / n;
    if (original_shape) {
      // original_shape sets the per-row length, but its batch must equal the number of rows read.
      if (original_shape->first != n) {
        return std::unexpected("original_shape batch " + std::to_string(original_shape->first) +
                               " does not match packed batch " + std::to_string(n) + ".");
      }
      row_bits = original_shape->second;
    }
    std::vector<std::vector<std::uint8_t>> rows;
    rows.reserve(n);
    // Rows are moved out of the reading, since it is not used again.
    for (auto& row : *in.rows) rows.push_back(unpack_words(std::move(row), row_bits));
    return to_python(rows);
  }
  if (in.flat) return to_python(unpack_words(std::move(*in.flat), original_length));
  return std::unexpected(std::string(kNotWords));
}

// The doc strings hold only the text signatures, which supply the parameter names and
// original_shape's default of None.
constexpr Callable kBitstreamListFunctions[] = {
    function<&pack_bitstream>("pack_bitstream(bits)\n--\n\n"),
    function<&unpack_bitstream>(
        "unpack_bitstream(packed, original_length, original_shape=None)\n--\n\n"),
    function<&popcount>("popcount(packed)\n--\n\n"),
};

}  // namespace

std::span<const Callable> bitstream_list_functions() { return kBitstreamListFunctions; }

}  // namespace velkora::py

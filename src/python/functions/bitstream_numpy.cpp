// The NumPy forms of the bitstream functions: 1-D arrays read in place, one
// allocation per result handed to the result array.
#include <cstdint>
#include <vector>

#include "bitstream/pack.hpp"
#include "bitstream/pooled_passes.hpp"
#include "platform/default_init_allocator.hpp"
#include "python/binding/callable.hpp"
#include "python/binding/numpy_bridge.hpp"
#include "python/registry.hpp"

namespace velkora::py {
namespace {

// Passed to every read below, which puts it before its own reason when the array cannot be read.
constexpr const char* kCannotRead = "Cannot read numpy array: ";

std::expected<PyObject*, std::string> pack_bitstream_numpy(NdArray<std::uint8_t, 1> bits) {
  // A failed read is handed back as the Python error string unchanged; on success bytes holds one
  // uint8 per bit.
  auto bytes = bits.read(kCannotRead);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Sized by word_count from the bit count; UninitVector skips zero-filling, so the words hold
  // only what pooled_pack_into writes.
  UninitVector<std::uint64_t> words(bitstream::word_count(bytes->size()));
  bitstream::pooled_pack_into(*bytes, words.data());
  const npy_intp n = static_cast<npy_intp>(words.size());
  // The words vector is moved in, with a one-element shape giving the array's length in words.
  return array_from_vector(std::move(words), std::array<npy_intp, 1>{n});
}

std::expected<std::uint64_t, std::string> popcount_numpy(NdArray<std::uint64_t, 1> packed) {
  auto words = packed.read(kCannotRead);
  if (!words) return std::unexpected(std::move(words.error()));
  return bitstream::pooled_popcount(*words);
}

std::expected<PyObject*, std::string> unpack_bitstream_numpy(NdArray<std::uint64_t, 1> packed,
                                                             std::uint64_t original_length) {
  auto words = packed.read(kCannotRead);
  if (!words) return std::unexpected(std::move(words.error()));
  // A length the words cannot cover is dealt with here, so original_length bytes are never
  // reserved for it.
  bitstream::require_words_for_length(*words, original_length);  // before allocating the result
  // One uint8 per bit: original_length 100 gives a 100-element array whatever the word count.
  UninitVector<std::uint8_t> bits(original_length);
  bitstream::unpack_words_into(*words, original_length, bits.data());
  const npy_intp n = static_cast<npy_intp>(bits.size());
  return array_from_vector(std::move(bits), std::array<npy_intp, 1>{n});
}

constexpr Callable kBitstreamNumpyFunctions[] = {
    function<&pack_bitstream_numpy>(
        "pack_bitstream_numpy(bits)\n--\n\n"
        "Pack a 1-D numpy uint8 array into packed u64 words, returning a numpy array.\n"
        "Zero-copy input, single-allocation output."),
    function<&popcount_numpy>(
        "popcount_numpy(packed)\n--\n\n"
        "Popcount on a numpy uint64 array \u2014 zero-copy input."),
    function<&unpack_bitstream_numpy>(
        "unpack_bitstream_numpy(packed, original_length)\n--\n\n"
        "Unpack a numpy uint64 array back to a numpy uint8 array."),
};

}  // namespace

// The module body walks this span to prepare and register each function.
std::span<const Callable> bitstream_numpy_functions() { return kBitstreamNumpyFunctions; }

}  // namespace velkora::py

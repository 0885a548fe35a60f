// BitStreamTensor: a binary hypervector holding one packed bitstream.
#include <cstdint>
#include <string>
#include <vector>

#include "hdc/bitstream_tensor.hpp"
#include "python/binding/class_def.hpp"
#include "python/registry.hpp"
#include "simd/simd.hpp"

namespace velkora::py {
namespace {

// Python-side holder of one PackedBitstream; python_name is the type's name for class_def.
struct PyBitStreamTensor {
  static constexpr const char* python_name = "BitStreamTensor";
  PackedBitstream bits;
};

// Constructor behind BitStreamTensor(dimension, seed): fills dimension bits from random_bits
// seeded by seed.
PyBitStreamTensor tensor_new(std::uint64_t dimension, std::uint64_t seed) {
  return {hdc::random_bits(dimension, seed)};
}

// Leaves both operands untouched and returns the XOR as a new tensor object.
New<PyBitStreamTensor> tensor_xor(const PyBitStreamTensor& self, const PyBitStreamTensor& other) {
  return {{hdc::xor_bits(self.bits, other.bits)}};
}

// Overwrites self's words with the XOR; other is only read.
void tensor_xor_inplace(PyBitStreamTensor& self, const PyBitStreamTensor& other) {
  hdc::xor_inplace(self.bits, other.bits);
}

// Gathers pointers to each tensor's bits rather than copies, then lets hdc::bundle take the
// majority vote over them.
New<PyBitStreamTensor> tensor_bundle(std::vector<const PyBitStreamTensor*> vectors) {
  std::vector<const PackedBitstream*> streams;
  streams.reserve(vectors.size());
  for (const PyBitStreamTensor* v : vectors) streams.push_back(&v->bits);
  return {{hdc::bundle(streams)}};
}

// Rotates self in place; no new tensor is made.
void tensor_rotate_right(PyBitStreamTensor& self, std::uint64_t shift) {
  hdc::rotate_right(self.bits, shift);
}

float tensor_hamming_distance(const PyBitStreamTensor& self, const PyBitStreamTensor& other) {
  return hdc::hamming_distance(self.bits, other.bits);
}

// Goes through hdc::popcount, unlike the repr below, which counts with simd::popcount.
std::uint64_t tensor_popcount(const PyBitStreamTensor& self) { return hdc::popcount(self.bits); }

// The caller's words as they are: neither their count nor the bits beyond
// `length` are checked.
New<PyBitStreamTensor> tensor_from_packed(std::vector<std::uint64_t> data, std::uint64_t length) {
  // The innermost braces build the PackedBitstream from the moved words and length, the next ones
  // the holder, the outer ones the New result.
  return {{{std::move(data), length}}};
}

// Returns a copy of the words vector; changing it leaves the tensor as it is.
std::vector<std::uint64_t> tensor_data(const PyBitStreamTensor& self) { return self.bits.words; }

// Also serves len(tensor) through the LengthBinding in the class definition.
std::uint64_t tensor_length(const PyBitStreamTensor& self) { return self.bits.length; }

// Counted on the calling thread: a repr (a debugger's, a log line's) does not
// create the worker pool, which would fix its size.
std::string tensor_repr(const PyBitStreamTensor& self) {
  // With length 10000 and 5000 set bits this gives BitStreamTensor(length=10000, popcount=5000).
  return "BitStreamTensor(length=" + std::to_string(self.bits.length) +
         ", popcount=" + std::to_string(simd::popcount(self.bits.words)) + ")";
}

// bundle and from_packed are static: they take no self and build a new tensor.
constexpr Callable kTensorMethods[] = {
    method<&tensor_xor>("xor($self, other)\n--\n\nXOR returning a new tensor (HDC bind)."),
    method<&tensor_xor_inplace>("xor_inplace($self, other)\n--\n\nIn-place XOR (HDC bind)."),
    static_method<&tensor_bundle>("bundle(vectors)\n--\n\nMajority-vote bundle of multiple tensors."),
    method<&tensor_rotate_right>(
        "rotate_right($self, shift)\n--\n\nCyclic right rotation by `shift` bits (HDC permute)."),
    method<&tensor_hamming_distance>(
        "hamming_distance($self, other)\n--\n\n"
        "Normalized Hamming distance (0.0 = identical, 1.0 = opposite)."),
    method<&tensor_popcount>("popcount($self)\n--\n\nCount of set bits."),
    static_method<&tensor_from_packed>(
        "from_packed(data, length)\n--\n\nCreate from pre-packed u64 words."),
};
constexpr Getter kTensorGetters[] = {
    property<&tensor_data>("data", "Packed u64 words (read-only copy)."),
    property<&tensor_length>("length", "Logical bit length."),
};
// tensor_new is the constructor; the length and repr slots reuse tensor_length and tensor_repr.
constexpr ClassDef kBitStreamTensor = class_def<PyBitStreamTensor, &tensor_new>({
    .doc = "BitStreamTensor(dimension=10000, seed=44257)\n--\n\n",
    .methods = kTensorMethods,
    .getters = kTensorGetters,
    .length = &LengthBinding<&tensor_length>::length,
    .repr = &ReprBinding<&tensor_repr>::repr,
});

}  // namespace

const ClassDef& bitstream_tensor_class() { return kBitStreamTensor; }

}  // namespace velkora::py

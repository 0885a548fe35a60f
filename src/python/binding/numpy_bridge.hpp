// The NumPy array bridge: typed read-only borrows of array arguments and new
// arrays over buffers the engine computed.
//
// NumPy's C API table is imported on first use, so the module itself imports
// without NumPy. Built against NumPy 2 headers; the table is found under
// numpy._core or numpy.core, so NumPy 1.x works too.
#pragma once

#define PY_ARRAY_UNIQUE_SYMBOL velkora_numpy_api
#ifndef VELKORA_NUMPY_BRIDGE_IMPL
#define NO_IMPORT_ARRAY
#endif
#include "python/binding/python.hpp"
#include <numpy/arrayobject.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "python/binding/convert.hpp"
#include "python/binding/errors.hpp"

namespace velkora::py {

// Imports NumPy's C API once per interpreter. Returns false with ImportError
// (or NumPy's own error) set; refuses, without asking NumPy, when NumPy's
// extension is in the process but not in this interpreter (NumPy cannot be
// loaded twice in a process).
bool numpy_ready();

// Drops the C API table of a finalised interpreter: a re-initialised one
// imports it again when it can.
void forget_numpy_api() noexcept;

// Whether `obj` is exactly NumPy's ndarray. Never imports NumPy: when the
// caller has not imported it, no object can be an array.
bool is_exact_ndarray(PyObject* obj);

template <class T>
struct NumpyType;
template <> struct NumpyType<std::uint8_t> { static constexpr int num = NPY_UINT8; static constexpr const char* name = "uint8"; };
template <> struct NumpyType<std::int16_t> { static constexpr int num = NPY_INT16; static constexpr const char* name = "int16"; };
template <> struct NumpyType<std::int32_t> { static constexpr int num = NPY_INT32; static constexpr const char* name = "int32"; };
template <> struct NumpyType<std::uint64_t> { static constexpr int num = NPY_UINT64; static constexpr const char* name = "uint64"; };
template <> struct NumpyType<double> { static constexpr int num = NPY_FLOAT64; static constexpr const char* name = "float64"; };

inline constexpr const char* kNotContiguous = "The given array is not contiguous";

// An array argument of exactly `Dims` dimensions whose element type NumPy
// deems equivalent to T, held for the call.
template <class T, int Dims>
class NdArray {
 public:
  NdArray() = default;
  NdArray(NdArray&& o) noexcept
      : array_(std::exchange(o.array_, nullptr)), aligned_(std::move(o.aligned_)) {}
  NdArray& operator=(NdArray&& o) noexcept {
    std::swap(array_, o.array_);
    std::swap(aligned_, o.aligned_);
    return *this;
  }
  ~NdArray() { Py_XDECREF(array_); }

  void adopt(PyArrayObject* array) { array_ = array; }
  PyArrayObject* get() const { return array_; }
  std::size_t size() const { return static_cast<std::size_t>(PyArray_SIZE(array_)); }
  std::size_t dim(int i) const { return static_cast<std::size_t>(PyArray_DIM(array_, i)); }

  // The elements in memory order, or `prefix` + "The given array is not
  // contiguous". An aligned array is read in place; an unaligned one (a view
  // at an odd byte offset) is copied once, since T cannot be read through a
  // misaligned pointer.
  std::expected<std::span<const T>, std::string> read(const char* prefix) {
    if (!PyArray_ISCONTIGUOUS(array_) && !PyArray_ISFORTRAN(array_) && size() > 1) {
      return std::unexpected(std::string(prefix) + kNotContiguous);
    }
    const void* data = PyArray_DATA(array_);
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0) {
      return std::span<const T>(static_cast<const T*>(data), size());
    }
    aligned_.resize(size());
    std::memcpy(aligned_.data(), data, size() * sizeof(T));
    return std::span<const T>(aligned_);
  }

  // Every element in row-major order, read along the strides, so any layout
  // (sliced, transposed, reversed, unaligned) gives the same values.
  std::vector<T> copy_row_major() const {
    std::vector<T> out(size());
    if (out.empty()) return out;
    const char* base = static_cast<const char*>(PyArray_DATA(array_));
    const npy_intp* shape = PyArray_DIMS(array_);
    const npy_intp* strides = PyArray_STRIDES(array_);
    const auto row_length = static_cast<std::size_t>(shape[Dims - 1]);
    const npy_intp step = strides[Dims - 1];
    std::array<npy_intp, Dims> index{};  // of the dimensions before the last
    for (T* row = out.data(); row != out.data() + out.size(); row += row_length) {
      const char* source = base;
      for (int d = 0; d + 1 < Dims; ++d) source += index[d] * strides[d];
      if (step == static_cast<npy_intp>(sizeof(T))) {
        std::memcpy(row, source, row_length * sizeof(T));
      } else {
        for (std::size_t c = 0; c < row_length; ++c) {
          std::memcpy(row + c, source + static_cast<npy_intp>(c) * step, sizeof(T));
        }
      }
      for (int d = Dims - 2; d >= 0 && ++index[d] == shape[d]; --d) index[d] = 0;
    }
    return out;
  }

  // The elements in row-major order: in place when they lie that way, copied
  // into `storage` when the array is contiguous only in column-major order
  // (reading that memory as rows would scramble them), else `prefix` +
  // "The given array is not contiguous".
  std::expected<std::span<const T>, std::string> read_row_major(const char* prefix,
                                                                std::vector<T>& storage) {
    auto in_place = read(prefix);
    if (!in_place || PyArray_ISCONTIGUOUS(array_)) return in_place;
    storage = copy_row_major();
    return std::span<const T>(storage);
  }

 private:
  PyArrayObject* array_ = nullptr;
  std::vector<T> aligned_;  // the elements of an unaligned array
};

bool numpy_type_matches(PyArrayObject* array, int type_num);
[[gnu::cold]] bool wrong_array(PyObject* obj, const char* dtype, int dims);

template <class T, int Dims>
struct Arg<NdArray<T, Dims>> {
  static bool load(PyObject* obj, NdArray<T, Dims>& out) {
    if (!numpy_ready()) return false;
    if (!PyArray_Check(obj)) return wrong_array(obj, NumpyType<T>::name, Dims);
    auto* array = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(array) != Dims || !numpy_type_matches(array, NumpyType<T>::num)) {
      return wrong_array(obj, NumpyType<T>::name, Dims);
    }
    out.adopt(reinterpret_cast<PyArrayObject*>(Py_NewRef(obj)));
    return true;
  }
};

// A capsule that releases `vector` when the last array over it goes.
PyObject* buffer_owner(void* vector, void (*release)(void*));

// A new array that NumPy allocates: zero-filled, or with its elements not
// initialised for results whose every element the caller writes (NumPy's
// allocator then hands back memory that earlier arrays freed, already mapped).
template <class T, std::size_t Dims>
PyObject* numpy_array(const std::array<npy_intp, Dims>& shape, bool zeroed) {
  if (!numpy_ready()) throw PythonErrorSet{};
  auto* dims = const_cast<npy_intp*>(shape.data());
  PyObject* array = zeroed ? PyArray_ZEROS(static_cast<int>(Dims), dims, NumpyType<T>::num, 0)
                           : PyArray_EMPTY(static_cast<int>(Dims), dims, NumpyType<T>::num, 0);
  if (array == nullptr) python_api_failed();
  return array;
}
template <class T, std::size_t Dims>
PyObject* zeros_array(const std::array<npy_intp, Dims>& shape) {
  return numpy_array<T>(shape, true);
}
template <class T, std::size_t Dims>
PyObject* empty_array(const std::array<npy_intp, Dims>& shape) {
  return numpy_array<T>(shape, false);
}

// A new writeable array that takes over `values` (no copy).
template <class T, class Alloc, std::size_t Dims>
PyObject* array_from_vector(std::vector<T, Alloc>&& values, const std::array<npy_intp, Dims>& shape) {
  using Vector = std::vector<T, Alloc>;
  // NumPy allocates a buffer of its own for no data; it then owns the array.
  if (values.empty()) return zeros_array<T>(shape);
  if (!numpy_ready()) throw PythonErrorSet{};
  auto* held = new Vector(std::move(values));
  PyObject* owner = buffer_owner(held, [](void* p) { delete static_cast<Vector*>(p); });
  if (owner == nullptr) {
    delete held;
    python_api_failed();
  }
  PyObject* array = PyArray_SimpleNewFromData(static_cast<int>(Dims),
                                              const_cast<npy_intp*>(shape.data()),
                                              NumpyType<T>::num, held->data());
  if (array == nullptr) {
    Py_DECREF(owner);
    python_api_failed();
  }
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), owner) < 0) {
    Py_DECREF(array);
    python_api_failed();
  }
  return array;
}

}  // namespace velkora::py

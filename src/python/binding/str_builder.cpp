/*
 * Keeps a compact ASCII str whose buffer is written directly and grows by at least doubling. At
 * the first non-ASCII piece it falls back to a UTF-8 byte string. finish either trims the str to
 * its used length or decodes the bytes.
 */
#include "python/binding/str_builder.hpp"

#include <algorithm>
#include <cstring>

#include "platform/huge_page_allocator.hpp"
#include "python/binding/errors.hpp"

namespace velkora::py {
namespace {

bool is_ascii(std::string_view s) {
  unsigned char any = 0;  // a plain reduction, which the compiler vectorises
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

char* chars(PyObject* str) { return static_cast<char*>(PyUnicode_DATA(str)); }

}  // namespace

StrBuilder::StrBuilder(std::size_t expected_bytes) {
  capacity_ = std::max<std::size_t>(expected_bytes, 64);  // never the shared empty str
  str_ = check(PyUnicode_New(static_cast<Py_ssize_t>(capacity_), 127));
  advise_huge_pages(chars(str_), capacity_);
}

StrBuilder::~StrBuilder() { Py_XDECREF(str_); }

void StrBuilder::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  // For example, capacity 64 and a need of 100 grow to 128, while a need of 300 grows to exactly
  // 300.
  const std::size_t grown = std::max(bytes, capacity_ * 2);
  // A fresh, unshared str may be resized; on failure it stays as it was.
  if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(grown)) < 0) throw PythonErrorSet{};
  capacity_ = grown;
  advise_huge_pages(chars(str_) + size_, capacity_ - size_);
}

void StrBuilder::append(std::string_view piece) {
  if (str_ != nullptr && is_ascii(piece)) {
    reserve(size_ + piece.size());
    std::memcpy(chars(str_) + size_, piece.data(), piece.size());
    size_ += piece.size();
    return;
  }
  if (str_ != nullptr) {
    // ASCII bytes are valid UTF-8, so the text so far is copied as it is and the str is released,
    // leaving only one copy.
    utf8_.reserve(capacity_);
    utf8_.assign(chars(str_), size_);
    Py_CLEAR(str_);
  }
  utf8_ += piece;
}

PyObject* StrBuilder::finish() {
  if (str_ == nullptr) {
    PyObject* decoded = check(PyUnicode_FromStringAndSize(utf8_.data(), static_cast<Py_ssize_t>(utf8_.size())));
    utf8_.clear();
    return decoded;
  }
  // An empty result skips the resize and returns a fresh empty str.
  if (size_ == 0) {
    Py_CLEAR(str_);
    return check(PyUnicode_New(0, 0));
  }
  if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(size_)) < 0) throw PythonErrorSet{};
  PyObject* out = str_;
  str_ = nullptr;
  size_ = capacity_ = 0;
  return out;
}

}  // namespace velkora::py

// A str built from UTF-8 pieces without holding the text twice. While the
// pieces are ASCII they go straight into the str's own buffer, which grows in
// place and, once large, sits on huge pages (fresh 4 KiB pages would cost
// more in faults than the copying); the first other piece moves what there is
// to a byte buffer that is decoded at the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "python/binding/python.hpp"

namespace velkora::py {

class StrBuilder {
 public:
  explicit StrBuilder(std::size_t expected_bytes);
  ~StrBuilder();
  StrBuilder(const StrBuilder&) = delete;
  StrBuilder& operator=(const StrBuilder&) = delete;

  void append(std::string_view piece);
  // The str (a new reference); the builder is empty afterwards.
  PyObject* finish();

 private:
  void reserve(std::size_t bytes);

  PyObject* str_ = nullptr;  // compact ASCII, capacity_ characters; NULL once utf8_ is used
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::string utf8_;
};

}  // namespace velkora::py

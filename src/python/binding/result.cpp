#include "python/binding/result.hpp"

#include <cstring>

namespace velkora::py {

PyObject* large_text_to_python(const std::string& s) {
  unsigned char any = 0;  // a plain reduction, which the compiler vectorises
  for (char c : s) any |= static_cast<unsigned char>(c);
  if (any >= 0x80) {  // the decoder sizes the str by its widest character
    return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
  }
  PyObject* text = check(PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127));
  void* data = PyUnicode_DATA(text);
  advise_huge_pages(data, s.size());
  std::memcpy(data, s.data(), s.size());
  return text;
}

}  // namespace velkora::py

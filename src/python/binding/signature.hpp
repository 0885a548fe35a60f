// Parsed text signatures and the one argument unpacker.
//
// Every callable's doc string starts with its text signature
// ("name(a, b=1)" or "name($self, a)"), which is the single source of its
// parameter names and of how many of them are required. `Signature` is filled
// from it once, at registration; `unpack_*` then bind positional and keyword
// arguments to those names and raise every binding TypeError.
#pragma once

#include <cstddef>
#include <cstdint>

#include "python/binding/python.hpp"

namespace velkora::py {

inline constexpr std::size_t kMaxParams = 16;

struct Signature {
  PyMethodDef def{};              // handed to the interpreter; must stay put
  char name[64]{};
  const char* owner = nullptr;    // class name for methods, shown as "Owner.name()"
  PyObject* names[kMaxParams]{};  // interned parameter names
  PyObject* defaults[kMaxParams]{};  // the signature's default values, NULL when required
  std::uint8_t count = 0;         // parameters, without $self
  std::uint8_t required = 0;      // leading parameters without a default
  std::uint16_t ellipsis_defaults = 0;  // bit i: the default is written `...`, so an
                                        // Ellipsis given there means the default
  bool ready = false;

  // Parses the first line of `doc`. Returns false with a Python error set
  // when the text is not a signature of at most kMaxParams parameters.
  bool init(const char* doc, const char* owner_name);

  // Back to unparsed, dropping the names and defaults of a finalised
  // interpreter without touching them; `def` keeps its address.
  void forget() noexcept { *this = Signature{}; }
};

// Binds fast-call arguments (positional array + keyword names) to `out`
// (`sig.count` borrowed references; an omitted argument gets its default,
// which then goes through the same conversion as a given value; so does an
// Ellipsis given for a default written `...`).
// Returns false with TypeError set.
bool unpack_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** out);

// The same for a constructor's argument tuple and keyword dictionary.
bool unpack_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

}  // namespace velkora::py

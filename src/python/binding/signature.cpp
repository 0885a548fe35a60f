/*
 * Turns a callable's text signature into parameter names, a required count and parsed defaults,
 * then binds each call's arguments against them. init must succeed on a Signature before either
 * unpacker uses it. Both unpackers fill out positionally, place keywords through find_param, and
 * finish in check_required, which reports missing arguments and fills in defaults. Every failure
 * sets a Python exception and returns false, so callers only test the result.
 */
#include "python/binding/signature.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace velkora::py {
namespace {

// Returns false so a caller can fail with a single return; %.80s cuts the quoted doc string to 80
// bytes.
bool bad_signature(const char* doc) {
  PyErr_Format(PyExc_SystemError, "malformed text signature in doc string: %.80s", doc);
  return false;
}

std::string display_name(const Signature& sig) {
  std::string s;
  if (sig.owner != nullptr) {
    s += sig.owner;
    s += '.';
  }
  s += sig.name;
  s += "()";
  return s;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string quoted_list(const PyObject* const* names, std::size_t n) {
  // A comma goes after an item only when there are more than two, and the last item is joined by "
  // and " rather than a plain space.
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      if (n > 2) s += ',';
      s += i == n - 1 ? " and " : " ";
    }
    s += '\'';
    s += PyUnicode_AsUTF8(const_cast<PyObject*>(names[i]));
    s += '\'';
  }
  return s;
}

[[gnu::cold]] bool too_many_positional(const Signature& sig, Py_ssize_t given) {
  const char* was = given == 1 ? "was" : "were";
  const std::string who = display_name(sig);
  // With optional parameters the message shows the range. For example, with required 1, count 3
  // and 4 given: "f() takes from 1 to 3 positional arguments but 4 were given".
  if (sig.required != sig.count) {
    PyErr_Format(PyExc_TypeError, "%s takes from %u to %u positional arguments but %zd %s given",
                 who.c_str(), unsigned(sig.required), unsigned(sig.count), given, was);
  } else {
    PyErr_Format(PyExc_TypeError, "%s takes %u positional arguments but %zd %s given", who.c_str(),
                 unsigned(sig.count), given, was);
  }
  return false;
}

[[gnu::cold]] bool unexpected_keyword(const Signature& sig, PyObject* key) {
  PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'",
               display_name(sig).c_str(), key);
  return false;
}

[[gnu::cold]] bool multiple_values(const Signature& sig, PyObject* key) {
  PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%U'",
               display_name(sig).c_str(), key);
  return false;
}

[[gnu::cold]] bool missing_required(const Signature& sig, PyObject** out) {
  // n never exceeds required, which is at most count and so at most kMaxParams, so the array holds
  // every missing name; all of them are listed, not just the first.
  const PyObject* missing[kMaxParams];
  std::size_t n = 0;
  for (std::size_t i = 0; i < sig.required; ++i) {
    if (out[i] == nullptr) missing[n++] = sig.names[i];
  }
  const std::string list = quoted_list(missing, n);
  PyErr_Format(PyExc_TypeError, "%s missing %zu required positional %s: %s",
               display_name(sig).c_str(), n, n == 1 ? "argument" : "arguments", list.c_str());
  return false;
}

int find_param(const Signature& sig, PyObject* key) {
  for (std::size_t i = 0; i < sig.count; ++i) {
    if (sig.names[i] == key) return int(i);
  }
  for (std::size_t i = 0; i < sig.count; ++i) {
    const int cmp = PyUnicode_Compare(sig.names[i], key);
    if (cmp == 0) return int(i);
    // PyUnicode_Compare returns -1 with an error set when it cannot compare, for instance with a
    // key that is not a str. That error is cleared so the search goes on and ends in the caller's
    // own TypeError.
    if (cmp == -1 && PyErr_Occurred()) PyErr_Clear();
  }
  return -1;
}

bool place_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** out) {
  const int i = find_param(sig, key);
  if (i < 0) return unexpected_keyword(sig, key);
  if (out[i] != nullptr) return multiple_values(sig, key);
  out[i] = value;
  return true;
}

bool check_required(const Signature& sig, PyObject** out) {
  for (std::size_t i = 0; i < sig.required; ++i) {
    if (out[i] == nullptr) return missing_required(sig, out);
  }
  for (std::size_t i = sig.required; i < sig.count; ++i) {
    // An Ellipsis counts as omitted only where the signature wrote the default as ...; anywhere
    // else it is passed through as a real value.
    const bool shown_default = out[i] == Py_Ellipsis && (sig.ellipsis_defaults >> i & 1u) != 0;
    if (out[i] == nullptr || shown_default) out[i] = sig.defaults[i];
  }
  return true;
}

// A default as written in a text signature: None, "text", 0.1, 44257, or
// ... for an empty sequence (a text signature has no literal for one).
PyObject* parse_default(std::string_view text) {
  // Returns a new reference, or NULL with a Python error set. Text containing '.', 'e' or 'E' is
  // read as a float, and everything else as a base-10 integer.
  if (text == "None") return Py_NewRef(Py_None);
  if (text == "...") return PyTuple_New(0);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return PyUnicode_InternFromString(std::string(text.substr(1, text.size() - 2)).c_str());
  }
  const std::string s(text);
  if (s.find_first_of(".eE") != std::string::npos) {
    PyObject* str = PyUnicode_FromString(s.c_str());
    if (str == nullptr) return nullptr;
    PyObject* value = PyFloat_FromString(str);
    Py_DECREF(str);
    return value;
  }
  char* end = nullptr;
  PyObject* value = PyLong_FromString(s.c_str(), &end, 10);
  // PyLong_FromString stops at the first character it cannot use, so trailing text such as "12x"
  // makes the whole default invalid.
  if (value != nullptr && *end != '\0') Py_CLEAR(value);
  return value;
}

}  // namespace

// For "f($self, a, b=1)", name becomes "f", $self is skipped and a is required. b gets the default
// 1, so count is 2 and required is 1.
bool Signature::init(const char* doc, const char* owner_name) {
  owner = owner_name;
  std::string_view text(doc);
  const std::size_t open = text.find('(');
  const std::size_t close = text.find(')');
  // open must be below sizeof name so that the name and its terminator fit, which allows at most
  // 63 characters.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      open >= sizeof name) {
    return bad_signature(doc);
  }
  std::memcpy(name, doc, open);
  name[open] = '\0';
  std::string_view params = text.substr(open + 1, close - open - 1);
  count = 0;
  required = 0;
  ellipsis_defaults = 0;
  bool seen_default = false;
  while (!params.empty()) {
    std::size_t comma = params.find(',');
    std::string_view param = params.substr(0, comma);
    params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 1);
    while (!param.empty() && param.front() == ' ') param.remove_prefix(1);
    const std::size_t eq = param.find('=');
    const bool has_default = eq != std::string_view::npos;
    std::string_view pname = param.substr(0, eq);
    if (pname == "$self" || pname == "$module") continue;
    // Rejects a parameter without a default that follows one with a default, and also rejects a
    // seventeenth parameter.
    if (pname.empty() || count == kMaxParams || (seen_default && !has_default)) {
      return bad_signature(doc);
    }
    seen_default |= has_default;
    PyObject* interned = PyUnicode_InternFromString(std::string(pname).c_str());
    if (interned == nullptr) return false;
    if (has_default) {
      const std::string_view text = param.substr(eq + 1);
      // The bit index is the parameter's position; with at most 16 parameters it fits the 16-bit
      // mask.
      if (text == "...") ellipsis_defaults |= std::uint16_t(1u << count);
      defaults[count] = parse_default(text);
      if (defaults[count] == nullptr) {
        PyErr_Clear();
        return bad_signature(doc);
      }
    } else {
      ++required;
    }
    names[count++] = interned;
  }
  // def points into this struct's own name and into the caller's doc, so both must stay valid
  // while the interpreter uses def.
  def.ml_name = name;
  def.ml_doc = doc;
  ready = true;
  return true;
}

bool unpack_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** out) {
  // PyVectorcall_NARGS strips the offset flag from nargs. Keyword values follow the positional
  // ones in args, hence args[npos + k].
  const Py_ssize_t npos = PyVectorcall_NARGS(nargs);
  if (npos > Py_ssize_t(sig.count)) return too_many_positional(sig, npos);
  // Slots past the positionals start as NULL so that place_keyword can tell a given argument from
  // an omitted one.
  for (std::size_t i = 0; i < sig.count; ++i) out[i] = Py_ssize_t(i) < npos ? args[i] : nullptr;
  if (kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      if (!place_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[npos + k], out)) return false;
    }
  }
  return check_required(sig, out);
}

bool unpack_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
  const Py_ssize_t npos = PyTuple_GET_SIZE(args);
  if (npos > Py_ssize_t(sig.count)) return too_many_positional(sig, npos);
  for (std::size_t i = 0; i < sig.count; ++i) {
    out[i] = Py_ssize_t(i) < npos ? PyTuple_GET_ITEM(args, i) : nullptr;
  }
  if (kwargs != nullptr) {
    PyObject* key;
    PyObject* value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!place_keyword(sig, key, value, out)) return false;
    }
  }
  return check_required(sig, out);
}

}  // namespace velkora::py

// Heap types of the module's classes, each described by one constexpr record.
//
// Every class shares one registration rule: created from a type spec, derived
// from object, full name "velkora_engine.velkora_engine.<Name>", default flags
// only (no subclassing, no __dict__, no weak references, no GC), a borrow flag
// in every instance, and a constructor or the "No constructor defined" error.
#pragma once

#include <cstddef>
#include <span>

#include "python/binding/callable.hpp"

namespace velkora::py {

inline constexpr const char* kModulePath = "velkora_engine.velkora_engine";

using GetterCall = PyObject* (*)(PyObject*, void*);

struct Getter {
  const char* name;
  const char* doc;  // one line or nullptr
  GetterCall get;
};

struct ClassDef {
  const char* name;         // the Python name
  const char* doc;          // "Name(signature)\n--\n\n", or nullptr without a constructor
  Signature* ctor_sig;      // nullptr without a constructor
  newfunc ctor;
  std::span<const Callable> methods;
  std::span<const Getter> getters;
  lenfunc length;           // len(obj), or nullptr
  reprfunc repr;            // repr(obj), or nullptr
  Py_ssize_t basicsize;
  destructor dealloc;
  PyTypeObject** type;      // the cached type object
};

// Constructors: `T f(args...)` or `std::expected<T, E> f(args...)`.
template <class T>
struct CtorResult {
  static T&& unwrap(T&& v) { return std::move(v); }
};
template <class T, class E>
struct CtorResult<std::expected<T, E>> {
  static T&& unwrap(std::expected<T, E>&& r) {
    if (!r) raise_returned_error(std::move(r.error()));
    return std::move(*r);
  }
};

template <auto Impl>
struct CtorBinding {
  static inline constinit Signature sig{};
  using Traits = FnTraits<decltype(Impl)>;
  using Result = typename Traits::Result;
  using T = std::remove_cvref_t<decltype(CtorResult<Result>::unwrap(std::declval<Result>()))>;

  static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return firewall<PyObject*>(nullptr, [&]() -> PyObject* {
      PyObject* argv[kMaxParams + 1];
      if (!unpack_tuple(sig, args, kwargs, argv)) return nullptr;
      using Params = typename Traits::Args;
      typename HoldersOf<Params>::type holders;
      if (!detail::load_all(std::make_index_sequence<std::tuple_size_v<Params>>{}, holders, sig,
                            argv)) {
        return nullptr;
      }
      T value = CtorResult<Result>::unwrap(
          std::apply([](auto&... h) { return Impl(h.get()...); }, holders));
      return make_instance<T>(type, std::move(value));
    });
  }
};

// Property getters: `R f(const T&)`, read under a shared borrow.
template <auto Impl>
struct GetterBinding {
  using Self = ReceiverOf<decltype(Impl)>;
  static PyObject* get(PyObject* self, void*) noexcept {
    return firewall<PyObject*>(nullptr, [&]() -> PyObject* {
      SharedRef<Self> ref;
      if (!ref.acquire(self)) return nullptr;
      return to_python(Impl(ref.get()));
    });
  }
};

template <auto Impl>
constexpr Getter property(const char* name, const char* doc = nullptr) {
  return {name, doc, &GetterBinding<Impl>::get};
}

// len(obj) from `std::uint64_t f(const T&)`; a length beyond Py_ssize_t raises
// OverflowError without a message.
template <auto Impl>
struct LengthBinding {
  using Self = ReceiverOf<decltype(Impl)>;
  static Py_ssize_t length(PyObject* self) noexcept {
    return firewall<Py_ssize_t>(-1, [&]() -> Py_ssize_t {
      SharedRef<Self> ref;
      if (!ref.acquire(self)) return -1;
      const auto n = Impl(ref.get());
      if (n > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) {
        PyErr_SetNone(PyExc_OverflowError);
        return -1;
      }
      return static_cast<Py_ssize_t>(n);
    });
  }
};

// repr(obj) from `std::string f(const T&)`.
template <auto Impl>
struct ReprBinding {
  using Self = ReceiverOf<decltype(Impl)>;
  static PyObject* repr(PyObject* self) noexcept {
    return firewall<PyObject*>(nullptr, [&]() -> PyObject* {
      SharedRef<Self> ref;
      if (!ref.acquire(self)) return nullptr;
      return to_python(Impl(ref.get()));
    });
  }
};

// A class without a constructor: instances come only from the module's code.
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

struct ClassParts {
  const char* doc = nullptr;
  std::span<const Callable> methods = {};
  std::span<const Getter> getters = {};
  lenfunc length = nullptr;
  reprfunc repr = nullptr;
};

template <BoundClass T, auto Ctor>
constexpr ClassDef class_def(ClassParts parts) {
  return {T::python_name, parts.doc, &CtorBinding<Ctor>::sig, &CtorBinding<Ctor>::construct,
          parts.methods, parts.getters, parts.length, parts.repr,
          static_cast<Py_ssize_t>(sizeof(Instance<T>)), &dealloc_instance<T>, &type_object<T>};
}

template <BoundClass T>
constexpr ClassDef class_without_constructor(ClassParts parts) {
  return {T::python_name, nullptr, nullptr, &no_constructor, parts.methods, parts.getters,
          parts.length, parts.repr, static_cast<Py_ssize_t>(sizeof(Instance<T>)),
          &dealloc_instance<T>, &type_object<T>};
}

// Returns the class's type object (borrowed), creating it on first use.
PyTypeObject* get_or_create_type(const ClassDef& def);

// Drops the type object and signatures a finalised interpreter made for the
// class, without touching them: the next use creates them anew.
void forget_type(const ClassDef& def) noexcept;

}  // namespace velkora::py

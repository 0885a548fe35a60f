// Declarative bindings: one constexpr record per callable.
//
//   constexpr Callable functions[] = {
//       function<&pack_bitstream>("pack_bitstream(bits)\n--\n\n"),
//   };
//
// The trampoline of each record binds the arguments to the text signature of
// its doc string, borrows the receiver (shared for `const Self&`, exclusive for
// `Self&`), converts the arguments in signature order by their C++ parameter
// types, calls the implementation inside the firewall, and converts the result.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/binding/convert.hpp"
#include "python/binding/errors.hpp"
#include "python/binding/instance.hpp"
#include "python/binding/result.hpp"
#include "python/binding/signature.hpp"

namespace velkora::py {

using FastCallKw = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
using NoArgsCall = PyObject* (*)(PyObject*, PyObject*);

// One module function, method or static method.
struct Callable {
  const char* doc;    // text signature, "\n--\n\n", description
  Signature* sig;     // filled at registration
  FastCallKw fast;    // METH_FASTCALL | METH_KEYWORDS entry, or
  NoArgsCall noargs;  // METH_NOARGS entry when there are no parameters
  bool is_static;
  std::size_t arity;  // parameters after the receiver, checked against the doc
};

// Holders: how each C++ parameter type is loaded and handed to the call.
template <class P>
struct Holder {
  using V = std::remove_cvref_t<P>;
  V value{};
  bool load(PyObject* obj) { return Arg<V>::load(obj, value); }
  V&& get() { return std::move(value); }
};

// `const T&` of a bound class: a shared borrow of that instance.
template <BoundClass T>
struct Holder<const T&> {
  SharedRef<T> ref;
  bool load(PyObject* obj) { return ClassArg<T>::check(obj) && ref.acquire(obj); }
  const T& get() { return ref.get(); }
};

// A sequence of instances, each kept alive and borrowed for reading for the
// whole call: a sequence may build its items on demand and drop them at once.
template <BoundClass T>
struct Holder<std::vector<const T*>> {
  struct Item {
    OwnedRef owner;    // declared first: released after the borrow
    SharedRef<T> ref;
  };
  std::vector<Item> held;
  std::vector<const T*> items;
  bool load(PyObject* obj) {
    ReadingRef iter;
    Py_ssize_t hint;
    if (!begin_sequence(obj, iter, hint) || !reserve_sequence<Item>(obj, hint, held)) return false;
    while (OwnedRef item{next_item(iter.get())}) {
      if (!ClassArg<T>::check(item.get())) return false;
      Item& entry = held.emplace_back(std::move(item), SharedRef<T>{});
      if (!entry.ref.acquire(entry.owner.get())) return false;
    }
    if (PyErr_Occurred()) return false;
    items.reserve(held.size());
    for (const Item& entry : held) items.push_back(&entry.ref.get());
    return true;
  }
  std::vector<const T*>&& get() { return std::move(items); }
};

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr std::size_t arity = sizeof...(A);
};

template <class Tuple>
struct HoldersOf;
template <class... A>
struct HoldersOf<std::tuple<A...>> {
  using type = std::tuple<Holder<A>...>;
};

namespace detail {

template <std::size_t... I, class Holders>
bool load_all(std::index_sequence<I...>, Holders& holders, const Signature& sig,
              PyObject* const* argv) {
  bool ok = true;
  // In signature order; the first failure stops the rest.
  ((ok = ok && (std::get<I>(holders).load(argv[I]) ||
                (wrap_argument_error(sig.names[I]), false))),
   ...);
  return ok;
}

template <class R, class Call>
PyObject* finish(Call&& call) {
  if constexpr (std::is_void_v<R>) {
    call();
    return Py_NewRef(Py_None);
  } else {
    return to_python(call());
  }
}

template <std::size_t Skip, class Tuple,
          class Seq = std::make_index_sequence<std::tuple_size_v<Tuple> - Skip>>
struct DropFront;
template <std::size_t Skip, class Tuple, std::size_t... I>
struct DropFront<Skip, Tuple, std::index_sequence<I...>> {
  using type = std::tuple<std::tuple_element_t<I + Skip, Tuple>...>;
};

// Calls `impl(receiver..., converted args...)` with arguments bound to `argv`.
template <auto Impl, class... Receiver>
PyObject* invoke(const Signature& sig, PyObject* const* argv, Receiver&... receiver) {
  using Traits = FnTraits<decltype(Impl)>;
  using Params = typename DropFront<sizeof...(Receiver), typename Traits::Args>::type;
  typename HoldersOf<Params>::type holders;
  if (!load_all(std::make_index_sequence<std::tuple_size_v<Params>>{}, holders, sig, argv)) {
    return nullptr;
  }
  return finish<typename Traits::Result>([&]() -> decltype(auto) {
    return std::apply([&](auto&... h) -> decltype(auto) { return Impl(receiver..., h.get()...); },
                      holders);
  });
}

}  // namespace detail

template <class F>
using ReceiverOf = std::remove_cvref_t<std::tuple_element_t<0, typename FnTraits<F>::Args>>;

template <class F>
constexpr bool kSharedReceiver =
    std::is_const_v<std::remove_reference_t<std::tuple_element_t<0, typename FnTraits<F>::Args>>>;

// Entry points, one instantiation per implementation.
template <auto Impl>
struct Binding {
  static inline constinit Signature sig{};
  using Traits = FnTraits<decltype(Impl)>;

  static PyObject* argv_or_unpack(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                                  PyObject** buf, PyObject* const*& argv) {
    if (kwnames == nullptr && PyVectorcall_NARGS(nargs) == Py_ssize_t(sig.count) &&
        sig.ellipsis_defaults == 0) {
      argv = args;  // all given by position, none to replace: bind in place
      return Py_None;
    }
    argv = buf;
    return unpack_fastcall(sig, args, nargs, kwnames, buf) ? Py_None : nullptr;
  }

  // Module functions and static methods.
  static PyObject* function(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) noexcept {
    return firewall<PyObject*>(nullptr, [&]() -> PyObject* {
      PyObject* buf[kMaxParams + 1];
      PyObject* const* argv;
      if (argv_or_unpack(args, nargs, kwnames, buf, argv) == nullptr) return nullptr;
      return detail::invoke<Impl>(sig, argv);
    });
  }

  static PyObject* function_noargs(PyObject*, PyObject*) noexcept {
    return firewall<PyObject*>(nullptr, [&]() -> PyObject* {
      return detail::invoke<Impl>(sig, nullptr);
    });
  }

};

// Instance methods: the receiver is borrowed before any argument is converted.
template <auto Impl>
struct MethodBinding : Binding<Impl> {
  using Binding<Impl>::sig;
  using Binding<Impl>::argv_or_unpack;
  template <class Ref, bool kNoArgs>
  static PyObject* with_receiver(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
    PyObject* buf[kMaxParams + 1];
    PyObject* const* argv = nullptr;
    if (!kNoArgs && argv_or_unpack(args, nargs, kwnames, buf, argv) == nullptr) return nullptr;
    Ref ref;
    if (!ref.acquire(self)) return nullptr;
    auto& receiver = ref.get();
    return detail::invoke<Impl>(sig, argv, receiver);
  }

  using Self = ReceiverOf<decltype(Impl)>;
  using SelfRef = std::conditional_t<kSharedReceiver<decltype(Impl)>, SharedRef<Self>,
                                     ExclusiveRef<Self>>;

  static PyObject* method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) noexcept {
    return firewall<PyObject*>(nullptr, [&]() -> PyObject* {
      return with_receiver<SelfRef, false>(self, args, nargs, kwnames);
    });
  }

  static PyObject* method_noargs(PyObject* self, PyObject*) noexcept {
    return firewall<PyObject*>(nullptr, [&]() -> PyObject* {
      return with_receiver<SelfRef, true>(self, nullptr, 0, nullptr);
    });
  }
};

template <auto Impl>
constexpr Callable function(const char* doc) {
  using B = Binding<Impl>;
  constexpr std::size_t n = B::Traits::arity;
  if constexpr (n == 0) {
    return {doc, &B::sig, nullptr, &B::function_noargs, false, 0};
  } else {
    return {doc, &B::sig, &B::function, nullptr, false, n};
  }
}

template <auto Impl>
constexpr Callable static_method(const char* doc) {
  Callable c = function<Impl>(doc);
  c.is_static = true;
  return c;
}

template <auto Impl>
constexpr Callable method(const char* doc) {
  using B = MethodBinding<Impl>;
  constexpr std::size_t n = B::Traits::arity - 1;
  if constexpr (n == 0) {
    return {doc, &B::sig, nullptr, &B::method_noargs, false, 0};
  } else {
    return {doc, &B::sig, &B::method, nullptr, false, n};
  }
}

// Fills the signature and method definition of a callable (once per interpreter).
bool prepare(const Callable& c, const char* owner);

}  // namespace velkora::py

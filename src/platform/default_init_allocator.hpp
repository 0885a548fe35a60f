// An allocator whose value-less construct() leaves elements uninitialised, so
// a vector sized for a buffer that is about to be overwritten costs no memset.
// UninitVector's buffers are result buffers, often large: they go on huge
// pages, in regions reused from released buffers, so every element must be
// written before it is read.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "platform/huge_page_allocator.hpp"

namespace velkora {

template <class T, class Base = std::allocator<T>>
struct DefaultInitAllocator : Base {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
  };
  using Base::Base;

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::allocator_traits<Base>::construct(static_cast<Base&>(*this), p, std::forward<Args>(args)...);
  }
};

template <class T>
using UninitVector = std::vector<T, DefaultInitAllocator<T, HugePageAllocator<T>>>;

}  // namespace velkora

// Internal failures: broken invariants and misuse that the Python layer turns
// into the module's internal-failure exception (never a crash). Core code
// throws them; validation errors are returned as std::expected instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace velkora {

class InternalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn, gnu::cold]] void fail_index_out_of_bounds(std::size_t len, std::size_t index);
[[noreturn, gnu::cold]] void fail_slice_end(std::size_t end, std::size_t len);
[[noreturn, gnu::cold]] void fail_capacity_overflow();
[[noreturn, gnu::cold]] void fail_zero_chunk_size();
[[noreturn, gnu::cold]] void fail_equality(const char* message, std::uint64_t left, std::uint64_t right);
[[noreturn, gnu::cold]] void fail(const std::string& text);

// The C++ runtime keeps a thread's exception state in thread-local storage
// that a dynamically loaded module only gets on the thread's first throw; if
// memory has run out by then, the loader ends the process. Every thread that
// may throw calls this before its work, so that storage exists in time.
void touch_exception_state() noexcept;

// Set on a thread once its exception state exists. Static TLS, so reading it
// allocates nothing and costs one load.
[[gnu::tls_model("initial-exec")]] constinit inline thread_local bool t_exception_state_ready = false;

// touch_exception_state() once per thread, for entry points any thread may call.
inline void prepare_exception_state() noexcept {
  if (!t_exception_state_ready) [[unlikely]] {
    touch_exception_state();
    t_exception_state_ready = true;
  }
}

// Bounds-checked element access with the index-out-of-bounds failure text.
template <class Seq>
decltype(auto) checked_at(Seq& seq, std::size_t index) {
  if (index >= seq.size()) fail_index_out_of_bounds(seq.size(), index);
  return seq[index];
}

}  // namespace velkora

/*
 * Builds the message text for each internal failure and throws it as InternalFailure through fail.
 * Also holds the per-thread step that makes a thread's exception state exist before its first
 * throw.
 */
#include "platform/failure.hpp"

#include <exception>

namespace velkora {

void touch_exception_state() noexcept {
  // Declared pure, so an unused result would be dropped; the empty asm uses it.
  const int in_flight = std::uncaught_exceptions();
  // The empty asm takes in_flight as an input, so the call that sets up the thread's exception
  // state is kept.
  asm volatile("" : : "r"(in_flight));
}

void fail(const std::string& text) { throw InternalFailure(text); }

void fail_index_out_of_bounds(std::size_t len, std::size_t index) {
  fail("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
       std::to_string(index));
}

void fail_slice_end(std::size_t end, std::size_t len) {
  fail("range end index " + std::to_string(end) + " out of range for slice of length " +
       std::to_string(len));
}

void fail_capacity_overflow() { fail("capacity overflow"); }

void fail_zero_chunk_size() { fail("chunk size must be non-zero"); }

void fail_equality(const char* message, std::uint64_t left, std::uint64_t right) {
  fail(std::string("assertion `left == right` failed: ") + message + "\n  left: " +
       std::to_string(left) + "\n right: " + std::to_string(right));
}

}  // namespace velkora

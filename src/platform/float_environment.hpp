// The floating-point environment every computation runs in, whatever state
// the calling thread is in: round to nearest, no flush-to-zero or
// denormals-are-zero, x87 extended precision, every exception masked. The
// results depend on it (the math functions work in x87 extended precision,
// the kernels in SSE), and a caller may have changed any of it: a rounding
// mode for interval arithmetic, FTZ/DAZ left by a library built with
// -ffast-math, enabled traps.
//
// Entry points hold a DefaultFloatEnvironment for the call. In the default
// modes it reads three registers and, on exit, three again and undoes what
// changed (the flags the call raised, modes that code it called back
// changed); otherwise it saves the caller's environment, installs the
// default and restores the saved one exactly (modes, masks and flags).
// Either way the caller gets back its own state: nothing that happens
// inside the call survives it. Code that the call runs and that may change
// the state (the interpreter running Python code) is followed by
// enter_default_float_environment() before anything is computed again.
#pragma once

#include <cstdint>

#if !defined(__x86_64__)
#error "the floating-point environment is handled for x86-64 only"
#endif

namespace velkora {

// MXCSR: every exception masked, round to nearest, FTZ and DAZ clear.
inline constexpr std::uint32_t kDefaultMxcsr = 0x1F80;
inline constexpr std::uint32_t kMxcsrFlags = 0x3F;
// x87 control word: every exception masked, 64-bit significand, round to
// nearest; only the mask, precision and rounding fields count.
inline constexpr std::uint16_t kDefaultX87Control = 0x037F;
inline constexpr std::uint16_t kX87ControlFields = 0x0F3F;
// x87 status word: the exception flags, the stack fault and the summary bit.
inline constexpr std::uint16_t kX87Flags = 0x7F;

namespace detail {

inline std::uint32_t read_mxcsr() noexcept {
  std::uint32_t value;
  asm volatile("stmxcsr %0" : "=m"(value) : : "memory");
  return value;
}

inline void write_mxcsr(std::uint32_t value) noexcept {
  asm volatile("ldmxcsr %0" : : "m"(value) : "memory");
}

inline std::uint16_t read_x87_control() noexcept {
  std::uint16_t value;
  asm volatile("fnstcw %0" : "=m"(value) : : "memory");
  return value;
}

// MXCSR and the x87 control and status words, as a guard reads them on
// entry and exit: the x87 words as one value (the control word in the low
// half), so that one comparison covers both.
struct FloatRegisters {
  std::uint32_t mxcsr;
  std::uint32_t x87;
  std::uint16_t x87_control() const { return static_cast<std::uint16_t>(x87); }
  std::uint16_t x87_status() const { return static_cast<std::uint16_t>(x87 >> 16); }
};
// What of the x87 words a guard gives back: the whole control word, the flags.
inline constexpr std::uint32_t kX87Compared = 0xFFFFu | std::uint32_t{kX87Flags} << 16;

// Into memory: stored values compare more cheaply than returned ones.
inline void read_float_registers(FloatRegisters& r) noexcept {
  asm volatile("stmxcsr %0\n\tfnstcw %1\n\tfnstsw 2+%1" : "=m"(r.mxcsr), "=m"(r.x87) : : "memory");
}

// The x87 environment as FNSTENV stores it in 64-bit mode.
struct X87Environment {
  std::uint16_t control, unused0, status, unused1;
  std::uint32_t rest[5];
};
static_assert(sizeof(X87Environment) == 28);

inline bool in_default_modes(std::uint32_t mxcsr, std::uint16_t x87_control) noexcept {
  return (mxcsr & ~kMxcsrFlags) == kDefaultMxcsr &&
         (x87_control & kX87ControlFields) == (kDefaultX87Control & kX87ControlFields);
}

// Clears the x87 flags and installs the default x87 control word and MXCSR.
void install_default_environment() noexcept;
// Sets the x87 control word to `control` and the status flags to those of
// `status`, in one step: a flag loaded under an unmasked exception would trap.
[[gnu::cold]] void restore_x87(std::uint16_t control, std::uint16_t status) noexcept;

}  // namespace detail

// Holds the default environment on this thread for its lifetime and gives
// the caller's back on exit. Not movable: it lives in the entry's frame.
class DefaultFloatEnvironment {
 public:
  DefaultFloatEnvironment() noexcept {
    detail::read_float_registers(entry_);
    if (!detail::in_default_modes(entry_.mxcsr, entry_.x87_control())) [[unlikely]] {
      switch_to_default();
    }
  }

  ~DefaultFloatEnvironment() {
    if (switched_) [[unlikely]] {
      restore_saved();
      return;
    }
    // The whole of MXCSR and of the x87 control word, not only the flags:
    // code called back (Python code) may have changed a mode of either unit.
    detail::FloatRegisters now;
    detail::read_float_registers(now);
    if (now.mxcsr != entry_.mxcsr) [[unlikely]] detail::write_mxcsr(entry_.mxcsr);
    if (((now.x87 ^ entry_.x87) & detail::kX87Compared) != 0) [[unlikely]] {
      detail::restore_x87(entry_.x87_control(), entry_.x87_status());
    }
  }

  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

 private:
  [[gnu::cold]] void switch_to_default() noexcept;
  [[gnu::cold]] void restore_saved() noexcept;

  detail::FloatRegisters entry_;  // the caller's, flags included
  bool switched_ = false;
  detail::X87Environment saved_x87_;  // the caller's, when switched_
};

// Puts this thread into the default environment (two register reads when it
// is in it): for good on a thread that owns its state, such as a pool
// worker, and for the rest of the call after code called back may have
// changed it; the call's DefaultFloatEnvironment still gives the caller's
// state back on exit.
inline void enter_default_float_environment() noexcept {
  if (!detail::in_default_modes(detail::read_mxcsr(), detail::read_x87_control())) [[unlikely]] {
    detail::install_default_environment();
  }
}

}  // namespace velkora

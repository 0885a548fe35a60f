#include "platform/float_environment.hpp"

namespace velkora {
namespace detail {

void install_default_environment() noexcept {
  // FNCLEX first: a flag pending under an unmasked exception would trap at
  // the next waiting x87 instruction.
  asm volatile("fnclex\n\tfldcw %0" : : "m"(kDefaultX87Control) : "memory");
  write_mxcsr(kDefaultMxcsr);
}

void restore_x87(std::uint16_t control, std::uint16_t status) noexcept {
  // The flags can only be written with the whole environment.
  X87Environment env;
  asm volatile("fnstenv %0" : "=m"(env) : : "memory");
  env.control = control;
  env.status = static_cast<std::uint16_t>((env.status & ~kX87Flags) | (status & kX87Flags));
  asm volatile("fldenv %0" : : "m"(env) : "memory");
}

}  // namespace detail

void DefaultFloatEnvironment::switch_to_default() noexcept {
  asm volatile("fnstenv %0" : "=m"(saved_x87_) : : "memory");
  detail::install_default_environment();
  switched_ = true;
}

void DefaultFloatEnvironment::restore_saved() noexcept {
  // FLDENV gives back the control word, the flags and the rest exactly.
  asm volatile("fldenv %0" : : "m"(saved_x87_) : "memory");
  detail::write_mxcsr(entry_.mxcsr);
}

}  // namespace velkora

// The text of the internal failure a call raises, or "no failure".
#pragma once

#include <string>

#include "platform/failure.hpp"

namespace velkora {

template <class Fn>
std::string internal_failure_text(Fn fn) {
  try {
    fn();
  } catch (const InternalFailure& failure) {
    return failure.what();
  }
  return "no failure";
}

}  // namespace velkora

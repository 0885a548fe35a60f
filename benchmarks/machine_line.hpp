// The heading line of a native benchmark, as the Python ones print it: the
// processor model, the SIMD tier the dispatchers use, the CPUs.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/cpu_features.hpp"

namespace velkora::bench {

inline std::string processor_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find_first_not_of(" \t:", line.find(':')));
  }
  return "unknown processor";
}

inline void print_machine_line(const char* title) {
  std::printf("%s: %s, simd tier %s, %u CPUs\n", title, processor_model().c_str(),
              cpu::simd_tier_name(cpu::simd_tier()), std::thread::hardware_concurrency());
}

}  // namespace velkora::bench

// Run-time environment: the processor's SIMD tier and the worker-pool size.
#include <cstdint>
#include <string>

#include "platform/cpu_features.hpp"
#include "platform/worker_pool.hpp"
#include "python/binding/callable.hpp"
#include "python/registry.hpp"

namespace velkora::py {
namespace {

std::string simd_tier() { return cpu::simd_tier_name(cpu::simd_tier()); }

std::expected<void, std::string> set_num_threads(std::uint64_t n) {
  if (n == 0) return {};  // the pool keeps (or will get) its default size
  auto created = create_global_pool(static_cast<std::size_t>(n));
  if (!created) return std::unexpected("Cannot set thread pool: " + created.error());
  return {};
}

constexpr Callable kRuntimeFunctions[] = {
    function<&simd_tier>("simd_tier()\n--\n\nReturns the highest SIMD tier available on this CPU."),
    function<&set_num_threads>(
        "set_num_threads(n)\n--\n\n"
        "Set the number of threads in the global worker pool.\n"
        "\n"
        "Must be called before any parallel operation.\n"
        "Passing 0 uses the pool's default: the number of CPU cores."),
};

}  // namespace

std::span<const Callable> runtime_functions() { return kRuntimeFunctions; }

}  // namespace velkora::py

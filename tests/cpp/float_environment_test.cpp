// The default floating-point environment: the guard installs it whatever
// state the thread is in and gives that state back exactly, the math
// functions give their default-state bits under it, and pool workers created
// in another state run their items in it. The states are set through the C
// library's fenv_t and the SSE intrinsics; the register values are the
// architecture's (round to nearest, all masked: MXCSR 0x1F80, x87 0x037F).
#include "platform/float_environment.hpp"

#include <fenv.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emulation.hpp"
#include "platform/math/deterministic_math.hpp"
#include "platform/worker_pool.hpp"

namespace velkora {
namespace {

struct FloatState {
  std::uint32_t mxcsr;        // with its flags
  std::uint16_t x87_control;
  std::uint16_t x87_flags;    // the six exception flags of the status word
  bool operator==(const FloatState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FloatState& s) {
  return out << std::hex << "{mxcsr 0x" << s.mxcsr << ", x87 control 0x" << s.x87_control
             << ", x87 flags 0x" << s.x87_flags << std::dec << "}";
}

constexpr FloatState kDefault{0x1F80, 0x037F, 0};

FloatState read_state() {
  fenv_t env;
  fegetenv(&env);
  return {_mm_getcsr(), env.__control_word, static_cast<std::uint16_t>(env.__status_word & 0x3F)};
}

void set_state(const FloatState& s) {
  fenv_t env;
  fegetenv(&env);
  env.__control_word = s.x87_control;
  env.__status_word = static_cast<std::uint16_t>((env.__status_word & ~0x3F) | s.x87_flags);
  fesetenv(&env);
  _mm_setcsr(s.mxcsr);
}

bool in_default_modes(const FloatState& s) {
  return (s.mxcsr & ~0x3Fu) == kDefault.mxcsr && s.x87_control == kDefault.x87_control;
}

struct NamedState {
  const char* name;
  FloatState state;
};

// Flags appear only with masked x87 exceptions: a pending unmasked one would
// trap at the next x87 instruction.
const NamedState kStates[] = {
    {"flags only (default modes)", {0x1F80 | 0x30, 0x037F, 0x11}},
    {"upward", {0x1F80 | 0x4000, 0x037F | 0x0800, 0}},
    {"downward", {0x1F80 | 0x2000, 0x037F | 0x0400, 0}},
    {"toward zero", {0x1F80 | 0x6000, 0x037F | 0x0C00, 0}},
    {"flush to zero, denormals are zero", {0x1F80 | 0x8040, 0x037F, 0}},
    {"x87 upward only", {0x1F80, 0x037F | 0x0800, 0}},
    {"SSE upward only", {0x1F80 | 0x4000, 0x037F, 0}},
    {"flush to zero only", {0x1F80 | 0x8000, 0x037F, 0}},
    {"denormals are zero only", {0x1F80 | 0x0040, 0x037F, 0}},
    {"x87 53-bit precision", {0x1F80, 0x027F, 0}},
    {"x87 24-bit precision", {0x1F80, 0x007F, 0}},
    {"invalid, division by zero and overflow unmasked", {0x1F80 & ~0x0680u, 0x037F & ~0x0Du, 0}},
    {"all at once, with flags", {0x1F80 | 0x4000 | 0x8040 | 0x21, 0x027F | 0x0800, 0x24}},
};

class FloatEnvironmentTest : public ::testing::Test {
 protected:
  void TearDown() override { set_state(kDefault); }
};

// Inexact, underflow, overflow, division by zero and invalid in both units.
void raise_every_flag() {
  volatile double tiny = 1e-300, huge = 1e300, zero = 0.0;
  volatile double sse = tiny * tiny;
  sse = huge * huge;
  sse = 1.0 / zero;
  sse = zero / zero;
  volatile long double wide_tiny = 1e-4900L, wide_huge = 1e4900L, wide_zero = 0.0L;
  volatile long double x87 = wide_tiny * wide_tiny;
  x87 = wide_huge * wide_huge;
  x87 = 1.0L / wide_zero;
  x87 = wide_zero / wide_zero;
  (void)sse;
  (void)x87;
}

TEST_F(FloatEnvironmentTest, GuardInstallsTheDefaultAndGivesTheStateBackExactly) {
  for (const NamedState& row : kStates) {
    SCOPED_TRACE(row.name);
    set_state(row.state);
    ASSERT_EQ(read_state(), row.state);  // the state really is set
    FloatState inside;
    {
      const DefaultFloatEnvironment guard;
      inside = read_state();
      raise_every_flag();  // masked inside: no trap, and the flags go with the guard
    }
    const FloatState after = read_state();
    set_state(kDefault);
    EXPECT_TRUE(in_default_modes(inside)) << inside;
    EXPECT_EQ(after, row.state);
  }
  // The default state itself, without flags: those the call raised are undone.
  set_state(kDefault);
  { const DefaultFloatEnvironment guard; raise_every_flag(); }
  EXPECT_EQ(read_state(), kDefault);
}

TEST_F(FloatEnvironmentTest, NestedGuardsRestoreTheirOwnEntryState) {
  const FloatState upward{0x1F80 | 0x4000, 0x037F | 0x0800, 0};
  set_state(upward);
  {
    const DefaultFloatEnvironment outer;
    { const DefaultFloatEnvironment inner; raise_every_flag(); }
    EXPECT_EQ(read_state(), kDefault);
  }
  EXPECT_EQ(read_state(), upward);
}

// What code called back inside a call may do to the state (Python code
// inside a call does): the call re-checks the modes after it, and whatever
// it left at the call's end, modes or flags, is undone on exit.
TEST_F(FloatEnvironmentTest, ChangesMadeInsideTheGuardAreUndoneOnExit) {
  const NamedState callers[] = {{"default", kDefault}, kStates[0], kStates[1],
                                kStates[std::size(kStates) - 1]};
  for (const NamedState& caller : callers) {
    for (const NamedState& change : kStates) {
      SCOPED_TRACE(std::string(caller.name) + ", then inside: " + change.name);
      set_state(caller.state);
      FloatState rechecked;
      {
        const DefaultFloatEnvironment guard;
        set_state(change.state);
        enter_default_float_environment();
        rechecked = read_state();
        raise_every_flag();
        // After the last re-check the modes alone, with the caller's flags
        // (those of exceptions the change leaves masked: no trap pending).
        set_state({(change.state.mxcsr & ~0x3Fu) | (caller.state.mxcsr & 0x3Fu),
                   change.state.x87_control,
                   static_cast<std::uint16_t>(caller.state.x87_flags & change.state.x87_control)});
      }
      const FloatState after = read_state();
      set_state(kDefault);
      EXPECT_TRUE(in_default_modes(rechecked)) << rechecked;
      EXPECT_EQ(after, caller.state);
    }
  }
}

std::vector<double> math_arguments() {
  std::vector<double> args = {std::numeric_limits<double>::denorm_min(), -0x1p-1060, 0x1p-1022,
                              0x1.a6a58d55e307cp-26, 0x1.30c7efbee12abp-24, 1.0, 0x1.0000000000001p0,
                              0x1.fffffffffffffp-1, 1e22, 0x1.fffffffffffffp1023};
  for (int k = 1; k <= 400; ++k) args.push_back(k * 1.5707963267948966);  // sin or cos near 0
  std::uint64_t s = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 2000; ++i) {  // every binade, both signs
    s = s * 6364136223846793005u + 1442695040888963407u;
    const int exponent = static_cast<int>((s >> 40) % 2046) + 1;
    const std::uint64_t bits = (s >> 63) << 63 | std::uint64_t(exponent) << 52 | (s & 0xFFFFFFFFFFFFFu);
    args.push_back(std::bit_cast<double>(bits));
  }
  return args;
}

// sin, cos, sincos, tanh and log of every argument, as bits.
std::vector<std::uint64_t> math_results(const std::vector<double>& args) {
  std::vector<std::uint64_t> out;
  for (double x : args) {
    double s, c;
    math::sincos(x, &s, &c);
    for (double r : {math::sin(x), math::cos(x), s, c, math::tanh(x), math::log(std::fabs(x))}) {
      out.push_back(std::bit_cast<std::uint64_t>(r));
    }
  }
  return out;
}

TEST_F(FloatEnvironmentTest, MathFunctionsUnderTheGuardGiveTheDefaultStateBits) {
  const std::vector<double> args = math_arguments();
  const std::vector<std::uint64_t> expected = math_results(args);
  for (const NamedState& row : kStates) {
    SCOPED_TRACE(row.name);
    set_state(row.state);
    std::vector<std::uint64_t> got;
    {
      const DefaultFloatEnvironment guard;
      got = math_results(args);
    }
    set_state(kDefault);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < got.size(); ++i) differing += got[i] != expected[i];
    EXPECT_EQ(differing, 0u) << "of " << got.size() << " results";
  }
}

// Each of the pool's threads takes one item and holds it until all have one,
// so the state of every thread is seen.
std::vector<FloatState> state_on_every_thread(WorkerPool& pool) {
  const std::size_t n = pool.size();
  std::vector<FloatState> states(n);
  std::vector<std::thread::id> threads(n);
  std::atomic<std::size_t> arrived{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pool.for_each_chunked(n, 1, [&](std::size_t i) {
    states[i] = read_state();
    threads[i] = std::this_thread::get_id();
    arrived.fetch_add(1);
    while (arrived.load() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(std::set(threads.begin(), threads.end()).size(), n) << "not every thread took an item";
  return states;
}

TEST_F(FloatEnvironmentTest, PoolWorkersCreatedInAnotherStateRunItemsInTheDefault) {
  static auto* pools = new std::vector<WorkerPool*>;  // they live as long as the process
  for (const NamedState& row : kStates) {
    for (std::size_t size : {2, 8}) {
      SCOPED_TRACE(std::string(row.name) + ", pool of " + std::to_string(size));
      set_state(row.state);  // the workers start with this thread's state
      auto pool = WorkerPool::start(size);
      ASSERT_TRUE(pool.has_value()) << pool.error();
      pools->push_back(*pool);
      std::vector<FloatState> states;
      {
        const DefaultFloatEnvironment guard;  // the calling thread's part, as an entry point does
        states = state_on_every_thread(**pool);
      }
      EXPECT_EQ(read_state(), row.state);
      set_state(kDefault);
      for (const FloatState& s : states) EXPECT_TRUE(in_default_modes(s)) << s;
    }
  }
}

}  // namespace
}  // namespace velkora

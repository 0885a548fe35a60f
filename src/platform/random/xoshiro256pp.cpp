/*
 * Builds a xoshiro256++ state from a 64-bit seed by four SplitMix64 steps, or from a raw state,
 * which from_state checks for all zeros.
 */
#include "platform/random/xoshiro256pp.hpp"

namespace velkora {

Xoshiro256ppGenerator Xoshiro256ppGenerator::from_u64_seed(std::uint64_t seed) {
  std::uint64_t counter = seed;
  State state{};
  for (std::uint64_t& word : state) {
    counter += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = counter;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    word = z ^ (z >> 31);
  }
  return from_state(state);
}

Xoshiro256ppGenerator Xoshiro256ppGenerator::from_state(const State& state) {
  // The all-zero state makes step() return zero forever, so it is swapped for seed 0's state.
  if (state == State{}) return from_u64_seed(0);
  return Xoshiro256ppGenerator(state);
}

}  // namespace velkora

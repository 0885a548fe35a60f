// Passes that split over the global pool from 4 MiB of input, at sizes that
// split, against references computed word by word.
#include "bitstream/pooled_passes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "hdc/bitstream_tensor.hpp"
#include "platform/worker_pool.hpp"

namespace velkora {
namespace {

using Words = std::vector<std::uint64_t>;

// Input bytes from which a pass splits over the pool.
constexpr std::size_t kSplitBytes = std::size_t{4} << 20;

Words random_words(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  Words words(n);
  for (auto& w : words) w = gen();
  return words;
}

// Whether a worker thread ran a block of `pass`. A split pass hands blocks
// to the workers, but on a loaded machine the calling thread may finish one
// alone before they wake, so the pass runs again a few times.
template <class Pass>
bool reaches_a_worker(Pass&& pass) {
  const std::size_t before = global_pool().worker_claims();
  for (int run = 0; run < 50; ++run) {
    pass();
    if (global_pool().worker_claims() != before) return true;
  }
  return false;
}

class PooledPassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!global_pool_exists()) {
      ASSERT_TRUE(create_global_pool(4).has_value());
    }
    // Only when the whole binary runs in one process can an earlier test have made it.
    if (global_pool().size() < 2) GTEST_SKIP() << "the pool has one worker: nothing splits";
  }
  // Words enough to split, and a tail that fills no block.
  static constexpr std::size_t kWords = kSplitBytes / 8 + 5;
};

TEST(PooledPassTest, SplitsOnlyOverAPoolThatExistsAndOnlyFromTheSize) {
  // Under CTest the process starts without a pool: a pass must not make one.
  if (!global_pool_exists()) {
    EXPECT_EQ(bitstream::pool_for_pass(kSplitBytes << 4), nullptr);
    EXPECT_FALSE(global_pool_exists());
    ASSERT_TRUE(create_global_pool(3).has_value());
  }
  EXPECT_EQ(bitstream::pool_for_pass(kSplitBytes - 1), nullptr);
  const WorkerPool* pool = bitstream::pool_for_pass(kSplitBytes);
  EXPECT_EQ(pool, global_pool().size() > 1 ? &global_pool() : nullptr);
}

TEST_F(PooledPassesTest, CountsAndXorMatchAWordByWordPass) {
  const Words a = random_words(kWords, 1), b = random_words(kWords + 9, 2);
  std::uint64_t ones = 0, differing = 0;
  for (std::size_t i = 0; i < kWords; ++i) {
    ones += static_cast<std::uint64_t>(std::popcount(a[i]));
    differing += static_cast<std::uint64_t>(std::popcount(a[i] ^ b[i]));
  }
  EXPECT_EQ(bitstream::pooled_popcount(a), ones);
  EXPECT_EQ(bitstream::pooled_xor_popcount(a, b), differing);  // over the shorter one
  EXPECT_EQ(bitstream::pooled_xor_popcount(b, a), differing);
  Words bound(kWords);
  bitstream::pooled_xor_into(a.data(), b.data(), bound.data(), kWords);
  Words in_place = a;
  bitstream::pooled_xor_into(in_place.data(), b.data(), in_place.data(), kWords);
  for (std::size_t i = 0; i < kWords; ++i) ASSERT_EQ(bound[i], a[i] ^ b[i]) << i;
  EXPECT_EQ(in_place, bound);

  EXPECT_TRUE(reaches_a_worker([&] { (void)bitstream::pooled_popcount(a); }));
  EXPECT_TRUE(reaches_a_worker([&] { (void)bitstream::pooled_xor_popcount(a, b); }));
  EXPECT_TRUE(reaches_a_worker([&] { bitstream::pooled_xor_into(a.data(), b.data(), bound.data(), kWords); }));
  EXPECT_TRUE(reaches_a_worker([&] {
    bitstream::pooled_xor_into(in_place.data(), b.data(), in_place.data(), kWords);
  }));
}

TEST_F(PooledPassesTest, PackSetsTheBitOfEveryNonZeroByte) {
  std::mt19937_64 gen(3);
  std::vector<std::uint8_t> bytes(kSplitBytes + 37);
  for (auto& v : bytes) v = gen() % 3 == 0 ? 0 : static_cast<std::uint8_t>(gen() | 1);
  Words words(bitstream::word_count(bytes.size()), ~0ull);
  bitstream::pooled_pack_into(bytes, words.data());
  Words expected(words.size(), 0);
  for (std::size_t j = 0; j < bytes.size(); ++j) expected[j / 64] |= std::uint64_t{bytes[j] != 0} << (j % 64);
  EXPECT_EQ(words, expected);
  EXPECT_TRUE(reaches_a_worker([&] { bitstream::pooled_pack_into(bytes, words.data()); }));
}

TEST_F(PooledPassesTest, BundleOfTwoIsTheAndAndOfThreeTheMajority) {
  // 3 words of the last column in use and stray bits beyond the length.
  const std::size_t length = 64 * (kSplitBytes / 16 + 3) - 5;
  const std::size_t n = bitstream::word_count(length);
  const PackedBitstream a{random_words(n, 4), length}, b{random_words(n, 5), length},
      c{random_words(n, 6), length};
  const std::uint64_t last_mask = (std::uint64_t{1} << (length % 64)) - 1;
  const PackedBitstream* two[] = {&a, &b};
  const PackedBitstream* three[] = {&a, &b, &c};
  Words both(n), majority(n);
  for (std::size_t i = 0; i < n; ++i) {
    both[i] = a.words[i] & b.words[i];
    majority[i] = (a.words[i] & b.words[i]) | (a.words[i] & c.words[i]) | (b.words[i] & c.words[i]);
  }
  both.back() &= last_mask;
  majority.back() &= last_mask;
  EXPECT_EQ(hdc::bundle(two).words, both);
  EXPECT_EQ(hdc::bundle(three).words, majority);
  EXPECT_TRUE(reaches_a_worker([&] { (void)hdc::bundle(two); }));
}

}  // namespace
}  // namespace velkora

/*
 * Checks every SIMD form of the bit-counting, packing, threshold-compare, unpacking and ChaCha8
 * kernels against plain bit-by-bit references or against the portable and single-block forms. The
 * Form and UnpackForm tables bundle one form's function pointers with the CPU feature masks it
 * needs; parameterised suites run each test once per table row, and SetUp skips rows the processor
 * lacks. GuardedBuffer places inputs so that they end right at an inaccessible page, so an
 * overread on short or odd-length input crashes the test instead of passing silently. The
 * SimdDispatchTest cases call the dispatching entry points with no form chosen, covering empty
 * spans, unequal span lengths and block counts that are not multiples of any vector width.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bitstream/pack.hpp"
#include "emulation.hpp"
#include "platform/cpu_features.hpp"
#include "platform/random/chacha_core.hpp"
#include "simd/simd.hpp"

namespace velkora::simd {
namespace {

// Memory whose usable part ends right before an inaccessible page, so any
// read past the end of a slice placed at its end faults.
class GuardedBuffer {
 public:
  // Throws when the pages cannot be had: the exception ends the test, where a
  // failed check here would only end the constructor.
  GuardedBuffer() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    // Two pages are mapped read/write, and the second is then made inaccessible; usable memory is
    // the first page only, so a placed slice must be at most one page long.
    void* base = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap of the guarded buffer");
    base_ = static_cast<std::uint8_t*>(base);
    // On failure the mapping is released before throwing, because the destructor never runs for an
    // object whose constructor threw.
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
      const int error = errno;
      munmap(base_, 2 * page_);
      throw std::system_error(error, std::generic_category(), "mprotect of the guard page");
    }
  }
  // Copying is deleted because each copy would unmap the same pages in its destructor.
  ~GuardedBuffer() { munmap(base_, 2 * page_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // `bytes` copied so that they end at the guard page.
  template <class T>
  const T* place(const std::vector<T>& values) {
    // The start is computed back from the guard page so that the last element ends at the page
    // boundary. An empty vector yields a pointer to the guard page itself, so a kernel called with
    // length zero must not dereference it.
    auto* at = base_ + page_ - values.size() * sizeof(T);
    if (!values.empty()) std::memcpy(at, values.data(), values.size() * sizeof(T));
    return reinterpret_cast<const T*>(at);
  }

 private:
  std::size_t page_;
  std::uint8_t* base_;
};

// One SIMD form under test. count_needs gates the popcount kernels and byte_needs gates pack,
// compare and ChaCha, since for avx512 these need different feature sets. chacha_width is the
// block count the form's ChaCha kernel works in.
struct Form {
  const char* name;
  std::uint64_t count_needs;
  std::uint64_t byte_needs;
  std::uint64_t (*popcount)(const std::uint64_t*, std::size_t);
  std::uint64_t (*fused_and)(const std::uint64_t*, const std::uint64_t*, std::size_t);
  std::uint64_t (*fused_xor)(const std::uint64_t*, const std::uint64_t*, std::size_t);
  std::vector<std::uint64_t> (*pack)(const std::uint8_t*, std::size_t);
  std::uint64_t (*compare)(const std::uint8_t*, std::uint8_t);
  void (*chacha)(const std::uint32_t*, std::uint64_t, std::uint8_t*, std::size_t);
  std::size_t chacha_width;
};

// Lets gtest print a parameter by its name instead of dumping the raw struct bytes.
void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

const Form forms[] = {
    {"portable", 0, 0, portable::popcount_portable, portable::fused_and_popcount_portable,
     portable::fused_xor_popcount_portable,
     [](const std::uint8_t* b, std::size_t n) { return bitstream::pack_fast({b, n}).words; },
     portable::bernoulli_compare_portable, portable::chacha8_blocks_portable, 1},
    {"avx2", avx2_features, avx2_features, avx2::popcount_avx2, avx2::fused_and_popcount_avx2,
     avx2::fused_xor_popcount_avx2,
     [](const std::uint8_t* b, std::size_t n) {
       // Words start as a nonzero fill value, so any word the kernel fails to write differs from
       // the reference and fails the comparison.
       std::vector<std::uint64_t> words(bitstream::word_count(n), 0xdeadull);
       avx2::pack_avx2(b, n, words.data());
       return words;
     },
     avx2::bernoulli_compare_halves_avx2,
     [](const std::uint32_t* k, std::uint64_t c, std::uint8_t* o, std::size_t blocks) {
       // The AVX2 kernel takes its count in groups of 8 blocks, so the adapter divides; callers
       // must pass multiples of chacha_width (8 here).
       avx2::chacha8_blocks_avx2(k, c, o, blocks / 8);
     },
     8},
    {"avx512", avx512_count_features, avx512_byte_features, avx512::popcount_avx512,
     avx512::fused_and_popcount_avx512, avx512::fused_xor_popcount_avx512,
     [](const std::uint8_t* b, std::size_t n) {
       std::vector<std::uint64_t> words(bitstream::word_count(n), 0xdeadull);
       avx512::pack_avx512(b, n, words.data());
       return words;
     },
     avx512::bernoulli_compare_avx512,
     [](const std::uint32_t* k, std::uint64_t c, std::uint8_t* o, std::size_t blocks) {
       // The AVX-512 kernel counts groups of 16 blocks; the adapter divides, as for AVX2.
       avx512::chacha8_blocks_avx512(k, c, o, blocks / 16);
     },
     16},
};

// Independent references: bit by bit.
std::uint64_t bits_of(std::uint64_t w) {
  // Shifts through all 64 positions instead of using any popcount instruction, so the reference
  // shares no code with the kernels under test.
  std::uint64_t n = 0;
  for (int i = 0; i < 64; ++i) n += (w >> i) & 1;
  return n;
}

// Seeded mt19937_64, so each call with the same seed gives the same words and failures reproduce.
std::vector<std::uint64_t> random_words(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<std::uint64_t> words(n);
  for (auto& w : words) w = gen();
  return words;
}

// A nonzero draw still gives zero about once in 256 times, because the second draw's low byte can
// be zero.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<std::uint8_t> bytes(n);
  // A third zeros, so packing sees both values often.
  for (auto& b : bytes) b = gen() % 3 == 0 ? 0 : static_cast<std::uint8_t>(gen());
  return bytes;
}

// A form's count kernels, and its byte kernels: a processor without them
// skips the test in SetUp(), so the body never runs.
class CountFormTest : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    // A mask of 0 (the portable row) is expected to always pass the check, so portable always
    // runs.
    if (!cpu::has(GetParam().count_needs)) GTEST_SKIP() << GetParam().name << " count kernels not supported here";
  }
};

class ByteFormTest : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    // byte_needs is checked rather than count_needs, because the avx512 row lists different
    // features for its byte kernels.
    if (!cpu::has(GetParam().byte_needs)) GTEST_SKIP() << GetParam().name << " byte kernels not supported here";
  }
};

TEST_P(CountFormTest, CountsMatchTheBitwiseReferenceForEveryLengthAndOffset) {
  const Form& form = GetParam();
  // Only the avx2 row is skipped under emulation; the other forms still run the guarded-page
  // sweep.
  if (std::string(form.name) == "avx2") {
    SKIP_UNDER_EMULATION("7.2 faults on a masked-off lane of _mm256_maskload_epi64 over the guard page");
  }
  // 48 words are enough for the largest slice: offset 7 plus length 40 reads up to word 46.
  const auto a = random_words(48, 1);
  const auto b = random_words(48, 2);
  // Separate buffers for a and b, so that an overread on either operand reaches its own guard
  // page.
  GuardedBuffer guard_a, guard_b;
  // Offsets 0 to 7 shift the slice start through every 8-byte alignment within a 64-byte line, and
  // lengths 0 to 40 cover each tail length below the vector widths.
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t n = 0; n <= 40; ++n) {
      const std::vector<std::uint64_t> sa(a.begin() + offset, a.begin() + offset + n);
      const std::vector<std::uint64_t> sb(b.begin() + offset, b.begin() + offset + n);
      std::uint64_t plain = 0, anded = 0, xored = 0;
      for (std::size_t i = 0; i < n; ++i) {
        plain += bits_of(sa[i]);
        anded += bits_of(sa[i] & sb[i]);
        xored += bits_of(sa[i] ^ sb[i]);
      }
      // Each slice ends at a guard page: a read past it would fault.
      const std::uint64_t* pa = guard_a.place(sa);
      const std::uint64_t* pb = guard_b.place(sb);
      // ASSERT rather than EXPECT stops at the first mismatch, so a broken kernel does not flood
      // the log with hundreds of failures.
      ASSERT_EQ(form.popcount(pa, n), plain) << "offset " << offset << " n " << n;
      ASSERT_EQ(form.fused_and(pa, pb, n), anded) << "offset " << offset << " n " << n;
      ASSERT_EQ(form.fused_xor(pa, pb, n), xored) << "offset " << offset << " n " << n;
    }
  }
}

TEST_P(CountFormTest, CountsOfLongSlicesMatchTheReference) {
  const Form& form = GetParam();
  // Lengths around the unrolled main loops of every form.
  for (std::size_t n : {63u, 64u, 65u, 127u, 128u, 129u, 1000u, 4099u}) {
    const auto a = random_words(n, n);
    const auto b = random_words(n, n + 1);
    std::uint64_t plain = 0, anded = 0, xored = 0;
    for (std::size_t i = 0; i < n; ++i) {
      plain += bits_of(a[i]);
      anded += bits_of(a[i] & b[i]);
      xored += bits_of(a[i] ^ b[i]);
    }
    EXPECT_EQ(form.popcount(a.data(), n), plain) << n;
    EXPECT_EQ(form.fused_and(a.data(), b.data(), n), anded) << n;
    EXPECT_EQ(form.fused_xor(a.data(), b.data(), n), xored) << n;
  }
  // All ones saturates every byte counter.
  const std::vector<std::uint64_t> ones(4099, ~0ull);
  // 64 × 4099 = 262336. Long all-ones input checks that per-lane accumulators are flushed before
  // they overflow.
  EXPECT_EQ(form.popcount(ones.data(), ones.size()), 64u * 4099u);
  EXPECT_EQ(form.fused_and(ones.data(), ones.data(), ones.size()), 64u * 4099u);
  EXPECT_EQ(form.popcount(ones.data(), 5), 320u);
  EXPECT_EQ(form.popcount(ones.data(), 1), 64u);
  EXPECT_EQ(form.popcount(ones.data(), 0), 0u);
  // x ^ x is zero, so the expected count is 0 even though every input bit is set.
  EXPECT_EQ(form.fused_xor(ones.data(), ones.data(), ones.size()), 0u);
}

TEST_P(ByteFormTest, PackMatchesTheBitwiseReferenceForEveryLengthAndOffset) {
  const Form& form = GetParam();
  // 264 bytes cover the largest slice: offset 63 plus length 200 ends at byte 263.
  const auto bytes = random_bytes(264, 3);
  GuardedBuffer guard;
  for (std::size_t offset = 0; offset < 64; ++offset) {
    for (std::size_t n = 0; n <= 200; ++n) {
      const std::vector<std::uint8_t> slice(bytes.begin() + offset, bytes.begin() + offset + n);
      // The fast form's output is compared with bitstream::pack, which acts as the reference for
      // packing.
      ASSERT_EQ(form.pack(guard.place(slice), n), bitstream::pack(slice).words) << "offset " << offset << " n " << n;
    }
  }
}

TEST_P(ByteFormTest, PackTreatsEveryNonZeroByteAsOne) {
  const Form& form = GetParam();
  // Bytes 0, 1 and 63 fill the first word's lowest two bits and its top bit; byte 64 starts a
  // second word. The values 1, 2, 255 and 128 check that any nonzero byte packs as 1, not only 1
  // itself.
  std::vector<std::uint8_t> bytes(65, 0);
  bytes[0] = 1;
  bytes[1] = 2;
  bytes[63] = 255;
  bytes[64] = 128;
  // Byte i maps to bit i % 64 of word i / 64, lowest bit first: bits 0, 1 and 63 give
  // 0x8000000000000003, and byte 64 gives 1 in word 1.
  EXPECT_EQ(form.pack(bytes.data(), 65), (std::vector<std::uint64_t>{0x8000000000000003ull, 1}));
  // With 64 bytes the output is exactly one word; byte 64 lies outside the input and must not be
  // read.
  EXPECT_EQ(form.pack(bytes.data(), 64), (std::vector<std::uint64_t>{0x8000000000000003ull}));
  EXPECT_TRUE(form.pack(bytes.data(), 0).empty());
}

TEST_P(ByteFormTest, CompareIsUnsignedBytesBelowTheThreshold) {
  const Form& form = GetParam();
  const auto random = random_bytes(64 * 8, 4);
  GuardedBuffer guard;
  std::vector<std::vector<std::uint8_t>> inputs;
  // Eight random 64-byte inputs, then four ramps that together cover every byte value 0 to 255
  // exactly once.
  for (std::size_t k = 0; k < 8; ++k) inputs.emplace_back(random.begin() + 64 * k, random.begin() + 64 * (k + 1));
  for (int base : {0, 64, 128, 192}) {
    std::vector<std::uint8_t> ramp(64);
    for (int j = 0; j < 64; ++j) ramp[j] = static_cast<std::uint8_t>(base + j);
    inputs.push_back(ramp);
  }
  for (const auto& input : inputs) {
    const std::uint8_t* at = guard.place(input);
    // Every threshold is tried, including 0, where no byte can be below it, and 255, where only
    // 255 itself is not below.
    for (int t = 0; t < 256; ++t) {
      std::uint64_t expected = 0;
      // Bit j is set when byte j is strictly below t, compared as unsigned, so 128 to 255 count as
      // large and not negative.
      for (int j = 0; j < 64; ++j) expected |= std::uint64_t{input[j] < t} << j;
      ASSERT_EQ(form.compare(at, static_cast<std::uint8_t>(t)), expected) << "t " << t;
    }
  }
  const std::vector<std::uint8_t> all255(64, 255), all0(64, 0);
  // Strict comparison: 255 is not below 255, and 0 is not below 0, so both give an empty mask.
  EXPECT_EQ(form.compare(all255.data(), 255), 0u);
  EXPECT_EQ(form.compare(all0.data(), 0), 0u);
  EXPECT_EQ(form.compare(all0.data(), 1), ~0ull);
}

TEST_P(ByteFormTest, ChaChaBlocksMatchTheSingleBlockCore) {
  const Form& form = GetParam();
  const std::uint32_t key[8] = {1, 0xfedcba98, 3, 0x80000001, 5, 6, 0xffffffff, 8};
  // Counters whose group crosses 2^32 check the carry into the high word.
  for (std::uint64_t counter : {std::uint64_t{0}, std::uint64_t{0xfffffff5}, std::uint64_t{1} << 40}) {
    // Two groups of the form's width, so a kernel that only handles its first group fails on the
    // second.
    const std::size_t blocks = 2 * form.chacha_width;
    std::vector<std::uint8_t> out(64 * blocks);
    form.chacha(key, counter, out.data(), blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint32_t input[16], expected[16];
      // Each expected block is built on its own from counter + b, so the bulk kernel must give
      // block b the counter value counter + b.
      chacha::generator_input(key, counter + b, input);
      chacha::block<8>(input, expected);
      ASSERT_EQ(std::memcmp(out.data() + 64 * b, expected, 64), 0) << "counter " << counter << " block " << b;
    }
  }
}

// A separate AVX2 kernel that emits exactly four blocks, with its own checks since it does not fit
// the Form table.
TEST(SimdAvx2Test, FourRowLayoutBlocksMatchTheSingleBlockCore) {
  if (!cpu::has(avx2_features)) GTEST_SKIP() << "no AVX2";
  const std::uint32_t key[8] = {0xffffffff, 2, 0x12345678, 4, 5, 0x9abcdef0, 7, 8};
  // 0xfffffffd + 3 reaches 2^32 within the four blocks; ~0 - 3 + 3 reaches the largest counter
  // value without wrapping.
  for (std::uint64_t counter : {std::uint64_t{0}, std::uint64_t{0xfffffffd}, ~std::uint64_t{0} - 3}) {
    std::uint8_t out[256];
    avx2::chacha8_four_blocks_avx2(key, counter, out);
    for (std::uint64_t b = 0; b < 4; ++b) {
      std::uint32_t input[16], expected[16];
      chacha::generator_input(key, counter + b, input);
      chacha::block<8>(input, expected);
      ASSERT_EQ(std::memcmp(out + 64 * b, expected, 64), 0) << "counter " << counter << " block " << b;
    }
  }
}

// Test names take the form's name, so output reads like Forms/CountFormTest.Name/avx2.
const auto form_name = [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Forms, CountFormTest, ::testing::ValuesIn(forms), form_name);
INSTANTIATE_TEST_SUITE_P(Forms, ByteFormTest, ::testing::ValuesIn(forms), form_name);

// The unpack kernels have a signature and feature set of their own, so they get a separate table.
// Unpack uses the byte feature set for avx512.
struct UnpackForm {
  const char* name;
  std::uint64_t needs;
  void (*unpack)(const std::uint64_t*, std::size_t, std::uint8_t*);
};

void PrintTo(const UnpackForm& form, std::ostream* os) { *os << form.name; }

const UnpackForm unpack_forms[] = {{"portable", 0, portable::unpack_words_portable},
                                   {"avx2", avx2_features, avx2::unpack_words_avx2},
                                   {"avx512", avx512_byte_features, avx512::unpack_words_avx512}};

class UnpackFormTest : public ::testing::TestWithParam<UnpackForm> {
 protected:
  void SetUp() override {
    if (!cpu::has(GetParam().needs)) GTEST_SKIP() << GetParam().name << " unpack not supported here";
  }
};

TEST_P(UnpackFormTest, WritesBitJOfWordWAtByte64WPlusJ) {
  const UnpackForm& form = GetParam();
  // Random words, with the first three overwritten to all zeros, all ones and only the two end
  // bits set.
  auto words = random_words(9, 12);
  words[0] = 0;
  words[1] = ~0ull;
  words[2] = 0x8000000000000001ull;
  for (std::size_t count : {0u, 1u, 9u}) {
    // One byte beyond 64 × count is filled with 0xaa as a sentinel; it must survive, so unpack
    // writes exactly 64 bytes per word.
    std::vector<std::uint8_t> out(64 * count + 1, 0xaa);
    form.unpack(words.data(), count, out.data());
    for (std::size_t i = 0; i < 64 * count; ++i) {
      // The expected byte is 0 or 1, not a mask value: bit j of word w becomes byte 64w + j.
      ASSERT_EQ(out[i], (words[i / 64] >> (i % 64)) & 1) << form.name << " byte " << i;
    }
    EXPECT_EQ(out.back(), 0xaa) << form.name << " wrote past " << count << " words";
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, UnpackFormTest, ::testing::ValuesIn(unpack_forms),
                         [](const ::testing::TestParamInfo<UnpackForm>& info) { return std::string(info.param.name); });

TEST(SimdDispatchTest, CountsFollowTheTextbookCases) {
  const std::vector<std::uint64_t> ones(10, ~0ull);
  EXPECT_EQ(popcount({}), 0u);
  EXPECT_EQ(popcount(std::span(ones).first(1)), 64u);
  EXPECT_EQ(popcount(std::span(ones).first(5)), 320u);
  // Spans of 3 and 10 words give 192 = 3 × 64, so the test expects a pair of unequal spans to be
  // counted over the shorter one only.
  EXPECT_EQ(fused_and_popcount(std::span(ones).first(3), ones), 192u);
  EXPECT_EQ(fused_and_popcount({}, ones), 0u);
  EXPECT_EQ(fused_xor_popcount(ones, ones), 0u);
  const std::vector<std::uint64_t> zeros(3, 0);
  // Here the first span is the longer one; the result again covers only the three overlapping
  // words.
  EXPECT_EQ(fused_xor_popcount(ones, zeros), 192u);
}

TEST(SimdDispatchTest, StreamingCountsEqualTheCounts) {
  // Lengths around the unrolled loops and the masked tail.
  for (std::size_t n : {0u, 1u, 7u, 8u, 31u, 32u, 33u, 100u, 4099u}) {
    // a holds three spare words, so subspan(3) yields n words starting 24 bytes in, off the vector
    // alignment of a.data().
    const auto a = random_words(n + 3, n);
    const auto b = random_words(n, n + 1);
    EXPECT_EQ(popcount_streaming(std::span(a).first(n)), popcount(std::span(a).first(n))) << n;
    EXPECT_EQ(popcount_streaming(std::span(a).subspan(3)), popcount(std::span(a).subspan(3))) << n;
    // a is three words longer than b, so this checks that the streaming form, like the plain one,
    // handles unequal lengths.
    EXPECT_EQ(fused_xor_popcount_streaming(a, b), fused_xor_popcount(a, b)) << n;
    EXPECT_EQ(fused_xor_popcount_streaming(b, std::span(a).subspan(1)), fused_xor_popcount(b, std::span(a).subspan(1)))
        << n;
  }
}

TEST(SimdDispatchTest, PackAndCompareMatchThePortableForms) {
  for (std::size_t n = 0; n <= 200; ++n) {
    const auto bytes = random_bytes(n, n + 7);
    ASSERT_EQ(pack(bytes), bitstream::pack(bytes).words) << n;
  }
  const auto bytes = random_bytes(64, 9);
  for (int t = 0; t < 256; ++t) {
    const auto threshold = static_cast<std::uint8_t>(t);
    // The dispatching compare must agree with the portable form for all 256 thresholds on the same
    // bytes.
    ASSERT_EQ(bernoulli_compare(bytes.data(), threshold), portable::bernoulli_compare_portable(bytes.data(), threshold));
  }
}

TEST(SimdDispatchTest, ChaChaBlocksOfAnyCountMatchTheSingleBlockCore) {
  const std::uint32_t key[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  // Counts that are not multiples of 8 or 16 (3, 7, 15, 17, 37) force the dispatcher to finish
  // with narrower kernels; 37 = 2 × 16 + 5.
  for (std::size_t blocks : {0u, 1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 37u}) {
    // The trailing 0xaa byte detects a write past the requested blocks, including with zero
    // blocks.
    std::vector<std::uint8_t> out(64 * blocks + 1, 0xaa);
    chacha8_blocks(key, 100, out.data(), blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint32_t input[16], expected[16];
      chacha::generator_input(key, 100 + b, input);
      chacha::block<8>(input, expected);
      ASSERT_EQ(std::memcmp(out.data() + 64 * b, expected, 64), 0) << blocks << " block " << b;
    }
    EXPECT_EQ(out.back(), 0xaa) << "wrote past " << blocks << " blocks";
  }
}

TEST(SimdDispatchTest, PortableWordCountIsExact) {
  // Fixed edge words: empty, lowest bit, all bits, top bit only, and alternating or nibble
  // patterns.
  for (std::uint64_t w : {0ull, 1ull, ~0ull, 0x8000000000000000ull, 0x5555555555555555ull, 0xf0f0f0f00f0f0f0full}) {
    EXPECT_EQ(popcount_word(w), bits_of(w)) << w;
  }
  for (std::uint64_t w : random_words(1000, 11)) ASSERT_EQ(popcount_word(w), bits_of(w)) << w;
}

}  // namespace
}  // namespace velkora::simd

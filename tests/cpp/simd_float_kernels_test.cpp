#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/cpu_features.hpp"
#include "platform/math/deterministic_math.hpp"
#include "simd/simd.hpp"
#include "ulp_distance.hpp"

namespace velkora::simd {
namespace {

using velkora::testing::ulps_apart;

using Values = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FloatForm {
  const char* name;
  std::uint64_t needs;
  void (*sine)(const double*, double, double*, std::size_t);
  void (*dots)(const double*, const double*, std::size_t, std::size_t, std::size_t, double*);
  void (*table_block)(double*, const double*, std::size_t, std::size_t);
  void (*product)(const double*, const double*, std::size_t, std::size_t, std::size_t, double*);
};

void PrintTo(const FloatForm& form, std::ostream* os) { *os << form.name; }

const FloatForm float_forms[] = {
    {"portable", 0, portable::sine_of_differences_portable, portable::ordered_row_dots_portable,
     portable::sine_table_block_portable, portable::ordered_matrix_product_portable},
    {"avx2", avx2_sine_features, avx2::sine_of_differences_avx2, avx2::ordered_row_dots_avx2,
     avx2::sine_table_block_avx2, avx2::ordered_matrix_product_avx2},
    {"avx512", avx512f_features, avx512::sine_of_differences_avx512,
     avx512::ordered_row_dots_avx512, avx512::sine_table_block_avx512,
     avx512::ordered_matrix_product_avx512},
};

std::vector<std::uint64_t> bits(const Values& v) {
  std::vector<std::uint64_t> out;
  for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
  return out;
}

// Arguments across everything a step can hand the sine: differences of
// wrapped phases (|x| <= 2π, densely), magnitudes of every scale up to and
// beyond the reduction limit, and near multiples of π/2, where the reduction
// cancels most.
Values sine_arguments(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> wrapped(-6.283185307179586, 6.283185307179586);
  std::uniform_real_distribution<double> exponent(-1074.0, 24.0);
  std::uniform_int_distribution<int> multiple(-700000, 700000);
  std::uniform_int_distribution<int> nudge(-64, 64);
  Values x(count);
  for (std::size_t i = 0; i < count; ++i) {
    switch (i % 4) {
      case 0:
      case 1: x[i] = wrapped(gen); break;
      case 2: x[i] = (gen() & 1 ? -1 : 1) * std::exp2(exponent(gen)); break;
      default: {
        double near = multiple(gen) * 1.5707963267948966;
        const auto u = std::bit_cast<std::int64_t>(near) + nudge(gen);
        x[i] = std::bit_cast<double>(u);
      }
    }
  }
  return x;
}

const Values sine_specials = {0.0,     -0.0,    0x1p-1074, -0x1p-1074, 0x1p-1022,  -0x1.8p-1030,
                              1e-300,  0x1p-27, 0x1p20,    -0x1p20,    0x1.0000000000001p20,
                              1e22,    -1e300,  kInf,      -kInf,      kNaN,       -kNaN,
                              0.7853981633974483, 1.5707963267948966, 3.141592653589793};

// The arguments of the accuracy run; VELKORA_SINE_CHECK_COUNT raises their
// count for a long one.
Values accuracy_arguments() {
  const char* count_text = std::getenv("VELKORA_SINE_CHECK_COUNT");
  const std::size_t count = count_text ? std::strtoull(count_text, nullptr, 10) : 400000;
  Values x = sine_arguments(count, 7);
  x.insert(x.end(), sine_specials.begin(), sine_specials.end());
  return x;
}

// One form of the float kernels: a processor without it skips the test in
// SetUp(), so the body never runs.
class FloatFormTest : public ::testing::TestWithParam<FloatForm> {
 protected:
  void SetUp() override {
    if (!cpu::has(GetParam().needs)) GTEST_SKIP() << GetParam().name << " float kernels not supported here";
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, FloatFormTest, ::testing::ValuesIn(float_forms),
                         [](const ::testing::TestParamInfo<FloatForm>& info) { return std::string(info.param.name); });

TEST(SineTest, PortableFormIsWithinOneUlpOfTheSystemSine) {
  const Values x = accuracy_arguments();
  Values reference(x.size());
  portable::sine_of_differences_portable(x.data(), 0.0, reference.data(), x.size());
  std::uint64_t worst = 0;
  double worst_at = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double expected = math::sin(x[i]);
    if (std::isnan(expected)) {
      ASSERT_TRUE(std::isnan(reference[i])) << x[i];
      continue;
    }
    const std::uint64_t d = ulps_apart(reference[i], expected);
    if (d > worst) worst = d, worst_at = x[i];
  }
  RecordProperty("largest_ulp_difference", std::to_string(worst));
  std::printf("largest difference from the correctly rounded sin: %llu ulp (at %a) over %zu arguments\n",
              static_cast<unsigned long long>(worst), worst_at, x.size());
  EXPECT_LE(worst, 1u) << "at " << worst_at;
}

TEST_P(FloatFormTest, SineGivesTheBitsOfThePortableForm) {
  const Values x = accuracy_arguments();
  Values reference(x.size()), out(x.size());
  portable::sine_of_differences_portable(x.data(), 0.0, reference.data(), x.size());
  GetParam().sine(x.data(), 0.0, out.data(), x.size());
  EXPECT_EQ(bits(out), bits(reference));
}

TEST(SineTest, SpecialValues) {
  const Values x = {0.0, -0.0, 0x1p-1074, -0x1.8p-1030, 1e22, -kInf, kNaN};
  Values out(x.size());
  sine_of_differences(x, 0.0, out);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(out[0]), 0u);                        // +0
  EXPECT_EQ(std::bit_cast<std::uint64_t>(out[1]), std::bit_cast<std::uint64_t>(-0.0));
  EXPECT_EQ(out[2], 0x1p-1074);                                               // tiny: x itself
  EXPECT_EQ(out[3], -0x1.8p-1030);
  EXPECT_EQ(out[4], math::sin(1e22));                                          // beyond the limit
  EXPECT_TRUE(std::isnan(out[5]));
  EXPECT_TRUE(std::isnan(out[6]));
}

TEST_P(FloatFormTest, SineRoundsTheDifferencesFirstAndIsOdd) {
  const FloatForm& form = GetParam();
  const Values theta = sine_arguments(1001, 3);  // odd: a partial last vector
  for (const double origin : {0.0, 2.5, -1e5, 3e20, kNaN}) {
    Values diff(theta.size()), direct(theta.size()), shifted(theta.size());
    for (std::size_t j = 0; j < theta.size(); ++j) diff[j] = theta[j] - origin;
    form.sine(diff.data(), 0.0, direct.data(), diff.size());
    form.sine(theta.data(), origin, shifted.data(), theta.size());
    EXPECT_EQ(bits(shifted), bits(direct)) << form.name << " origin " << origin;
  }
  Values negated(theta.size()), plus(theta.size()), minus(theta.size());
  for (std::size_t j = 0; j < theta.size(); ++j) negated[j] = -theta[j];
  form.sine(theta.data(), 0.0, plus.data(), theta.size());
  form.sine(negated.data(), 0.0, minus.data(), theta.size());
  for (std::size_t j = 0; j < theta.size(); ++j) {
    if (std::isnan(plus[j])) continue;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(minus[j]), std::bit_cast<std::uint64_t>(-plus[j]))
        << form.name << " " << theta[j];
  }
}

TEST_P(FloatFormTest, SineTableMirroredEntriesHaveTheBitsOfTheDirectSine) {
  const FloatForm& form = GetParam();
  // Repeated phases and both zeros give zero differences of either sign;
  // huge, infinite and NaN phases give differences math::sin takes.
  Values theta = sine_arguments(29, 5);
  const Values specials = {0.0, -0.0, 1.25, 1.25, -0.0, 3e20, kInf, kNaN, 0x1p-1074, 0.0, 6.0};
  theta.insert(theta.begin() + 3, specials.begin(), specials.end());  // 40 phases: 5 whole blocks
  for (const std::size_t n : {std::size_t{40}, std::size_t{37}, std::size_t{8}}) {
    const Values phases(theta.begin(), theta.begin() + n);
    Values direct(n * n);
    for (std::size_t i = 0; i < n; ++i) {
      portable::sine_of_differences_portable(phases.data(), phases[i], &direct[i * n], n);
    }
    Values table(n * n, 42.0);
    for (std::size_t first = 0; first + 8 <= n; first += 8) {
      form.table_block(table.data(), phases.data(), n, first);
    }
    for (std::size_t i = n / 8 * 8; i < n; ++i) {
      form.sine(phases.data(), phases[i], &table[i * n], n);
    }
    EXPECT_EQ(bits(table), bits(direct)) << form.name << " n=" << n;
  }
}

struct TableSumsForm {
  const char* name;
  std::uint64_t needs;
  bool (*table_sums)(double*, const double*, std::size_t, const double*, const double*, double*);
};

void PrintTo(const TableSumsForm& form, std::ostream* os) { *os << form.name; }

const TableSumsForm table_sums_forms[] = {
    {"portable", 0, portable::sine_table_sums_portable},
    {"avx2", avx2_sine_features, avx2::sine_table_sums_avx2},
    {"avx512", avx512f_features, avx512::sine_table_sums_avx512},
};

// The table row by row from the direct sine, and each row's sum in index order.
std::pair<Values, Values> direct_table_and_sequential_sums(const Values& theta, const Values& m) {
  const std::size_t n = theta.size();
  Values table(n * n), sums(n);
  for (std::size_t i = 0; i < n; ++i) {
    portable::sine_of_differences_portable(theta.data(), theta[i], &table[i * n], n);
    double sum = -0.0;
    for (std::size_t j = 0; j < n; ++j) sum += m[i * n + j] * table[i * n + j];
    sums[i] = sum;
  }
  return {table, sums};
}

void expect_direct_table_and_sequential_sums(const TableSumsForm& form, const Values& theta, const Values& m) {
  const std::size_t n = theta.size();
  const auto [table, sums] = direct_table_and_sequential_sums(theta, m);
  const Values above = lower_triangle_by_rows(m, n);
  ASSERT_EQ(above.size(), n * (n - 1) / 2);
  Values out_table(n * n, 42.0), out_sums(n, 42.0);
  ASSERT_TRUE(form.table_sums(out_table.data(), theta.data(), n, m.data(), above.data(), out_sums.data()));
  EXPECT_EQ(bits(out_table), bits(table)) << form.name << " n=" << n;
  EXPECT_EQ(bits(out_sums), bits(sums)) << form.name << " n=" << n;
}

// One form of the table sums: a processor without it skips the test in
// SetUp(), so the body never runs.
class TableSumsFormTest : public ::testing::TestWithParam<TableSumsForm> {
 protected:
  void SetUp() override {
    if (!cpu::has(GetParam().needs)) GTEST_SKIP() << GetParam().name << " table sums not supported here";
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, TableSumsFormTest, ::testing::ValuesIn(table_sums_forms),
                         [](const ::testing::TestParamInfo<TableSumsForm>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(TableSumsFormTest, GiveTheDirectTableAndTheSequentialRowSums) {
  const TableSumsForm& form = GetParam();
  std::mt19937_64 gen(13);
  std::uniform_real_distribution<double> wrapped(0.0, 6.283185307179586);
  std::uniform_real_distribution<double> exponent(-30.0, 30.0);
  // Equal phases and +0.0 (zero differences), differences of one subnormal,
  // near quarter turns, and the largest magnitudes taken.
  const Values specials = {0.0, 1.25, 1.25, 0.0, 0x1p-1074, 1.5707963267948966,
                           3.141592653589793, 0x1p19, -0x1p19, 0.0, 2.5};
  for (const std::size_t n : {1, 2, 3, 7, 8, 9, 16, 17, 43}) {
    Values theta(n), m(n * n);
    for (std::size_t i = 0; i < n; ++i) theta[i] = i < specials.size() ? specials[i] : wrapped(gen);
    // Wide magnitudes of both signs, so any other summation order changes the bits.
    for (double& w : m) w = (gen() & 1 ? -1 : 1) * std::exp2(exponent(gen));
    expect_direct_table_and_sequential_sums(form, theta, m);
  }
  // Phases across the whole range taken, near multiples of π/2 among them:
  // differences of both signs in every quadrant.
  Values wide;
  for (const double x : sine_arguments(400, 17)) {
    if (std::fabs(x) <= 0x1p19 && !(x == 0.0 && std::signbit(x))) wide.push_back(x);
  }
  wide.resize(67);
  expect_direct_table_and_sequential_sums(form, wide, Values(67 * 67, 0.25));
  // Every product −0.0: the sums keep the sign of their −0.0 start.
  expect_direct_table_and_sequential_sums(form, Values(19, 1.25), Values(19 * 19, -1.0));
}

TEST_P(TableSumsFormTest, TablesLargeEnoughToStreamGiveTheSameBitsAtEveryAlignment) {
  const TableSumsForm& form = GetParam();
  // 4 MiB and more, n a multiple of 8: the table is written past the caches
  // in whole lines, on a block grid that starts where a line does.
  const std::size_t n = 728;
  std::mt19937_64 gen(14);
  std::uniform_real_distribution<double> wrapped(0.0, 6.283185307179586);
  std::uniform_real_distribution<double> exponent(-30.0, 30.0);
  Values theta(n), m(n * n);
  for (double& t : theta) t = wrapped(gen);
  for (double& w : m) w = (gen() & 1 ? -1 : 1) * std::exp2(exponent(gen));
  const auto [table, sums] = direct_table_and_sequential_sums(theta, m);
  const Values above = lower_triangle_by_rows(m, n);
  Values buffer(n * n + 8);
  for (std::size_t shift = 0; shift < 8; ++shift) {  // every start within a line
    Values out_sums(n, 42.0);
    std::fill(buffer.begin(), buffer.end(), 42.0);
    ASSERT_TRUE(form.table_sums(buffer.data() + shift, theta.data(), n, m.data(), above.data(),
                                out_sums.data()));
    const Values out_table(buffer.begin() + shift, buffer.begin() + shift + n * n);
    EXPECT_EQ(bits(out_table), bits(table)) << form.name << " shift=" << shift;
    EXPECT_EQ(bits(out_sums), bits(sums)) << form.name << " shift=" << shift;
  }
}

TEST_P(TableSumsFormTest, PhasesWhoseMirrorCouldDifferAreRefusedUntouched) {
  const TableSumsForm& form = GetParam();
  // -0.0 (the mirrored zero would lose its sign), phases whose differences
  // could pass the reduction limit, and non-finite ones.
  for (const double odd : {-0.0, 0x1.0000000000001p19, -0x1.0000000000001p19, kInf, kNaN}) {
    const Values theta = {0.5, 1.0, 2.0, odd, 3.0};
    const Values m(25, 1.0);
    const Values above = lower_triangle_by_rows(m, 5);
    Values table(25, 42.0), sums(5, 42.0);
    EXPECT_FALSE(form.table_sums(table.data(), theta.data(), 5, m.data(), above.data(), sums.data()))
        << form.name << " " << odd;
    EXPECT_EQ(table, Values(25, 42.0)) << form.name;
    EXPECT_EQ(sums, Values(5, 42.0)) << form.name;
  }
}

TEST_P(FloatFormTest, RowDotsAddEachRowInIndexOrderFromNegativeZero) {
  const FloatForm& form = GetParam();
  std::mt19937_64 gen(11);
  // Wide magnitudes, so any other summation order changes the bits.
  std::uniform_real_distribution<double> exponent(-30.0, 30.0);
  for (const std::size_t n : {0, 1, 3, 8, 9, 31, 64, 100}) {
    for (const std::size_t rows : {1, 2, 5, 8, 13}) {
      const std::size_t stride = n + 3;
      Values a(rows * stride), b(rows * stride);
      for (double& v : a) v = (gen() & 1 ? -1 : 1) * std::exp2(exponent(gen));
      for (double& v : b) v = std::exp2(exponent(gen));
      Values expected(rows);
      for (std::size_t r = 0; r < rows; ++r) {
        double sum = -0.0;
        for (std::size_t j = 0; j < n; ++j) sum += a[r * stride + j] * b[r * stride + j];
        expected[r] = sum;
      }
      Values out(rows + 1, 42.0);
      form.dots(a.data(), b.data(), stride, n, rows, out.data());
      EXPECT_EQ(out.back(), 42.0) << form.name;  // nothing beyond `rows`
      out.pop_back();
      EXPECT_EQ(bits(out), bits(expected)) << form.name << " n=" << n << " rows=" << rows;
    }
  }
}

TEST(OrderedRowDotsTest, SignedZerosAndNonFiniteProducts) {
  const Values a = {-0.0, -0.0, 1.0, kInf, 2.0, 3.0};
  const Values b = {1.0, 1.0, 0.0, 0.0, kInf, -kInf};
  double out[3];
  ordered_row_dots(a.data(), b.data(), 2, 2, 3, out);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(out[0]), std::bit_cast<std::uint64_t>(-0.0));
  EXPECT_TRUE(std::isnan(out[1]));  // inf × 0
  EXPECT_TRUE(std::isnan(out[2]));  // inf − inf
}

TEST_P(FloatFormTest, MatrixProductAddsEachEntryInIndexOrderFromPositiveZero) {
  const FloatForm& form = GetParam();
  std::mt19937_64 gen(12);
  // Wide magnitudes, so any other summation order changes the bits.
  std::uniform_real_distribution<double> exponent(-30.0, 30.0);
  // Row counts around the row tile, column counts around every tier's lane
  // and tile widths, so every remainder path runs.
  for (const std::size_t inner : {0, 1, 5, 64}) {
    for (const std::size_t rows : {1, 3, 4, 5, 9}) {
      for (const std::size_t cols : {1, 2, 3, 7, 8, 12, 17, 33}) {
        Values a(rows * inner), b(inner * cols);
        for (double& v : a) v = (gen() & 1 ? -1 : 1) * std::exp2(exponent(gen));
        for (double& v : b) v = (gen() & 1 ? -1 : 1) * std::exp2(exponent(gen));
        Values expected(rows * cols);
        for (std::size_t r = 0; r < rows; ++r) {
          for (std::size_t c = 0; c < cols; ++c) {
            double sum = 0.0;
            for (std::size_t t = 0; t < inner; ++t) sum += a[r * inner + t] * b[t * cols + c];
            expected[r * cols + c] = sum;
          }
        }
        Values out(rows * cols + 1, 42.0);
        form.product(a.data(), b.data(), rows, inner, cols, out.data());
        EXPECT_EQ(out.back(), 42.0) << form.name;  // nothing beyond rows x cols
        out.pop_back();
        EXPECT_EQ(bits(out), bits(expected))
            << form.name << " rows=" << rows << " inner=" << inner << " cols=" << cols;
      }
    }
  }
}

TEST_P(FloatFormTest, MatrixProductSignedZerosAndNonFiniteProducts) {
  // Columns: -0.0 products only (the sum stays +0.0), inf - inf, inf + 1.
  const Values a = {1.0, 1.0};
  const Values b = {-0.0, kInf, kInf, -0.0, -kInf, 1.0};
  double out[3];
  GetParam().product(a.data(), b.data(), 1, 2, 3, out);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(out[0]), std::bit_cast<std::uint64_t>(0.0));
  EXPECT_TRUE(std::isnan(out[1]));
  EXPECT_EQ(out[2], kInf);
}

}  // namespace
}  // namespace velkora::simd

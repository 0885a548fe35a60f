/*
 * Tests the attention routines: shape validation and its error texts, the floating-point forward
 * pass, the stochastic-computing forward_sc, multi-head splitting and the row and column helpers.
 * The floating-point pass is compared bit for bit with reference_forward, which normalises raw
 * dot-product scores by their row sum (divisor 1 when that sum is zero). forward_sc is compared
 * with reference_forward_sc, which draws streams for Q, K, V and then the weights, in that order,
 * from one ChaCha8 generator, so both must consume random numbers in the same sequence. Error
 * tests fix the order in which checks run and the exact wording each one reports.
 */
#include "attention/stochastic_attention.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bernoulli.hpp"
#include "platform/failure.hpp"
#include "platform/random/chacha8.hpp"
#include "simd/simd.hpp"
#include "internal_failure_text.hpp"
#include "sc_stream_reference.hpp"

namespace velkora::attention {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// MatrixF64 is built data first, then rows and cols; the helper leaves data.size() unchecked, so
// the shape-error tests can build matrices with the wrong length.
MatrixF64 matrix(std::size_t rows, std::size_t cols, std::vector<double> data) {
  return {std::move(data), rows, cols};
}

MatrixF64 random_matrix(std::size_t rows, std::size_t cols, std::mt19937_64& gen, double lo,
                        double hi) {
  std::uniform_real_distribution<double> dist(lo, hi);
  // Values are drawn in row-major order, so one generator and seed always produce the same
  // matrices.
  MatrixF64 m{std::vector<double>(rows * cols), rows, cols};
  for (double& x : m.data) x = dist(gen);
  return m;
}

// Row-major indexing: element (r, c) is at r × cols + c.
double at(const MatrixF64& m, std::size_t r, std::size_t c) { return m.data[r * m.cols + c]; }

// Bit-level equality, so that NaN rows and signed zeros compare too.
void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want) {
  // A size mismatch would make the loop read past one vector, so it aborts the comparison.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(double)), 0)
        << "at " << i << ": " << got[i] << " vs " << want[i];
  }
}

// The float attention written element by element in the defined order.
std::vector<double> reference_forward(const MatrixF64& q, const MatrixF64& k, const MatrixF64& v) {
  std::vector<double> out;
  for (std::size_t i = 0; i < q.rows; ++i) {
    std::vector<double> s(k.rows);
    double sum = 0.0;
    for (std::size_t j = 0; j < k.rows; ++j) {
      double acc = 0.0;
      for (std::size_t d = 0; d < q.cols; ++d) acc += at(q, i, d) * at(k, j, d);
      s[j] = acc;
      sum += acc;
    }
    // No exponential is applied: raw scores are divided by their signed sum, and a zero sum leaves
    // them undivided.
    const double div = sum == 0.0 ? 1.0 : sum;
    for (std::size_t c = 0; c < v.cols; ++c) {
      double acc = 0.0;
      // Each score is divided before the multiply, and terms are added in key order; the forward
      // pass must match this order to agree bit for bit.
      for (std::size_t j = 0; j < k.rows; ++j) acc += (s[j] / div) * at(v, j, c);
      out.push_back(acc);
    }
  }
  return out;
}

// The SC attention written from its definition: one stream per element,
// drawn Q, K, V, weights from one generator, counts summed word by word.
std::vector<double> reference_forward_sc(const MatrixF64& q, const MatrixF64& k,
                                         const MatrixF64& v, std::size_t length,
                                         std::uint64_t seed) {
  // A single generator serves every encode call, so the streams depend on the order of those
  // calls: Q, K and V first, then the weights.
  auto rng = ChaCha8Generator::from_u64_seed(seed);
  auto encode = [&](const std::vector<double>& probs) { return encode_each(probs, length, rng); };
  const auto count = shared_ones;
  const auto qs = encode(q.data), ks = encode(k.data), vs = encode(v.data);
  std::vector<double> w(q.rows * k.rows);
  for (std::size_t i = 0; i < q.rows; ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < k.rows; ++j) {
      std::uint64_t n = 0;
      // A score is the sum of the per-dimension stream-pair counts, divided by length once at the
      // end.
      for (std::size_t d = 0; d < q.cols; ++d) n += count(qs[i * q.cols + d], ks[j * k.cols + d]);
      w[i * k.rows + j] = double(n) / double(length);
      sum += w[i * k.rows + j];
    }
    const double div = sum == 0.0 ? 1.0 : sum;
    // Weights are normalised the same way as in the float reference, including the divisor of 1
    // for a zero row sum.
    for (std::size_t j = 0; j < k.rows; ++j) w[i * k.rows + j] /= div;
  }
  // The weights are encoded only after every score is computed, so their streams come after all of
  // V's in the generator's sequence.
  const auto ws = encode(w);
  std::vector<double> out;
  for (std::size_t i = 0; i < q.rows; ++i) {
    for (std::size_t c = 0; c < v.cols; ++c) {
      std::uint64_t n = 0;
      for (std::size_t j = 0; j < k.rows; ++j) n += count(ws[i * k.rows + j], vs[j * v.cols + c]);
      // The sum over keys divides by length once; it is not averaged per key.
      out.push_back(double(n) / double(length));
    }
  }
  return out;
}


// The constructor argument is 7 here; DimKChangesNothing checks that this argument does not change
// any output.
const StochasticAttention kAttention{7};

TEST(StochasticAttentionTest, ValidateShapesReportsTheFirstFailingCheck) {
  struct Case {
    std::uint64_t args[9];
    const char* error;  // nullptr: valid
  };
  // Arguments are the data length, rows and cols of Q, then of K, then of V. Each case breaks one
  // more rule, so the reported text shows the check order: Q/K columns, K/V rows, then the Q, K
  // and V lengths.
  const Case cases[] = {
      {{6, 2, 3, 12, 4, 3, 20, 4, 5}, nullptr},
      {{6, 2, 3, 8, 4, 2, 20, 5, 5}, "Q/K dimension mismatch: q_cols=3, k_cols=2."},
      {{6, 2, 3, 12, 4, 3, 20, 5, 4}, "K/V row mismatch: k_rows=4, v_rows=5."},
      {{5, 2, 3, 11, 4, 3, 0, 4, 5}, "Q data length mismatch: got 5, expected 6."},
      {{6, 2, 3, 11, 4, 3, 0, 4, 5}, "K data length mismatch: got 11, expected 12."},
      {{6, 2, 3, 12, 4, 3, 0, 4, 5}, "V data length mismatch: got 0, expected 20."},
  };
  for (const Case& c : cases) {
    const auto* a = c.args;
    const auto r = validate_shapes(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value()) << c.error;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(StochasticAttentionTest, ForwardKeepsTheDefinedSummationOrderBitForBit) {
  std::mt19937_64 gen(11);
  // Each shape is Q rows, shared width, K/V rows, V columns; sizes up to 33 × 17 catch
  // accumulation-order differences that tiny cases would hide.
  const std::size_t shapes[][4] = {{1, 1, 1, 1}, {1, 5, 3, 2}, {7, 3, 9, 4}, {33, 17, 20, 31}};
  for (const auto& s : shapes) {
    // Ranges include negatives, so score sums can be negative or near zero.
    const auto q = random_matrix(s[0], s[1], gen, -2, 3);
    const auto k = random_matrix(s[2], s[1], gen, -2, 3);
    const auto v = random_matrix(s[2], s[3], gen, -5, 5);
    const auto out = kAttention.forward(q, k, v);
    ASSERT_TRUE(out.has_value());
    expect_same_bits(*out, reference_forward(q, k, v));
  }
}

TEST(StochasticAttentionTest, ForwardDivisorCases) {
  struct Case {
    MatrixF64 q, k, v;
    std::vector<double> expected;
  };
  const Case cases[] = {
      // One key row: the value row back, or zeros for a zero score.
      {matrix(2, 2, {1, 2, 0, 0}), matrix(1, 2, {3, 1}), matrix(1, 3, {4, -5, 6}),
       {4, -5, 6, 0, 0, 0}},
      // Zero score: divisor 1, zero output.
      {matrix(1, 2, {1, -1}), matrix(1, 2, {1, 1}), matrix(1, 2, {8, 9}), {0, 0}},
      // Scores 1 and -1 sum to zero: the raw scores weigh, a - b.
      {matrix(1, 1, {1}), matrix(2, 1, {1, -1}), matrix(2, 1, {10, 3}), {7}},
      // Negative divisor -3: weights 2/3 and 1/3.
      {matrix(1, 1, {-1}), matrix(2, 1, {2, 1}), matrix(2, 1, {10, 20}),
       {(-2.0 / -3.0) * 10 + (-1.0 / -3.0) * 20}},
  };
  for (const Case& c : cases) {
    const auto out = kAttention.forward(c.q, c.k, c.v);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.expected);
  }
  // Checks the computed expectation numerically, since case 3's own value is an expression.
  EXPECT_NEAR((*kAttention.forward(cases[3].q, cases[3].k, cases[3].v))[0], 13.333333333333334,
              1e-12);
}

TEST(StochasticAttentionTest, NanScoreTurnsOnlyItsOwnRowNan) {
  // Row 0 of Q is NaN, so its score, sum and both outputs are NaN; row 1 must equal a run with
  // only Q row 1.
  const auto out = kAttention.forward(matrix(2, 1, {nan, 1}), matrix(2, 1, {1, 2}),
                                      matrix(2, 2, {1, 2, 3, 4}));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::isnan((*out)[0]) && std::isnan((*out)[1]));
  EXPECT_EQ((std::vector<double>(out->begin() + 2, out->end())),
            (reference_forward(matrix(1, 1, {1}), matrix(2, 1, {1, 2}), matrix(2, 2, {1, 2, 3, 4}))));
}

TEST(StochasticAttentionTest, ForwardRefusesMismatchedShapes) {
  const auto q = matrix(2, 3, std::vector<double>(6, 1));
  EXPECT_EQ(kAttention.forward(q, matrix(2, 2, std::vector<double>(4)), matrix(2, 1, {1, 2})).error(),
            "Q/K dimension mismatch: q_cols=3, k_cols=2.");
  EXPECT_EQ(kAttention.forward(q, matrix(2, 3, std::vector<double>(6)), matrix(3, 1, {1, 2, 3})).error(),
            "K/V row mismatch: k_rows=2, v_rows=3.");
  // A 2 × 3 matrix holding one value passes the shape checks and fails only the data length check.
  EXPECT_EQ(kAttention.forward(matrix(2, 3, {1}), q, matrix(2, 1, {1, 2})).error(),
            "Q data length mismatch: got 1, expected 6.");
}

TEST(StochasticAttentionTest, FlattenRowsCopiesEveryRowWhole) {
  // Rows of lengths 2, 1 and 3 are copied in full, in order, regardless of the row count and width
  // arguments.
  EXPECT_EQ(flatten_rows({{1, 2}, {3}, {4, 5, 6}}, 3, 2), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(flatten_rows({}, 0, 4).empty());
}

TEST(StochasticAttentionTest, ExtractHeadColumns) {
  const std::vector<double> data = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15};
  // Arguments are the data, rows, total columns, head index and head width: head 1 of width 2
  // takes columns 2 and 3 of each row.
  const auto head = extract_head_columns(data, 2, 6, 1, 2);
  EXPECT_EQ(head.rows, 2u);
  EXPECT_EQ(head.cols, 2u);
  EXPECT_EQ(head.data, (std::vector<double>{2, 3, 12, 13}));
  // Row 0 of head 4 still lies inside the data; row 1 does not.
  EXPECT_EQ(internal_failure_text([&] { extract_head_columns(data, 2, 6, 4, 2); }),
            "range end index 16 out of range for slice of length 12");
}

TEST(StochasticAttentionTest, ForwardScMatchesItsDefinitionBitForBit) {
  std::mt19937_64 gen(3);
  struct Case {
    std::size_t q_rows, dims, keys, v_cols, length;
    std::uint64_t seed;
  };
  // Lengths 1, 64, 100, 129 and 1000 fall on, just past and between 64-bit word boundaries; seeds
  // include 0 and all ones.
  const Case cases[] = {{1, 1, 1, 1, 1, 0},     {2, 3, 4, 2, 100, 44257}, {3, 2, 5, 3, 64, 9},
                        {4, 4, 3, 5, 1000, 77}, {2, 2, 2, 2, 129, ~0ull}};
  for (const Case& c : cases) {
    // The range -0.2 to 1.2 puts some values outside [0, 1], so the encoding of out-of-range
    // inputs must match too.
    const auto q = random_matrix(c.q_rows, c.dims, gen, -0.2, 1.2);
    const auto k = random_matrix(c.keys, c.dims, gen, -0.2, 1.2);
    const auto v = random_matrix(c.keys, c.v_cols, gen, -0.2, 1.2);
    const auto out = forward_sc(kAttention, q, k, v, c.length, c.seed);
    ASSERT_TRUE(out.has_value());
    expect_same_bits(*out, reference_forward_sc(q, k, v, c.length, c.seed));
  }
}

TEST(StochasticAttentionTest, ForwardScSaturatedAndEmptyInputs) {
  const auto k = matrix(3, 2, {1, 5, 2, 1, 1, 1});
  const auto v = matrix(3, 2, {1, 1, 1, 1, 1, 1});
  // Q and K at or above 1: every score is exactly q_cols, every weight 1/3;
  // V all ones: each output counts three weight streams of p = 1/3.
  const auto saturated = forward_sc(kAttention, matrix(1, 2, {1, 3}), k, v, 1000, 5);
  ASSERT_TRUE(saturated.has_value());
  // Three weights of about 1/3 against all-ones V add to about 1; stream noise at length 1000
  // stays within 0.1.
  EXPECT_NEAR((*saturated)[0], 1.0, 0.1);
  // Q at or below 0: zero scores, zero weights, exactly zero output.
  const auto zero = forward_sc(kAttention, matrix(2, 2, {0, -1, -3, 0}), k, v, 100, 5);
  ASSERT_TRUE(zero.has_value());
  // Two Q rows by two V columns give four outputs, all exactly zero, since zero streams share no
  // ones.
  EXPECT_EQ(*zero, std::vector<double>(4, 0.0));
}

TEST(StochasticAttentionTest, ForwardScDividesByTheLengthNotTheWordBits) {
  // All ones everywhere: weight 1 for the one key, V's stream all ones, so
  // the count is exactly `length` (not 64 * words).
  const auto one = matrix(1, 1, {1});
  for (std::size_t length : {1u, 63u, 65u, 100u}) {
    // For lengths 1, 63, 65 and 100 the count equals length, so dividing by length gives exactly
    // 1.0; dividing by the padded word bits would not.
    EXPECT_EQ(forward_sc(kAttention, one, one, one, length, 1).value(), std::vector<double>{1.0});
  }
}

TEST(StochasticAttentionTest, ForwardScErrorsInOrder) {
  const auto one = matrix(1, 1, {1});
  // With valid shapes, a zero length is reported.
  EXPECT_EQ(forward_sc(kAttention, one, one, one, 0, 1).error(), "length must be > 0 for SC mode.");
  // The same zero length with mismatched shapes reports the shape error, so shapes are checked
  // before length.
  EXPECT_EQ(forward_sc(kAttention, one, matrix(1, 2, {1, 1}), one, 0, 1).error(),
            "Q/K dimension mismatch: q_cols=1, k_cols=2.");
  EXPECT_EQ(forward_sc(kAttention, one, one, matrix(2, 1, {1, 1}), 0, 1).error(),
            "K/V row mismatch: k_rows=1, v_rows=2.");
}

TEST(StochasticAttentionTest, MultiheadEqualsTheHeadsSideBySide) {
  std::mt19937_64 gen(8);
  const auto q = random_matrix(5, 6, gen, -1, 1);
  const auto k = random_matrix(4, 6, gen, -1, 1);
  const auto v = random_matrix(4, 9, gen, -1, 1);
  // Widths 6, 6 and 9 split into three heads of 2, 2 and 3 columns.
  const auto out = forward_multihead(kAttention, q, k, v, 3);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 5u * 9u);
  for (std::size_t h = 0; h < 3; ++h) {
    const auto head = *kAttention.forward(extract_head_columns(q.data, 5, 6, h, 2),
                                          extract_head_columns(k.data, 4, 6, h, 2),
                                          extract_head_columns(v.data, 4, 9, h, 3));
    for (std::size_t i = 0; i < 5; ++i) {
      for (std::size_t c = 0; c < 3; ++c) {
        // Head h's outputs occupy columns h × 3 to h × 3 + 2 of each 9-column output row.
        EXPECT_EQ((*out)[i * 9 + h * 3 + c], head[i * 3 + c]) << h << " " << i << " " << c;
      }
    }
  }
  // One head must reproduce the plain forward pass bit for bit.
  expect_same_bits(forward_multihead(kAttention, q, k, v, 1).value(), kAttention.forward(q, k, v).value());
}

TEST(StochasticAttentionTest, MultiheadErrorsInOrder) {
  const auto m4 = matrix(2, 4, std::vector<double>(8, 1));
  const auto m6 = matrix(2, 6, std::vector<double>(12, 1));
  const auto m4_3rows = matrix(3, 4, std::vector<double>(12, 1));
  struct Case {
    const MatrixF64 *q, *k, *v;
    std::uint64_t heads;
    const char* error;
  };
  // Check order shown by these cases: head count, divisibility of all three widths, matching Q/K
  // head widths, K/V rows, then data lengths.
  const Case cases[] = {
      {&m4, &m4, &m4, 0, "n_heads must be > 0."},
      {&m4, &m4, &m4, 3, "Total columns must be divisible by n_heads=3. Got Q=4, K=4, V=4."},
      {&m4, &m4, &m6, 4, "Total columns must be divisible by n_heads=4. Got Q=4, K=4, V=6."},
      {&m4, &m6, &m4, 2, "Q/K head dimensions must match: Q_head=2, K_head=3."},
      {&m4, &m4, &m4_3rows, 2, "K/V row mismatch: k_rows=2, v_rows=3."},
      {&m4, &m6, &m4, 1, "Q/K head dimensions must match: Q_head=4, K_head=6."},
  };
  for (const Case& c : cases) {
    const auto r = forward_multihead(kAttention, *c.q, *c.k, *c.v, c.heads);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // A 2 × 4 matrix holding two values passes every shape check and fails only the length check.
  const auto short_q = matrix(2, 4, {1, 2});
  EXPECT_EQ(forward_multihead(kAttention, short_q, m4, m4, 2).error(),
            "Q data length mismatch: got 2, expected 8.");
}

TEST(StochasticAttentionTest, DimKChangesNothing) {
  std::mt19937_64 gen(2);
  const auto q = random_matrix(3, 4, gen, 0, 1);
  const auto k = random_matrix(5, 4, gen, 0, 1);
  const auto v = random_matrix(5, 2, gen, 0, 1);
  // Constructor arguments 0 and 1000000 must give equal results in all three forward paths.
  const StochasticAttention zero{0}, big{1000000};
  EXPECT_EQ(zero.forward(q, k, v).value(), big.forward(q, k, v).value());
  EXPECT_EQ(forward_sc(zero, q, k, v, 200, 4).value(), forward_sc(big, q, k, v, 200, 4).value());
  EXPECT_EQ(forward_multihead(zero, q, k, v, 2).value(), forward_multihead(big, q, k, v, 2).value());
}

}  // namespace
}  // namespace velkora::attention

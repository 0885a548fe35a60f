/*
 * Checks DenseLayer against reference models written bit by bit here. Its weights are ChaCha8
 * uniforms packed into one bit stream per neuron and input. forward encodes inputs by comparing
 * each against Xoshiro256++ doubles and counts weight-and-input overlaps. forward_fused counts
 * through one encode_and_popcount per neuron and input, with a generator seeded per input.
 * forward_prepacked and forward_prepacked_flat count caller-supplied input streams, and
 * forward_batch runs forward_fused per sample with strided seeds. Each output is the summed
 * overlap count divided by the stream length, and construction, set_weights and
 * refresh_packed_weights must keep packed_weights equal to the reference packing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bitstream/fused_encoders.hpp"
#include "layer/dense_layer.hpp"
#include "platform/failure.hpp"
#include "platform/random/chacha8.hpp"
#include "platform/random/xoshiro256pp.hpp"
#include "simd/simd.hpp"
#include "internal_failure_text.hpp"

namespace velkora::layer {
namespace {

using Words = std::vector<std::uint64_t>;
using Rows = std::vector<std::span<const std::uint64_t>>;

// Views of the caller's streams, as the prepacked forward takes them.
Rows views(const std::vector<Words>& streams) { return Rows(streams.begin(), streams.end()); }
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();


// Outputs compare bit for bit; NaN equals NaN.
void expect_same_outputs(const std::vector<double>& got, const std::vector<double>& want) {
  // Sizes must match before the loop reads both vectors.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t n = 0; n < want.size(); ++n) {
    // Comparing bytes makes NaN match NaN only with the same sign and payload, and it also tells
    // 0.0 from −0.0.
    EXPECT_EQ(std::memcmp(&got[n], &want[n], sizeof(double)), 0) << "neuron " << n << ": " << got[n]
                                                                << " vs " << want[n];
  }
}

std::vector<double> values(std::size_t n, double start, double step) {
  std::vector<double> v(n);
  // fmod wraps values into [0, 1.1), so some exceed 1 and exercise clamping; for start 0.13 and
  // step 0.377, i = 3 gives 1.261, wrapped to 0.161.
  for (std::size_t i = 0; i < n; ++i) v[i] = std::fmod(start + step * static_cast<double>(i), 1.1);
  return v;
}

// --- reference models, bit by bit -------------------------------------------

// Byte-threshold stream from whole 32-bit generator words, the last word's
// unused bytes dropped.
Words reference_weight_stream(double w, std::uint64_t length, ChaCha8Generator& rng) {
  // Weight 0.5 gives threshold 128, so a bit is 1 when its byte is below 128; NaN takes the
  // largest threshold.
  double v = std::isnan(w) ? 255.0 : std::min(std::max(w, 0.0), 1.0) * 256.0;
  // Weight 1.0 gives 256, capped to 255, so a byte of 255 still yields a 0 bit even at full
  // weight.
  const auto t = static_cast<unsigned>(std::min(v, 255.0));
  Words words((length + 63) / 64);
  for (std::uint64_t w0 = 0; w0 < words.size(); ++w0) {
    // Only the last word can be partial: length 100 gives 64 bits, then 36.
    const std::uint64_t bits = std::min<std::uint64_t>(64, length - 64 * w0);
    std::uint32_t word = 0;
    for (std::uint64_t j = 0; j < bits; ++j) {
      // Each bit consumes one byte, and a fresh 32-bit word is drawn every fourth bit. Because 64
      // is a multiple of 4, no generator word spans two stream words; length 37 draws ten words
      // and uses one byte of the last.
      if (j % 4 == 0) word = rng.next_u32();
      const unsigned byte = (word >> (8 * (j % 4))) & 0xff;
      if (byte < t) words[w0] |= std::uint64_t{1} << j;
    }
  }
  return words;
}

std::vector<Words> reference_packed(const std::vector<std::vector<double>>& weights, std::uint64_t length,
                                    std::uint64_t weight_seed) {
  // One generator runs through every stream, so each stream's bits depend on all streams packed
  // before it in neuron-major order.
  auto rng = ChaCha8Generator::from_u64_seed(weight_seed);
  std::vector<Words> streams;
  for (const auto& row : weights) {
    for (double w : row) streams.push_back(reference_weight_stream(w, length, rng));
  }
  return streams;
}

Words float_compare_stream(double x, std::uint64_t length, Xoshiro256ppGenerator& rng) {
  // NaN stays NaN, so q > u is always false and the stream is all zeros.
  const double q = std::isnan(x) ? x : std::min(std::max(x, 0.0), 1.0);
  Words words((length + 63) / 64);
  for (std::uint64_t i = 0; i < length; ++i) {
    // The top 53 bits scaled by 2^-53 give u in [0, 1), so q = 1 sets every bit and q = 0 none.
    const double u = static_cast<double>(rng.draw_u64() >> 11) * 0x1.0p-53;
    if (q > u) words[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  return words;
}

std::uint64_t and_count(const Words& a, const Words& b) {
  std::uint64_t n = 0;
  // Counts only over the words both streams have.
  for (std::size_t w = 0; w < std::min(a.size(), b.size()); ++w) n += simd::popcount_word(a[w] & b[w]);
  return n;
}

std::vector<double> reference_forward(const DenseLayer& layer, const std::vector<double>& x,
                                      std::uint64_t seed) {
  // A single generator encodes the inputs in order, and every neuron shares the same input
  // streams.
  auto rng = Xoshiro256ppGenerator::from_u64_seed(seed);
  std::vector<Words> inputs;
  for (double v : x) inputs.push_back(float_compare_stream(v, layer.length, rng));
  const auto weights = reference_packed(layer.weights, layer.length, layer.weight_seed);
  std::vector<double> out;
  for (std::uint64_t n = 0; n < layer.n_neurons; ++n) {
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < layer.n_inputs; ++i) {
      total += and_count(weights[n * layer.n_inputs + i], inputs[i]);
    }
    // The output is the overlap count over all inputs divided by the length, so it can exceed 1,
    // up to the input count.
    out.push_back(static_cast<double>(total) / static_cast<double>(layer.length));
  }
  return out;
}

// One fresh generator and one fused encode-and-count per neuron and input.
std::vector<double> reference_forward_fused(const DenseLayer& layer, const std::vector<double>& x,
                                            std::uint64_t seed) {
  std::vector<double> out;
  for (std::uint64_t n = 0; n < layer.n_neurons; ++n) {
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < layer.n_inputs; ++i) {
      // Seeding with seed + i gives every neuron the same draws for input i; the addition wraps
      // for seeds near the 64-bit maximum.
      auto rng = Xoshiro256ppGenerator::from_u64_seed(seed + i);
      total += bitstream::encode_and_popcount(layer.weight_stream(n, i), layer.length, rng, x[i]);
    }
    out.push_back(static_cast<double>(total) / static_cast<double>(layer.length));
  }
  return out;
}

// --- construction and packing --------------------------------------------------

TEST(DenseLayerTest, WeightsAreChaChaUniformsNeuronMajor) {
  const auto layer = DenseLayer::create(3, 2, 100, 9);
  auto rng = ChaCha8Generator::from_u64_seed(9);
  ASSERT_EQ(layer.weights.size(), 2u);
  for (const auto& row : layer.weights) {
    ASSERT_EQ(row.size(), 3u);
    // Weights are drawn row by row straight from a ChaCha8 generator seeded with the layer seed
    // itself.
    for (double w : row) EXPECT_EQ(w, rng.draw_f64());
  }
  EXPECT_EQ(layer.get_weights(), layer.weights);
  // 100 bits need two 64-bit words per stream.
  EXPECT_EQ(layer.words, 2u);
  // The packing seed is the layer seed plus one, wrapping so that the largest seed packs with seed
  // 0.
  EXPECT_EQ(layer.weight_seed, 10u);
  EXPECT_EQ(DenseLayer::create(1, 1, 8, kMax).weight_seed, 0u);
}

TEST(DenseLayerTest, StreamsFollowOneChaChaSequenceInNeuronMajorOrder) {
  struct Shape { std::uint64_t inputs, neurons, length; };
  for (const Shape shape :
       {Shape{3, 2, 100}, Shape{2, 3, 64}, Shape{4, 1, 1}, Shape{1, 2, 1000}, Shape{5, 2, 37},
        Shape{300, 2, 100}, Shape{1, 3, 200000}, Shape{70, 5, 4}}) {
    const auto layer = DenseLayer::create(shape.inputs, shape.neurons, shape.length, 24301);
    const auto want = reference_packed(layer.weights, shape.length, layer.weight_seed);
    // Streams lie back to back, each layer.words long.
    ASSERT_EQ(layer.packed_weights.size(), shape.inputs * shape.neurons * layer.words);
    for (std::uint64_t n = 0; n < shape.neurons; ++n) {
      for (std::uint64_t i = 0; i < shape.inputs; ++i) {
        const auto got = layer.weight_stream(n, i);
        EXPECT_EQ(Words(got.begin(), got.end()), want[n * shape.inputs + i])
            << "length " << shape.length << " neuron " << n << " input " << i;
      }
    }
  }
}

TEST(DenseLayerTest, EqualArgumentsGiveEqualLayersAndRefreshIsIdempotent) {
  auto a = DenseLayer::create(4, 3, 200, 77);
  const auto b = DenseLayer::create(4, 3, 200, 77);
  EXPECT_EQ(a.weights, b.weights);
  EXPECT_EQ(a.packed_weights, b.packed_weights);
  // Repacking unchanged weights reproduces the same words.
  a.refresh_packed_weights();
  EXPECT_EQ(a.packed_weights, b.packed_weights);
  // A neighbouring seed changes the packed streams.
  EXPECT_NE(DenseLayer::create(4, 3, 200, 78).packed_weights, b.packed_weights);
}

TEST(DenseLayerTest, WeightsPackClampedButStayUnclamped) {
  auto layer = DenseLayer::create(6, 1, 4096, 3);
  // Weights are stored as given; only packing clamps them.
  ASSERT_TRUE(layer.set_weights({{-0.5, 0.001, 7.0, 1.0, nan, 0.5}}));
  EXPECT_EQ(layer.get_weights()[0][2], 7.0);
  EXPECT_TRUE(std::isnan(layer.get_weights()[0][4]));
  auto ones = [&](std::uint64_t i) { return simd::popcount(layer.weight_stream(0, i)); };
  // −0.5 clamps to 0, and 0.001 × 256 = 0.256 truncates to threshold 0, so neither stream gets a
  // one bit.
  EXPECT_EQ(ones(0), 0u);
  EXPECT_EQ(ones(1), 0u);
  for (std::uint64_t i : {2, 3, 4}) {  // t = 255: about one bit in 256 stays 0
    EXPECT_GT(ones(i), 4096u * 240 / 256);
    EXPECT_LT(ones(i), 4096u);
  }
  // The whole packed buffer equals the reference streams concatenated in neuron-major order.
  EXPECT_EQ(layer.packed_weights,
            [&] {
              Words all;
              for (const auto& s : reference_packed(layer.weights, 4096, layer.weight_seed)) {
                all.insert(all.end(), s.begin(), s.end());
              }
              return all;
            }());
}

TEST(DenseLayerTest, SetWeightsRefusesWrongShapesAndKeepsTheLayer) {
  auto layer = DenseLayer::create(2, 3, 70, 5);
  const auto weights = layer.weights;
  const auto packed = layer.packed_weights;
  // The row count is checked before row lengths, and row lengths in order, so the first bad row is
  // the one reported.
  EXPECT_EQ(layer.set_weights({{0.1, 0.2}, {0.3, 0.4}}).error(), "Expected 3 rows, got 2.");
  EXPECT_EQ(layer.set_weights({{0.1, 0.2}, {0.3}, {0.5, 0.6, 0.7}}).error(),
            "Row 1 has length 1, expected 2.");
  EXPECT_EQ(layer.set_weights({{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6, 0.7}}).error(),
            "Row 2 has length 3, expected 2.");
  // Refused calls leave both the weights and their packing untouched.
  EXPECT_EQ(layer.weights, weights);
  EXPECT_EQ(layer.packed_weights, packed);
  ASSERT_TRUE(layer.set_weights(weights));
  // Packing depends only on the weights and the packing seed, so setting the same weights repacks
  // identically.
  EXPECT_EQ(layer.packed_weights, packed);
}

TEST(DenseLayerTest, ZeroSizes) {
  const auto no_neurons = DenseLayer::create(3, 0, 64, 1);
  EXPECT_TRUE(no_neurons.packed_weights.empty());
  // With no neurons each forward returns an empty vector whatever the inputs.
  EXPECT_TRUE(no_neurons.forward({{0.1, 0.2, 0.3}}, 1)->empty());
  EXPECT_TRUE(no_neurons.forward_fused({{0.1, 0.2, 0.3}}, 1)->empty());
  EXPECT_TRUE(no_neurons.forward_prepacked(views(std::vector<Words>(3, Words{1})))->empty());

  const auto no_inputs = DenseLayer::create(0, 2, 64, 1);
  const std::vector<double> zeros = {0.0, 0.0};
  // With no inputs each neuron counts nothing, so every output is 0 / 64 = 0.
  expect_same_outputs(*no_inputs.forward({}, 1), zeros);
  expect_same_outputs(*no_inputs.forward_fused({}, 1), zeros);
  expect_same_outputs(*no_inputs.forward_prepacked(Rows{}), zeros);
  std::vector<double> batch(10, -1.0);
  // 5 samples of 2 neurons fill all 10 outputs, overwriting the −1 markers.
  ASSERT_TRUE(no_inputs.forward_batch({}, 5, 1, batch));
  expect_same_outputs(batch, std::vector<double>(10, 0.0));

  for (std::uint64_t inputs : {0, 2}) {
    // Length 0 gives zero words per stream.
    const auto empty_streams = DenseLayer::create(inputs, 2, 0, 1);
    EXPECT_EQ(empty_streams.words, 0u);
    EXPECT_TRUE(empty_streams.packed_weights.empty());
    const std::vector<double> x(inputs, 0.5);
    for (const auto& out : {*empty_streams.forward(x, 1), *empty_streams.forward_fused(x, 1),
                            *empty_streams.forward_prepacked(views(std::vector<Words>(inputs)))}) {
      ASSERT_EQ(out.size(), 2u);
      // Each output is then 0 / 0, which is NaN.
      EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
    }
  }
}

TEST(DenseLayerTest, SizesThatCannotBeHeldAreACapacityOverflow) {
  // 2^40 × 2^40 weights overflow 64 bits.
  EXPECT_EQ(internal_failure_text([] { DenseLayer::create(1ull << 40, 1ull << 40, 64, 1); }),
            "capacity overflow");
  // 2^50 streams of 2^20 / 64 = 2^14 words each is 2^64 words, past any vector.
  EXPECT_EQ(internal_failure_text([] { DenseLayer::create(1ull << 30, 1ull << 20, 1ull << 20, 1); }),
            "capacity overflow");
  // Even with zero-length streams, kMax / 2 rows of weights cannot be held.
  EXPECT_EQ(internal_failure_text([] { DenseLayer::create(1, kMax / 2, 0, 1); }), "capacity overflow");
}

// --- forwards --------------------------------------------------------------------

struct ForwardCase {
  // Inputs, neurons, stream length and seed for each parameterized forward test below.
  std::uint64_t inputs, neurons, length, seed;
};

class DenseForwardTest : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(DenseForwardTest, FloatCompareForwardMatchesTheBitModel) {
  const auto c = GetParam();
  const auto layer = DenseLayer::create(c.inputs, c.neurons, c.length, c.seed);
  auto x = values(c.inputs, 0.13, 0.377);
  // A NaN and a negative input exercise the encoder's NaN and clamping rules.
  if (c.inputs > 2) x[1] = nan, x[2] = -3.0;
  expect_same_outputs(*layer.forward(x, c.seed + 5), reference_forward(layer, x, c.seed + 5));
}

TEST_P(DenseForwardTest, ByteThresholdForwardMatchesOneFusedCountPerNeuronAndInput) {
  const auto c = GetParam();
  const auto layer = DenseLayer::create(c.inputs, c.neurons, c.length, c.seed);
  auto x = values(c.inputs, 0.71, 0.219);
  // The NaN and the input above 1 reach the fused encoder in both the layer and the reference.
  if (c.inputs > 2) x[0] = nan, x[2] = 4.0;
  // The largest seed makes seed + i wrap in the reference.
  for (std::uint64_t seed : {c.seed, kMax}) {
    expect_same_outputs(*layer.forward_fused(x, seed), reference_forward_fused(layer, x, seed));
  }
}

TEST_P(DenseForwardTest, PrepackedForwardsCountTheCallersStreams) {
  const auto c = GetParam();
  const auto layer = DenseLayer::create(c.inputs, c.neurons, c.length, c.seed);
  auto rng = Xoshiro256ppGenerator::from_u64_seed(c.seed);
  std::vector<Words> rows(c.inputs);
  Words flat;
  for (auto& row : rows) {
    row = float_compare_stream(0.6, c.length, rng);
    // Bits past length are set in the caller's streams, but the weight streams are zero there, so
    // the AND drops them and want is unaffected.
    if (c.length % 64 != 0) row.back() |= ~0ull << (c.length % 64);  // beyond `length`: never counted
    flat.insert(flat.end(), row.begin(), row.end());
  }
  std::vector<double> want;
  for (std::uint64_t n = 0; n < c.neurons; ++n) {
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < c.inputs; ++i) {
      const auto w = layer.weight_stream(n, i);
      total += and_count(Words(w.begin(), w.end()), rows[i]);
    }
    want.push_back(static_cast<double>(total) / static_cast<double>(c.length));
  }
  expect_same_outputs(*layer.forward_prepacked(views(rows)), want);
  // The flat form takes the same streams concatenated, with the word count per input given
  // explicitly.
  expect_same_outputs(*layer.forward_prepacked_flat(flat, c.inputs, layer.words), want);
}

TEST_P(DenseForwardTest, BatchRowsAreByteThresholdForwardsWithStridedSeeds) {
  const auto c = GetParam();
  const auto layer = DenseLayer::create(c.inputs, c.neurons, c.length, c.seed);
  constexpr std::uint64_t samples = 70;  // enough to hand out several samples at a time
  const auto x = values(samples * c.inputs, 0.05, 0.0917);
  std::vector<double> out(samples * c.neurons, -1.0);
  ASSERT_TRUE(layer.forward_batch(x, samples, 7, out));
  for (std::uint64_t s = 0; s < samples; ++s) {
    const std::vector<double> row(x.begin() + s * c.inputs, x.begin() + (s + 1) * c.inputs);
    const std::vector<double> got(out.begin() + s * c.neurons, out.begin() + (s + 1) * c.neurons);
    // Sample s must equal forward_fused on its own row with seed s × kBatchSeedStride + 7.
    expect_same_outputs(got, *layer.forward_fused(row, s * kBatchSeedStride + 7));
  }
}

// Below and from the 8-neuron threshold, partial and whole last words, and
// enough inputs to encode on the pool and to split the batch into blocks
// (and, at 500 inputs, its neurons into tiles with a partial last one).
INSTANTIATE_TEST_SUITE_P(Shapes, DenseForwardTest,
                         ::testing::Values(ForwardCase{3, 2, 100, 1}, ForwardCase{5, 7, 64, 2},
                                           ForwardCase{4, 8, 1, 3}, ForwardCase{9, 13, 130, 4},
                                           ForwardCase{1, 40, 1024, 5}, ForwardCase{300, 9, 1024, 6},
                                           ForwardCase{600, 3, 1024, 7}, ForwardCase{500, 9, 1024, 8}),
                         [](const auto& info) {
                           const ForwardCase& c = info.param;
                           return std::to_string(c.inputs) + "in_" + std::to_string(c.neurons) + "n_" +
                                  std::to_string(c.length) + "bits";
                         });

TEST(DenseLayerTest, ForwardsAreReproducibleAndDifferBetweenRules) {
  const auto layer = DenseLayer::create(6, 9, 512, 11);
  const auto x = values(6, 0.2, 0.15);
  // Equal arguments give equal outputs under each rule.
  EXPECT_EQ(*layer.forward(x, 3), *layer.forward(x, 3));
  EXPECT_EQ(*layer.forward_fused(x, 3), *layer.forward_fused(x, 3));
  // The two encoding rules give different outputs from the same inputs and seed.
  EXPECT_NE(*layer.forward(x, 3), *layer.forward_fused(x, 3));
  // Changing the seed changes the float-compare encoding.
  EXPECT_NE(*layer.forward(x, 3), *layer.forward(x, 4));
}

TEST(DenseLayerTest, NanInputsFollowEachRule) {
  auto layer = DenseLayer::create(1, 1, 2048, 2);
  ASSERT_TRUE(layer.set_weights({{1.0}}));
  // Float compare never sets a bit for NaN, so the output is exactly 0.
  EXPECT_EQ(layer.forward({{nan}}, 1)->at(0), 0.0);
  // Under the byte-threshold rule a NaN input is expected to encode densely, so over 0.9 of the
  // bits overlap a full weight.
  EXPECT_GT(layer.forward_fused({{nan}}, 1)->at(0), 0.9);
}

TEST(DenseLayerTest, FullInputsAndWeightsStayBelowTheInputCount) {
  auto layer = DenseLayer::create(4, 2, 4096, 8);
  ASSERT_TRUE(layer.set_weights({{1, 1, 1, 1}, {1, 1, 1, 1}}));
  // Inputs of 1 set every input bit, so each overlap is the weight stream's own density.
  const auto outputs = layer.forward({{1, 1, 1, 1}}, 1);
  for (double out : *outputs) {
    EXPECT_LT(out, 4.0);
    // Weight 1 packs at threshold 255, so each input adds about 255/256, and four inputs give
    // about 3.984, just below 4.
    EXPECT_NEAR(out, 4.0 * 255 / 256, 0.05);
  }
}

TEST(DenseLayerTest, ForwardErrorTexts) {
  const auto layer = DenseLayer::create(3, 2, 100, 1);
  // Both rules refuse input length mismatches with the same text.
  EXPECT_EQ(layer.forward({{0.5}}, 1).error(), "Expected input of length 3, got 1.");
  EXPECT_EQ(layer.forward_fused({{0.5, 0.5, 0.5, 0.5}}, 1).error(), "Expected input of length 3, got 4.");
  EXPECT_EQ(layer.forward_prepacked(views(std::vector<Words>(2, Words(2)))).error(),
            "Expected 3 packed inputs, got 2.");
  // The first stream whose word count differs from words is reported by index.
  EXPECT_EQ(layer.forward_prepacked(views({Words(2), Words(3), Words(1)})).error(),
            "Packed input 1 has 3 words, expected 2.");
  const Words flat(6);
  // The flat form checks the input count first, then words per input, then the buffer length.
  EXPECT_EQ(layer.forward_prepacked_flat(flat, 2, 3).error(), "Expected 3 packed inputs, got 2.");
  EXPECT_EQ(layer.forward_prepacked_flat(flat, 3, 3).error(), "Expected 2 words per input, got 3.");
  EXPECT_EQ(layer.forward_prepacked_flat(Words(5), 3, 2).error(),
            "Flat buffer length 5 != n_inputs(3) * words(2).");

  std::vector<double> out(4);
  const std::vector<double> x(6, 0.5);
  // Batch inputs must hold samples × inputs values: 2 × 3 = 6.
  EXPECT_EQ(layer.forward_batch({x.data(), 5}, 2, 1, out).error(), "Expected 6 values (2\u00d73), got 5.");
  EXPECT_EQ(layer.forward_batch(x, 2, 1, {out.data(), 3}).error(),
            "Expected output length 4 (2\u00d72), got 3.");
  // kMax × 3 overflows 64 bits, so the size check itself reports overflow.
  EXPECT_EQ(layer.forward_batch(x, kMax, 1, out).error(),
            "Input size overflow when validating n_samples * n_inputs.");
  const auto wide = DenseLayer::create(0, 3, 64, 1);
  // With no inputs the input product is 0 and passes, so the overflow of kMax × 3 outputs is
  // reported instead.
  EXPECT_EQ(wide.forward_batch({}, kMax, 1, out).error(),
            "Output size overflow when validating n_samples * n_neurons.");
}

TEST(DenseLayerTest, BatchOfALayerWithoutNeuronsIsAZeroChunkFailure) {
  const auto layer = DenseLayer::create(3, 0, 64, 1);
  for (std::uint64_t samples : {0, 2}) {
    const std::vector<double> x(samples * 3, 0.5);
    // A layer without neurons ends in an internal failure even for zero samples, rather than an
    // error result.
    EXPECT_EQ(internal_failure_text([&] { (void)layer.forward_batch(x, samples, 1, {}); }),
              "chunk size must be non-zero");
  }
}

TEST(DenseLayerTest, BatchSeedsWrapAcrossSamples) {
  // Input j of sample s + 1 uses the seed of input j + 1000000 of sample s.
  const auto layer = DenseLayer::create(2, 2, 256, 4);
  const std::vector<double> x = {0.3, 0.8, 0.3, 0.8};
  std::vector<double> out(4);
  // kMax as base seed makes the second sample's seed kBatchSeedStride + kMax, which wraps to
  // kBatchSeedStride − 1.
  ASSERT_TRUE(layer.forward_batch(x, 2, kMax, out));
  expect_same_outputs({out.begin() + 2, out.end()},
                      *layer.forward_fused({{0.3, 0.8}}, kBatchSeedStride - 1));
}

TEST(DenseLayerTest, WeightStreamBoundsAreChecked) {
  const auto layer = DenseLayer::create(2, 2, 64, 1);
  EXPECT_EQ(internal_failure_text([&] { layer.weight_stream(2, 0); }),
            "index out of bounds: the len is 2 but the index is 2");
  EXPECT_EQ(internal_failure_text([&] { layer.weight_stream(0, 5); }),
            "index out of bounds: the len is 2 but the index is 5");
}

TEST(DenseLayerTest, RefreshOfWeightsOfTheWrongShapeIsAnInternalFailure) {
  auto layer = DenseLayer::create(2, 2, 64, 1);
  // A row one too long is caught by the row length check.
  layer.weights[1].push_back(0.5);
  EXPECT_NE(internal_failure_text([&] { layer.refresh_packed_weights(); }).find("weight row length"),
            std::string::npos);
  layer.weights.pop_back();
  // With the last row removed only one row remains for two neurons, so the row count check fails
  // next.
  EXPECT_NE(internal_failure_text([&] { layer.refresh_packed_weights(); }).find("weight rows"), std::string::npos);
}

}  // namespace
}  // namespace velkora::layer

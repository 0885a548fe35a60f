// The fully connected stochastic-computing layer: every weight is held as a
// float and as a packed Bernoulli stream of `length` bits. A forward pass
// turns each input into a stream of the same length, ANDs it with each
// neuron's weight streams and counts the shared bits; neuron n's output is
// its total count divided by `length`, an estimate of sum_i x_i * w_ni (not
// divided by the number of inputs).
//
// Weights are stored unclamped; only their streams clamp. The streams are a
// pure function of the weights, `length` and `weight_seed`, so an owner that
// replaces `weights` calls refresh_packed_weights() before the next forward.
// Forwards only read the record; with the same arguments they repeat their
// result bit for bit, whatever the number of pool workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velkora::layer {

// From this many neurons on, the float and byte-threshold forwards run the
// neurons on the pool (the prepacked and batch forwards always use it).
inline constexpr std::uint64_t kParallelNeurons = 8;

// Sample s of a batch seeds input j with s * kBatchSeedStride + seed + j.
inline constexpr std::uint64_t kBatchSeedStride = 1000000;

struct DenseLayer {
  // n_neurons rows of n_inputs weights, in input order.
  std::vector<std::vector<double>> weights;
  // Every weight stream, neuron-major, then input, then word: the stream of
  // (n, i) starts at word (n * n_inputs + i) * words.
  std::vector<std::uint64_t> packed_weights;
  std::uint64_t n_inputs = 0;
  std::uint64_t n_neurons = 0;
  std::uint64_t length = 0;
  std::uint64_t words = 0;        // word_count(length)
  std::uint64_t weight_seed = 0;  // construction seed + 1, wrapping

  // Weights are uniform doubles of one ChaCha8 generator seeded with `seed`,
  // neuron-major; their streams come from `seed` + 1. No size is validated:
  // sizes whose buffers cannot be represented are an internal failure
  // (capacity overflow); memory for the whole layer is requested before any
  // weight is drawn, so a layer too large to have is std::bad_alloc at once.
  static DenseLayer create(std::uint64_t n_inputs, std::uint64_t n_neurons, std::uint64_t length,
                           std::uint64_t seed);

  // Rebuilds every weight stream by the byte-threshold rule from a fresh
  // ChaCha8 generator seeded with `weight_seed`, in neuron-major order. The
  // weights must have the layer's shape (an internal failure otherwise).
  void refresh_packed_weights();

  std::vector<std::vector<double>> get_weights() const { return weights; }

  // Replaces the weights (unclamped) and rebuilds the streams. A wrong shape
  // is an error text and leaves the layer unchanged.
  std::expected<void, std::string> set_weights(std::vector<std::vector<double>> new_weights);

  // The words of one weight stream, bounds-checked.
  std::span<const std::uint64_t> weight_stream(std::uint64_t neuron, std::uint64_t input) const;

  // Float-compare inputs: one xoshiro256++ generator from `seed` encodes the
  // inputs in order, `length` draws each.
  std::expected<std::vector<double>, std::string> forward(std::span<const double> input_values,
                                                          std::uint64_t seed) const;

  // Byte-threshold inputs: input i from a xoshiro256++ generator seeded with
  // `seed` + i (wrapping), the same stream for every neuron.
  std::expected<std::vector<double>, std::string> forward_fused(std::span<const double> input_values,
                                                                std::uint64_t seed) const;

  // The caller's streams, word_count(length) words per input; bits beyond
  // `length` never count (the weight streams are zero there).
  std::expected<std::vector<double>, std::string> forward_prepacked(
      std::span<const std::span<const std::uint64_t>> packed_inputs) const;

  // The same over one row-major buffer of `rows` streams of `row_words` words.
  std::expected<std::vector<double>, std::string> forward_prepacked_flat(
      std::span<const std::uint64_t> flat, std::uint64_t rows, std::uint64_t row_words) const;

  // forward_fused of every row-major sample, sample s seeded with
  // s * kBatchSeedStride + seed (wrapping), written to `output` (n_samples
  // rows of n_neurons). A layer without neurons is an internal failure (zero
  // chunk size), whatever n_samples is.
  std::expected<void, std::string> forward_batch(std::span<const double> inputs, std::uint64_t n_samples,
                                                 std::uint64_t seed, std::span<double> output) const;

 private:
  // All weight streams of one neuron, back to back (n_inputs * words words).
  std::span<const std::uint64_t> neuron_streams(std::uint64_t neuron) const;
  // Every neuron's output against input streams laid back to back.
  std::vector<double> count_neurons(std::span<const std::uint64_t> input_streams, bool parallel) const;
  // Byte-threshold streams of every input into `streams` (n_inputs * words).
  void encode_fused_inputs(std::span<const double> input_values, std::uint64_t seed,
                           std::span<std::uint64_t> streams, bool parallel) const;
};

}  // namespace velkora::layer

#include "layer/dense_layer.hpp"

#include <algorithm>
#include <cstring>

#include "bitstream/bernoulli.hpp"
#include "bitstream/packed_bitstream.hpp"
#include "platform/buffer_size.hpp"
#include "platform/default_init_allocator.hpp"
#include "platform/failure.hpp"
#include "platform/random/chacha8.hpp"
#include "platform/random/xoshiro256pp.hpp"
#include "platform/worker_pool.hpp"
#include "simd/simd.hpp"

namespace velkora::layer {
namespace {

// Encoding inputs on the pool pays off only for this much work (in stream
// words); below it one thread encodes faster than a section starts.
constexpr std::uint64_t kParallelEncodeWords = 4096;

// The batch encodes up to this many input stream words at a time, and
// counts in tiles of about kTileWeightWords of weight streams (a quarter of
// a core's L2) by kTileSamples samples.
constexpr std::uint64_t kBatchStreamWords = std::uint64_t{1} << 19;
constexpr std::uint64_t kTileWeightWords = std::uint64_t{1} << 16;
constexpr std::uint64_t kTileSamples = 8;


std::string count_text(std::uint64_t n) { return std::to_string(n); }

// The byte-threshold rule's generator bytes, drawn many streams at a time:
// requests of whole generator words consume its output exactly as one request
// per stream word would, and one large request is served far faster than
// 64-byte pieces. Bytes drawn beyond the last stream are never used.
class KeystreamWindow {
 public:
  explicit KeystreamWindow(ChaCha8Generator rng) : rng_(rng) {}

  // The next `n` bytes (a whole number of generator words, at most 64).
  const std::uint8_t* take(std::size_t n) {
    if (end_ - pos_ < n) {
      std::memmove(bytes_, bytes_ + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
      rng_.draw_bytes(std::span(bytes_ + end_, sizeof bytes_ - end_));
      end_ = sizeof bytes_;
    }
    const std::uint8_t* taken = bytes_ + pos_;
    pos_ += n;
    return taken;
  }

 private:
  ChaCha8Generator rng_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  alignas(64) std::uint8_t bytes_[16384];
};

// The byte-threshold stream of `x` from a generator of its own, exactly what
// bitstream::encode_and_popcount draws against a full weight stream.
void encode_byte_threshold(double x, std::uint64_t seed, std::uint64_t length, std::uint64_t* words) {
  auto rng = Xoshiro256ppGenerator::from_u64_seed(seed);
  bitstream::bernoulli_packed_bytes_into(x, length, rng, words);
}

double ratio(std::uint64_t total, std::uint64_t length) {
  return static_cast<double>(total) / static_cast<double>(length);
}

std::string wrong_input_length(std::uint64_t expected, std::size_t got) {
  return "Expected input of length " + count_text(expected) + ", got " + count_text(got) + ".";
}

std::string wrong_packed_count(std::uint64_t expected, std::uint64_t got) {
  return "Expected " + count_text(expected) + " packed inputs, got " + count_text(got) + ".";
}

}  // namespace

DenseLayer DenseLayer::create(std::uint64_t n_inputs, std::uint64_t n_neurons, std::uint64_t length,
                              std::uint64_t seed) {
  DenseLayer layer;
  layer.n_inputs = n_inputs;
  layer.n_neurons = n_neurons;
  layer.length = length;
  layer.words = bitstream::word_count(length);
  layer.weight_seed = seed + 1;
  // Sizes that cannot be held are refused, and the weight rows and their
  // streams requested as one total, before the first row is filled.
  const std::size_t rows = element_count<std::vector<double>>(n_neurons);
  const std::size_t weight_count = element_count<double>(n_neurons, n_inputs);
  const std::size_t stream_words = element_count<std::uint64_t>(weight_count, layer.words);
  require_memory({total_bytes<std::vector<double>>(rows), total_bytes<double>(weight_count),
                  total_bytes<std::uint64_t>(stream_words)});

  auto rng = ChaCha8Generator::from_u64_seed(seed);
  layer.weights.reserve(rows);
  for (std::uint64_t n = 0; n < n_neurons; ++n) {
    std::vector<double>& row = layer.weights.emplace_back(static_cast<std::size_t>(n_inputs));
    for (double& w : row) w = rng.draw_f64();
  }
  layer.refresh_packed_weights();
  return layer;
}

// Every word of every stream is written, so a layer rebuilds its streams in
// the buffer it has: a refresh allocates nothing and cannot fail halfway.
void DenseLayer::refresh_packed_weights() {
  const std::size_t streams = element_count<double>(n_neurons, n_inputs);
  packed_weights.resize(element_count<std::uint64_t>(streams, words));
  if (weights.size() != n_neurons) fail_equality("weight rows", weights.size(), n_neurons);
  for (const std::vector<double>& row : weights) {
    if (row.size() != n_inputs) fail_equality("weight row length", row.size(), n_inputs);
  }
  const std::size_t full = length / 64;
  const std::size_t rest = length % 64;
  KeystreamWindow keystream(ChaCha8Generator::from_u64_seed(weight_seed));
  std::uint64_t* out = packed_weights.data();
  for (const std::vector<double>& row : weights) {
    for (const double w : row) {
      const std::uint8_t t = bitstream::bernoulli_threshold(w);
      for (std::size_t k = 0; k < full; ++k) out[k] = simd::bernoulli_compare(keystream.take(64), t);
      // The last rest bytes take whole generator words; the unused bytes are dropped.
      if (rest > 0) out[full] = bitstream::threshold_mask(keystream.take(4 * ((rest + 3) / 4)), rest, t);
      out += words;
    }
  }
}

std::expected<void, std::string> DenseLayer::set_weights(std::vector<std::vector<double>> new_weights) {
  if (new_weights.size() != n_neurons) {
    return std::unexpected("Expected " + count_text(n_neurons) + " rows, got " +
                           count_text(new_weights.size()) + ".");
  }
  for (std::size_t i = 0; i < new_weights.size(); ++i) {
    if (new_weights[i].size() != n_inputs) {
      return std::unexpected("Row " + count_text(i) + " has length " + count_text(new_weights[i].size()) +
                             ", expected " + count_text(n_inputs) + ".");
    }
  }
  weights = std::move(new_weights);
  refresh_packed_weights();
  return {};
}

std::span<const std::uint64_t> DenseLayer::weight_stream(std::uint64_t neuron, std::uint64_t input) const {
  if (neuron >= n_neurons) fail_index_out_of_bounds(n_neurons, neuron);
  if (input >= n_inputs) fail_index_out_of_bounds(n_inputs, input);
  const std::uint64_t begin = (neuron * n_inputs + input) * words;
  if (begin + words > packed_weights.size()) fail_slice_end(begin + words, packed_weights.size());
  return std::span(packed_weights).subspan(begin, words);
}

std::span<const std::uint64_t> DenseLayer::neuron_streams(std::uint64_t neuron) const {
  if (neuron >= n_neurons) fail_index_out_of_bounds(n_neurons, neuron);
  const std::uint64_t row_words = n_inputs * words;
  const std::uint64_t begin = neuron * row_words;
  if (begin + row_words > packed_weights.size()) fail_slice_end(begin + row_words, packed_weights.size());
  return std::span(packed_weights).subspan(begin, row_words);
}

// A neuron's streams and the inputs' streams lie in the same input order, so
// one fused count over the whole row is the sum of the per-input counts.
std::vector<double> DenseLayer::count_neurons(std::span<const std::uint64_t> input_streams,
                                              bool parallel) const {
  if (input_streams.size() != n_inputs * words) {
    fail_equality("input stream words", input_streams.size(), n_inputs * words);
  }
  auto output = [&](std::size_t n) {
    return ratio(simd::fused_and_popcount(neuron_streams(n), input_streams), length);
  };
  if (parallel) return global_pool().map(static_cast<std::size_t>(n_neurons), output);
  std::vector<double> out(static_cast<std::size_t>(n_neurons));
  for (std::size_t n = 0; n < out.size(); ++n) out[n] = output(n);
  return out;
}

std::expected<std::vector<double>, std::string> DenseLayer::forward(std::span<const double> input_values,
                                                                    std::uint64_t seed) const {
  if (input_values.size() != n_inputs) {
    return std::unexpected(wrong_input_length(n_inputs, input_values.size()));
  }
  if (n_neurons == 0) return {};
  // n_inputs * words fits: the weight streams of one neuron are that large.
  std::vector<std::uint64_t> streams(static_cast<std::size_t>(n_inputs * words));
  auto rng = Xoshiro256ppGenerator::from_u64_seed(seed);
  for (std::size_t i = 0; i < input_values.size(); ++i) {
    const std::vector<std::uint64_t> stream = bitstream::bernoulli_packed(input_values[i], length, rng);
    std::copy(stream.begin(), stream.end(), streams.begin() + static_cast<std::ptrdiff_t>(i * words));
  }
  return count_neurons(streams, n_neurons >= kParallelNeurons);
}

void DenseLayer::encode_fused_inputs(std::span<const double> input_values, std::uint64_t seed,
                                     std::span<std::uint64_t> streams, bool parallel) const {
  auto encode = [&](std::size_t i) {
    encode_byte_threshold(input_values[i], seed + i, length, streams.data() + i * words);
  };
  if (parallel && n_inputs * words >= kParallelEncodeWords) {
    global_pool().for_each(input_values.size(), encode);
  } else {
    for (std::size_t i = 0; i < input_values.size(); ++i) encode(i);
  }
}

// Every neuron would draw input i's stream from the same seed, so each stream
// is made once and shared; the bits are those of one encode_and_popcount per
// neuron and input.
std::expected<std::vector<double>, std::string> DenseLayer::forward_fused(
    std::span<const double> input_values, std::uint64_t seed) const {
  if (input_values.size() != n_inputs) {
    return std::unexpected(wrong_input_length(n_inputs, input_values.size()));
  }
  if (n_neurons == 0) return {};
  const bool parallel = n_neurons >= kParallelNeurons;
  std::vector<std::uint64_t> streams(static_cast<std::size_t>(n_inputs * words));
  encode_fused_inputs(input_values, seed, streams, parallel);
  return count_neurons(streams, parallel);
}

std::expected<std::vector<double>, std::string> DenseLayer::forward_prepacked(
    std::span<const std::span<const std::uint64_t>> packed_inputs) const {
  if (packed_inputs.size() != n_inputs) {
    return std::unexpected(wrong_packed_count(n_inputs, packed_inputs.size()));
  }
  for (std::size_t i = 0; i < packed_inputs.size(); ++i) {
    if (packed_inputs[i].size() != words) {
      return std::unexpected("Packed input " + count_text(i) + " has " +
                             count_text(packed_inputs[i].size()) + " words, expected " +
                             count_text(words) + ".");
    }
  }
  std::vector<std::uint64_t> streams;
  streams.reserve(static_cast<std::size_t>(n_inputs * words));
  for (const auto& input : packed_inputs) streams.insert(streams.end(), input.begin(), input.end());
  return count_neurons(streams, true);
}

std::expected<std::vector<double>, std::string> DenseLayer::forward_prepacked_flat(
    std::span<const std::uint64_t> flat, std::uint64_t rows, std::uint64_t row_words) const {
  if (rows != n_inputs) return std::unexpected(wrong_packed_count(n_inputs, rows));
  if (row_words != words) {
    return std::unexpected("Expected " + count_text(words) + " words per input, got " +
                           count_text(row_words) + ".");
  }
  std::uint64_t expected = 0;
  if (__builtin_mul_overflow(rows, row_words, &expected) || flat.size() != expected) {
    return std::unexpected("Flat buffer length " + count_text(flat.size()) + " != n_inputs(" +
                           count_text(rows) + ") * words(" + count_text(row_words) + ").");
  }
  return count_neurons(flat, true);
}

std::expected<void, std::string> DenseLayer::forward_batch(std::span<const double> inputs,
                                                           std::uint64_t n_samples, std::uint64_t seed,
                                                           std::span<double> output) const {
  std::uint64_t input_count = 0;
  if (__builtin_mul_overflow(n_samples, n_inputs, &input_count)) {
    return std::unexpected("Input size overflow when validating n_samples * n_inputs.");
  }
  if (inputs.size() != input_count) {
    return std::unexpected("Expected " + count_text(input_count) + " values (" + count_text(n_samples) +
                           "\u00d7" + count_text(n_inputs) + "), got " + count_text(inputs.size()) + ".");
  }
  std::uint64_t output_count = 0;
  if (__builtin_mul_overflow(n_samples, n_neurons, &output_count)) {
    return std::unexpected("Output size overflow when validating n_samples * n_neurons.");
  }
  if (output.size() != output_count) {
    return std::unexpected("Expected output length " + count_text(output_count) + " (" +
                           count_text(n_samples) + "\u00d7" + count_text(n_neurons) + "), got " +
                           count_text(output.size()) + ".");
  }
  // The output is cut into rows of n_neurons values.
  if (n_neurons == 0) fail_zero_chunk_size();

  // Samples are taken in batches whose input streams fit in a few MiB. A
  // batch is encoded one sample per item, then counted in tiles of neurons
  // by samples: a tile's weight streams stay in the core's cache while its
  // samples pass, so every thread count reads each weight and each input
  // stream from memory the same few times. Every count is a whole-row
  // integer sum, so the tiling never changes a result.
  WorkerPool& pool = global_pool();
  const std::uint64_t sample_words = n_inputs * words;
  const std::uint64_t batch =
      std::clamp<std::uint64_t>(kBatchStreamWords / std::max<std::uint64_t>(sample_words, 1), 1,
                                std::max<std::uint64_t>(n_samples, 1));
  const std::uint64_t tile_neurons =
      std::clamp<std::uint64_t>(kTileWeightWords / std::max<std::uint64_t>(sample_words, 1), 1, n_neurons);
  const std::uint64_t neuron_tiles = n_neurons / tile_neurons + (n_neurons % tile_neurons != 0);
  UninitVector<std::uint64_t> streams(element_count<std::uint64_t>(std::min(batch, n_samples), sample_words));
  for (std::uint64_t first = 0; first < n_samples; first += batch) {
    const std::uint64_t samples = std::min(batch, n_samples - first);
    pool.for_each(static_cast<std::size_t>(samples), [&](std::size_t k) {
      const std::uint64_t s = first + k;
      const std::uint64_t base = s * kBatchSeedStride + seed;
      const double* x = inputs.data() + s * n_inputs;
      std::uint64_t* out = streams.data() + k * sample_words;
      for (std::uint64_t j = 0; j < n_inputs; ++j) encode_byte_threshold(x[j], base + j, length, out + j * words);
    });
    const std::uint64_t sample_tiles = samples / kTileSamples + (samples % kTileSamples != 0);
    pool.for_each(static_cast<std::size_t>(neuron_tiles * sample_tiles), [&](std::size_t t) {
      const std::uint64_t n0 = (t / sample_tiles) * tile_neurons;
      const std::uint64_t k0 = (t % sample_tiles) * kTileSamples;
      const std::uint64_t n1 = std::min(n0 + tile_neurons, n_neurons);
      const std::uint64_t k1 = std::min(k0 + kTileSamples, samples);
      for (std::uint64_t k = k0; k < k1; ++k) {
        const std::span<const std::uint64_t> sample_streams(streams.data() + k * sample_words, sample_words);
        double* row = output.data() + (first + k) * n_neurons;
        for (std::uint64_t n = n0; n < n1; ++n) {
          row[n] = ratio(simd::fused_and_popcount(neuron_streams(n), sample_streams), length);
        }
      }
    });
  }
  return {};
}

}  // namespace velkora::layer

// batch_encode and batch_encode_numpy: one packed Bernoulli stream per
// probability. The list form draws every row from one ChaCha8 generator
// (float compare); the NumPy form encodes rows in parallel, row i with its
// own xoshiro256++ seeded seed + i (byte threshold), so it is the same for
// every pool size.
#include <cstdint>
#include <vector>

#include "bitstream/bernoulli.hpp"
#include "bitstream/packed_bitstream.hpp"
#include "platform/buffer_size.hpp"
#include "platform/default_init_allocator.hpp"
#include "platform/random/chacha8.hpp"
#include "platform/random/xoshiro256pp.hpp"
#include "platform/worker_pool.hpp"
#include "python/binding/callable.hpp"
#include "python/binding/numpy_bridge.hpp"
#include "python/registry.hpp"

namespace velkora::py {
namespace {

constexpr const char* kCannotReadProbs = "Cannot read probs: ";

std::expected<PyObject*, std::string> batch_encode(NdArray<double, 1> probs, std::uint64_t length,
                                                   std::uint64_t seed) {
  auto p = probs.read(kCannotReadProbs);
  if (!p) return std::unexpected(std::move(p.error()));
  auto rng = ChaCha8Generator::from_u64_seed(seed);
  const std::size_t k = bitstream::word_count(length);
  // All rows are requested at once, before the first is drawn.
  std::vector<std::vector<std::uint64_t>> rows;
  rows.reserve(p->size());
  require_memory({total_bytes<std::uint64_t>(p->size(), k)});
  for (double prob : *p) {
    rows.push_back(bitstream::bernoulli_packed(prob, length, rng));
    rows.back().resize(k);
  }
  return to_python(rows);
}

std::expected<PyObject*, std::string> batch_encode_numpy(NdArray<double, 1> probs,
                                                         std::uint64_t length, std::uint64_t seed) {
  auto p = probs.read(kCannotReadProbs);
  if (!p) return std::unexpected(std::move(p.error()));
  WorkerPool& pool = global_pool();  // created on every call that passes the checks
  const std::size_t n = p->size();
  const std::size_t k = bitstream::word_count(length);
  // Every row writes all of its K words straight into its slot of the result.
  UninitVector<std::uint64_t> gathered(element_count<std::uint64_t>(n, k));
  const double* data = p->data();
  pool.for_each(n, [&](std::size_t i) {
    auto rng = Xoshiro256ppGenerator::from_u64_seed(seed + i);  // wraps modulo 2^64
    bitstream::bernoulli_packed_bytes_into(data[i], length, rng, gathered.data() + i * k);
  });
  return array_from_vector(std::move(gathered),
                           std::array<npy_intp, 2>{npy_intp(n), npy_intp(k)});
}

constexpr Callable kBatchEncodeFunctions[] = {
    function<&batch_encode>(
        "batch_encode(probs, length=1024, seed=44257)\n--\n\n"
        "Bernoulli-encode a numpy float64 array into packed bitstream words.\n"
        "\n"
        "Returns nested packed words with shape (n_probs, ceil(length / 64))."),
    function<&batch_encode_numpy>(
        "batch_encode_numpy(probs, length=1024, seed=44257)\n--\n\n"
        "Bernoulli-encode a numpy float64 array into a 2-D numpy uint64 array.\n"
        "\n"
        "Returns shape `(n_probs, ceil(length / 64))`."),
};

}  // namespace

std::span<const Callable> batch_encode_functions() { return kBatchEncodeFunctions; }

}  // namespace velkora::py

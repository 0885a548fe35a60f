// StochasticAttention: float, SC and multi-head attention over three float
// matrix arguments. The object keeps only the number it was built with.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "attention/stochastic_attention.hpp"
#include "python/binding/class_def.hpp"
#include "python/binding/matrix_arg.hpp"
#include "python/registry.hpp"

namespace velkora::py {
namespace {

// The attention object carries only its dim_k setting. Q, K and V come in fresh on each call.
struct PyStochasticAttention {
  static constexpr const char* python_name = "StochasticAttention";
  attention::StochasticAttention attention;
};

using Rows = std::vector<std::vector<double>>;

// The three extracted matrices of one call, each with its own rows and cols.
struct Matrices {
  MatrixF64 q, k, v;
};

// Q, K, V in this order; the first extraction error is the call's error.
std::expected<Matrices, std::string> extract_qkv(PyObject* q, PyObject* k, PyObject* v) {
  // Extraction stops at the first failure, so a bad K is only reported once Q is valid.
  auto mq = extract_matrix_f64(q, "Q");
  if (!mq) return std::unexpected(std::move(mq.error()));
  auto mk = extract_matrix_f64(k, "K");
  if (!mk) return std::unexpected(std::move(mk.error()));
  auto mv = extract_matrix_f64(v, "V");
  if (!mv) return std::unexpected(std::move(mv.error()));
  return Matrices{std::move(*mq), std::move(*mk), std::move(*mv)};
}

// The flat result is reshaped to Q's row count by V's column count. For example, a 4 × 8 Q and a 6
// × 3 V give 4 rows of 3.
std::expected<Rows, std::string> as_rows(std::expected<std::vector<double>, std::string> flat,
                                         const Matrices& m) {
  if (!flat) return std::unexpected(std::move(flat.error()));
  return reshape_flat_to_rows(std::move(*flat), m.q.rows, m.v.cols);
}

// dim_k is the only construction parameter, stored in the attention object.
PyStochasticAttention attention_new(std::uint64_t dim_k) { return {{dim_k}}; }

std::expected<Rows, std::string> attention_forward(const PyStochasticAttention& self,
                                                   PyObject* q, PyObject* k, PyObject* v) {
  auto m = extract_qkv(q, k, v);
  if (!m) return std::unexpected(std::move(m.error()));
  // The float form is a member of the attention object, while the SC and multi-head forms below
  // are free functions that take it. All three share extraction and reshaping.
  return as_rows(self.attention.forward(m->q, m->k, m->v), *m);
}

std::expected<Rows, std::string> attention_forward_sc(const PyStochasticAttention& self,
                                                      PyObject* q, PyObject* k, PyObject* v,
                                                      std::uint64_t length, std::uint64_t seed) {
  auto m = extract_qkv(q, k, v);
  if (!m) return std::unexpected(std::move(m.error()));
  // length and seed default to 1024 and 44257 per the method doc. They are passed per call and not
  // stored.
  return as_rows(attention::forward_sc(self.attention, m->q, m->k, m->v, length, seed), *m);
}

std::expected<Rows, std::string> attention_forward_multihead(const PyStochasticAttention& self,
                                                             PyObject* q, PyObject* k,
                                                             PyObject* v, std::uint64_t n_heads) {
  auto m = extract_qkv(q, k, v);
  if (!m) return std::unexpected(std::move(m.error()));
  // n_heads has no default and goes to forward_multihead unchanged.
  return as_rows(attention::forward_multihead(self.attention, m->q, m->k, m->v, n_heads), *m);
}

constexpr Callable kAttentionMethods[] = {
    method<&attention_forward>("forward($self, q, k, v)\n--\n\n"),
    method<&attention_forward_sc>("forward_sc($self, q, k, v, length=1024, seed=44257)\n--\n\n"),
    method<&attention_forward_multihead>("forward_multihead($self, q, k, v, n_heads)\n--\n\n"),
};
constexpr ClassDef kStochasticAttention = class_def<PyStochasticAttention, &attention_new>({
    .doc = "StochasticAttention(dim_k)\n--\n\n",
    .methods = kAttentionMethods,
});

}  // namespace

const ClassDef& stochastic_attention_class() { return kStochasticAttention; }

}  // namespace velkora::py

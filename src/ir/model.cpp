/*
 * Gives the IR model its behaviour. Nested ScType vectors are destroyed, copied, compared and
 * printed by loops down the Vec::elem chain instead of by recursion. ScOp's per-kind queries
 * dispatch with std::visit over the op variant. The display functions append to a caller's string,
 * and the `display` forms wrap them in a fresh one.
 */
#include "ir/model.hpp"

#include <charconv>

namespace velkora::ir {

// Each step detaches the next level before freeing the current node, so that node's destructor
// finds an empty elem and does not descend. A chain of depth n is freed in n steps on a
// constant-size stack.
ScType::Vec::~Vec() {
  std::unique_ptr<ScType> cur = std::move(elem);
  while (cur) {
    auto* inner = std::get_if<Vec>(&cur->value);
    // A non-Vec leaf holds nothing nested and is freed when `cur` goes out of scope.
    if (inner == nullptr) break;
    std::unique_ptr<ScType> next = std::move(inner->elem);
    cur.reset();  // its element chain is already detached: no recursion
    cur = std::move(next);
  }
}

ScType::Vec& ScType::Vec::operator=(Vec&& other) noexcept {
  // Without the self test, moving elem into `old` would also empty other.elem, and the chain would
  // be lost.
  if (this != &other) {
    // The previous chain is freed when `old` goes out of scope, after the new contents are in
    // place.
    Vec old(std::move(elem), count);  // released iteratively by ~Vec
    elem = std::move(other.elem);
    count = other.count;
  }
  return *this;
}

ScType ScType::vec(ScType elem, std::uint64_t count) {
  return ScType(Vec(std::make_unique<ScType>(std::move(elem)), count));
}

ScType ScType::clone() const {
  // Walk down the Vec chain, then rebuild it from the innermost element out.
  std::vector<std::uint64_t> counts;
  const ScType* cur = this;
  while (const auto* v = std::get_if<Vec>(&cur->value)) {
    counts.push_back(v->count);
    cur = v->elem.get();
  }
  // A default ScType holds Rate, and the visit overwrites it with the leaf. For example,
  // vec<vec<u8,2>,3> records counts 3, 2, copies u8, wraps it as vec<u8,2> and then wraps that in
  // count 3.
  ScType out;
  std::visit([&](const auto& leaf) {
    using T = std::decay_t<decltype(leaf)>;
    if constexpr (!std::is_same_v<T, Vec>) out.value = leaf;
  }, cur->value);
  for (auto it = counts.rbegin(); it != counts.rend(); ++it) out = vec(std::move(out), *it);
  return out;
}

bool operator==(const ScType& a, const ScType& b) {
  const ScType* x = &a;
  const ScType* y = &b;
  for (;;) {
    // Both sides hold the same alternative past this test, so the std::get calls on y below cannot
    // throw.
    if (x->value.index() != y->value.index()) return false;
    if (const auto* vx = std::get_if<ScType::Vec>(&x->value)) {
      const auto& vy = std::get<ScType::Vec>(y->value);
      if (vx->count != vy.count) return false;
      // A null element on either side ends the walk; the types are equal only if both elements are
      // null.
      if (!vx->elem || !vy.elem) return !vx->elem && !vy.elem;
      x = vx->elem.get();
      y = vy.elem.get();
      continue;
    }
    return std::visit([&](const auto& l) {
      using T = std::decay_t<decltype(l)>;
      const auto& r = std::get<T>(y->value);
      if constexpr (std::is_same_v<T, ScType::Bitstream>) return l.length == r.length;
      else if constexpr (std::is_same_v<T, ScType::Fixed>) return l.width == r.width && l.frac == r.frac;
      else if constexpr (std::is_same_v<T, ScType::UInt> || std::is_same_v<T, ScType::SInt>) return l.bits == r.bits;
      else return true;
    }, x->value);
  }
}

ValueId ScOp::id() const {
  return std::visit([](const auto& op) { return op.id; }, value);
}

// Operands are returned in field order; for example, LifStep gives current, leak, gain, noise.
OperandList ScOp::operands() const {
  return std::visit([](const auto& op) -> OperandList {
    using T = std::decay_t<decltype(op)>;
    if constexpr (std::is_same_v<T, Input> || std::is_same_v<T, Constant>) return {};
    else if constexpr (std::is_same_v<T, Output>) return {op.source};
    else if constexpr (std::is_same_v<T, Encode>) return {op.prob};
    else if constexpr (std::is_same_v<T, And>) return {op.lhs, op.rhs};
    else if constexpr (std::is_same_v<T, LifStep>) return {op.current, op.leak, op.gain, op.noise};
    else if constexpr (std::is_same_v<T, DenseForward>) return {op.inputs, op.weights, op.leak, op.gain};
    else return {op.input};  // Popcount, Scale, Offset, DivConst
  }, value);
}

// The names are indexed by the variant index, so they follow the alternative order of
// ScOp::Variant. The static_assert catches only a count mismatch, not a reordering.
std::string_view ScOp::mnemonic() const {
  static constexpr std::string_view names[] = {
      "sc.input", "sc.output", "sc.constant", "sc.encode", "sc.and", "sc.popcount",
      "sc.lif_step", "sc.dense_forward", "sc.scale", "sc.offset", "sc.div_const"};
  static_assert(std::size(names) == std::variant_size_v<Variant>);
  return names[value.index()];
}

namespace {
template <class N>
void append_number(std::string& out, N n) {
  // 24 bytes hold the longest decimal form of any 64-bit integer: 20 characters, including a sign.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}
}  // namespace

void append_display(std::string& out, ValueId id) {
  out.push_back('%');
  append_number(out, id);
}

void append_display(std::string& out, const ScType& ty) {
  // "vec<" opens once per level; the counts are written after the leaf.
  std::vector<std::uint64_t> counts;
  const ScType* cur = &ty;
  // For example, vec<vec<u8,2>,3> opens "vec<" twice, writes "u8", and then closes ",2>" and ",3>"
  // from the innermost count outward.
  while (const auto* v = std::get_if<ScType::Vec>(&cur->value)) {
    out += "vec<";
    counts.push_back(v->count);
    cur = v->elem.get();
    // A null element stops the descent. The leaf is then skipped, but every level already opened
    // is still closed with its count.
    if (cur == nullptr) break;
  }
  if (cur != nullptr) {
    std::visit([&](const auto& t) {
      using T = std::decay_t<decltype(t)>;
      if constexpr (std::is_same_v<T, ScType::Bitstream>) { out += "bitstream<"; append_number(out, t.length); out += '>'; }
      else if constexpr (std::is_same_v<T, ScType::Fixed>) { out += "fixed<"; append_number(out, t.width); out += ','; append_number(out, t.frac); out += '>'; }
      else if constexpr (std::is_same_v<T, ScType::Rate>) out += "rate";
      else if constexpr (std::is_same_v<T, ScType::UInt>) { out += 'u'; append_number(out, t.bits); }
      else if constexpr (std::is_same_v<T, ScType::SInt>) { out += 'i'; append_number(out, t.bits); }
      else if constexpr (std::is_same_v<T, ScType::Bool>) out += "bool";
    }, cur->value);
  }
  for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
    out += ',';
    append_number(out, *it);
    out += '>';
  }
}

std::string display(ValueId id) {
  std::string s;
  append_display(s, id);
  return s;
}

std::string display(const ScType& ty) {
  std::string s;
  append_display(s, ty);
  return s;
}

}  // namespace velkora::ir

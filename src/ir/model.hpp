// The IR data model: value ids, types, constants, ops and graphs.
//
// Variant order is part of the contract (it fixes mnemonics and the order of
// every table that walks ops), so the std::variant alternatives below must not
// be reordered. Types nest through `Vec::elem`; destruction, comparison and
// display of a nested type are iterative, so no nesting depth can exhaust the
// call stack.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkora::ir {

using ValueId = std::uint32_t;

struct ScType {
  struct Bitstream { std::uint64_t length = 0; };
  struct Fixed { std::uint32_t width = 0; std::uint32_t frac = 0; };
  struct Rate {};
  struct UInt { std::uint32_t bits = 0; };
  struct SInt { std::uint32_t bits = 0; };
  struct Bool {};
  struct Vec {
    std::unique_ptr<ScType> elem;
    std::uint64_t count = 0;

    Vec(std::unique_ptr<ScType> e, std::uint64_t n) : elem(std::move(e)), count(n) {}
    Vec(Vec&&) noexcept = default;
    Vec& operator=(Vec&&) noexcept;
    ~Vec();  // unlinks the element chain iteratively
  };
  using Variant = std::variant<Bitstream, Fixed, Rate, UInt, SInt, Bool, Vec>;

  Variant value;

  ScType() : value(Rate{}) {}
  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  ScType(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit from a variant member

  ScType(ScType&&) noexcept = default;
  ScType& operator=(ScType&&) noexcept = default;

  static ScType vec(ScType elem, std::uint64_t count);

  std::size_t kind() const { return value.index(); }
  ScType clone() const;  // iterative deep copy
  friend bool operator==(const ScType& a, const ScType& b);  // iterative
};

struct ScConstValue {
  struct F64 { double value = 0.0; };
  struct I64 { std::int64_t value = 0; };
  struct U64 { std::uint64_t value = 0; };
  struct VecF64 { std::vector<double> values; };
  struct VecI64 { std::vector<std::int64_t> values; };
  using Variant = std::variant<F64, I64, U64, VecF64, VecI64>;

  Variant value;
};

// The operands of one op, held inline: no op has more than four.
class OperandList {
 public:
  OperandList() = default;
  OperandList(std::initializer_list<ValueId> ids) : count_(static_cast<std::uint8_t>(ids.size())) {
    std::copy(ids.begin(), ids.end(), ids_.begin());
  }
  const ValueId* begin() const { return ids_.data(); }
  const ValueId* end() const { return ids_.data() + count_; }
  std::size_t size() const { return count_; }
  ValueId operator[](std::size_t i) const { return ids_[i]; }

 private:
  std::array<ValueId, 4> ids_{};
  std::uint8_t count_ = 0;
};

struct ScOp {
  struct Input { ValueId id; std::string name; ScType ty; };
  struct Output { ValueId id; std::string name; ValueId source; };
  struct Constant { ValueId id; ScConstValue value; ScType ty; };
  struct Encode { ValueId id; ValueId prob; std::uint64_t length; std::uint16_t seed; };
  struct And { ValueId id; ValueId lhs; ValueId rhs; };
  struct Popcount { ValueId id; ValueId input; };
  struct LifStep {
    ValueId id;
    ValueId current, leak, gain, noise;
    std::uint32_t data_width = 16;
    std::uint32_t fraction = 8;
    std::int64_t v_rest = 0, v_reset = 0, v_threshold = 256;
    std::uint32_t refractory_period = 2;
  };
  struct DenseForward {
    ValueId id;
    ValueId inputs, weights, leak, gain;
    std::uint64_t n_inputs = 3, n_neurons = 7;
    std::uint32_t data_width = 16;
    std::uint64_t stream_length = 1024;
    std::uint16_t seed = 44257, seed2 = 44258;
    std::int64_t y_min = 0, y_max = 65535;
  };
  struct Scale { ValueId id; ValueId input; double factor; };
  struct Offset { ValueId id; ValueId input; double offset; };
  struct DivConst { ValueId id; ValueId input; std::uint64_t divisor; };
  using Variant = std::variant<Input, Output, Constant, Encode, And, Popcount, LifStep,
                               DenseForward, Scale, Offset, DivConst>;

  Variant value;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  ScOp(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit from a variant member

  ValueId id() const;
  OperandList operands() const;
  std::string_view mnemonic() const;
};

struct ScGraph {
  std::string name;
  std::vector<ScOp> ops;
  std::uint32_t next_id = 0;

  void push(ScOp op) { ops.push_back(std::move(op)); }  // no checks, next_id unchanged
};

// Display forms ("%17", "vec<fixed<16,8>,4>").
std::string display(ValueId id);
std::string display(const ScType& ty);
void append_display(std::string& out, ValueId id);
void append_display(std::string& out, const ScType& ty);

}  // namespace velkora::ir

#include "ir/verifier.hpp"

#include <iterator>
#include <limits>
#include <unordered_map>

namespace velkora::ir {

namespace {

// A map from value id to T. Builders and printed text number values densely
// from 0, so ids below the op count index a plain vector (no hashing, and a
// graph's neighbouring ops touch neighbouring slots); any other id, which the
// records allow, goes to a hash map. Memory stays linear in the op count.
template <class T>
class IdTable {
 public:
  IdTable(std::size_t n_ops, T absent) : dense_(n_ops, absent), absent_(absent) {}

  T get(ValueId id) const {
    if (id < dense_.size()) return dense_[id];
    const auto it = sparse_.find(id);
    return it == sparse_.end() ? absent_ : it->second;
  }

  void set(ValueId id, T value) {
    if (id < dense_.size()) dense_[id] = value;
    else sparse_.insert_or_assign(id, value);
  }

 private:
  std::vector<T> dense_;
  std::unordered_map<ValueId, T> sparse_;
  T absent_;
};

constexpr std::size_t kNoOp = std::numeric_limits<std::size_t>::max();

// Duplicate definitions and uses before definition, in one walk over the ops.
// Before op i is recorded, the table holds exactly the ids of ops 0..i-1, the
// set the use check tests against. Returns, per id, the index of the op that
// defined it last: the entry the cycle search reads operands from.
IdTable<std::size_t> check_definitions(const ScGraph& g, std::vector<VerifyError>& duplicates,
                                       std::vector<VerifyError>& undefined_uses) {
  IdTable<std::size_t> defined_at(g.ops.size(), kNoOp);
  for (std::size_t i = 0; i < g.ops.size(); ++i) {
    const ScOp& op = g.ops[i];
    for (ValueId operand : op.operands()) {
      if (defined_at.get(operand) == kNoOp) {
        std::string message = "operand " + display(operand) + " not defined before use in ";
        message += op.mnemonic();
        undefined_uses.push_back({std::move(message), i});
      }
    }
    const ValueId id = op.id();
    if (const std::size_t earlier = defined_at.get(id); earlier != kNoOp) {
      duplicates.push_back({display(id) + " is already defined by op[" + std::to_string(earlier) + "]", i});
    }
    defined_at.set(id, i);
  }
  return defined_at;
}

// Depth-first search over the operand relation with an explicit stack, so a
// chain of any length needs no call depth. Each id is expanded at most once.
class CycleSearch {
 public:
  CycleSearch(const ScGraph& g, const IdTable<std::size_t>& defined_at)
      : g_(g), defined_at_(defined_at), state_(g.ops.size(), State::unvisited) {}

  // True when the search from `start` meets an id that is on the current path.
  bool finds_cycle_from(ValueId start) {
    if (const State s = state_.get(start); s != State::unvisited) return s == State::on_path;
    enter(start);
    while (!path_.empty()) {
      Frame& top = path_.back();
      if (top.next == top.operands.size()) {
        state_.set(top.id, State::done);
        path_.pop_back();
        continue;
      }
      const ValueId operand = top.operands[top.next++];
      if (const State s = state_.get(operand); s != State::unvisited) {
        if (s == State::on_path) return true;
        continue;
      }
      enter(operand);  // may reallocate path_: `top` is not used after this
    }
    return false;
  }

 private:
  enum class State : std::uint8_t { unvisited, on_path, done };
  struct Frame {
    ValueId id;
    OperandList operands;
    std::size_t next = 0;  // the operand to search next
  };

  void enter(ValueId id) {
    state_.set(id, State::on_path);
    const std::size_t op = defined_at_.get(id);  // an id no op defines has no operands
    path_.push_back({id, op == kNoOp ? OperandList{} : g_.ops[op].operands()});
  }

  const ScGraph& g_;
  const IdTable<std::size_t>& defined_at_;
  IdTable<State> state_;
  std::vector<Frame> path_;
};

void check_cycles(const ScGraph& g, const IdTable<std::size_t>& defined_at,
                  std::vector<VerifyError>& found) {
  CycleSearch search(g, defined_at);
  for (const ScOp& op : g.ops) {
    if (search.finds_cycle_from(op.id())) {
      found.push_back({"cycle detected involving " + display(op.id()), 0});
      return;
    }
  }
}

}  // namespace

std::vector<VerifyError> verify_graph(const ScGraph& graph) {
  std::vector<VerifyError> found;
  std::vector<VerifyError> undefined_uses;
  const IdTable<std::size_t> defined_at = check_definitions(graph, found, undefined_uses);
  // With every id defined once and every operand defined by an earlier op,
  // each operand leads to a lower op index, so no search can meet a cycle.
  if (found.empty() && undefined_uses.empty()) return found;
  found.insert(found.end(), std::make_move_iterator(undefined_uses.begin()),
               std::make_move_iterator(undefined_uses.end()));
  check_cycles(graph, defined_at, found);
  return found;
}

std::string display(const VerifyError& error) {
  return "op[" + std::to_string(error.op_index) + "]: " + error.message;
}

}  // namespace velkora::ir

#include "ir/verifier.hpp"

#include <unordered_map>
#include <unordered_set>

namespace velkora::ir {

namespace {

void check_duplicate_ids(const ScGraph& g, std::vector<VerifyError>& found) {
  std::unordered_map<ValueId, std::size_t> defined_at;
  defined_at.reserve(g.ops.size());
  for (std::size_t i = 0; i < g.ops.size(); ++i) {
    const ValueId id = g.ops[i].id();
    auto [it, inserted] = defined_at.try_emplace(id, i);
    if (!inserted) {
      found.push_back({display(id) + " is already defined by op[" + std::to_string(it->second) + "]", i});
      it->second = i;
    }
  }
}

void check_use_before_definition(const ScGraph& g, std::vector<VerifyError>& found) {
  std::unordered_set<ValueId> defined;
  defined.reserve(g.ops.size());
  for (std::size_t i = 0; i < g.ops.size(); ++i) {
    const ScOp& op = g.ops[i];
    for (ValueId operand : op.operands()) {
      if (!defined.contains(operand)) {
        std::string message = "operand " + display(operand) + " not defined before use in ";
        message += op.mnemonic();
        found.push_back({std::move(message), i});
      }
    }
    defined.insert(op.id());
  }
}

// Depth-first search over the operand relation with an explicit stack, so a
// chain of any length needs no call depth. Each id is expanded at most once.
class CycleSearch {
 public:
  explicit CycleSearch(const ScGraph& g) {
    first_operand_.reserve(g.ops.size() + 1);
    operands_of_.reserve(g.ops.size());
    for (std::size_t i = 0; i < g.ops.size(); ++i) {
      first_operand_.push_back(operands_.size());
      for (ValueId v : g.ops[i].operands()) operands_.push_back(v);
      operands_of_.insert_or_assign(g.ops[i].id(), i);  // a later definition replaces an earlier one
    }
    first_operand_.push_back(operands_.size());
    state_.reserve(g.ops.size());
  }

  // True when the search from `start` meets an id that is on the current path.
  bool finds_cycle_from(ValueId start) {
    if (const auto it = state_.find(start); it != state_.end()) return it->second == State::on_path;
    enter(start);
    while (!path_.empty()) {
      Frame& top = path_.back();
      if (top.next == top.end) {
        state_[top.id] = State::done;
        path_.pop_back();
        continue;
      }
      const ValueId operand = operands_[top.next++];
      if (const auto it = state_.find(operand); it != state_.end()) {
        if (it->second == State::on_path) return true;
        continue;
      }
      enter(operand);  // may reallocate path_: `top` is not used after this
    }
    return false;
  }

 private:
  enum class State : std::uint8_t { on_path, done };
  struct Frame {
    ValueId id;
    std::size_t next, end;  // range of the id's operands in operands_
  };

  void enter(ValueId id) {
    state_.emplace(id, State::on_path);
    std::size_t begin = 0, end = 0;  // an id no op defines has no operands
    if (const auto it = operands_of_.find(id); it != operands_of_.end()) {
      begin = first_operand_[it->second];
      end = first_operand_[it->second + 1];
    }
    path_.push_back({id, begin, end});
  }

  std::vector<ValueId> operands_;           // every op's operands, in op order
  std::vector<std::size_t> first_operand_;  // op i's operands start at first_operand_[i]
  std::unordered_map<ValueId, std::size_t> operands_of_;  // id -> index of its (last) defining op
  std::unordered_map<ValueId, State> state_;  // absent: not visited yet
  std::vector<Frame> path_;
};

void check_cycles(const ScGraph& g, std::vector<VerifyError>& found) {
  CycleSearch search(g);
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
  check_duplicate_ids(graph, found);
  check_use_before_definition(graph, found);
  check_cycles(graph, found);
  return found;
}

std::string display(const VerifyError& error) {
  return "op[" + std::to_string(error.op_index) + "]: " + error.message;
}

}  // namespace velkora::ir

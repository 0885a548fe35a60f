#include "ir/verifier.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/builder.hpp"

namespace velkora::ir {
namespace {

std::vector<std::string> findings(const ScGraph& g) {
  std::vector<std::string> out;
  for (const VerifyError& e : verify_graph(g)) out.push_back(display(e));
  return out;
}

template <class... Ops>
ScGraph graph(Ops&&... ops) {
  ScGraph g{"g", {}, 0};
  (g.push(ScOp(std::forward<Ops>(ops))), ...);
  return g;
}

ScOp input(ValueId id) { return ScOp::Input{id, "x", ScType(ScType::Rate{})}; }
ScOp popcount(ValueId id, ValueId of) { return ScOp::Popcount{id, of}; }

using Findings = std::vector<std::string>;

TEST(IrVerifierTest, SoundGraphsHaveNoFindings) {
  EXPECT_TRUE(verify_graph(ScGraph{"g", {}, 0}).empty());

  ScGraphBuilder b("g");
  const ValueId x = add_input(b, "x", "rate").value();
  const ValueId c = add_constant_f64(b, 0.5, "rate").value();
  const ValueId e = add_encode(b, x, 64, 1).value();
  const ValueId f = add_encode(b, c, 64, 2).value();
  const ValueId a = add_bitwise_and(b, e, f).value();
  const ValueId lif = add_lif_step(b, a, c, c, x).value();
  const ValueId d = add_dense_forward(b, x, c, c, lif).value();
  const ValueId s = add_offset(b, add_scale(b, d, 2.0).value(), 1.0).value();
  ASSERT_TRUE(add_output(b, "y", add_div_const(b, add_popcount(b, s).value(), 3).value()));
  EXPECT_TRUE(verify_graph(build(b).value()).empty());
}

TEST(IrVerifierTest, OutputOfItsOwnId) {
  ScGraphBuilder b("g");
  ASSERT_EQ(add_output(b, "y", 0).value(), 0u);
  EXPECT_EQ(findings(build(b).value()),
            (Findings{"op[0]: operand %0 not defined before use in sc.output", "op[0]: cycle detected involving %0"}));
}

TEST(IrVerifierTest, UndefinedOperands) {
  EXPECT_EQ(findings(graph(input(0), popcount(1, 9))),
            (Findings{"op[1]: operand %9 not defined before use in sc.popcount"}));
  // Reported once per occurrence, in operand order.
  EXPECT_EQ(findings(graph(ScOp::And{0, 5, 5})),
            (Findings{"op[0]: operand %5 not defined before use in sc.and",
                      "op[0]: operand %5 not defined before use in sc.and"}));
  EXPECT_EQ(findings(graph(input(1), ScOp::LifStep{0, 7, 1, 8, 1})),
            (Findings{"op[1]: operand %7 not defined before use in sc.lif_step",
                      "op[1]: operand %8 not defined before use in sc.lif_step"}));
  EXPECT_EQ(findings(graph(ScOp::DenseForward{0, 1, 2, 3, 4})),
            (Findings{"op[0]: operand %1 not defined before use in sc.dense_forward",
                      "op[0]: operand %2 not defined before use in sc.dense_forward",
                      "op[0]: operand %3 not defined before use in sc.dense_forward",
                      "op[0]: operand %4 not defined before use in sc.dense_forward"}));
  // A forward reference without a cycle.
  EXPECT_EQ(findings(graph(popcount(0, 1), input(1))),
            (Findings{"op[0]: operand %1 not defined before use in sc.popcount"}));
}

TEST(IrVerifierTest, Cycles) {
  // Two ops consuming each other.
  EXPECT_EQ(findings(graph(popcount(0, 1), popcount(1, 0))),
            (Findings{"op[0]: operand %1 not defined before use in sc.popcount",
                      "op[0]: cycle detected involving %0"}));
  // Reached from a first op that is not on the cycle: that op's id is named.
  EXPECT_EQ(findings(graph(popcount(0, 1), popcount(1, 2), popcount(2, 1))),
            (Findings{"op[0]: operand %1 not defined before use in sc.popcount",
                      "op[1]: operand %2 not defined before use in sc.popcount",
                      "op[0]: cycle detected involving %0"}));
  // The finding's index is always 0, whichever op starts the search.
  EXPECT_EQ(findings(graph(input(0), input(3), ScOp::Scale{4, 5, 1.0}, ScOp::Scale{5, 4, 1.0})),
            (Findings{"op[2]: operand %5 not defined before use in sc.scale",
                      "op[0]: cycle detected involving %4"}));
  // Only one cycle is reported.
  EXPECT_EQ(findings(graph(popcount(0, 0), popcount(1, 1))),
            (Findings{"op[0]: operand %0 not defined before use in sc.popcount",
                      "op[1]: operand %1 not defined before use in sc.popcount",
                      "op[0]: cycle detected involving %0"}));
}

TEST(IrVerifierTest, DuplicateDefinitions) {
  EXPECT_EQ(findings(graph(input(0), input(0), input(0))),
            (Findings{"op[1]: %0 is already defined by op[0]", "op[2]: %0 is already defined by op[1]"}));
  EXPECT_EQ(findings(graph(input(0), input(1), input(0), input(2), input(1), input(0))),
            (Findings{"op[2]: %0 is already defined by op[0]", "op[4]: %1 is already defined by op[1]",
                      "op[5]: %0 is already defined by op[2]"}));
  // Outputs define their ids too.
  EXPECT_EQ(findings(graph(input(0), input(3), ScOp::Output{3, "y", 0})),
            (Findings{"op[2]: %3 is already defined by op[1]"}));
}

// Duplicates, then uses before definition, then the cycle, whatever the op order.
TEST(IrVerifierTest, FindingsComeInCheckOrder) {
  EXPECT_EQ(findings(graph(popcount(0, 1), popcount(1, 0), input(2), input(2))),
            (Findings{"op[3]: %2 is already defined by op[2]",
                      "op[0]: operand %1 not defined before use in sc.popcount",
                      "op[0]: cycle detected involving %0"}));
}

// The cycle search follows the last definition of an id: here the later
// input %1 replaces the popcount that closed the loop.
TEST(IrVerifierTest, CycleSearchUsesTheLastDefinition) {
  EXPECT_EQ(findings(graph(popcount(0, 1), popcount(1, 0), input(1))),
            (Findings{"op[2]: %1 is already defined by op[1]",
                      "op[0]: operand %1 not defined before use in sc.popcount"}));
  EXPECT_EQ(findings(graph(input(1), popcount(0, 1), popcount(1, 0))),
            (Findings{"op[2]: %1 is already defined by op[0]", "op[0]: cycle detected involving %1"}));
}

// A redefinition can close a cycle without any use before definition.
TEST(IrVerifierTest, CycleThroughARedefinitionAlone) {
  EXPECT_EQ(findings(graph(input(0), popcount(0, 0))),
            (Findings{"op[1]: %0 is already defined by op[0]", "op[0]: cycle detected involving %0"}));
}

// Ids far beyond the op count go by the same rules as small ones.
TEST(IrVerifierTest, LargeIds) {
  constexpr ValueId big = 4000000000u;
  EXPECT_EQ(findings(graph(input(big), popcount(big + 1, big), popcount(1, big + 3), input(big))),
            (Findings{"op[3]: %4000000000 is already defined by op[0]",
                      "op[2]: operand %4000000003 not defined before use in sc.popcount"}));
  EXPECT_EQ(findings(graph(input(0), popcount(big, big + 1), popcount(big + 1, big))),
            (Findings{"op[1]: operand %4000000001 not defined before use in sc.popcount",
                      "op[0]: cycle detected involving %4000000000"}));
}

ScGraph chain(std::size_t n) {
  ScGraph g{"chain", {}, 0};
  g.ops.reserve(n);
  g.push(input(0));
  for (ValueId i = 1; i < n; ++i) g.push(popcount(i, i - 1));
  return g;
}

TEST(IrVerifierTest, LongChainWithoutDeepCalls) {
  constexpr std::size_t n = 300000;
  EXPECT_TRUE(verify_graph(chain(n)).empty());

  // Reversed, every op refers forward and the search runs the whole chain
  // depth-first from op 0.
  ScGraph reversed{"r", {}, 0};
  for (ValueId i = 0; i + 1 < n; ++i) reversed.push(popcount(i, i + 1));
  reversed.push(input(n - 1));
  EXPECT_EQ(verify_graph(reversed).size(), n - 1);

  // Closing the chain into one long loop is found from the start.
  ScGraph loop = chain(n);
  loop.ops[0] = popcount(0, n - 1);
  const auto found = findings(loop);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], "op[0]: operand %299999 not defined before use in sc.popcount");
  EXPECT_EQ(found[1], "op[0]: cycle detected involving %0");
}

}  // namespace
}  // namespace velkora::ir

// Lints emitted modules with Verilator, together with interface stubs of the
// four hardware blocks they instantiate. Each case lists exactly the warning
// codes its text provokes by construction; any other code, any error, or a
// listed code that no longer occurs fails the case. A missing verilator fails
// every case: the build installs it.
#include "ir/sv_emitter.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef VELKORA_SOURCE_DIR
#error "VELKORA_SOURCE_DIR must name the source tree (it holds tests/sv_stubs)"
#endif

namespace velkora::ir {
namespace {

namespace fs = std::filesystem;
using Op = ScOp;
using Ty = ScType;
using Cv = ScConstValue;

struct LintRun {
  int status = -1;  // exit status of verilator, or -1 when it did not exit normally
  std::string output;
  std::map<std::string, int> warnings;  // "%Warning-CODE:" lines counted by code
  bool has_error = false;          // any "%Error" line
};

// A scratch directory removed on destruction; unique per process, so the test
// cases may run in parallel.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (fs::temp_directory_path() / "velkora_sv_lint_XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

LintRun run_command(const std::string& command) {
  LintRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
  const int wait_status = pclose(pipe);
  if (wait_status != -1 && WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("%Error", 0) == 0) run.has_error = true;
    constexpr std::string_view tag = "%Warning-";
    if (line.rfind(tag, 0) == 0) {
      const std::size_t end = line.find(':', tag.size());
      ++run.warnings[line.substr(tag.size(), end - tag.size())];
    }
  }
  return run;
}

// Writes the module text to {module}.sv (Verilator wants file and module
// names to agree) and lints it with the stubs; warnings are reported, not
// fatal, so that they can be compared with the expected codes.
LintRun lint(const std::string& module, const std::string& text) {
  ScratchDir dir;
  const fs::path file = dir.path() / (module + ".sv");
  std::ofstream(file, std::ios::binary) << text;
  const fs::path stubs = fs::path(VELKORA_SOURCE_DIR) / "tests" / "sv_stubs";
  std::string command = "verilator --lint-only -Wall -Wno-fatal --Mdir " +
                        shell_quote((dir.path() / "obj").string()) + " --top-module " + module;
  for (const char* stub : {"sc_bitstream_encoder", "sc_bitstream_synapse", "sc_lif_neuron",
                           "sc_dense_layer_core"}) {
    command += ' ' + shell_quote((stubs / (std::string(stub) + ".sv")).string());
  }
  command += ' ' + shell_quote(file.string());
  return run_command(command);
}

ScGraph graph(std::string name, std::vector<ScOp> ops) {
  ScGraph g;
  g.name = std::move(name);
  for (auto& op : ops) g.push(std::move(op));
  return g;
}

ScConstValue vec_f64(std::size_t n) {
  Cv::VecF64 v;
  for (std::size_t i = 0; i < n; ++i) v.values.push_back(0.125 * static_cast<double>(i) - 0.5);
  return {std::move(v)};
}

// The demo graph: two encoders, their AND, a popcount, a scale and an output.
ScGraph demo() {
  std::vector<ScOp> ops;
  ops.emplace_back(Op::Input{0, "x", Ty::Rate{}});
  ops.emplace_back(Op::Constant{1, {Cv::F64{0.5}}, Ty::Rate{}});
  ops.emplace_back(Op::Encode{2, 0, 1024, 44257});
  ops.emplace_back(Op::Encode{3, 1, 1024, 257});
  ops.emplace_back(Op::And{4, 2, 3});
  ops.emplace_back(Op::Popcount{5, 4});
  ops.emplace_back(Op::Scale{6, 5, 0.75});
  ops.emplace_back(Op::Output{7, "y", 6});
  return graph("demo", std::move(ops));
}

// Every op kind and every constant kind, widths matching where the text lets
// them; the LIF spike goes out on a port of data_width bits.
ScGraph every_op() {
  std::vector<ScOp> ops;
  ops.emplace_back(Op::Input{0, "x", Ty::Rate{}});
  ops.emplace_back(Op::Input{1, "current", Ty::Fixed{16, 8}});
  ops.emplace_back(Op::Constant{2, {Cv::F64{0.5}}, Ty::Rate{}});
  ops.emplace_back(Op::Constant{3, {Cv::I64{-3}}, Ty::SInt{16}});
  ops.emplace_back(Op::Constant{4, {Cv::U64{7}}, Ty::UInt{32}});
  ops.emplace_back(Op::Constant{5, vec_f64(3), Ty::vec(Ty::Fixed{16, 8}, 3)});
  ops.emplace_back(Op::Constant{6, {Cv::VecI64{{1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -12, 13, -14, 15,
                                                 -16, 17, -18, 19, -20, 21}}},
                                Ty::vec(Ty::SInt{16}, 21)});
  ops.emplace_back(Op::Encode{7, 0, 256, 44257});
  ops.emplace_back(Op::Encode{8, 2, 256, 1});
  ops.emplace_back(Op::And{9, 7, 8});
  ops.emplace_back(Op::Popcount{10, 9});
  ops.emplace_back(Op::Scale{11, 10, 0.75});
  ops.emplace_back(Op::Offset{12, 11, -0.5});
  ops.emplace_back(Op::DivConst{13, 12, 3});
  ops.emplace_back(Op::LifStep{.id = 14, .current = 1, .leak = 2, .gain = 3, .noise = 3, .v_rest = -4,
                               .v_reset = -8});
  ops.emplace_back(Op::DenseForward{.id = 15, .inputs = 5, .weights = 6, .leak = 2, .gain = 3});
  ops.emplace_back(Op::Output{16, "count", 13});
  ops.emplace_back(Op::Output{17, "product", 9});
  ops.emplace_back(Op::Output{18, "spike", 14});
  ops.emplace_back(Op::Output{19, "spikes", 15});
  ops.emplace_back(Op::Output{20, "seven", 4});
  return graph("every_op", std::move(ops));
}

// Input ports of every type kind, each forwarded to an output.
ScGraph port_widths() {
  std::vector<ScOp> ops;
  ValueId id = 0;
  auto pass = [&](const char* in, const char* out, ScType ty) {
    const ValueId src = id++;
    ops.emplace_back(Op::Input{src, in, std::move(ty)});
    ops.emplace_back(Op::Output{id++, out, src});
  };
  pass("b", "b_out", Ty::Bool{});
  pass("s", "s_out", Ty::Bitstream{1024});
  pass("u1", "u1_out", Ty::UInt{1});
  pass("u8", "u8_out", Ty::UInt{8});
  pass("i32", "i32_out", Ty::SInt{32});
  pass("fx", "fx_out", Ty::Fixed{12, 4});
  pass("r", "r_out", Ty::Rate{});
  pass("v", "v_out", Ty::vec(Ty::UInt{8}, 4));
  pass("vv", "vv_out", Ty::vec(Ty::vec(Ty::Bool{}, 2), 3));
  pass("wide", "wide_out", Ty::UInt{200});
  return graph("port_widths", std::move(ops));
}

// LIF steps of data widths 1, 8 and 32, fed by inputs of their own width.
ScGraph lif_widths() {
  std::vector<ScOp> ops;
  ValueId id = 0;
  for (std::uint32_t w : {1u, 8u, 32u}) {
    const ValueId base = id;
    const std::string tag = std::to_string(w);
    ops.emplace_back(Op::Input{id++, "i" + tag, w == 1 ? Ty(Ty::Bool{}) : Ty(Ty::SInt{w})});
    ops.emplace_back(Op::Input{id++, "k" + tag, w == 1 ? Ty(Ty::Bool{}) : Ty(Ty::Fixed{w, w / 2})});
    const ValueId lif = id++;
    ops.emplace_back(Op::LifStep{.id = lif, .current = base, .leak = base + 1, .gain = base + 1,
                                 .noise = base, .data_width = w, .fraction = w / 2, .v_threshold = w});
    ops.emplace_back(Op::Output{id++, "spike" + tag, lif});
  }
  return graph("lif_widths", std::move(ops));
}

// Dense layers of 1 and 4 neurons over 2 inputs, fed by vector constants of
// 16 bits per element and by vector input ports.
ScGraph dense_widths() {
  std::vector<ScOp> ops;
  ops.emplace_back(Op::Constant{0, vec_f64(2), Ty::vec(Ty::Fixed{16, 8}, 2)});
  ops.emplace_back(Op::Constant{1, {Cv::VecI64{{3, -3}}}, Ty::vec(Ty::SInt{16}, 2)});
  ops.emplace_back(Op::Input{2, "w4", Ty::vec(Ty::Fixed{16, 8}, 8)});
  ops.emplace_back(Op::Constant{3, {Cv::F64{0.25}}, Ty::Rate{}});
  ops.emplace_back(Op::Input{4, "gain", Ty::Fixed{16, 8}});
  ops.emplace_back(Op::DenseForward{.id = 5, .inputs = 0, .weights = 1, .leak = 3, .gain = 4,
                                    .n_inputs = 2, .n_neurons = 1, .stream_length = 64});
  ops.emplace_back(Op::DenseForward{.id = 6, .inputs = 0, .weights = 2, .leak = 3, .gain = 4,
                                    .n_inputs = 2, .n_neurons = 4, .stream_length = 4096});
  ops.emplace_back(Op::Output{7, "one", 5});
  ops.emplace_back(Op::Output{8, "four", 6});
  return graph("dense_widths", std::move(ops));
}

// Counts through the arithmetic ops, negative factors and offsets included.
ScGraph arithmetic() {
  std::vector<ScOp> ops;
  ops.emplace_back(Op::Input{0, "s", Ty::Bitstream{64}});
  ops.emplace_back(Op::Popcount{1, 0});
  ops.emplace_back(Op::Scale{2, 1, -2.0});
  ops.emplace_back(Op::Offset{3, 2, -0.5});
  ops.emplace_back(Op::DivConst{4, 3, 0});
  ops.emplace_back(Op::DivConst{5, 1, 7});
  ops.emplace_back(Op::Scale{6, 5, 1.0 / 3.0});
  ops.emplace_back(Op::Output{7, "a", 4});
  ops.emplace_back(Op::Output{8, "b", 6});
  return graph("arithmetic", std::move(ops));
}

// Zero widths: u0 and empty-vector ports, a LIF step of data width 0 fed by
// them, and a dense layer of no inputs and no neurons fed by empty vector
// constants.
ScGraph zero_widths() {
  std::vector<ScOp> ops;
  ops.emplace_back(Op::Input{0, "z", Ty::UInt{0}});
  ops.emplace_back(Op::Input{1, "e", Ty::vec(Ty::Rate{}, 0)});
  ops.emplace_back(Op::Constant{2, {Cv::VecF64{}}, Ty::vec(Ty::Fixed{16, 8}, 0)});
  ops.emplace_back(Op::Constant{3, {Cv::VecI64{}}, Ty::vec(Ty::SInt{16}, 0)});
  ops.emplace_back(Op::Constant{4, {Cv::F64{0.5}}, Ty::Rate{}});
  ops.emplace_back(Op::LifStep{.id = 5, .current = 0, .leak = 1, .gain = 0, .noise = 1, .data_width = 0,
                               .fraction = 0});
  ops.emplace_back(Op::DenseForward{.id = 6, .inputs = 2, .weights = 3, .leak = 4, .gain = 4,
                                    .n_inputs = 0, .n_neurons = 0});
  ops.emplace_back(Op::Output{7, "z_out", 0});
  ops.emplace_back(Op::Output{8, "spike", 5});
  ops.emplace_back(Op::Output{9, "spikes", 6});
  return graph("zero_widths", std::move(ops));
}

// A dense layer of 8-bit registers: the bound literals stay 16 bits wide.
ScGraph dense_narrow() {
  std::vector<ScOp> ops;
  ops.emplace_back(Op::Input{0, "x", Ty::vec(Ty::UInt{8}, 2)});
  ops.emplace_back(Op::Input{1, "w", Ty::vec(Ty::vec(Ty::UInt{8}, 2), 3)});
  ops.emplace_back(Op::Input{2, "leak", Ty::UInt{8}});
  ops.emplace_back(Op::Input{3, "gain", Ty::UInt{8}});
  ops.emplace_back(Op::DenseForward{.id = 4, .inputs = 0, .weights = 1, .leak = 2, .gain = 3,
                                    .n_inputs = 2, .n_neurons = 3, .data_width = 8});
  ops.emplace_back(Op::Output{5, "spikes", 4});
  return graph("dense_narrow", std::move(ops));
}

// Control: a 64-bit count fed to the 16-bit encoder input, which the stubs'
// widths must expose.
ScGraph encoder_fed_a_count() {
  std::vector<ScOp> ops;
  ops.emplace_back(Op::Input{0, "s", Ty::Bitstream{64}});
  ops.emplace_back(Op::Popcount{1, 0});
  ops.emplace_back(Op::Encode{2, 1, 64, 7});
  ops.emplace_back(Op::Output{3, "y", 2});
  return graph("encoder_fed_a_count", std::move(ops));
}

ScGraph empty() { return graph("empty", {}); }

struct LintCase {
  const char* name;
  ScGraph (*make)();
  const char* warnings;  // expected warnings as "CODE:count", separated by spaces
};

std::map<std::string, int> expected_warnings(const char* list) {
  std::istringstream in(list);
  std::map<std::string, int> out;
  for (std::string item; in >> item;) {
    const std::size_t colon = item.find(':');
    out[item.substr(0, colon)] = std::stoi(item.substr(colon + 1));
  }
  return out;
}

// Why each warning follows from the emitted text:
// - UNUSEDSIGNAL: the LIF voltage wire v{id}_v_out and the dense status wires
//   v{id}_running and v{id}_done are declared and driven but never read; a
//   graph without instances never reads clk and rst_n; in the control case the
//   encoder reads only the low 16 bits of the count.
// - PINCONNECTEMPTY: every dense instance leaves I_t and step_valid open.
// - WIDTH (Verilator 5.006 has no separate WIDTHEXPAND/WIDTHTRUNC): an output
//   fed by a LIF step is data_width bits wide but is assigned the one-bit
//   spike; the dense bounds are the 16-bit literals 16'd0 and 16'd256 whatever
//   the register width; in the control case a 64-bit count drives the 16-bit
//   encoder input.
// - UNDRIVEN: an empty vector constant is a one-bit wire with no assignment.
constexpr LintCase kCases[] = {
    {"demo", demo, ""},
    {"every_op", every_op, "UNUSEDSIGNAL:3 PINCONNECTEMPTY:2 WIDTH:1"},
    {"port_widths", port_widths, "UNUSEDSIGNAL:2"},
    {"lif_widths", lif_widths, "UNUSEDSIGNAL:3 WIDTH:2"},
    {"dense_widths", dense_widths, "UNUSEDSIGNAL:4 PINCONNECTEMPTY:4"},
    {"dense_narrow", dense_narrow, "UNUSEDSIGNAL:2 PINCONNECTEMPTY:2 WIDTH:2"},
    {"arithmetic", arithmetic, "UNUSEDSIGNAL:2"},
    {"zero_widths", zero_widths, "UNUSEDSIGNAL:3 PINCONNECTEMPTY:2 UNDRIVEN:2"},
    {"empty", empty, "UNUSEDSIGNAL:2"},
    {"encoder_fed_a_count", encoder_fed_a_count, "UNUSEDSIGNAL:1 WIDTH:1"},
};

class IrSvLintTest : public ::testing::TestWithParam<LintCase> {};

TEST_P(IrSvLintTest, VerilatorAcceptsTheModuleWithOnlyTheListedWarnings) {
  const LintCase& c = GetParam();
  const ScGraph g = c.make();
  const LintRun run = lint(g.name, emit_sv(g));
  ASSERT_NE(run.status, 127) << "verilator is not installed: " << run.output;
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(run.has_error) << run.output;
  EXPECT_EQ(run.warnings, expected_warnings(c.warnings)) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Graphs, IrSvLintTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IrSvLintHarnessTest, VerilatorIsInstalled) {
  const LintRun run = run_command("verilator --version");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Verilator"), std::string::npos) << run.output;
}

TEST(IrSvLintHarnessTest, UndeclaredOperandIsAnError) {
  // The emitter writes an undefined operand as a name it never declares.
  std::vector<ScOp> ops;
  ops.emplace_back(Op::Popcount{1, 9});
  ops.emplace_back(Op::Output{2, "y", 1});
  const ScGraph g = graph("undefined_operand", std::move(ops));
  const LintRun run = lint(g.name, emit_sv(g));
  ASSERT_NE(run.status, 127) << "verilator is not installed: " << run.output;
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_TRUE(run.has_error) << run.output;
  EXPECT_NE(run.output.find("v9"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace velkora::ir

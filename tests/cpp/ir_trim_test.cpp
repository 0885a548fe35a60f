#include "ir/lexer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkora::ir {
namespace {

TEST(IrTrimTest, TrimsBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u00A0\u3000", ""},
      {" a b ", "a b"},
      {"\u2029a\u00A0b\u205F", "a\u00A0b"},
      {"\u0085x\u1680", "x"},
      // Not White_Space: zero-width space, byte-order mark, U+001F.
      {"\u200Bx", "\u200Bx"},
      {"x\uFEFF", "x\uFEFF"},
      {"\x1Fx", "\x1Fx"},
      // Stray bytes are kept as they are, even next to white space.
      {" \xA0x\xC2 ", "\xA0x\xC2"},
      {"\x80\x80 ", "\x80\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lexer::trim(in), out) << in;
}

}  // namespace
}  // namespace velkora::ir

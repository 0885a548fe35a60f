#include "ir/white_space.hpp"

#include <array>

namespace velkora::ir {

namespace {

// UTF-8 encodings of the White_Space code points. Each starts with a lead
// byte, so a match at either end of valid UTF-8 is always a whole character.
constexpr std::array<std::string_view, 25> white_space_encodings = {
    "\x09", "\x0A", "\x0B", "\x0C", "\x0D", "\x20",
    "\xC2\x85", "\xC2\xA0",                              // U+0085, U+00A0
    "\xE1\x9A\x80",                                      // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",                                      // U+2000..U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",      // U+2028, U+2029, U+202F
    "\xE2\x81\x9F",                                      // U+205F
    "\xE3\x80\x80",                                      // U+3000
};

std::size_t leading_white_space(std::string_view s) {
  for (std::string_view ws : white_space_encodings)
    if (s.starts_with(ws)) return ws.size();
  return 0;
}

std::size_t trailing_white_space(std::string_view s) {
  for (std::string_view ws : white_space_encodings)
    if (s.ends_with(ws)) return ws.size();
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_white_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

}  // namespace velkora::ir

/*
 * Writes a double as positional decimal text. NaN and the infinities get fixed words. Any other
 * value takes its shortest round-trip digits from std::to_chars in scientific form, and those
 * digits are then placed around a decimal point or padded with zeros. `float_text` does the same
 * into a fresh string.
 */
#include "ir/float_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "platform/failure.hpp"

namespace velkora::ir {

void append_float_text(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  // The sign is written before the infinity test, so -inf and -0 keep it. NaN has already
  // returned, so it never gets a sign.
  if (std::signbit(value)) out += '-';
  if (std::isinf(value)) {
    out += "inf";
    return;
  }
  // Shortest round-trip digits in scientific form, "d.ddde+XX", then re-placed.
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  if (ec != std::errc{}) fail("float formatting overflowed its buffer");
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  // Scientific output always contains an 'e'. `digits` collects the mantissa without its point, so
  // "1.25e-03" gives "125" and exponent -3.
  digits.reserve(e);
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a leading '-' but not '+', so the '+' is stripped first.
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // `point` is the number of digits before the decimal point.
  const long point = static_cast<long>(exponent) + 1;
  const long n = static_cast<long>(digits.size());
  // For example, "125" with exponent -3 gives point -2 and "0.00125". "1" with exponent 21 gives
  // point 22, so 21 zeros follow. "125" with exponent 0 gives point 1 and "1.25".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

std::string float_text(double value) {
  std::string s;
  append_float_text(s, value);
  return s;
}

}  // namespace velkora::ir

/*
 * Scans text for white space, lines and number literals, working on UTF-8 bytes. Trimming and
 * token cutting are built on `space_length_at`. The integer parsers share `accumulate`, which
 * tests each digit and the overflow bound before multiplying, so no intermediate value leaves the
 * u64 range. `parse_f64` checks the grammar with `check_decimal` before calling std::from_chars.
 * It then uses the reported shape to turn an out-of-range result into an infinity or a zero.
 */
#include "ir/lexer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace velkora::ir::lexer {

namespace {

constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";
constexpr std::string_view kEmptyFloat = "cannot parse float from empty string";
constexpr std::string_view kInvalidFloat = "invalid float literal";

std::unexpected<std::string> error(std::string_view message) {
  return std::unexpected(std::string(message));
}

unsigned char byte_at(std::string_view text, std::size_t pos) {
  return static_cast<unsigned char>(text[pos]);
}

// Letters count from 10 in either case, which allows radixes up to 36. A digit at or above the
// radix yields -1, for example '8' in radix 8.
int digit_value(char c, unsigned radix) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
  return d >= 0 && static_cast<unsigned>(d) < radix ? d : -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits accumulated left to right into a magnitude of at most `limit`. The
// first offending character decides the error: a non-digit is reported before
// the overflow that its position would have caused.
std::expected<std::uint64_t, std::string> accumulate(std::string_view digits, std::uint64_t limit,
                                                     unsigned radix, std::string_view overflow) {
  std::uint64_t acc = 0;
  for (char c : digits) {
    const int d = digit_value(c, radix);
    if (d < 0) return error(kInvalidDigit);
    const auto du = static_cast<std::uint64_t>(d);
    // This tests for overflow without multiplying. With limit 255 and radix 10, "255" passes at
    // acc 25, digit 5 (250/10 = 25, not above). "256" fails at digit 6 ((255-6)/10 = 24 < 25). The
    // `du > limit` test keeps the subtraction from wrapping when the limit is below the digit.
    if (du > limit || acc > (limit - du) / radix) return error(overflow);
    acc = acc * radix + du;
  }
  // Empty `digits` would give 0, but both callers reject empty text and a lone sign first.
  return acc;
}

// `lower_word` must already be lower case; only ASCII letters in `text` are folded.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Checks the decimal grammar (digits, optional point and fraction, at least
// one digit, optional exponent) and reports on which side of 1 the value
// lies, which tells an overflow from an underflow when the conversion
// reports the value out of range.
struct DecimalShape {
  bool valid = false;
  bool at_least_one = false;
};

DecimalShape check_decimal(std::string_view s) {
  // The exponent stops growing once it reaches 2^40, which is far beyond any double range. A long
  // run of exponent digits therefore cannot overflow the int64.
  constexpr std::int64_t kExponentClamp = std::int64_t{1} << 40;
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  // Decimal position of the first non-zero digit: value >= 10^(lead - 1).
  std::optional<std::int64_t> lead;
  // Example of `lead`: in "12.3" the '1' sets lead to 0, and adding two integer digits makes it 2.
  // In "0.05" the fractional '5' at index 1 sets it to -1.
  while (i < s.size() && is_digit(s[i])) {
    if (!lead && s[i] != '0') lead = -static_cast<std::int64_t>(i);
    ++i;
    ++int_digits;
  }
  if (lead) *lead += static_cast<std::int64_t>(int_digits);
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      if (!lead && s[i] != '0') lead = -static_cast<std::int64_t>(frac_digits);
      ++i;
      ++frac_digits;
    }
  }
  // A lone "." has no digits and fails.
  if (int_digits + frac_digits == 0) return {};
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) {
      if (exponent < kExponentClamp) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    // An 'e' must be followed by at least one digit, after an optional sign.
    if (i == start) return {};
    if (negative) exponent = -exponent;
  }
  // Any trailing byte, including white space or an "x" as in "0x1", makes the literal invalid.
  if (i != s.size()) return {};
  // The value is at least 1 only if lead plus the exponent is positive. For example, "0.5" gives 0
  // and "1e-1" gives 1-1=0, so both count as below 1, while "1" gives 1. All-zero digits leave
  // lead unset, so zero counts as below 1.
  return {true, lead && *lead + exponent > 0};
}

}  // namespace

std::size_t space_length_at(std::string_view text, std::size_t pos) {
  // Requires pos < text.size(). `left` counts the bytes from pos, so the multi-byte checks never
  // read past the end.
  const std::size_t left = text.size() - pos;
  const unsigned char c = byte_at(text, pos);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && left >= 2) {  // U+0085, U+00A0
    const unsigned char b = byte_at(text, pos + 1);
    return b == 0x85 || b == 0xA0 ? 2 : 0;
  }
  // Every remaining white-space character in the switch is three bytes long, so a shorter tail
  // cannot hold one.
  if (left < 3) return 0;
  const unsigned char b1 = byte_at(text, pos + 1);
  const unsigned char b2 = byte_at(text, pos + 2);
  switch (c) {
    case 0xE1: return b1 == 0x9A && b2 == 0x80 ? 3 : 0;  // U+1680
    case 0xE2:
      if (b1 == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
        return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
      }
      return b1 == 0x81 && b2 == 0x9F ? 3 : 0;  // U+205F
    case 0xE3: return b1 == 0x80 && b2 == 0x80 ? 3 : 0;  // U+3000
    default: return 0;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t n = space_length_at(text, pos);
    if (n == 0) break;
    pos += n;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  for (;;) {
    std::size_t n = 0;
    // Tries one, two, then three bytes back from the end, and accepts only a character whose
    // length is exactly k. A continuation byte therefore never matches. For example, a trailing
    // U+3000 fails at k=1 and k=2 and is removed at k=3.
    for (std::size_t k = 1; k <= 3 && k <= text.size() && n == 0; ++k) {
      if (space_length_at(text, text.size() - k) == k) n = k;
    }
    if (n == 0) return text;
    text.remove_suffix(n);
  }
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::optional<std::string_view> first_token(std::string_view text) {
  text = trim_start(text);
  if (text.empty()) return std::nullopt;
  std::size_t end = 0;
  while (end < text.size() && space_length_at(text, end) == 0) ++end;
  // The token is non-empty, because trim_start left a non-space first byte.
  return text.substr(0, end);
}

std::size_t count_line_feeds(std::string_view text) {
  // Counted in blocks of 255 bytes into a byte-wide sum, a loop the compiler
  // turns into byte-vector compares; std::count widens every byte to a
  // 64-bit count and runs several times slower.
  std::size_t total = 0;
  for (std::size_t i = 0; i < text.size();) {
    // 255 is the largest count a uint8 can hold, so even a block made only of line feeds fits.
    const std::size_t end = std::min(text.size(), i + 255);
    std::uint8_t block = 0;
    for (; i < end; ++i) block += text[i] == '\n';
    total += block;
  }
  return total;
}

std::optional<std::string_view> LineReader::next() {
  // Once pos_ reaches the end nothing more is returned. Text ending in "\n" yields no empty final
  // line, and empty text yields no lines.
  if (pos_ >= text_.size()) return std::nullopt;
  std::string_view line;
  const std::size_t feed = text_.find('\n', pos_);
  if (feed == std::string_view::npos) {
    line = text_.substr(pos_);
    pos_ = text_.size();
  } else {
    line = text_.substr(pos_, feed - pos_);
    pos_ = feed + 1;
    // Only a '\r' directly before a '\n' is dropped; a last line with no '\n' keeps a trailing
    // '\r'.
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  // number_ counts the lines handed out, so line_number() is 1 after the first call.
  ++number_;
  return line;
}

std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max,
                                                         unsigned radix) {
  if (text.empty()) return error(kEmptyInteger);
  if (text.front() == '+' || text.front() == '-') {
    // A lone sign is reported as an invalid digit rather than as an empty number.
    if (text.size() == 1) return error(kInvalidDigit);
    // A "-" is left in place and fails as a digit.
    if (text.front() == '+') text.remove_prefix(1);
  }
  // `max` is inclusive; for example, parse_uint<std::uint8_t> passes 255.
  return accumulate(text, max, radix, kTooLarge);
}

std::expected<std::int64_t, std::string> parse_i64(std::string_view text) {
  if (text.empty()) return error(kEmptyInteger);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    if (text.size() == 1) return error(kInvalidDigit);
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A negative magnitude may reach 2^63, one past the positive limit. So "-9223372036854775808"
  // parses, while "9223372036854775808" reports too large.
  auto magnitude = accumulate(text, negative ? kMax + 1 : kMax, 10, negative ? kTooSmall : kTooLarge);
  if (!magnitude) return std::unexpected(std::move(magnitude.error()));
  // Modular conversion (well defined since C++20) also covers -2^63.
  return static_cast<std::int64_t>(negative ? 0 - *magnitude : *magnitude);
}

std::expected<double, std::string> parse_f64(std::string_view text) {
  if (text.empty()) return error(kEmptyFloat);
  // The sign is noted and then stripped, so "-inf" and "-nan" parse. It is applied at the end, to
  // NaN as well.
  const bool negative = text.front() == '-';
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  // A lone sign fails as an invalid float.
  if (text.empty()) return error(kInvalidFloat);
  double magnitude = 0.0;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    magnitude = std::numeric_limits<double>::infinity();
  } else if (equals_ignoring_case(text, "nan")) {
    magnitude = std::numeric_limits<double>::quiet_NaN();
  } else {
    const DecimalShape shape = check_decimal(text);
    if (!shape.valid) return error(kInvalidFloat);
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude,
                                           std::chars_format::general);
    // On out of range, from_chars leaves `magnitude` untouched and the shape decides the result.
    // For example, "1e400" becomes infinity and "1e-400" becomes 0.
    if (ec == std::errc::result_out_of_range) {
      magnitude = shape.at_least_one ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
      return error(kInvalidFloat);
    }
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace velkora::ir::lexer

// Lexical layer of the IR text reader: Unicode white space, lines, tokens and
// number literals.
//
// The text format is line-oriented and found by substring search rather than
// by a token stream, so this layer hands out views into the text instead of
// token kinds. Every function is one forward or backward scan, which keeps the
// reader linear in the size of its input. Views are cut only at ASCII bytes or
// at whole white-space characters, so cutting valid UTF-8 leaves valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velkora::ir::lexer {

// Byte length of the Unicode White_Space character that starts at `pos`
// (UTF-8: 1 to 3 bytes), or 0 when none starts there.
std::size_t space_length_at(std::string_view text, std::size_t pos);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// The first white-space separated token, absent when the text is all space.
std::optional<std::string_view> first_token(std::string_view text);

// Number of "\n" in the text.
std::size_t count_line_feeds(std::string_view text);

// Lines split at "\n"; a "\r" right before the "\n" goes with it, and a final
// "\n" does not start another line.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  std::optional<std::string_view> next();
  // Number of the line last returned by next() (1 for the first line).
  std::uint64_t line_number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t number_ = 0;
};

// Number literals: an optional "+" (or "-" for signed values), then digits,
// with no surrounding space. Error texts are those the reader reports.
std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max,
                                                         unsigned radix = 10);
std::expected<std::int64_t, std::string> parse_i64(std::string_view text);
// Decimal floats with an optional exponent, or inf, infinity, nan in any
// case; the nearest double is taken (so overflow gives an infinity).
std::expected<double, std::string> parse_f64(std::string_view text);

template <class T>
std::expected<T, std::string> parse_uint(std::string_view text, unsigned radix = 10) {
  static_assert(std::numeric_limits<T>::is_integer && !std::numeric_limits<T>::is_signed);
  auto value = parse_unsigned(text, std::numeric_limits<T>::max(), radix);
  if (!value) return std::unexpected(std::move(value.error()));
  return static_cast<T>(*value);
}

}  // namespace velkora::ir::lexer

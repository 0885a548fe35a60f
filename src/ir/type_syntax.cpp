#include "ir/type_syntax.hpp"

#include <charconv>
#include <optional>
#include <variant>
#include <vector>

#include "ir/lexer.hpp"

namespace velkora::ir {

namespace {

// One or more ASCII digits after at most one "+", fitting U.
template <class U>
std::optional<U> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  U value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::unexpected<std::string> type_error(std::string_view what, std::string_view text) {
  std::string message(what);
  message += ": '";
  message += text;
  message += '\'';
  return std::unexpected(std::move(message));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A "vec<elem,count>" level, split at the last comma of its inner text.
struct VecLevel {
  std::string_view elem;
  std::string_view count;
};

using Level = std::variant<ScType, VecLevel>;

// Reads one level: `t` is the trimmed text as given (quoted by the messages
// that name the whole text), `s` its lower-case form.
std::expected<Level, std::string> read_level(std::string_view t, std::string_view s) {
  if (s == "bitstream") return ScType(ScType::Bitstream{0});
  if (s == "bool") return ScType(ScType::Bool{});
  if (s == "rate") return ScType(ScType::Rate{});
  if (s.starts_with('i'))
    if (auto bits = parse_unsigned<std::uint32_t>(s.substr(1))) return ScType(ScType::SInt{*bits});
  if (s.starts_with('u'))
    if (auto bits = parse_unsigned<std::uint32_t>(s.substr(1))) return ScType(ScType::UInt{*bits});

  const auto inner_of = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!s.starts_with(prefix) || !s.ends_with('>')) return std::nullopt;
    return s.substr(prefix.size(), s.size() - prefix.size() - 1);
  };
  if (auto inner = inner_of("bitstream<")) {
    if (auto length = parse_unsigned<std::uint64_t>(*inner)) return ScType(ScType::Bitstream{*length});
    return type_error("Invalid bitstream length", *inner);
  }
  if (auto inner = inner_of("fixed<")) {
    const std::size_t comma = inner->find(',');
    if (comma == std::string_view::npos || inner->find(',', comma + 1) != std::string_view::npos)
      return type_error("fixed type needs 2 params", t);
    const std::string_view width_text = inner->substr(0, comma);
    const std::string_view frac_text = inner->substr(comma + 1);
    const auto width = parse_unsigned<std::uint32_t>(lexer::trim(width_text));
    if (!width) return type_error("Invalid fixed width", width_text);
    const auto frac = parse_unsigned<std::uint32_t>(lexer::trim(frac_text));
    if (!frac) return type_error("Invalid fixed frac", frac_text);
    return ScType(ScType::Fixed{*width, *frac});
  }
  if (auto inner = inner_of("vec<")) {
    const std::size_t comma = inner->rfind(',');
    if (comma != std::string_view::npos) return VecLevel{inner->substr(0, comma), inner->substr(comma + 1)};
  }
  return type_error("Unknown IR type", t);
}

}  // namespace

// Each "vec<" level names its element before its count, and the element's
// error wins. The levels are walked down first (any element error ends the
// parse at once), then the counts are checked from the innermost level out,
// which is the order a level-by-level descent reports them in.
std::expected<ScType, std::string> parse_sc_type(std::string_view text) {
  const std::string_view t = lexer::trim(text);
  const std::string lower = ascii_lower(t);
  std::string_view given = t;
  std::string_view s = lower;
  std::vector<std::string_view> counts;  // outermost level first
  ScType type;
  for (;;) {
    auto level = read_level(given, s);
    if (!level) return std::unexpected(std::move(level.error()));
    if (auto* leaf = std::get_if<ScType>(&*level)) {
      type = std::move(*leaf);
      break;
    }
    if (counts.size() == max_vec_nesting)
      return std::unexpected("IR type nested too deeply: more than " + std::to_string(max_vec_nesting) +
                             " vec levels");
    const auto& vec = std::get<VecLevel>(*level);
    counts.push_back(vec.count);
    s = lexer::trim(vec.elem);  // already lower-case
    given = s;
  }
  for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
    const std::string_view count_text = lexer::trim(*it);
    const auto count = parse_unsigned<std::uint64_t>(count_text);
    if (!count) return type_error("Invalid vec count", count_text);
    type = ScType::vec(std::move(type), *count);
  }
  return type;
}

}  // namespace velkora::ir

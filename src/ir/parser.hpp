// Reader of the IR text format.
//
// The reader is lenient: op lines are found by their marker text, keyed fields
// by searching the line, and fields the text does not carry get fixed values.
// It stops at the first error, reported as "line {line}: {message}", and does
// not check the graph (ids, operands and cycles are the verifier's business).
// Output ops carry no id in the text; each takes the next free id at its line.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ir/model.hpp"

namespace velkora::ir {

// Deepest vec<...> nesting a type may have. The format itself sets no limit;
// the bound keeps text from outside from building types that every later
// consumer would have to walk, and is reported as a parse error.
inline constexpr std::size_t kMaxTypeNesting = 256;

std::expected<ScGraph, std::string> parse_graph(std::string_view text);

namespace parser {

// Field readers; errors are the bare messages, without a line number.

// "%7", also "%+7" and with stray commas at either end (",%7,").
std::expected<ValueId, std::string> parse_value_id(std::string_view text);
// The reader's own, case-sensitive type syntax: rate, bool, bitstream,
// bitstream<N>, iN, uN, fixed<W,F>, vec<T,N>.
std::expected<ScType, std::string> parse_type(std::string_view text);
// Value of the first "key=" in the text, up to the next space, comma or colon.
std::optional<std::string_view> extract_kv(std::string_view text, std::string_view key);

}  // namespace parser
}  // namespace velkora::ir

// Trimming of Unicode White_Space (all 25 code points, multi-byte UTF-8 forms
// included) from both ends of UTF-8 text. Bytes that are not a white-space
// encoding, invalid UTF-8 among them, are kept.
#pragma once

#include <string_view>

namespace velkora::ir {

std::string_view trim_white_space(std::string_view text);

}  // namespace velkora::ir

// 64-bit floats as text: the shortest digits that read back to the same value,
// always in plain positional notation ("1000000000000000000000", "0.0000001",
// "-0", "1"), with "NaN" (never signed), "inf" and "-inf".
#pragma once

#include <string>

namespace velkora::ir {

void append_float_text(std::string& out, double value);
std::string float_text(double value);

}  // namespace velkora::ir

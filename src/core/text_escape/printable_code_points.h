// Which characters a quoted literal shows as they are.
#pragma once

#include <cstdint>

namespace quelt {

// True for a code point outside the Other and Separator general categories,
// and for the space; such characters appear unescaped in quoted literals.
bool is_printable_code_point(std::uint32_t code_point);

}  // namespace quelt

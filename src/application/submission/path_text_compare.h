// Path texts compared the way a case-insensitive file system compares names:
// each UTF-16 unit upper-cased on its own, then the units compared in order.
// Refusing two paths as one target when they differ only in letter case is
// the safe side on every file system, so the targets of one submission are
// compared this way.
#pragma once

#include <string_view>

#include "core/expression/ascii.h"

namespace quelt {

// Equal when both are valid UTF-8 and their simple upper-cased UTF-16 units
// are equal; a text that is not valid UTF-8 is equal to nothing.
bool path_text_equal_ignore_case(std::string_view left, std::string_view right);

}  // namespace quelt

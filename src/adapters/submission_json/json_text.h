// JSON string literals written by our own code: the quotation mark, the
// reverse solidus and the control characters escaped, everything else
// copied as it is (non-ASCII text included), with runs that need no escape
// copied whole.
#pragma once

#include <string>
#include <string_view>

namespace quelt {

// Appends the literal of `text`; false (with nothing appended) when the
// text is not UTF-8 (encoded surrogates and overlong forms included).
bool append_json_string(std::string& out, std::string_view text);

}  // namespace quelt

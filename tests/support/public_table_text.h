// A public table as text, for comparing a run's output with the rows a test
// expects: the names, then one line per row, the cells separated by
// `separator` and a missing cell as "."; an integer, a date (its day number)
// or a date-time (its seconds) in decimal, a float with `float_format`, any
// other kind as "?".
#pragma once

#include <string>
#include <string_view>

namespace quelt {
class PublicTable;
}

namespace quelt::testing {

std::string public_table_text(const PublicTable& table, std::string_view separator = " ",
                              const char* float_format = "%g");

}  // namespace quelt::testing

/*
 * Renders a public table into one string, row by row and, within a row, column by column. The kind
 * of a column picks the accessor for its typed cells, and validity is tested before a value is
 * read.
 */
#include "support/public_table_text.h"

#include <cstdint>
#include <cstdio>

#include "adapters/public_table/public_table.h"
#include "core/column_table/columns.h"

namespace quelt::testing {

std::string public_table_text(const PublicTable& table, std::string_view separator,
                              const char* float_format) {
  std::string text;
  for (std::size_t at = 0; at < table.names().size(); ++at) {
    // The separator goes before each cell but the first, so no line ends with one.
    if (at) text += separator;
    text += table.names()[at];
  }
  text += "\n";
  for (std::uint64_t row = 0; row < table.rows(); ++row) {
    for (std::size_t at = 0; at < table.columns().size(); ++at) {
      const PublicColumn& column = table.columns()[at];
      if (at) text += separator;
      switch (column.kind()) {
        case PublicColumn::Kind::Str: {
          const Text& cells = column.text();
          if (!is_present(cells.validity, row)) {
            text += ".";
            break;
          }
          // Neighbouring offsets bound a cell in the shared bytes: offsets 0, 2, 5 give row 1 the
          // three bytes from position 2. Equal offsets print nothing, unlike a missing cell.
          text += std::string_view(cells.bytes).substr(cells.offsets[row],
                                                       cells.offsets[row + 1] - cells.offsets[row]);
          break;
        }
        case PublicColumn::Kind::Int:
        case PublicColumn::Kind::DateTime: {
          const IntValues& cells = column.int64_values();
          text += is_present(cells.validity, row) ? std::to_string(cells.values[row]) : ".";
          break;
        }
        case PublicColumn::Kind::Float: {
          const FloatValues& cells = column.float64_values();
          if (!is_present(cells.validity, row)) {
            text += ".";
            break;
          }
          char buffer[32];
          // The format must take exactly one double; a result over 31 characters is cut to fit.
          std::snprintf(buffer, sizeof buffer, float_format, cells.values[row]);
          text += buffer;
          break;
        }
        case PublicColumn::Kind::Date: {
          const DayValues& cells = column.days();
          text += is_present(cells.validity, row) ? std::to_string(cells.values[row]) : ".";
          break;
        }
        default:
          text += "?";
      }
    }
    text += "\n";
  }
  return text;
}

}  // namespace quelt::testing

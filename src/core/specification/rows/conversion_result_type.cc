#include "core/specification/rows/conversion_result_type.h"

#include "core/internal_error.h"
#include "core/value/owned_cell.h"

namespace quelt {

std::optional<Diagnostic> check_conversion_result_type(std::string_view path, ValueKinds kinds,
                                                       ColumnType type) {
  if (conversion_admitted(kinds, type)) return std::nullopt;
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ConversionResultType, path);
  diagnostic.with("from", json_string_value(describe_value_kinds(kinds)))
      .with("to", json_string_value(column_type_word(type)));
  return diagnostic;
}

std::optional<Diagnostic> check_column_conversion(std::span<const ConvertedColumn> columns,
                                                  std::size_t position, ValueKinds kinds) {
  QUELT_CHECK_LT(position, columns.size(), "a converted column is in the column list");
  const ConvertedColumn& column = columns[position];
  const std::string path = "columns." + column.name;
  return check_conversion_result_type(path, kinds, column.type);
}

}  // namespace quelt

#include "core/specification/rows/conversion_result_type.h"

#include "core/internal_error.h"
#include "core/value/owned_cell.h"

namespace quelt {

namespace {

std::uint8_t convertible_mask(ColumnType type) {
  switch (type) {
    case ColumnType::Str:
      return 0x1f;
    case ColumnType::Int:
    case ColumnType::Float:
      return 0x07;
    case ColumnType::Date:
      return 0x09;
    case ColumnType::DateTime:
      return 0x11;
  }
  internal_error("a column type is one of five");
}

}  // namespace

std::optional<Diagnostic> check_conversion_result_type(std::string_view path, ValueKinds kinds,
                                                       ColumnType type) {
  if (kinds.empty() || (kinds.bits() & convertible_mask(type)) != 0) return std::nullopt;
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ConversionResultType, path);
  diagnostic.with("from", json_string_value(describe_value_kinds(kinds)))
      .with("to", json_string_value(column_type_word(type)));
  return diagnostic;
}

}  // namespace quelt

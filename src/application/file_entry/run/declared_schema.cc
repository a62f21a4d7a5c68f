/*
 * Builds an Arrow schema from the columns a prepared entry's specification declares, without
 * running the entry. Each declared type is mapped to a column kind, and the named fields go with
 * the contract's output columns to the schema builder.
 */
#include "application/file_entry/run/declared_schema.h"

#include "application/file_entry/run/run_door_adapters.h"
#include "application/file_entry/run/run_door_application.h"
#include "application/file_entry/run/run_door_core.h"

namespace quelt {
namespace {

ColumnKind declared_column_kind(ColumnType type) {
  switch (type) {
    case ColumnType::Str:
      return ColumnKind::Str;
    case ColumnType::Int:
      return ColumnKind::Int;
    case ColumnType::Float:
      return ColumnKind::Float;
    case ColumnType::Date:
      return ColumnKind::Date;
    case ColumnType::DateTime:
      return ColumnKind::DateTime;
  }
  // The switch covers the column types without a default; this return only serves a value outside
  // the listed cases.
  return ColumnKind::Str;
}

}  // namespace

std::optional<ArrowSchemaFields> declared_output_schema(const PreparedEntry& entry) {
  std::vector<ColumnField> fields;
  for (const ColumnDeclaration& column : entry.specification->specification.columns) {
    const std::optional<ColumnType> type = column_type_of(column.type);
    // A column whose declared type maps to no ColumnType is left out, so positions in `fields`
    // need not match positions in the specification's columns.
    if (!type) continue;
    fields.push_back(ColumnField{column.name.text, declared_column_kind(*type)});
  }
  return arrow_schema_for_fields(fields, entry.contract().output_columns);
}

}  // namespace quelt

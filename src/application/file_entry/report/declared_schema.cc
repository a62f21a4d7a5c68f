/*
 * Pairs the declared columns' names with the kinds of their types, then has
 * arrow_schema_for_fields build the schema from those pairs and the entry's output columns.
 */
#include "application/file_entry/report/declared_schema.h"

#include "adapters/document_reading/specification_loading.h"
#include "application/file_entry/preparation/file_entry.h"
#include "core/ast/specification.h"
#include "core/column_table/column_type_kind.h"
#include "core/column_table/columns.h"

namespace quelt {

std::optional<ArrowSchemaFields> declared_output_schema(const PreparedEntry& entry) {
  std::vector<ColumnField> fields;
  for (const ColumnDeclaration& column : entry.specification->specification.columns) {
    const std::optional<ColumnType> type = column_type_of(column.type);
    // A column whose type gives no ColumnType is left out here; it does not end the loop.
    if (!type) continue;
    fields.push_back(ColumnField{column.name.text, column_kind_of(*type)});
  }
  return arrow_schema_for_fields(fields, entry.output_columns());
}

}  // namespace quelt

/*
 * Turns decoded column fields into the parallel name, kind and presence lists of a table schema,
 * where index i describes field i in all three.
 */
#include "core/producer_contract/table_schema.h"

#include "core/column_table/columns.h"

namespace quelt {

TableInputSchema table_schema_from_columns(std::span<const ColumnField> fields) {
  TableInputSchema schema;
  schema.names.reserve(fields.size());
  schema.kinds.reserve(fields.size());
  for (const ColumnField& field : fields) {
    schema.names.push_back(field.name);
    schema.kinds.push_back(static_cast<std::uint8_t>(field.kind));
  }
  schema.present.assign(fields.size(), 1);
  return schema;
}

}  // namespace quelt

/*
 * Makes the public table from the named columns and stops with the caller's invariant text when
 * the table is refused.
 */
#include "facade/texts/public_columns.h"

#include "core/internal_error.h"

namespace quelt {

PublicTable assemble_facade_table(std::vector<NamedPublicColumn> columns,
                                  std::string_view invariant) {
  std::expected<PublicTable, TableErrorCode> table = new_public_table(std::move(columns));
  if (!table) internal_error(invariant);
  return std::move(*table);
}

}  // namespace quelt

/*
 * Maps each declared column type to the column kind of the same name, one to one.
 */
#include "core/column_table/column_type_kind.h"

#include "core/internal_error.h"

namespace quelt {

ColumnKind column_kind_of(ColumnType type) {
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
  // Reached only by a value that matches no enumerator.
  internal_error("a column type outside its enumeration");
}

}  // namespace quelt

// The reader of CDISC Dataset-JSON 1.1 inputs, in the JSON form (one object
// holding the metadata, the column definitions and the rows) and the NDJSON
// form (the object without rows on the first line, one row per further
// line). Column types come from each column's dataType or from the input's
// declared types; the table budgets are checked against the declared record
// count before any row is read, and every cell is converted as it is read.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/column_table/column_table.h"
#include "core/limit_exceeded.h"
#include "core/source_declaration/source_decode_error.h"
#include "core/value/value_enums.h"

namespace quelt {

struct SourceDeclaration;

enum class DatasetJsonForm : std::uint8_t { Json, Ndjson };

namespace dataset_json_error {
// The document is not one the reader admits, for the cause given.
struct Invalid {
  DatasetJsonCause cause;
};
// A cell whose text does not convert to its column's type.
struct FieldParse {
  std::string field;
  std::string value;
  std::uint64_t record = 0;
  // The type comes from the input's declared types.
  bool declared = false;
  ColumnType type = ColumnType::Str;
};
// A declared field that no column carries.
struct UnknownField {
  std::string field;
};
// Finishing the column table failed.
struct Table {
  ColumnTableError error;
};
}  // namespace dataset_json_error

using DatasetJsonError =
    std::variant<dataset_json_error::Invalid, dataset_json_error::FieldParse,
                 dataset_json_error::UnknownField, LimitExceeded, dataset_json_error::Table>;

std::expected<ColumnTable, DatasetJsonError> read_dataset_json(std::string_view source,
                                                               const SourceDeclaration& declaration,
                                                               DatasetJsonForm form);

}  // namespace quelt

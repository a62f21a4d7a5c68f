// The failures of the Parquet reader, one type for every step from framing
// to the finished table, and the state a partitioned scan keeps to decode
// row ranges again.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/limit_exceeded.h"
#include "core/odm_source/odm_coordinates.h"
#include "core/source_declaration/source_decode_error.h"

namespace quelt {

namespace parquet_read_error {
// The file breaks the format or the closed profile. `value` is the
// offending count where the step has one; `field_value` names a stored value
// outside its column's range (a date, a date-time).
struct Invalid {
  std::optional<std::int64_t> value;
  std::optional<parquet_error::FieldValueInvalid> field_value;
};
// A text column would need offsets beyond the signed 32-bit range.
struct OffsetOverflow {};
// A budget of the reader: source bytes, columns, rows, cells, pages.
struct Limit {
  LimitExceeded limit;
};
// A page is compressed with a codec the profile does not make available.
struct CodecUnavailable {
  std::int64_t code = 0;
};
// The closed profile refused a field: FieldNameEmpty, FieldNameDuplicate or
// FieldTypeUnsupported.
struct Refused {
  ParquetErrorKind kind;
};
// The eleven ODM coordinates could not be bound among the fields.
struct OdmLayout {
  std::vector<OdmCoordinateFault> faults;
};
// The assembled table breaks a table budget or cannot be built.
struct TableLimit {
  std::variant<LimitExceeded, ColumnTableError> failure;
};
}  // namespace parquet_read_error

using ParquetReadError =
    std::variant<parquet_read_error::Invalid, parquet_read_error::OffsetOverflow,
                 parquet_read_error::Limit, parquet_read_error::CodecUnavailable,
                 parquet_read_error::Refused, parquet_read_error::OdmLayout,
                 parquet_read_error::TableLimit>;

// What the Parquet reader keeps of a scan to decode row ranges again.
struct ParquetScanState {
  virtual ~ParquetScanState() = default;
};

}  // namespace quelt

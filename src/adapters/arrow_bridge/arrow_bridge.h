// Public tables in the Arrow columnar format: the Arrow type of each column
// kind, the schema, one record batch per batch of the table, and the export
// of a table as an Arrow C stream. A table's Arrow view is built once, on
// first use, and shared by every copy of the table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "core/column_table/columns.h"

struct ArrowSchema;
struct ArrowArray;
struct ArrowArrayStream;

namespace quelt {

struct ArrowField;

// An Arrow data type as its C-interface format string: "u" (Utf8), "l"
// (Int64), "g" (Float64), "tdD" (Date32), "tss:" (Timestamp in seconds
// without zone), "+l" (List, with its one child field) or "+s" (Struct).
struct ArrowDataType {
  std::string format;
  std::vector<ArrowField> children;
  friend bool operator==(const ArrowDataType&, const ArrowDataType&);
};

// Every field the engine makes is nullable and carries no metadata.
struct ArrowField {
  std::string name;
  ArrowDataType type;
  bool nullable = true;
  friend bool operator==(const ArrowField&, const ArrowField&);
};

using ArrowSchemaFields = std::vector<ArrowField>;

// The buffers of one array, in the C interface's order (the null bitmap
// first; an empty null bitmap stands for none), and its children.
struct ArrowArrayData {
  std::int64_t length = 0;
  std::int64_t null_count = 0;
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<std::shared_ptr<const ArrowArrayData>> children;
};
using SharedArrowArray = std::shared_ptr<const ArrowArrayData>;

// One record batch: its row count, set explicitly so that a table without
// columns still has batches of the right lengths, and one array per column.
struct ArrowRecordBatch {
  std::int64_t length = 0;
  std::vector<SharedArrowArray> columns;
};

struct ArrowView {
  std::shared_ptr<const ArrowSchemaFields> schema;
  std::vector<ArrowRecordBatch> batches;
};

ArrowDataType arrow_type_of_column(const PublicColumn& column);
ArrowSchemaFields arrow_fields_of_table(const PublicTable& table);
// Entries [start, end) in new buffers: text offsets rebased to 0, and a
// null bitmap only when the range holds a missing entry.
SharedArrowArray column_to_arrow_array(const PublicColumn& column, std::uint64_t start,
                                       std::uint64_t end);
std::vector<SharedArrowArray> batch_arrays(const PublicTable& table, std::uint64_t start,
                                           std::uint64_t end);
std::vector<ArrowRecordBatch> public_table_batches(const PublicTable& table,
                                                   const ArrowSchemaFields& schema);

// The table's view, built under a once-only guard on the first call.
const ArrowView& init_arrow_view(const PublicTable& table);
const ArrowSchemaFields& arrow_view_schema(const PublicTable& table);
const std::vector<ArrowRecordBatch>& arrow_view_batches(const PublicTable& table);

// The Arrow fields of the named column-table fields, in the order asked
// (the first field of each name); nothing when a name is absent.
std::optional<ArrowSchemaFields> arrow_schema_for_fields(std::span<const ColumnField> fields,
                                                         std::span<const std::string> names);

// The C interface forms. Each fills `out`, which the caller releases
// through its release callback.
void export_arrow_schema(const ArrowSchemaFields& schema, ArrowSchema* out);
void export_arrow_record_batch(const ArrowRecordBatch& batch, ArrowArray* out);
// A stream that yields the table's batches in order and then ends.
void export_public_table_stream(const PublicTable& table, ArrowArrayStream* out);

}  // namespace quelt

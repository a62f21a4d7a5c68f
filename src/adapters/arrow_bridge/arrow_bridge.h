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
// first; an empty null bitmap stands for none), and its children. A buffer
// either lies in the public table the array was made from, which must
// outlive the array, or in `made`, the buffers built for this array alone
// (rebased offsets, a bitmap that starts inside a byte). Not copyable: the
// buffers may point into `made`.
struct ArrowArrayData {
  std::int64_t length = 0;
  std::int64_t null_count = 0;
  std::vector<std::span<const std::uint8_t>> buffers;
  std::vector<std::shared_ptr<const ArrowArrayData>> children;
  std::vector<std::unique_ptr<std::uint8_t[]>> made;

  ArrowArrayData() = default;
  ArrowArrayData(const ArrowArrayData&) = delete;
  ArrowArrayData& operator=(const ArrowArrayData&) = delete;
};
using SharedArrowArray = std::shared_ptr<const ArrowArrayData>;

// One record batch: its row count, set explicitly so that a table without
// columns still has batches of the right lengths, and one array per column.
// `keep_alive` holds the storage the arrays borrow from once the batch is
// taken out of its table's view; inside the view it is empty (the table
// holds its view, not the other way round).
struct ArrowRecordBatch {
  std::int64_t length = 0;
  std::vector<SharedArrowArray> columns;
  std::shared_ptr<const void> keep_alive;
};

struct ArrowView {
  std::shared_ptr<const ArrowSchemaFields> schema;
  std::vector<ArrowRecordBatch> batches;
};

ArrowDataType arrow_type_of_column(const PublicColumn& column);
ArrowSchemaFields arrow_fields_of_table(const PublicTable& table);
// Entries [start, end), borrowing the column's buffers where their layout
// is Arrow's: values and text bytes always, the presence words when the
// range starts on a byte and ends on one or at the column's end. Text and
// list offsets are rebased to 0 in buffers of their own. A null bitmap only
// when the range holds a missing entry. The column must outlive the array.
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
// Copies of the view's batches that keep the table's storage alive, for
// batches that leave the table.
std::vector<ArrowRecordBatch> held_arrow_view_batches(const PublicTable& table);

// The Arrow fields of the named column-table fields, in the order asked
// (the first field of each name); nothing when a name is absent.
std::optional<ArrowSchemaFields> arrow_schema_for_fields(std::span<const ColumnField> fields,
                                                         std::span<const std::string> names);

// The C interface forms. Each fills `out`, which the caller releases
// through its release callback. An exported array and each of its children
// hold the batch's `keep_alive`, so a consumer may move a child out and
// release the rest in any order.
void export_arrow_schema(const ArrowSchemaFields& schema, ArrowSchema* out);
void export_arrow_record_batch(const ArrowRecordBatch& batch, ArrowArray* out);
// A stream that yields the table's batches in order and then ends.
void export_public_table_stream(const PublicTable& table, ArrowArrayStream* out);

}  // namespace quelt

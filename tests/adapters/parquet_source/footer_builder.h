// Parquet footers and files written field by field for the reader's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapters/parquet_artifact/encode/thrift_compact.h"
#include "adapters/parquet_artifact/parquet_artifact.h"

namespace quelt::parquet::testing {

// One SchemaElement; `logical` writes the members of field 10 when set.
struct ElementSpec {
  std::string name;
  // An unset optional is not written at all, so the reader meets a missing field and not a default
  // value.
  std::optional<std::int32_t> type;
  std::optional<std::int32_t> repetition;
  std::optional<std::int32_t> num_children;
  std::optional<std::int32_t> converted;
  std::optional<std::int32_t> type_length;
  std::optional<std::int32_t> scale;
  std::optional<std::int32_t> precision;
  std::function<void(ThriftCompactWriter&)> logical;
  // Drops field 4 entirely. An empty name would still be written, as a binary of length zero.
  bool omit_name = false;
};

// `children` counts direct children only. A root over a leaf and a group of two leaves takes 2,
// although four elements follow it.
inline ElementSpec root_element(std::int32_t children) {
  ElementSpec root;
  root.name = "schema";
  root.num_children = children;
  return root;
}
// Repetition uses the format's codes: 0 required, 1 optional, 2 repeated. Leaves are therefore
// optional unless the caller says otherwise.
inline ElementSpec leaf_element(std::string name, std::int32_t type, std::int32_t repetition = 1) {
  ElementSpec leaf;
  leaf.name = std::move(name);
  leaf.type = type;
  leaf.repetition = repetition;
  return leaf;
}

// A logical-type member `id` holding `fields`.
inline std::function<void(ThriftCompactWriter&)> logical_member(
    std::int16_t id, std::function<void(ThriftCompactWriter&)> fields = {}) {
  // Captures by value, so the returned function stays usable after the arguments are gone. Without
  // `fields` the member is an empty struct, which is all that a type such as String needs.
  return [id, fields](ThriftCompactWriter& writer) {
    writer.begin_struct_field(id);
    if (fields) fields(writer);
    writer.end_struct();
  };
}

// Fields go out in ascending id order, since the compact protocol encodes an id as the distance
// from the previous one. Keep that order when adding a field.
inline void write_element(ThriftCompactWriter& writer, const ElementSpec& element) {
  writer.begin_struct();
  if (element.type) writer.write_i32_field(1, *element.type);
  if (element.type_length) writer.write_i32_field(2, *element.type_length);
  if (element.repetition) writer.write_i32_field(3, *element.repetition);
  if (!element.omit_name) writer.write_binary_field(4, element.name);
  if (element.num_children) writer.write_i32_field(5, *element.num_children);
  if (element.converted) writer.write_i32_field(6, *element.converted);
  if (element.scale) writer.write_i32_field(7, *element.scale);
  if (element.precision) writer.write_i32_field(8, *element.precision);
  if (element.logical) {
    // This struct is the logical-type union itself, and the callback writes the member inside it.
    // logical_member(1) thus yields field 10 holding field 1 holding nothing.
    writer.begin_struct_field(10);
    element.logical(writer);
    writer.end_struct();
  }
  writer.end_struct();
}

// Tests fill this by position, as in ChunkSpec{2, 4, 2, 10, {}}, so the order of the members
// matters. The defaults describe an INT64 chunk without bytes that starts at offset 4, right
// behind the leading "PAR1".
struct ChunkSpec {
  std::int32_t type = 2;
  std::int64_t data_page_offset = 4;
  std::optional<std::int64_t> dictionary_page_offset;
  std::int64_t total_compressed_size = 0;
  std::function<void(ThriftCompactWriter&)> statistics;
};

struct RowGroupSpec {
  std::int64_t num_rows = 0;
  std::vector<ChunkSpec> columns;
};

struct FooterSpec {
  std::vector<ElementSpec> schema;
  std::int64_t num_rows = 0;
  std::vector<RowGroupSpec> row_groups;
  bool omit_version = false;
  // The number of entries to write in field 7, not their content. Unset omits the field, and a
  // number unlike the leaf count builds a mismatched footer.
  std::optional<std::int32_t> column_orders;
  std::function<void(ThriftCompactWriter&)> extra;
};

inline FooterSpec footer_spec(std::vector<ElementSpec> schema, std::int64_t num_rows,
                              std::vector<RowGroupSpec> row_groups = {},
                              std::optional<std::int32_t> column_orders = std::nullopt) {
  FooterSpec spec;
  spec.schema = std::move(schema);
  spec.num_rows = num_rows;
  spec.row_groups = std::move(row_groups);
  spec.column_orders = column_orders;
  return spec;
}

// Writes a column chunk with its metadata nested in field 3. Only the type, the offsets, the size
// and the statistics vary; the remaining values are constants.
inline void write_chunk(ThriftCompactWriter& writer, const ChunkSpec& chunk) {
  writer.begin_struct();
  writer.write_i64_field(2, 0);
  writer.begin_struct_field(3);
  writer.write_i32_field(1, chunk.type);
  writer.write_thrift_list_field(2, ThriftType::I32, 1);
  writer.write_i32(0);
  writer.write_thrift_list_field(3, ThriftType::Binary, 1);
  // Each chunk carries the same one-part path "c", even where flat_schema names the leaf c0.
  writer.write_binary("c");
  writer.write_i32_field(4, 0);
  writer.write_i64_field(5, 0);
  // Fields 6 and 7 are the uncompressed and compressed sizes. They are equal, which fits codec 0
  // (uncompressed) in field 4.
  writer.write_i64_field(6, chunk.total_compressed_size);
  writer.write_i64_field(7, chunk.total_compressed_size);
  writer.write_i64_field(9, chunk.data_page_offset);
  if (chunk.dictionary_page_offset) writer.write_i64_field(11, *chunk.dictionary_page_offset);
  if (chunk.statistics) {
    writer.begin_struct_field(12);
    chunk.statistics(writer);
    writer.end_struct();
  }
  // The first call closes the metadata in field 3, the second the chunk itself.
  writer.end_struct();
  writer.end_struct();
}

// Does not check the spec: counts, offsets and types are written as given, so a test can build a
// footer that contradicts itself.
inline std::string footer_bytes(const FooterSpec& spec) {
  std::string out;
  ThriftCompactWriter writer(out);
  writer.begin_struct();
  if (!spec.omit_version) writer.write_i32_field(1, 2);
  writer.write_thrift_list_field(2, ThriftType::Struct,
                                 static_cast<std::uint32_t>(spec.schema.size()));
  for (const ElementSpec& element : spec.schema) write_element(writer, element);
  writer.write_i64_field(3, spec.num_rows);
  writer.write_thrift_list_field(4, ThriftType::Struct,
                                 static_cast<std::uint32_t>(spec.row_groups.size()));
  for (const RowGroupSpec& row_group : spec.row_groups) {
    writer.begin_struct();
    writer.write_thrift_list_field(1, ThriftType::Struct,
                                   static_cast<std::uint32_t>(row_group.columns.size()));
    for (const ChunkSpec& chunk : row_group.columns) write_chunk(writer, chunk);
    writer.write_i64_field(2, 0);
    writer.write_i64_field(3, row_group.num_rows);
    writer.end_struct();
  }
  // Each entry is a union whose member 1 is an empty struct, hence two begins and two ends per
  // entry.
  if (spec.column_orders) {
    writer.write_thrift_list_field(7, ThriftType::Struct,
                                   static_cast<std::uint32_t>(*spec.column_orders));
    for (std::int32_t order = 0; order < *spec.column_orders; ++order) {
      writer.begin_struct();
      writer.begin_struct_field(1);
      writer.end_struct();
      writer.end_struct();
    }
  }
  // Runs last, inside the still open footer struct, so the callback must close each struct it
  // begins. The tests that write field 5 here leave column_orders unset, so the ids still ascend
  // from 4 to 5.
  if (spec.extra) spec.extra(writer);
  writer.end_struct();
  return out;
}

// "PAR1", `body`, the footer, its length and "PAR1".
inline std::string parquet_file(const std::string& footer, const std::string& body = "") {
  std::string file = "PAR1" + body + footer;
  const auto length = static_cast<std::uint32_t>(footer.size());
  // Appends the length as four bytes, lowest first. A footer of 300 bytes gives 2C 01 00 00. The
  // length covers the footer alone, without the magic or these four bytes.
  for (int shift = 0; shift < 32; shift += 8) file += static_cast<char>((length >> shift) & 0xFF);
  return file + "PAR1";
}

// A root with `leaves` optional INT64 leaves c0, c1, ...
inline std::vector<ElementSpec> flat_schema(std::int32_t leaves) {
  std::vector<ElementSpec> schema{root_element(leaves)};
  for (std::int32_t leaf = 0; leaf < leaves; ++leaf) {
    schema.push_back(leaf_element("c" + std::to_string(leaf), 2));
  }
  return schema;
}

// A file of the engine's own writer: columns s (text), i (integer), f
// (float), d (date) and t (date-time), `rows` rows in row groups of 1,024.
inline std::string engine_parquet_file(std::uint64_t rows) {
  RowTable table;
  table.columns = {{"s", ColumnType::Str},
                   {"i", ColumnType::Int},
                   {"f", ColumnType::Float},
                   {"d", ColumnType::Date},
                   {"t", ColumnType::DateTime}};
  for (std::uint64_t row = 0; row < rows; ++row) {
    // Cells follow the order of the columns above. The d and t cells are missing in every row, so
    // those two columns hold nulls only.
    table.rows.push_back({OwnedCell{std::string("x")}, OwnedCell{static_cast<std::int64_t>(row)},
                          OwnedCell{0.5}, OwnedCell{Missing{}}, OwnedCell{Missing{}}});
  }
  // Selects all five columns by index; a column added to the table needs its index here too.
  const std::vector<std::uint64_t> selection{0, 1, 2, 3, 4};
  std::expected<std::string, ParquetArtifactError> bytes = write_parquet_rows(table, selection);
  // A failed write gives an empty string, so callers notice it only when they try to read the
  // file.
  return bytes ? std::move(*bytes) : std::string();
}

}  // namespace quelt::parquet::testing

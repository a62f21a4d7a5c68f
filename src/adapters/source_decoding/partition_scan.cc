#include "adapters/source_decoding/partition_scan.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "adapters/source_decoding/source_ordinal.h"
#include "core/column_table/column_table_build.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

namespace scan_fail = source_decode_failure;

// Where the first failure of the partitions is held. Lower stages take
// precedence, then earlier partitions: 0 the empty-string setting of a
// Parquet partition, 1 the producer schema of the first partition, 2 the
// ordinal and limit admission.
struct ScanFailureSlot {
  std::optional<SourceDecodeFailure> failure;
  int stage = 0;
  std::uint64_t partition = 0;

  void offer(SourceDecodeFailure candidate, int candidate_stage,
             std::uint64_t candidate_partition) {
    if (failure && (candidate_stage > stage ||
                    (candidate_stage == stage && candidate_partition >= partition))) {
      return;
    }
    failure = std::move(candidate);
    stage = candidate_stage;
    partition = candidate_partition;
  }
};

// What every partition of one scan goes through.
class PartitionAdmission {
 public:
  PartitionAdmission(const SourceDeclaration& declaration, const ProducerSchema* schema,
                     const PartitionTableSink& sink)
      : declaration_(declaration), schema_(schema), sink_(sink) {}

  // The admitted partition, also when it did not go to the sink; none when
  // it was refused.
  std::optional<ColumnTable> admit(ColumnTable table, std::uint64_t first_row) {
    const std::uint64_t index = partitions_seen_++;
    if (index == 0 && schema_) {
      if (auto failure = source_decoding_step::check_producer_schema(*schema_, declaration_,
                                                                     table.fields(), true)) {
        slot.offer(std::move(*failure), 1, index);
      }
    }
    const std::uint64_t rows = table.rows();
    auto admitted = admit_input_table_shape(declaration_, std::move(table), first_row);
    if (!admitted) {
      slot.offer(shape_failure(std::move(admitted.error())), 2, index);
      return std::nullopt;
    }
    partitions.emplace_back(first_row, first_row + rows);
    if (!columns) columns = admitted->fields();
    if (!slot.failure) sink_(*admitted, first_row);
    return std::move(*admitted);
  }

  void refuse(SourceDecodeFailure failure, int stage) {
    slot.offer(std::move(failure), stage, partitions_seen_++);
  }

  SourceDecodeFailure shape_failure(InputShapeFailure failure) const {
    if (auto* limit = std::get_if<input_shape_failure::Limit>(&failure)) {
      return scan_fail::InputLimit{std::move(limit->limit), "input." + declaration_.name};
    }
    if (std::holds_alternative<input_shape_failure::Collision>(failure)) {
      return scan_fail::Ordinal{declaration_.ordinal.value_or(""), true};
    }
    if (std::holds_alternative<input_shape_failure::InvalidName>(failure)) {
      return scan_fail::Ordinal{declaration_.ordinal.value_or(""), false};
    }
    return scan_fail::Read{std::move(std::get<input_shape_failure::Table>(failure).error)};
  }

  ScanFailureSlot slot;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> partitions;
  std::optional<std::vector<ColumnField>> columns;

 private:
  const SourceDeclaration& declaration_;
  const ProducerSchema* schema_;
  const PartitionTableSink& sink_;
  std::uint64_t partitions_seen_ = 0;
};

SourceDecodeFailure scanned_parquet_failure(ParquetReadError error) {
  if (auto* layout = std::get_if<parquet_read_error::OdmLayout>(&error)) {
    return scan_fail::OdmLayout{std::move(layout->faults)};
  }
  return scan_fail::Parquet{std::move(error)};
}

std::expected<ColumnTable, SourceDecodeFailure> partition_empty_strings(
    const SourceDeclaration& declaration, ColumnTable table) {
  auto applied = apply_empty_string_policy(table, declaration.empty_string_present
                                                      ? EmptyStringPolicy::Present
                                                      : EmptyStringPolicy::Missing);
  if (!applied) return std::unexpected(scan_fail::Read{std::move(applied.error())});
  if (*applied) return std::move(**applied);
  return table;
}

}  // namespace

// Where the columns a CSV scan left out are read again: rows of the input
// read with every column, from the bytes the scan read. The index is set
// once the scan has read the whole text; nothing is read again before.
struct CsvRangeReread {
  std::string_view bytes;
  bool byte_order_mark = false;
  std::vector<DeclaredColumn> types;
  std::optional<CsvPartitionIndex> index;
};

namespace {

// Every column of rows [first_row, end_row) of a scanned CSV input.
class CsvRangeColumns final : public ReleasedColumnSource {
 public:
  CsvRangeColumns(std::shared_ptr<const CsvRangeReread> reread, std::uint64_t first_row,
                  std::uint64_t end_row)
      : reread_(std::move(reread)), first_row_(first_row), end_row_(end_row) {}

  std::vector<SharedColumn> restore_columns() const override {
    QUELT_CHECK(reread_->index.has_value(), "released columns are read again after the scan");
    auto rows = read_csv_typed_rows(*reread_->index, reread_->bytes, reread_->byte_order_mark,
                                    reread_->types, first_row_, end_row_);
    QUELT_CHECK(rows.has_value() && !rows->conversion, "a scanned range reads as it read before");
    std::vector<ColumnField> fields;
    fields.reserve(rows->names.size());
    for (std::size_t c = 0; c < rows->names.size(); ++c) {
      fields.push_back(ColumnField{std::move(rows->names[c]), rows->columns[c].kind()});
    }
    auto table = column_table_from_owned_columns(std::move(fields), std::move(rows->columns),
                                                 rows->rows);
    QUELT_CHECK(table.has_value(), "a scanned range reads as it read before");
    return table->columns();
  }

 private:
  std::shared_ptr<const CsvRangeReread> reread_;
  std::uint64_t first_row_ = 0;
  std::uint64_t end_row_ = 0;
};

// A partition's columns as the scan's kind builds its table: the long ODM
// layout from text columns, or the typed columns as they were read, those
// the scan leaves out released.
std::expected<ColumnTable, SourceDecodeFailure> csv_partition_table(
    const SourceScan& scan, CsvTypedColumns&& csv, std::uint64_t first_row) {
  if (scan.kind == SourceScanKind::CsvLong) {
    CsvColumns texts{std::move(csv.names), {}, csv.rows};
    texts.columns.reserve(csv.columns.size());
    for (TableColumn& column : csv.columns) texts.columns.push_back(std::move(column.text()));
    return source_decoding_step::long_csv_table(scan.odm_positions, std::move(texts));
  }
  std::vector<ColumnField> fields;
  fields.reserve(csv.names.size());
  for (std::size_t c = 0; c < csv.names.size(); ++c) {
    fields.push_back(ColumnField{std::move(csv.names[c]), csv.columns[c].kind()});
  }
  const auto build = [&]() -> std::expected<ColumnTable, ColumnTableError> {
    if (scan.reread == nullptr || scan.kept.size() != csv.columns.size()) {
      return column_table_from_owned_columns(std::move(fields), std::move(csv.columns), csv.rows);
    }
    std::vector<SharedColumn> columns;
    columns.reserve(csv.columns.size());
    for (std::size_t c = 0; c < csv.columns.size(); ++c) {
      columns.push_back(scan.kept[c] ? std::make_shared<const TableColumn>(std::move(csv.columns[c]))
                                     : nullptr);
    }
    return new_released_column_table(
        std::move(fields), std::move(columns), csv.rows,
        std::make_shared<const CsvRangeColumns>(scan.reread, first_row, first_row + csv.rows));
  };
  auto table = build();
  if (!table) return std::unexpected(scan_fail::Read{std::move(table.error())});
  return std::move(*table);
}

// The declared types a CSV scan reads with: none for the long layout, whose
// columns are all texts.
std::expected<std::vector<DeclaredColumn>, SourceDecodeFailure> csv_scan_types(
    const SourceScan& scan) {
  if (scan.kind == SourceScanKind::CsvLong) return std::vector<DeclaredColumn>{};
  return source_decoding_step::check_declared_types(scan.declaration);
}

// The checks of the header names that come before any partition: the ODM
// coordinates of the long layout, else the producer schema's names and the
// declared names the header lacks.
std::optional<SourceDecodeFailure> check_csv_header(SourceScan& scan,
                                                    const std::vector<std::string>& names,
                                                    const std::vector<DeclaredColumn>& declared,
                                                    const ProducerSchema* producer_schema) {
  if (scan.kind == SourceScanKind::CsvLong) {
    auto binding = source_decoding_step::bind_csv_odm_header(names);
    if (!binding) return std::move(binding.error());
    scan.odm_positions = *binding;
    return std::nullopt;
  }
  if (producer_schema) {
    std::vector<ColumnField> fields;
    for (const std::string& name : names) fields.push_back(ColumnField{name, ColumnKind::Str});
    if (auto failure = source_decoding_step::check_producer_schema(
            *producer_schema, scan.declaration, fields, false)) {
      return failure;
    }
  }
  for (const DeclaredColumn& column : declared) {
    if (std::find(names.begin(), names.end(), column.name) == names.end()) {
      return scan_fail::Types{declared_types_error::UnknownField{column.name}};
    }
  }
  return std::nullopt;
}

// How many decoded rows and cells the scan keeps for execution: what a
// whole decode of the input would hold at most.
struct KeptPartitionRoom {
  std::uint64_t rows = 0;
  std::uint64_t cells = 0;

  bool take(const ColumnTable& table) {
    const std::uint64_t table_cells = table.rows() * table.fields().size();
    if (rows + table.rows() > kTableRowsLimit || cells + table_cells > kTableCellsLimit) {
      return false;
    }
    rows += table.rows();
    cells += table_cells;
    return true;
  }
};

// One pass reads the source by columns, partition by partition: each is
// admitted and handed to the sink as its last record is read, and kept
// decoded for execution while the kept partitions fit what a whole decode
// would hold; a partition not kept is read again by columns when it runs.
// The failures keep the order of a scan followed by partition decodes:
// those of the text first, then the header's checks, then the first
// partition that fails to build, then the admissions.
ScanOutcome scan_csv_source(const SourceDeclaration& declaration, std::string_view bytes,
                            bool odm_long, const ProducerSchema* producer_schema,
                            std::uint64_t partition_rows, PartitionAdmission& admission,
                            const std::vector<bool>* kept) {
  auto declared = source_decoding_step::check_declared_types(declaration);
  if (!declared) return scan_outcome::Failed{std::move(declared.error())};
  SourceScan scan;
  scan.kind = odm_long ? SourceScanKind::CsvLong : SourceScanKind::Csv;
  scan.declaration = declaration;
  const std::vector<DeclaredColumn> read_types =
      odm_long ? std::vector<DeclaredColumn>{} : *declared;
  // The long layout is built from every column, and an ordinal column would
  // shift the positions the flags name.
  if (kept != nullptr && !odm_long && !declaration.ordinal) {
    scan.kept = *kept;
    scan.reread = std::make_shared<CsvRangeReread>(
        CsvRangeReread{bytes, declaration.byte_order_mark, read_types, std::nullopt});
  }
  const std::vector<bool>* read_kept = scan.reread != nullptr ? &scan.kept : nullptr;

  bool header_checked = false;
  std::optional<SourceDecodeFailure> header_failure;
  std::optional<SourceDecodeFailure> build_failure;
  KeptPartitionRoom room;
  const CsvPartitionSink sink = [&](CsvTypedColumns&& partition, std::uint64_t first_row) {
    if (!header_checked) {
      header_checked = true;
      header_failure = check_csv_header(scan, partition.names, *declared, producer_schema);
      if (header_failure) return false;
    }
    auto table = csv_partition_table(scan, std::move(partition), first_row);
    if (!table) {
      build_failure = std::move(table.error());
      return false;
    }
    std::optional<ColumnTable> admitted = admission.admit(std::move(*table), first_row);
    std::shared_ptr<const ColumnTable> kept;
    if (admitted && room.take(*admitted)) {
      kept = std::make_shared<const ColumnTable>(std::move(*admitted));
    }
    scan.decoded.push_back(std::move(kept));
    return true;
  };
  auto read = scan_csv_typed_partitions(bytes, declaration.byte_order_mark, read_types,
                                        partition_rows, sink, read_kept);
  if (!read) return scan_outcome::Failed{scan_fail::Read{std::move(read.error())}};
  if (!header_checked) {
    header_failure = check_csv_header(scan, read->index.names, *declared, producer_schema);
  }
  if (header_failure) return scan_outcome::Failed{std::move(*header_failure)};
  if (build_failure) return scan_outcome::Failed{std::move(*build_failure)};
  if (read->conversion) {
    const CsvCellFailure& failed = *read->conversion;
    ColumnType type = ColumnType::Str;
    for (const DeclaredColumn& column : read_types) {
      if (column.name == read->index.names[failed.column]) {
        type = column.type;
        break;
      }
    }
    return scan_outcome::Failed{scan_fail::Types{declared_types_error::FieldParse{
        read->index.names[failed.column], failed.text, type}}};
  }
  scan.row_count = read->index.row_count;
  if (scan.reread != nullptr) scan.reread->index = read->index;
  scan.csv_index = std::move(read->index);
  return scan;
}

// Appends entries [start, end) of `from` to `to`.
void append_presence_range(Validity& to, const Validity& from, std::uint64_t start,
                           std::uint64_t end) {
  if (from.has_words()) {
    to.append_bits(from.words(), start, end);
  } else {
    to.append_run(end - start, true);
  }
}

template <class Vector>
void append_vector_range(Vector& to, const Vector& from, std::uint64_t start, std::uint64_t end) {
  to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(start),
            from.begin() + static_cast<std::ptrdiff_t>(end));
}

// Appends rows [start, end) of `from` to `to`, a column of the same kind:
// the values, texts and presence bits are copied in bulk, never cell by
// cell.
void append_column_range(TableColumn& to, const TableColumn& from, std::uint64_t start,
                         std::uint64_t end) {
  switch (from.kind()) {
    case ColumnKind::Str: {
      const Text& in = from.text();
      Text& out = to.text();
      const std::uint64_t first_byte = in.offsets[start];
      const std::uint64_t base = out.bytes.size();
      out.bytes.append(in.bytes, first_byte, in.offsets[end] - first_byte);
      const std::size_t first_offset = out.offsets.size();
      out.offsets.resize(first_offset + (end - start));
      std::uint64_t* offsets = out.offsets.data() + first_offset;
      for (std::uint64_t row = start; row < end; ++row) {
        offsets[row - start] = base + (in.offsets[row + 1] - first_byte);
      }
      append_presence_range(out.validity, in.validity, start, end);
      return;
    }
    case ColumnKind::Int:
      append_vector_range(to.ints().values, from.ints().values, start, end);
      append_presence_range(to.ints().validity, from.ints().validity, start, end);
      return;
    case ColumnKind::Float:
      append_vector_range(to.floats().values, from.floats().values, start, end);
      append_presence_range(to.floats().validity, from.floats().validity, start, end);
      return;
    case ColumnKind::Date:
      append_vector_range(to.dates(), from.dates(), start, end);
      return;
    case ColumnKind::DateTime:
      append_vector_range(to.datetimes(), from.datetimes(), start, end);
      return;
  }
}

// Room for `rows` entries (and, for texts, `text_bytes` bytes) in a fresh
// column of `kind`.
TableColumn reserved_column(ColumnKind kind, std::uint64_t rows, std::uint64_t text_bytes) {
  TableColumn column(kind);
  switch (kind) {
    case ColumnKind::Str:
      column.text().offsets.reserve(rows + 1);
      column.text().bytes.reserve(text_bytes);
      break;
    case ColumnKind::Int:
      column.ints().values.reserve(rows);
      break;
    case ColumnKind::Float:
      column.floats().values.reserve(rows);
      break;
    case ColumnKind::Date:
      column.dates().reserve(rows);
      break;
    case ColumnKind::DateTime:
      column.datetimes().reserve(rows);
      break;
  }
  return column;
}

// One held partition's share of a row range: the partition and its rows
// [start, end), counted within it.
struct HeldSlice {
  const ColumnTable* table = nullptr;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The held partitions' shares of rows [first_row, end_row), in row order;
// none when a partition of the range was not kept or the range runs past
// the partitions.
std::optional<std::vector<HeldSlice>> held_slices(const SourceScan& scan, std::uint64_t first_row,
                                                  std::uint64_t end_row) {
  const std::uint64_t partition_rows = scan.csv_index->partition_rows;
  std::vector<HeldSlice> slices;
  for (std::uint64_t row = first_row; row < end_row;) {
    const std::uint64_t k = row / partition_rows;
    const ColumnTable* held = k < scan.decoded.size() ? scan.decoded[k].get() : nullptr;
    const std::uint64_t partition_start = k * partition_rows;
    if (held == nullptr || row - partition_start >= held->rows()) return std::nullopt;
    const std::uint64_t end = std::min(end_row - partition_start, held->rows());
    slices.push_back(HeldSlice{held, row - partition_start, end});
    row = partition_start + end;
  }
  if (slices.empty()) return std::nullopt;
  return slices;
}

// Rows [first_row, end_row) put together from the held partitions' decoded
// columns, each column one bulk copy of its share of every partition.
// Columns the scan left out stay released, read again from the bytes only
// when one is read.
std::expected<ColumnTable, SourceDecodeFailure> join_held_slices(const SourceScan& scan,
                                                                 std::span<const HeldSlice> slices,
                                                                 std::uint64_t first_row,
                                                                 std::uint64_t end_row) {
  const std::vector<ColumnField>& fields = slices.front().table->fields();
  const bool released = scan.reread != nullptr && scan.kept.size() == fields.size();
  const std::uint64_t rows = end_row - first_row;
  std::vector<SharedColumn> columns;
  columns.reserve(fields.size());
  bool any_released = false;
  for (std::uint64_t c = 0; c < fields.size(); ++c) {
    if (released && !scan.kept[c]) {
      columns.push_back(nullptr);
      any_released = true;
      continue;
    }
    std::uint64_t text_bytes = 0;
    if (fields[c].kind == ColumnKind::Str) {
      for (const HeldSlice& slice : slices) {
        const Text& text = slice.table->column(c).text();
        text_bytes += text.offsets[slice.end] - text.offsets[slice.start];
      }
    }
    TableColumn column = reserved_column(fields[c].kind, rows, text_bytes);
    for (const HeldSlice& slice : slices) {
      append_column_range(column, slice.table->column(c), slice.start, slice.end);
    }
    columns.push_back(std::make_shared<const TableColumn>(std::move(column)));
  }
  auto table =
      any_released
          ? new_released_column_table(
                fields, std::move(columns), rows,
                std::make_shared<const CsvRangeColumns>(scan.reread, first_row, end_row))
          : new_column_table(fields, std::move(columns), rows);
  if (!table) return std::unexpected(scan_fail::Read{std::move(table.error())});
  return std::move(*table);
}

// Rows [first_row, end_row) of a scanned CSV input: out of the partitions
// the scan kept when they hold them all (a whole partition as it is, else
// put together from slices of each, so that no byte is read twice), else
// read again by columns.
std::expected<ColumnTable, SourceDecodeFailure> decode_csv_rows(const SourceScan& scan,
                                                                std::string_view bytes,
                                                                std::uint64_t first_row,
                                                                std::uint64_t end_row) {
  const CsvPartitionIndex& index = *scan.csv_index;
  if (auto slices = held_slices(scan, first_row, end_row)) {
    const HeldSlice& only = slices->front();
    if (slices->size() == 1 && only.start == 0 && only.end == only.table->rows()) {
      return *only.table;
    }
    return join_held_slices(scan, *slices, first_row, end_row);
  }
  auto types = csv_scan_types(scan);
  if (!types) return std::unexpected(std::move(types.error()));
  const std::vector<bool>* kept = scan.reread != nullptr ? &scan.kept : nullptr;
  auto rows = read_csv_typed_rows(index, bytes, scan.declaration.byte_order_mark, *types,
                                  first_row, end_row, kept);
  if (!rows) return std::unexpected(scan_fail::Read{std::move(rows.error())});
  if (rows->conversion) {
    const CsvCellFailure& failed = *rows->conversion;
    return std::unexpected(scan_fail::Types{declared_types_error::FieldParse{
        rows->names[failed.column], failed.text,
        static_cast<ColumnType>(rows->columns[failed.column].kind())}});
  }
  auto table = csv_partition_table(scan, std::move(*rows), first_row);
  if (!table) return std::unexpected(std::move(table.error()));
  auto admitted = admit_input_table_shape(scan.declaration, std::move(*table), first_row);
  if (admitted) return std::move(*admitted);
  const PartitionTableSink no_sink;
  return std::unexpected(PartitionAdmission(scan.declaration, nullptr, no_sink)
                             .shape_failure(std::move(admitted.error())));
}

}  // namespace

ScanOutcome scan_source_partitions(const SourceDeclaration& declaration, std::string_view bytes,
                                   bool odm_long, const ProducerSchema* producer_schema,
                                   std::uint64_t partition_rows, const PartitionTableSink& sink,
                                   const SourceFormatReaders& readers,
                                   const std::vector<bool>* kept) {
  QUELT_CHECK(partition_rows > 0, "a partition holds at least one row");
  if (declaration.format != FileFormat::Csv && declaration.format != FileFormat::Parquet) {
    return scan_outcome::NotScannable{};
  }
  PartitionAdmission admission(declaration, producer_schema, sink);
  ScanOutcome outcome;
  if (declaration.format == FileFormat::Csv) {
    outcome = scan_csv_source(declaration, bytes, odm_long, producer_schema, partition_rows,
                              admission, kept);
    if (!std::holds_alternative<SourceScan>(outcome)) return outcome;
  } else {
    std::uint64_t running_rows = 0;
    auto state = readers.scan_parquet_partitions(
        bytes, odm_long, partition_rows, [&](const ColumnTable& table, std::uint64_t first_row) {
          running_rows = first_row + table.rows();
          auto applied = partition_empty_strings(declaration, table);
          if (!applied) {
            admission.refuse(std::move(applied.error()), 0);
            return;
          }
          admission.admit(std::move(*applied), first_row);
        });
    if (!state) return scan_outcome::Failed{scanned_parquet_failure(std::move(state.error()))};
    SourceScan scan;
    scan.kind = SourceScanKind::Parquet;
    scan.parquet_state = std::move(*state);
    scan.declaration = declaration;
    scan.row_count = running_rows;
    outcome = std::move(scan);
  }
  if (admission.slot.failure) return scan_outcome::Failed{std::move(*admission.slot.failure)};
  QUELT_CHECK(admission.columns.has_value(), "a scan reads at least one partition");
  SourceScan& scan = std::get<SourceScan>(outcome);
  scan.partitions = std::move(admission.partitions);
  scan.columns = std::move(*admission.columns);
  return outcome;
}

std::expected<ColumnTable, SourceDecodeFailure> decode_source_partition(
    const SourceScan& scan, std::string_view bytes, std::uint64_t first_row, std::uint64_t end_row,
    const SourceFormatReaders& readers) {
  std::optional<ColumnTable> table;
  if (scan.kind == SourceScanKind::Parquet) {
    QUELT_CHECK(scan.parquet_state != nullptr, "a scanned input keeps its reader state");
    auto decoded = readers.decode_parquet_partition(*scan.parquet_state, bytes, first_row, end_row);
    if (!decoded) return std::unexpected(scanned_parquet_failure(std::move(decoded.error())));
    auto applied = partition_empty_strings(scan.declaration, std::move(*decoded));
    if (!applied) return std::unexpected(std::move(applied.error()));
    table = std::move(*applied);
  } else {
    QUELT_CHECK(scan.csv_index.has_value(), "a scanned input keeps its index");
    return decode_csv_rows(scan, bytes, first_row, end_row);
  }
  auto admitted = admit_input_table_shape(scan.declaration, std::move(*table), first_row);
  if (admitted) return std::move(*admitted);
  const PartitionTableSink no_sink;
  return std::unexpected(PartitionAdmission(scan.declaration, nullptr, no_sink)
                             .shape_failure(std::move(admitted.error())));
}

}  // namespace quelt

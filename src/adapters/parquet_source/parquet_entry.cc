/*
 * Turns the bytes of a Parquet source into column tables, whole, partition by partition or by row
 * range. All three routes build batches from decoded columns with `build_partition` and pass them
 * through `check_and_assemble`; the parsed file's admission decides between the plain and the ODM
 * layout, or holds an error that was put off until the values are decoded. A scan must come before
 * range reads, because it returns the opened source they work from. The schema description stands
 * apart and needs only the framing and the footer.
 */
#include "adapters/parquet_source/parquet_entry.h"

#include <tuple>

#include "adapters/parquet_source/batch_assembly.h"
#include "adapters/parquet_source/partition_table.h"
#include "core/column_table/column_table_build.h"
#include "core/column_table/metadata_coordinate.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/result.h"

namespace quelt::parquet {

namespace {

std::unexpected<ParquetReadError> entry_invalid() {
  return std::unexpected(ParquetReadError{parquet_read_error::Invalid{}});
}

// The failure is taken by value so that the limit's details can be moved out. A row sum that
// overflows counts as an invalid file, not as a limit.
ParquetReadError geometry_error(GeometryFailure failure) {
  return std::visit(Overloaded{
                        [](LimitExceeded& limit) -> ParquetReadError {
                          return parquet_read_error::TableLimit{std::move(limit)};
                        },
                        [](geometry_failure::RowSumOverflow&) -> ParquetReadError {
                          return parquet_read_error::Invalid{};
                        },
                        [](geometry_failure::Offset&) -> ParquetReadError {
                          return parquet_read_error::OffsetOverflow{};
                        },
                    },
                    failure);
}

ParquetReadError assembly_error(AssemblyFailure failure) {
  return std::visit(Overloaded{
                        [](assembly_failure::InvalidValue&) -> ParquetReadError {
                          return parquet_read_error::Invalid{};
                        },
                        [](ColumnTableError& error) -> ParquetReadError {
                          return parquet_read_error::TableLimit{std::move(error)};
                        },
                    },
                    failure);
}

// A failure of building, checking or assembling a partition with the key a
// scan orders it by.
using KeyedFailure = BuildFailure;

// Gives the columns even when no batch was decoded. An admission that holds an error yields an
// empty list.
std::vector<ColumnField> layout_fields(const ParsedParquetFile& file) {
  if (std::holds_alternative<OdmColumnIndices>(file.admission)) return odm_long_column_list();
  std::vector<ColumnField> fields;
  if (const auto* admitted = std::get_if<AdmittedColumns>(&file.admission)) {
    for (const auto& [name, kind] : *admitted) {
      // The conversion is by number, so both enums must keep matching values.
      fields.push_back(ColumnField{name, static_cast<ColumnKind>(static_cast<std::uint8_t>(kind))});
    }
  }
  return fields;
}

// The admission must not hold an error here, or the check below fails; callers return such an
// error first. `first_row` is the partition's own first row in the file, and only the plain layout
// uses it.
std::expected<DecodedBatches, KeyedFailure> build_partition(
    const ParsedParquetFile& file, std::vector<std::optional<DecodedColumn>> columns,
    std::size_t index, std::uint64_t first_row) {
  const std::uint64_t rows = file.partitions[index].rows;
  if (const auto* indices = std::get_if<OdmColumnIndices>(&file.admission)) {
    return assemble_odm_long_table(std::move(columns), *indices, rows, file.limits);
  }
  const auto* admitted = std::get_if<AdmittedColumns>(&file.admission);
  QUELT_CHECK(admitted != nullptr, "a partition is built from admitted columns");
  return build_plain_partition_table(file, std::move(columns), *admitted, rows, first_row);
}

// The geometry check comes first because it also yields the row count that assembly needs. Both
// failures carry position 0, so between partitions they are ordered by stage alone.
std::expected<ColumnTable, KeyedFailure> check_and_assemble(DecodedBatches batches) {
  auto rows = check_batch_geometry(batches);
  if (!rows) {
    ParquetReadError error = geometry_error(std::move(rows.error()));
    return std::unexpected(KeyedFailure{kGeometryStage, 0, 0, std::move(error)});
  }
  auto table = assemble_batches(std::move(batches), *rows);
  if (!table) {
    ParquetReadError error = assembly_error(std::move(table.error()));
    return std::unexpected(KeyedFailure{kAssemblyStage, 0, 0, std::move(error)});
  }
  return std::move(*table);
}

std::expected<ColumnTable, ParquetReadError> read_whole(std::string_view bytes, bool odm_long,
                                                        const ReadLimits& limits) {
  QUELT_ASSIGN_OR_RETURN(ParsedWholeFile parsed, parse_whole_parquet_file(bytes, odm_long, limits));
  const ParsedParquetFile& file = parsed.file;
  // The order of these checks sets which error a caller sees: a failed column decode comes before
  // disagreeing row counts, and both come before the deferred admission error.
  QUELT_ASSIGN_OR_RETURN(DecodedColumns columns, std::move(parsed.columns));
  if (!file.rows_agree) return entry_invalid();
  if (const auto* deferred = std::get_if<ParquetReadError>(&file.admission)) {
    return std::unexpected(*deferred);
  }
  // The whole file was parsed as a single partition, so it is number 0 and starts at row 0.
  auto batches = build_partition(file, std::move(columns), 0, 0);
  if (!batches) return std::unexpected(std::move(batches.error().error));
  auto table = check_and_assemble(std::move(*batches));
  if (!table) return std::unexpected(std::move(table.error().error));
  return std::move(*table);
}

// Compares stage, then position, then secondary: a key of (1, 5, 0) comes before (2, 0, 0).
bool key_before(const KeyedFailure& a, const KeyedFailure& b) {
  return std::tie(a.stage, a.position, a.secondary) < std::tie(b.stage, b.position, b.secondary);
}

}  // namespace

std::expected<ColumnTable, ParquetReadError> read_parquet_table(std::string_view bytes,
                                                                const ReadLimits& limits) {
  return read_whole(bytes, false, limits);
}

std::expected<ColumnTable, ParquetReadError> read_parquet_flat_odm_table(std::string_view bytes,
                                                                         const ReadLimits& limits) {
  return read_whole(bytes, true, limits);
}

// A failure can come after the visitor has already seen earlier partitions, so what it collected
// counts only once the scan returns a source.
std::expected<std::unique_ptr<OpenedParquetSource>, ParquetReadError> scan_parquet_partitions(
    std::string_view bytes, bool odm_long, std::uint64_t partition_rows,
    const PartitionVisitor& visitor, const ReadLimits& limits) {
  QUELT_ASSIGN_OR_RETURN(ParsedParquetFile file,
                         parse_parquet_file(bytes, odm_long, partition_rows, limits));
  const bool deferred = std::holds_alternative<ParquetReadError>(file.admission);
  // The scan is bound to fail here, yet every partition is still decoded, because a decoding error
  // takes precedence over both of these. The values are dropped and the visitor is not called.
  if (!file.rows_agree || deferred) {
    for (std::size_t index = 0; index < file.partitions.size(); ++index) {
      QUELT_RETURN_IF_ERROR(decode_partition_values(file, index));
    }
    if (!file.rows_agree) return entry_invalid();
    return std::unexpected(std::get<ParquetReadError>(file.admission));
  }
  std::optional<KeyedFailure> kept;
  std::uint64_t first_row = 0;
  for (std::size_t index = 0; index < file.partitions.size(); ++index) {
    // A decoding failure ends the scan at once, even when a build failure from an earlier
    // partition is being kept.
    QUELT_ASSIGN_OR_RETURN(auto columns, decode_partition_values(file, index));
    auto batches = build_partition(file, std::move(columns), index, first_row);
    std::expected<ColumnTable, KeyedFailure> table =
        batches
            ? check_and_assemble(std::move(*batches))
            : std::expected<ColumnTable, KeyedFailure>(std::unexpected(std::move(batches.error())));
    if (!table) {
      // Later partitions are still built after a failure, since one of them may fail with a
      // smaller key. The comparison is strict, so with equal keys the earlier partition's failure
      // stays.
      if (!kept || key_before(table.error(), *kept)) kept = std::move(table.error());
    } else if (!kept) {
      visitor(*table, first_row);
    }
    // The row count moves on for failed partitions too, so that later ones are built with their
    // true first row.
    first_row += file.partitions[index].rows;
  }
  if (kept) return std::unexpected(std::move(kept->error));
  return std::make_unique<OpenedParquetSource>(std::move(file));
}

// Decodes every partition the range touches, then cuts out the rows. With partitions of 100 rows
// and the range [150, 230), partitions 1 and 2 are decoded, `offset` is 50 and rows 50 to 130 of
// the 200 are kept.
std::expected<ColumnTable, ParquetReadError> decode_parquet_partition(
    const OpenedParquetSource& source, std::string_view bytes, std::uint64_t first_row,
    std::uint64_t end_row) {
  const ParsedParquetFile& opened = source.file();
  // A range that ends at or before its start asks for no rows, where a plain subtraction would
  // wrap.
  const std::uint64_t wanted = end_row > first_row ? end_row - first_row : 0;
  DecodedBatches batches;
  // The fields are set before any partition is chosen, so a range that touches none still gives a
  // table with the right columns.
  batches.fields = layout_fields(opened);
  std::uint64_t start = 0;
  std::optional<std::uint64_t> offset;
  for (std::size_t index = 0; index < opened.partitions.size(); ++index) {
    const std::uint64_t rows = opened.partitions[index].rows;
    const std::uint64_t end = start + rows;
    const bool covers_first = first_row >= start && first_row < end;
    // `offset` is set by the partition that holds `first_row`, so this matches only partitions
    // after it that start before the range ends.
    const bool inside = offset.has_value() && start < first_row + wanted;
    if (covers_first || inside) {
      if (!offset) offset = first_row - start;
      QUELT_ASSIGN_OR_RETURN(auto columns, decode_partition_values(opened, index, bytes));
      // The partition is built from its own `start`, not from the requested row, because the cut
      // happens only after assembly.
      auto built = build_partition(opened, std::move(columns), index, start);
      if (!built) return std::unexpected(std::move(built.error().error));
      for (DecodedBatch& batch : built->batches) batches.batches.push_back(std::move(batch));
    }
    start = end;
  }
  auto table = check_and_assemble(std::move(batches));
  if (!table) return std::unexpected(std::move(table.error().error));
  const std::uint64_t from = offset.value_or(0);
  // When the decoded partitions match the range exactly, the table is returned as it is, without
  // slicing.
  if (from == 0 && table->rows() == wanted) return std::move(*table);
  auto cut = slice_column_table(*table, from, from + wanted);
  if (!cut) return std::unexpected(ParquetReadError{parquet_read_error::TableLimit{cut.error()}});
  return std::move(*cut);
}

// Describes the leaves as the footer declares them. No field is admitted and the embedded Arrow
// schema is not read, so a file whose types would be refused on reading can still be described.
std::expected<std::vector<LeafDescription>, ParquetReadError> describe_parquet_source_schema(
    std::string_view bytes) {
  std::expected<FileLayout, FramingFailure> layout = frame_parquet_file(bytes, 0);
  if (!layout) {
    if (const auto* limit = std::get_if<LimitExceeded>(&layout.error())) {
      return std::unexpected(ParquetReadError{parquet_read_error::Limit{*limit}});
    }
    return entry_invalid();
  }
  FooterResult<FileMetadata> footer = decode_file_metadata(
      bytes.substr(static_cast<std::size_t>(layout->footer.start),
                   static_cast<std::size_t>(layout->footer.end - layout->footer.start)));
  if (!footer) return entry_invalid();
  return describe_schema_leaves(footer->schema.leaves);
}

}  // namespace quelt::parquet

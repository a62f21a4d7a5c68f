#include "adapters/source_decoding/partition_scan.h"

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

  void admit(ColumnTable table, std::uint64_t first_row) {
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
      return;
    }
    partitions.emplace_back(first_row, first_row + rows);
    if (!columns) columns = admitted->fields();
    if (!slot.failure) sink_(*admitted, first_row);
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

// The partition's CSV text table as the scan's kind builds it.
std::expected<ColumnTable, SourceDecodeFailure> build_csv_partition(const SourceScan& scan,
                                                                    CsvTable&& rows) {
  auto columns = source_decoding_step::csv_partition_columns(std::move(rows));
  if (!columns) return std::unexpected(std::move(columns.error()));
  if (scan.kind == SourceScanKind::CsvLong) {
    return source_decoding_step::long_csv_table(scan.odm_positions, std::move(*columns));
  }
  auto declared = source_decoding_step::check_declared_types(scan.declaration);
  if (!declared) return std::unexpected(std::move(declared.error()));
  return source_decoding_step::typed_csv_table(*declared, std::move(*columns));
}

ScanOutcome scan_csv_source(const SourceDeclaration& declaration, std::string_view bytes,
                            bool odm_long, const ProducerSchema* producer_schema,
                            std::uint64_t partition_rows, PartitionAdmission& admission) {
  auto declared = source_decoding_step::check_declared_types(declaration);
  if (!declared) return scan_outcome::Failed{std::move(declared.error())};
  auto index = scan_csv_partitions(bytes, declaration.byte_order_mark, partition_rows);
  if (!index) return scan_outcome::Failed{scan_fail::Read{std::move(index.error())}};
  SourceScan scan;
  scan.kind = odm_long ? SourceScanKind::CsvLong : SourceScanKind::Csv;
  scan.declaration = declaration;
  if (odm_long) {
    auto binding = source_decoding_step::bind_csv_odm_header(index->names);
    if (!binding) return scan_outcome::Failed{std::move(binding.error())};
    scan.odm_positions = *binding;
  } else if (producer_schema) {
    std::vector<ColumnField> names;
    for (const std::string& name : index->names)
      names.push_back(ColumnField{name, ColumnKind::Str});
    if (auto failure = source_decoding_step::check_producer_schema(*producer_schema, declaration,
                                                                   names, false)) {
      return scan_outcome::Failed{std::move(*failure)};
    }
  }
  const std::uint64_t partitions = index->offsets.size() - 1;
  for (std::uint64_t k = 0; k < partitions; ++k) {
    const std::uint64_t first = k * partition_rows;
    const std::uint64_t end = std::min(index->row_count, first + partition_rows);
    auto rows = read_csv_rows(*index, index->text, 0, first, end);
    if (!rows) return scan_outcome::Failed{scan_fail::Read{std::move(rows.error())}};
    auto table = build_csv_partition(scan, std::move(*rows));
    if (!table) return scan_outcome::Failed{std::move(table.error())};
    admission.admit(std::move(*table), first);
  }
  scan.row_count = index->row_count;
  scan.csv_index = std::move(*index);
  return scan;
}

}  // namespace

ScanOutcome scan_source_partitions(const SourceDeclaration& declaration, std::string_view bytes,
                                   bool odm_long, const ProducerSchema* producer_schema,
                                   std::uint64_t partition_rows, const PartitionTableSink& sink,
                                   const SourceFormatReaders& readers) {
  QUELT_CHECK(partition_rows > 0, "a partition holds at least one row");
  if (declaration.format != FileFormat::Csv && declaration.format != FileFormat::Parquet) {
    return scan_outcome::NotScannable{};
  }
  PartitionAdmission admission(declaration, producer_schema, sink);
  ScanOutcome outcome;
  if (declaration.format == FileFormat::Csv) {
    outcome =
        scan_csv_source(declaration, bytes, odm_long, producer_schema, partition_rows, admission);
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
    auto rows = read_csv_partition(*scan.csv_index, bytes, scan.declaration.byte_order_mark,
                                   first_row, end_row);
    if (!rows) return std::unexpected(scan_fail::Read{std::move(rows.error())});
    auto built = build_csv_partition(scan, std::move(*rows));
    if (!built) return std::unexpected(std::move(built.error()));
    table = std::move(*built);
  }
  auto admitted = admit_input_table_shape(scan.declaration, std::move(*table), first_row);
  if (admitted) return std::move(*admitted);
  const PartitionTableSink no_sink;
  return std::unexpected(PartitionAdmission(scan.declaration, nullptr, no_sink)
                             .shape_failure(std::move(admitted.error())));
}

}  // namespace quelt

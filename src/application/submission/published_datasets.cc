/*
 * Holds the datasets that earlier runs published against the run report stored beside each, reads
 * them back as tables and writes those tables as transport files. check_published_reports goes
 * first: it compares report, dataset, specification documents and inputs member by member, and can
 * leave decoded Parquet tables in slots. read_published_dataset then takes such a table or reads
 * the file itself, and applies the table limits on both routes. check_transport_dataset and
 * write_submission_dataset work on the resulting table, and the check must be run by the caller
 * before the write. Files are read through the caller's PublishedFileReader, and expected failures
 * come back as values.
 */
#include "application/submission/published_datasets.h"

#include <limits>
#include <utility>

#include "adapters/csv_source/csv_source.h"
#include "adapters/document_reading/specification_loading.h"
#include "adapters/specification_source/specification_source.h"
#include "adapters/parquet_source/parquet_entry.h"
#include "adapters/submission_json/dataset_json_writer.h"
#include "adapters/submission_output/byte_sink.h"
#include "adapters/submission_xpt/transport_writer.h"
#include "application/submission/path_text_compare.h"
#include "application/submission/report_read_back.h"
#include "core/csv/typed_csv.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/limit_exceeded.h"
#include "core/source_declaration/source_diagnostic.h"
#include "core/submission_composition/stale_artifact.h"

namespace quelt {
namespace {

// The cell limit is the tighter one for wide tables: 64 columns reach it exactly at the full
// 10,000,000 rows, while 1024 columns reach it at 625,000 rows.
constexpr std::uint64_t kPublishedColumnLimit = 1024;
constexpr std::uint64_t kPublishedRowLimit = 10'000'000;
constexpr std::uint64_t kPublishedCellLimit = 640'000'000;

// For dataset "DM" this gives "datasets.DM.artifact", the anchor that limit failures and failed
// dataset reads share.
std::string artifact_spec_path(std::string_view dataset) {
  std::string path = "datasets.";
  path.append(dataset).append(".artifact");
  return path;
}

// A budget the published file exceeded, as the refusal of step "define" at
// the artifact path with "path" added.
SubmissionFailure published_limit_failure(std::string_view dataset, std::string_view path,
                                          const LimitExceeded& limit) {
  Diagnostic diagnostic = new_limit_failure_diagnostic(
      FailureStep::Define, FailureCode::ResourceLimit, limit.resource, limit.limit, limit.actual,
      {artifact_spec_path(dataset)});
  diagnostic.with("path", JsonValue::string(std::string(path)));
  return submission_failure::Diagnostics{{std::move(diagnostic)}};
}

// The limit alternative is tested first, so that an exceeded budget looks the same whether the CSV
// reader or this code noticed it. What remains is taken as a CsvFault, and its record and field
// position travel into the decode error so that the user can find the spot.
SubmissionFailure published_csv_failure(std::string_view dataset, std::string_view path,
                                        const CsvReadError& error) {
  if (const auto* limit = std::get_if<LimitExceeded>(&error)) {
    return published_limit_failure(dataset, path, *limit);
  }
  const CsvFault& fault = std::get<CsvFault>(error);
  source_decode_error::Csv csv{fault.kind,         fault.declared, std::string(dataset),
                               std::string(path), fault.position.record, fault.position.field};
  return submission_failure::Diagnostics{{source_read_error_diagnostic(SourceDecodeError(csv))}};
}

// The anchor is where the diagnostic points, which for the callers here is the published file's
// path. The dataset name is added as context because that path alone need not tell which dataset
// is meant.
SubmissionFailure contract_failure(std::string_view anchor, std::string_view detail,
                                   std::string_view dataset) {
  return path_diagnostic_failure(with_context_text(
      new_path_diagnostic(DiagnosticKind::ProducerContractMismatch, anchor, detail), "dataset",
      dataset));
}

// Both the row count and the table read end here for an unknown file ending, so a dataset is
// refused in the same words whether or not it has a report.
SubmissionFailure unsupported_format_failure(std::string_view path) {
  return path_diagnostic_failure(unsupported_operation_at_path(path, "published_dataset_format"));
}

// Reads a report or a dataset file. A failed read is anchored at the caller's spec path, while an
// exceeded size budget is anchored at the dataset's artifact path with the file's own path as
// context.
std::expected<PublishedFile, SubmissionFailure> read_published_file(
    const PublishedFileReader& read, std::string_view spec_path, std::string_view dataset,
    const DeclaredLocation& location) {
  auto file = read(location);
  if (!file) {
    return std::unexpected(
        submission_failure::Resource{std::string(spec_path), location.path, file.error()});
  }
  // Callers dereference content without a test, so a reader that returns no content is turned into
  // an empty file here.
  if (file->content == nullptr) file->content = std::make_shared<const std::string>();
  // A file of exactly the limit passes. The size is known only after the read, so this bounds what
  // is decoded next, not what was loaded.
  if (file->content->size() > kSourceBytesLimit) {
    return std::unexpected(published_limit_failure(
        dataset, location.path,
        LimitExceeded{kSourceBytesResource, kSourceBytesLimit, file->content->size()}));
  }
  return std::move(*file);
}

// The row count of a published file, counted by the CSV reader's own scan
// (no table is built) or read from the Parquet file.
std::expected<std::uint64_t, SubmissionFailure> published_row_count(
    std::string_view dataset, std::string_view path, std::string_view bytes,
    std::optional<ColumnTable>* keep) {
  switch (published_format(path)) {
    case PublishedFormat::Csv: {
      // The row limit is handed to the scan itself, so an oversized file is refused as a scan
      // error and reaches the limit branch of published_csv_failure.
      auto scanned = scan_csv_partitions(bytes, false, kPublishedRowLimit);
      if (!scanned) return std::unexpected(published_csv_failure(dataset, path, scanned.error()));
      return scanned->row_count;
    }
    case PublishedFormat::Parquet: {
      auto table = parquet::read_parquet_table(bytes);
      if (!table) return std::unexpected(contract_failure(path, "published Parquet profile", dataset));
      // The count must be taken before the table is moved into the slot on the next line.
      const std::uint64_t rows = table->rows();
      if (keep != nullptr) *keep = std::move(*table);
      return rows;
    }
    case PublishedFormat::Unsupported: break;
  }
  return std::unexpected(unsupported_format_failure(path));
}

// A report that cannot be read counts as a stale artifact with its own reason, so callers handle
// it like every other freshness failure.
PathDiagnostic report_invalid_diagnostic(const StaleCheckContext& context) {
  PathDiagnostic diagnostic{context.spec_path, DiagnosticKind::StaleArtifact, {}};
  diagnostic.context.insert("dataset", JsonValue::string(context.dataset));
  diagnostic.context.insert("report", JsonValue::string(context.report));
  diagnostic.context.insert("reason", JsonValue::string("report_invalid"));
  return diagnostic;
}

std::vector<RecordedDocument> recorded_documents(const PublishedRunReport& report) {
  std::vector<RecordedDocument> documents;
  documents.reserve(report.documents.size());
  for (const ReportDocument& document : report.documents) {
    documents.push_back(RecordedDocument{document.path, document.digest});
  }
  return documents;
}

// Runs the checks in a fixed order and returns the first failure: report, recorded artifact, row
// count, dataset digest, specification documents, then each declared input. Later steps use values
// from earlier ones, such as the recorded rows and the dataset bytes, so the order cannot be
// changed freely.
std::expected<void, SubmissionFailure> check_member_report(
    const PublishedMember& member, const ComposedDataset& dataset, const PublishedFileReader& read,
    const InputRecordCounter& count, std::optional<ColumnTable>* keep,
    std::vector<UndigestedReport>* undigested) {
  // Without a declared report nothing is read and the keep slot stays empty, so
  // read_published_dataset later reads the file itself.
  if (!member.declared.report) return {};
  const std::string report_spec_path = member.spec_path + ".output.report";
  const DeclaredLocation& report_location = *member.declared.report;
  auto report_bytes = read_published_file(read, report_spec_path, dataset.name, report_location);
  if (!report_bytes) return std::unexpected(std::move(report_bytes.error()));
  const StaleCheckContext context{report_spec_path, dataset.name, report_location.path};
  const auto summary = read_published_run_report(*report_bytes->content, report_location.path);
  if (!summary) return std::unexpected(path_diagnostic_failure(report_invalid_diagnostic(context)));

  // The zero is only a starting value; both branches below replace it with the failure condition
  // or the reported row count.
  RecordedArtifact recorded{summary->artifact, std::uint64_t{0}};
  if (const auto* failed = std::get_if<ReportRunFailed>(&summary->status)) {
    recorded.outcome = RecordedRunFailure{failed->condition};
  } else {
    recorded.outcome = std::get<ReportRunSucceeded>(summary->status).rows;
  }
  // On success this yields the recorded rows that the row count check below compares with the
  // file.
  auto recorded_rows = check_recorded_artifact(context, recorded, dataset.artifact);
  if (!recorded_rows) return std::unexpected(path_diagnostic_failure(std::move(recorded_rows.error())));

  auto dataset_bytes =
      read_published_file(read, artifact_spec_path(dataset.name), dataset.name, member.published);
  if (!dataset_bytes) return std::unexpected(std::move(dataset_bytes.error()));
  // A decoded Parquet table enters the keep slot here, before the remaining checks, so a filled
  // slot alone does not mean that the member passed.
  auto rows =
      published_row_count(dataset.name, member.published.path, *dataset_bytes->content, keep);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The dataset's no-data flag goes into the comparison together with both counts, since it bears
  // on what an empty dataset means.
  if (auto stale =
          check_row_count(context, *recorded_rows, *rows, dataset.submission.has_no_data.value)) {
    return std::unexpected(path_diagnostic_failure(std::move(*stale)));
  }
  // The digest was taken while the file was read, so it belongs to the same bytes whose rows were
  // just counted.
  if (auto stale = check_artifact_digest(context, summary->artifact_digest, dataset_bytes->digest,
                                         member.published.path)) {
    return std::unexpected(path_diagnostic_failure(std::move(*stale)));
  }
  // Listed before the documents and inputs are checked, so the list can hold a member even when
  // this call fails further down.
  if (!summary->artifact_digest && undigested != nullptr) {
    undigested->push_back(UndigestedReport{dataset.name, report_location.path});
  }
  if (auto stale = check_specification_documents(context, recorded_documents(*summary),
                                                 member.documents)) {
    return std::unexpected(path_diagnostic_failure(std::move(*stale)));
  }

  std::vector<RecordedInput> recorded_inputs;
  for (const ReportInput& input : summary->inputs) {
    recorded_inputs.push_back(RecordedInput{input.name, input.records, input.bytes, input.digest});
  }
  // The loop follows the inputs the specification declares with a path and looks each one up in
  // the report by name, so the two lists need not share an order.
  for (const DeclaredInputPath& input : member.declared.inputs) {
    auto found = find_recorded_input(context, recorded_inputs, input.name);
    if (!found) return std::unexpected(path_diagnostic_failure(std::move(found.error())));
    // For a member at "s.specs[0]" and an input named "raw" this is "s.specs[0].input.raw.path".
    const std::string input_spec_path = member.spec_path + ".input." + input.name + ".path";
    auto file = read(input.location);
    if (!file) {
      return std::unexpected(
          submission_failure::Resource{input_spec_path, input.location.path, file.error()});
    }
    // Inputs do not pass through read_published_file, so absent content is handled here and counts
    // as zero bytes.
    const std::string_view bytes = file->content ? std::string_view(*file->content) : "";
    // Size comes before digest, so a file that changed length is reported by its byte count, the
    // easier difference to understand.
    if (auto stale = check_input_bytes(context, **found, bytes.size())) {
      return std::unexpected(path_diagnostic_failure(std::move(*stale)));
    }
    // Equal digests are equal bytes: the records need no counting then.
    if (auto stale = check_input_digest(context, **found, file->digest, input.location.path)) {
      return std::unexpected(path_diagnostic_failure(std::move(*stale)));
    }
    if (auto stale = check_input_records(context, **found, count(member, input, bytes))) {
      return std::unexpected(path_diagnostic_failure(std::move(*stale)));
    }
  }
  return {};
}

// Returns nothing when the table fits. Each limit is inclusive, and the product is tested last:
// 100 columns by 7,000,000 rows passes the first two tests but makes 700,000,000 cells and is
// refused.
std::optional<SubmissionFailure> published_table_limit_failure(std::string_view dataset,
                                                     std::string_view path,
                                                     std::uint64_t columns, std::uint64_t rows) {
  if (columns > kPublishedColumnLimit) {
    return published_limit_failure(dataset, path,
                                   LimitExceeded{"columns", kPublishedColumnLimit, columns});
  }
  if (rows > kPublishedRowLimit) {
    return published_limit_failure(dataset, path,
                                   LimitExceeded{"table_rows", kPublishedRowLimit, rows});
  }
  // Both factors are bounded above, so the product cannot overflow.
  if (columns * rows > kPublishedCellLimit) {
    return published_limit_failure(
        dataset, path, LimitExceeded{"table_cells", kPublishedCellLimit, columns * rows});
  }
  return std::nullopt;
}

// Builds the column list the output contract asks for, reads the file with those types, and
// accepts it only if names and order match exactly. Cell conversion failures are reported after
// that, and the columns then become a shared table.
std::expected<ColumnTable, SubmissionFailure> read_contract_csv(const ComposedDataset& dataset,
                                                                std::string_view path,
                                                                std::string_view bytes) {
  // This counts the contract's columns, not the file's, and stops before a column list is built or
  // the CSV is read.
  if (dataset.columns.size() > kPublishedColumnLimit) {
    return std::unexpected(published_limit_failure(
        dataset.name, path,
        LimitExceeded{"columns", kPublishedColumnLimit, dataset.columns.size()}));
  }
  std::vector<DeclaredColumn> contract;
  contract.reserve(dataset.columns.size());
  for (const ComposedColumn& column : dataset.columns) {
    contract.push_back(DeclaredColumn{composed_column_name(column), column.entry.type.value});
  }
  auto checked = check_column_names(contract);
  if (!checked) return std::unexpected(contract_failure(path, "published CSV contract", dataset.name));
  auto read = read_csv_typed_columns(bytes, false, *checked);
  if (!read) return std::unexpected(published_csv_failure(dataset.name, path, read.error()));
  // Sizes are compared first, which keeps the loop from indexing past the shorter list. Order
  // matters: a contract of A, B and a file of B, A fails at index 0.
  bool same_names = read->names.size() == contract.size();
  for (std::size_t index = 0; same_names && index < contract.size(); ++index) {
    same_names = read->names[index] == contract[index].name;
  }
  if (!same_names) {
    return std::unexpected(path_diagnostic_failure(with_context_text(
        with_context_text(new_path_diagnostic(
                              DiagnosticKind::ProducerContractMismatch,
                              artifact_spec_path(dataset.name),
                              "published artifact fields or order differ from the output contract"),
                          "dataset", dataset.name),
        "artifact", dataset.artifact)));
  }
  // Must follow the name check: cell.column is used as an index into the contract, which is only
  // meaningful once both lists are known to agree.
  if (read->conversion) {
    const CsvCellFailure& cell = *read->conversion;
    source_decode_error::TypeFieldParse parse{dataset.name, contract[cell.column].name,
                                              contract[cell.column].type, cell.text};
    return std::unexpected(submission_failure::Diagnostics{
        {source_read_error_diagnostic(SourceDecodeError(std::move(parse)))}});
  }
  std::vector<ColumnField> fields;
  std::vector<SharedColumn> columns;
  for (std::size_t index = 0; index < read->columns.size(); ++index) {
    // The kind is read before the next line moves the column out of the result.
    fields.push_back(ColumnField{read->names[index], read->columns[index].kind()});
    columns.push_back(std::make_shared<const TableColumn>(std::move(read->columns[index])));
  }
  auto table = new_column_table(std::move(fields), std::move(columns), read->rows);
  if (!table) return std::unexpected(contract_failure(path, "published CSV contract", dataset.name));
  return std::move(*table);
}

}  // namespace

DeclaredFilePaths resolve_declared_file_paths(const LoadedSpecification& loaded) {
  DeclaredFilePaths declared;
  const SpecificationSource source(loaded);
  // Copies base and value into owned strings, so the returned paths outlive the local source.
  const auto located = [](const SpecificationSource::DeclaredFileField& field) {
    return DeclaredLocation{std::string(field.base), std::string(field.value)};
  };
  if (auto output = source.locate_output_file_field("path")) declared.output = located(*output);
  if (auto report = source.locate_output_file_field("report")) declared.report = located(*report);
  for (const InputDeclaration& input : loaded.specification.inputs) {
    if (auto path = source.locate_input_file_field(input.name.text, "path")) {
      declared.inputs.push_back(DeclaredInputPath{input.name.text, located(*path)});
    }
  }
  return declared;
}

// Only the ending counts: "out/DM.CSV" is Csv, while "dm.csv.gz" is Unsupported.
PublishedFormat published_format(std::string_view path) {
  const std::string lowered = ascii_lowercase(path);
  if (lowered.ends_with(".csv")) return PublishedFormat::Csv;
  if (lowered.ends_with(".parquet")) return PublishedFormat::Parquet;
  return PublishedFormat::Unsupported;
}

std::expected<void, SubmissionFailure> check_published_reports(
    std::span<const PublishedMember> members, std::span<const ComposedDataset> datasets,
    const PublishedFileReader& read, const InputRecordCounter& count_records,
    std::vector<std::optional<ColumnTable>>* parquet_tables,
    std::vector<UndigestedReport>* undigested) {
  QUELT_CHECK_EQ(members.size(), datasets.size(), "members paired with composed datasets");
  // Every slot is emptied and the vector gets its final size up front, so no table from an earlier
  // call survives and the slot pointers taken in the loop stay valid.
  if (parquet_tables != nullptr) parquet_tables->assign(members.size(), std::nullopt);
  for (std::size_t index = 0; index < members.size(); ++index) {
    std::optional<ColumnTable>* keep =
        parquet_tables != nullptr ? &(*parquet_tables)[index] : nullptr;
    auto checked = check_member_report(members[index], datasets[index], read, count_records, keep,
                                       undigested);
    // The first failing member ends the run; slots of members after it stay empty.
    if (!checked) return checked;
  }
  return {};
}

// Declared ahead because read_published_dataset calls it. It returns the table without applying
// the table limits, which its caller does.
std::expected<ColumnTable, SubmissionFailure> read_published_table(
    const ComposedDataset& dataset, const DeclaredLocation& published,
    const PublishedFileReader& read);

std::expected<ColumnTable, SubmissionFailure> read_published_dataset(
    const ComposedDataset& dataset, const DeclaredLocation& published,
    const PublishedFileReader& read, std::optional<ColumnTable> decoded) {
  std::optional<ColumnTable> table;
  // A decoded table is taken only for a Parquet path; in any other case it is ignored and the file
  // is read.
  if (decoded && published_format(published.path) == PublishedFormat::Parquet) {
    table = std::move(decoded);
  } else {
    auto read_table = read_published_table(dataset, published, read);
    if (!read_table) return read_table;
    table = std::move(*read_table);
  }
  // Applied after both routes, because the freshness check decodes a Parquet table without holding
  // it to these limits.
  if (auto limit = published_table_limit_failure(dataset.name, published.path, table->fields().size(),
                                       table->rows())) {
    return std::unexpected(std::move(*limit));
  }
  return std::move(*table);
}

// Unlike a CSV, which is held to the composed columns while it is read, a Parquet table is
// returned as decoded, with no comparison of its columns here.
std::expected<ColumnTable, SubmissionFailure> read_published_table(
    const ComposedDataset& dataset, const DeclaredLocation& published,
    const PublishedFileReader& read) {
  auto file = read_published_file(read, artifact_spec_path(dataset.name), dataset.name, published);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::string& bytes = *file->content;
  std::optional<ColumnTable> table;
  switch (published_format(published.path)) {
    case PublishedFormat::Csv: {
      auto read_table = read_contract_csv(dataset, published.path, bytes);
      if (!read_table) return read_table;
      table = std::move(*read_table);
      break;
    }
    case PublishedFormat::Parquet: {
      auto read_table = parquet::read_parquet_table(bytes);
      if (!read_table) {
        return std::unexpected(
            contract_failure(published.path, "published Parquet profile", dataset.name));
      }
      table = std::move(*read_table);
      break;
    }
    case PublishedFormat::Unsupported:
      return std::unexpected(unsupported_format_failure(published.path));
  }
  return std::move(*table);
}

std::optional<PathDiagnostic> check_transport_dataset(TransportFormat format,
                                                      const ComposedDefine& define,
                                                      const ComposedDataset& dataset,
                                                      const ColumnTable& table) {
  if (format != TransportFormat::Xpt) return std::nullopt;
  // The member is built by the same call as in write_submission_dataset, so check and write work
  // from the same description; keep the two in step.
  return check_transport_file(build_transport_member(define, dataset), dataset, table);
}

// Does not repeat check_transport_dataset. The Define file name is used only by the JSON layouts.
std::expected<void, PathDiagnostic> write_submission_dataset(
    TransportFormat format, const ComposedDefine& define, const ComposedDataset& dataset,
    const ColumnTable& table, std::string_view define_file, ByteSink& sink) {
  if (format == TransportFormat::Xpt) {
    return write_transport_file(build_transport_member(define, dataset), table, sink);
  }
  // Xpt has already returned, so anything other than Json becomes Ndjson here; a new
  // TransportFormat value would need its own branch.
  const DatasetJsonLayout layout =
      format == TransportFormat::Json ? DatasetJsonLayout::Json : DatasetJsonLayout::Ndjson;
  return write_dataset_json(build_dataset_json_member(define, dataset, define_file), table, layout,
                            sink);
}

}  // namespace quelt

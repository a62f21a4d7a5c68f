/*
 * Gathers the run's state, its ending and the counts and checks found in the outcome document into
 * one record, then turns that record into report rows, a table and, if a path is declared, an
 * encoded file. `write_run_report_artifact` drives this path, and `RunReportArtifactWriter` calls
 * it for the run outcome and keeps the last result. The file and the public table are made from
 * the same row table and column selection, after the table has been verified against the record.
 * Failures made here are lists of one report-step diagnostic, either an exceeded limit placed at
 * the report path or an internal failure.
 */
#include "adapters/run_outcome/run_report_artifact.h"

#include <limits>
#include <memory>
#include <numeric>
#include <utility>

#include "adapters/csv_artifact/csv_artifact.h"
#include "adapters/json_wire/exact_json.h"
#include "adapters/json_wire/named_contexts.h"
#include "adapters/output_table/output_table.h"
#include "adapters/parquet_artifact/parquet_artifact.h"
#include "adapters/parquet_artifact/record_lines.h"
#include "adapters/run_outcome/outcome_texts.h"
#include "adapters/run_outcome/report_records.h"
#include "adapters/table_rows/public_output.h"
#include "core/column_table/column_type_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/diagnostic/handler_count.h"
#include "core/specification/diagnostics/output_declaration.h"
#include "core/specification_run/run_report_table.h"

namespace quelt {
namespace {

constexpr char kReportPathSpec[] = "output.report";
// Bounds the codes tried by `handler_kind_from_word`, here 0 to 8. It has to grow with
// `HandlerKind`: a kind with code 9 would not be found, and a document counting it would be
// refused as an internal failure.
constexpr std::uint8_t kHandlerKindCount = 9;
// Unsigned counts are compared with this before they are cast to signed ones. A count of
// 9223372036854775808 is one past it and would turn into a negative number.
constexpr std::uint64_t kLargestCount = std::numeric_limits<std::int64_t>::max();

using ReportFailure = std::vector<Diagnostic>;

ReportFailure report_internal_failure() {
  return {new_failure_diagnostic(FailureStep::Report, FailureCode::Internal)};
}

ReportFailure report_limit_failure(const LimitExceeded& limit) {
  return {new_limit_failure_diagnostic(FailureStep::Report, FailureCode::OutputLimit,
                                       limit.resource, limit.limit, limit.actual,
                                       {kReportPathSpec})};
}

// Searches by asking `handler_kind_word` for each code's word, so there is no second word list to
// keep in step with it.
std::optional<HandlerKind> handler_kind_from_word(std::string_view word) {
  for (std::uint8_t code = 0; code < kHandlerKindCount; ++code) {
    const auto kind = static_cast<HandlerKind>(code);
    if (handler_kind_word(kind) == word) return kind;
  }
  return std::nullopt;
}

// A missing key and a member that is not an array both give null. The document must already be
// known to be an object, and the result points into it, so it must not outlive the document.
const JsonArray* document_array(const JsonValue& document, std::string_view key) {
  const JsonValue* member = document.as_object().find(key);
  return member != nullptr && member->is_array() ? &member->as_array() : nullptr;
}

std::expected<std::vector<HandlerCount>, ReportFailure> handler_counts_of(
    const JsonArray& elements) {
  auto records = read_handler_counts(elements);
  if (!records) return std::unexpected(report_internal_failure());
  std::vector<HandlerCount> counts;
  counts.reserve(records->size());
  for (HandlerCountRecord& record : *records) {
    const std::optional<HandlerKind> kind = handler_kind_from_word(record.handler);
    // One unknown handler word refuses the whole list, so the report does not show a partial set
    // of counts.
    if (!kind) return std::unexpected(report_internal_failure());
    counts.push_back(HandlerCount{std::move(record.spec_path), *kind, record.count});
  }
  return counts;
}

std::expected<std::vector<RunCheckResult>, ReportFailure> checks_of(
    const JsonArray& elements, const VerificationDeclarationGroups& groups) {
  auto records = read_verification_results(elements, groups);
  if (!records) return std::unexpected(report_internal_failure());
  std::vector<RunCheckResult> checks;
  checks.reserve(records->size());
  for (VerificationResultRecord& record : *records) {
    // The report's counts are signed; a count past them is not reported
    // wrapped.
    if (record.evaluated_count > kLargestCount ||
        (record.failure && record.failure->failure_count > kLargestCount)) {
      return std::unexpected(report_internal_failure());
    }
    RunCheckResult check;
    check.spec_path = std::move(record.spec_path);
    check.name = std::move(record.check);
    check.rule = std::move(record.rule);
    check.verification_id = std::move(record.verification_id);
    check.target = std::move(record.target);
    check.evaluated_count = static_cast<std::int64_t>(record.evaluated_count);
    check.warning = record.warning;
    // A check without a failure keeps empty details and no violation; its evaluated count and
    // warning flag are set either way.
    if (record.failure) {
      // The failure count and the keys are the violation's own and the
      // verification id has its column; the details are the rest of the
      // log context.
      for (JsonEntry& entry : context_entries_without_result_keys(record.failure->log_context)) {
        check.details.insert(std::move(entry.key), std::move(entry.value));
      }
      check.violation = RunCheckViolation{std::move(record.failure->condition),
                                          std::move(record.failure->offending_keys),
                                          static_cast<std::int64_t>(record.failure->failure_count)};
    }
    checks.push_back(std::move(check));
  }
  return checks;
}

// The report table with its object and list cells as their JSON texts.
RowTable report_row_table(const RunReportTable& report) {
  // Columns are either integer or text, which is why the cells below may only end up missing, as a
  // string or as a 64-bit integer.
  RowTable table;
  table.columns.reserve(report.columns.size());
  for (const RunReportColumn& column : report.columns) {
    table.columns.push_back(
        OutputColumn{column.name, column.integer ? ColumnType::Int : ColumnType::Str});
  }
  table.rows.reserve(report.rows.size());
  for (const std::vector<RunReportCell>& cells : report.rows) {
    std::vector<OwnedCell> row;
    row.reserve(cells.size());
    for (const RunReportCell& cell : cells) {
      row.push_back(std::visit(
          [](const auto& value) -> OwnedCell {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::monostate>) {
              return Missing{};
            } else if constexpr (std::is_same_v<Value, std::string> ||
                                 std::is_same_v<Value, std::int64_t>) {
              return value;
            } else if constexpr (std::is_same_v<Value, JsonObject>) {
              // Objects and lists go through different JSON writers, so merging these two branches
              // could change the text of the cells.
              return write_json_text(value);
            } else {
              // This branch takes whatever alternative is left and wraps it as a JSON array. A new
              // kind of cell needs a branch of its own above, or it lands here.
              return write_canonical_json_text(JsonValue::array(value));
            }
          },
          cell));
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

JsonValue entry_text(std::string_view text) { return JsonValue::string(std::string(text)); }

// Content and records read back from the CSV bytes; any text that is not
// the file's is an internal failure.
std::expected<std::pair<JsonValue, JsonValue>, ReportFailure> csv_read_back(
    std::string_view bytes) {
  // Working from the encoded bytes and not from the row table makes the artifact entry describe
  // what the file holds.
  auto texts = json_wire::csv_artifact_texts(bytes);
  if (!texts) {
    if (const auto* limit = std::get_if<LimitExceeded>(&texts.error())) {
      return std::unexpected(report_limit_failure(*limit));
    }
    return std::unexpected(report_internal_failure());
  }
  auto records = parse_exact_json(texts->records);
  auto content = parse_exact_json(texts->content);
  if (!records || !content) return std::unexpected(report_internal_failure());
  // The pair holds content first and records second, the reverse of the order they are parsed in.
  // Both halves have the same type, so a swap would compile unnoticed.
  return std::pair{std::move(*content), std::move(*records)};
}

// The common result of both encoders, which lets `encode_report_file` build the entry without
// knowing which format was written.
struct EncodedReport {
  std::string bytes;
  JsonValue content;
  JsonValue records;
};

std::expected<EncodedReport, ReportFailure> encode_csv_report(
    const RowTable& table, std::span<const std::uint64_t> selection) {
  auto written = write_csv_rows(table, selection, std::nullopt);
  if (!written) {
    if (const auto* limit = std::get_if<CsvLimit>(&written.error())) {
      return std::unexpected(report_limit_failure(limit->limit));
    }
    return std::unexpected(report_internal_failure());
  }
  auto texts = csv_read_back(*written);
  if (!texts) return std::unexpected(std::move(texts.error()));
  // The bytes may be moved only now, since `csv_read_back` worked on a view of them.
  return EncodedReport{std::move(*written), std::move(texts->first), std::move(texts->second)};
}

std::expected<EncodedReport, ReportFailure> encode_parquet_report(
    const RowTable& table, std::span<const std::uint64_t> selection) {
  auto written = write_parquet_rows(table, selection);
  if (!written) {
    if (const auto* limit = std::get_if<LimitExceeded>(&written.error())) {
      return std::unexpected(report_limit_failure(*limit));
    }
    return std::unexpected(report_internal_failure());
  }
  // Unlike the CSV path, the records here are made from the row table and not read back from the
  // encoded bytes. Each line becomes one JSON string in the list.
  auto lines = row_record_lines(table, selection, 0);
  if (!lines) return std::unexpected(report_internal_failure());
  JsonArray records;
  records.reserve(lines->size());
  for (std::string& line : *lines) records.push_back(JsonValue::string(std::move(line)));
  return EncodedReport{std::move(*written), entry_text(""), JsonValue::array(std::move(records))};
}

std::expected<RunReportArtifact, ReportFailure> encode_report_file(
    std::string_view path, const RowTable& table, std::span<const std::uint64_t> selection) {
  // The output check refuses any other report extension before a run.
  const std::optional<std::string_view> profile = output_format_from_path(path);
  if (!profile) return std::unexpected(report_internal_failure());
  // Every profile other than "csv" is encoded as Parquet, so a further format accepted by
  // `output_format_from_path` needs its own branch here.
  auto encoded = *profile == "csv" ? encode_csv_report(table, selection)
                                   : encode_parquet_report(table, selection);
  if (!encoded) return std::unexpected(std::move(encoded.error()));

  JsonArray names;
  JsonArray types;
  // Names and types are taken from all the table's columns, not from the selection. They match the
  // encoded file because the caller selects every column in table order.
  for (const OutputColumn& column : table.columns) {
    names.push_back(entry_text(column.name));
    types.push_back(entry_text(column_type_word(column.type)));
  }
  JsonObject entry;
  // The size has to be read before the bytes are moved into the shared string at the end.
  entry.insert("byte_length", JsonValue::number(Number::from_uint(encoded->bytes.size())));
  entry.insert("columns", JsonValue::array(std::move(names)));
  entry.insert("content", std::move(encoded->content));
  entry.insert("name", entry_text(output_file_stem(path)));
  entry.insert("profile", entry_text(*profile));
  entry.insert("records", std::move(encoded->records));
  // Counts the rows of the report table, not those of the run's output table.
  entry.insert("row_count", JsonValue::number(Number::from_uint(table.rows.size())));
  entry.insert("types", JsonValue::array(std::move(types)));
  return RunReportArtifact{std::move(entry),
                           std::make_shared<const std::string>(std::move(encoded->bytes))};
}

// The named output columns over the whole table, one range: the profile of
// a column does not depend on how its rows are cut into batches.
std::optional<std::vector<RunColumnResult>> profile_output_columns(
    std::span<const std::string> names, const OutputTable& output) {
  std::vector<ColumnField> fields;
  fields.reserve(output.columns.size());
  for (const OutputColumn& column : output.columns) {
    fields.push_back(ColumnField{column.name, column_kind_of(column.type)});
  }
  // The span passed below points at this local, so it has to stay alive for the whole profiling
  // call.
  const RowRange whole{0, output.rows};
  auto profiles = profile_report_columns(names, fields, output.buffers, output.rows,
                                         std::span<const RowRange>(&whole, 1));
  if (!profiles) return std::nullopt;
  std::vector<RunColumnResult> columns;
  columns.reserve(profiles->size());
  for (ColumnProfile& profile : *profiles) {
    // A count that does not fit the signed fields gives no result at all, just like a failed
    // profile; the caller reports both as an internal failure.
    if (profile.missing > kLargestCount || profile.rows > kLargestCount) return std::nullopt;
    columns.push_back(RunColumnResult{std::move(profile.name),
                                      static_cast<std::int64_t>(profile.missing),
                                      static_cast<std::int64_t>(profile.rows),
                                      profile.text_max_chars});
  }
  return columns;
}

}  // namespace

std::expected<RunReportOutput, std::vector<Diagnostic>> write_run_report_artifact(
    const RunReportState& state, const JsonValue& document, const RunEnding& ending,
    const std::optional<RunOutputFile>& output_file) {
  RunReportRecord record;
  record.artifact = state.artifact;
  if (const auto* failed = std::get_if<FailedRun>(&ending)) {
    record.run = RunFailureRecord{failed->condition};
  } else {
    const OutputTable* output = std::get<const OutputTable*>(ending);
    // A run that did not fail must bring a table. Refusing null here is also what allows the table
    // to be dereferenced below when its columns are profiled.
    if (output == nullptr) return std::unexpected(report_internal_failure());
    record.run = static_cast<std::int64_t>(output->rows);
  }
  record.results.output_file = output_file;
  record.results.documents = state.documents;
  record.results.inputs = state.inputs;
  record.results.rows = state.rows;
  // A failed run has no output to profile.
  if (const auto* output = std::get_if<const OutputTable*>(&ending)) {
    auto columns = profile_output_columns(state.profiled_columns, **output);
    if (!columns) return std::unexpected(report_internal_failure());
    record.results.columns = std::move(*columns);
  }

  // Has to come before the lookups, because `document_array` treats the document as an object
  // without asking.
  if (!document.is_object()) return std::unexpected(report_internal_failure());
  const JsonArray* handler_counts = document_array(document, "handler_counts");
  const JsonArray* verifications = document_array(document, "verifications");
  // Absent and empty are different cases: a missing array is refused, while an empty one goes on
  // and simply yields no counts or checks.
  if (handler_counts == nullptr || verifications == nullptr) {
    return std::unexpected(report_internal_failure());
  }
  auto counts = handler_counts_of(*handler_counts);
  if (!counts) return std::unexpected(std::move(counts.error()));
  record.results.handler_counts = std::move(*counts);
  auto checks = checks_of(*verifications, state.verifications);
  if (!checks) return std::unexpected(std::move(checks.error()));
  record.results.checks = std::move(*checks);

  auto rows = collect_run_report_rows(record);
  if (!rows) {
    // Too many report rows are reported at the report path even when no report file is declared,
    // because the rows are collected in both cases.
    if (const auto* limit = std::get_if<LimitExceeded>(&rows.error())) {
      return std::unexpected(report_limit_failure(*limit));
    }
    return std::unexpected(report_internal_failure());
  }
  const RunReportTable report = run_report_table(*rows);
  // The table handed out is the record's table, or none at all.
  if (!verify_run_report_table(report, record)) return std::unexpected(report_internal_failure());
  const RowTable table = report_row_table(report);
  // Selects every column in its own order: a table of three columns gives 0, 1, 2.
  std::vector<std::uint64_t> selection(table.columns.size());
  std::iota(selection.begin(), selection.end(), std::uint64_t{0});

  std::optional<RunReportArtifact> artifact;
  // Without a declared path only the artifact is left out; the table is still built, verified and
  // returned.
  if (state.report_path) {
    auto encoded = encode_report_file(*state.report_path, table, selection);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    artifact = std::move(*encoded);
  }
  auto public_table = row_table_public_table(table, selection, 0);
  if (!public_table) return std::unexpected(report_internal_failure());
  return RunReportOutput{std::move(artifact), std::move(*public_table)};
}

RunReportArtifactWriter::RunReportArtifactWriter(RunReportState state) : state_(std::move(state)) {}

std::expected<std::optional<JsonValue>, std::vector<Diagnostic>>
RunReportArtifactWriter::write_run_report_entry(const JsonValue& document,
                                                std::span<const Diagnostic>,
                                                const std::optional<CatalogueEntry>& first_entry,
                                                const OutputTable* output_table,
                                                const std::optional<RunOutputFile>& output_file) const {
  // The ending starts as the table, possibly null, and a first diagnostic replaces it. With
  // neither a table nor a diagnostic, the null reaches `write_run_report_artifact` and is refused
  // there.
  RunEnding ending = output_table;
  if (first_entry) ending = FailedRun{std::string(first_entry->condition)};
  auto written = write_run_report_artifact(state_, document, ending, output_file);
  // Returning before `last_` is assigned means that after a refused call `last_report` still
  // answers with the report of an earlier successful call, if there was one.
  if (!written) return std::unexpected(std::move(written.error()));
  std::optional<JsonValue> entry;
  // The entry is taken before `written` is moved away, and `last_` keeps its own, so the caller
  // and `last_report` both have one.
  if (written->artifact) entry = JsonValue::object(written->artifact->entry);
  last_ = std::move(*written);
  return entry;
}

}  // namespace quelt

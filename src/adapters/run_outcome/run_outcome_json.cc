/*
 * Builds the JSON document a run starts from and hands it to `json_wire::start_run_outcome` with
 * one record per source table. `write_run_outcome_json` walks the reads twice: first to turn their
 * tables into records, then to list the reads made through resources. The mode bears on both
 * walks, on which tables are written and on what an unfinished read means. A table over its budget
 * comes back as `LimitExceeded`; an unfinished read in verification mode and a refused document
 * shape both come back as `RunOutcomeInternal`.
 */
#include "adapters/run_outcome/run_outcome_json.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "adapters/run_outcome/outcome_texts.h"
#include "adapters/run_outcome/outcome_report.h"
#include "core/column_table/column_table.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/specification_run/input_rows_origin.h"
#include "core/overloaded.h"

namespace quelt {
namespace {

// An absent count becomes null, which keeps it apart from a completed read that counted 0.
JsonValue optional_count(const std::optional<std::uint64_t>& count) {
  return count ? JsonValue::number(Number::from_uint(*count)) : JsonValue::null();
}

// Both engine failures map to one kind, so the written condition does not tell them apart. A new
// enumerator needs its own case, or it falls through to the return at the end.
DiagnosticKind source_read_kind(SourceReadFailure failure) {
  switch (failure) {
    case SourceReadFailure::EngineRejected:
    case SourceReadFailure::EngineRefused:
      return DiagnosticKind::ApplicationRejected;
    case SourceReadFailure::PathMissing:
      return DiagnosticKind::ResourceMissing;
    case SourceReadFailure::NotRegularFile:
      return DiagnosticKind::ResourceNotRegularFile;
    case SourceReadFailure::UriScheme:
      return DiagnosticKind::ResourceUriScheme;
    case SourceReadFailure::Backslash:
      return DiagnosticKind::ResourceBackslash;
    case SourceReadFailure::EmptySegment:
      return DiagnosticKind::ResourceEmptySegment;
    case SourceReadFailure::Symlink:
      return DiagnosticKind::ResourceSymlink;
    case SourceReadFailure::ContentChanged:
      return DiagnosticKind::ResourceContentChanged;
  }
  return DiagnosticKind::ApplicationRejected;
}

// Capture is tested first and wins whatever the count says. The count is tested for presence, not
// value: an uncaptured project read without a count is "attempted", while one with a count of 0 is
// "failure".
std::string_view source_read_outcome(const SourceFileRead& read, RunOutcomeMode mode) {
  if (read.captured) return "captured";
  if (mode == RunOutcomeMode::Project && !read.snapshots_created) return "attempted";
  return "failure";
}

JsonObject source_read_object(const RunOutcomeHeader& header, const SourceFileRead& read,
                              RunOutcomeMode mode) {
  JsonObject object;
  object.insert("base_directory", json_string_value(header.base_directory));
  // The condition follows `failure` alone and not the outcome, so an "attempted" read without a
  // recorded failure is listed with a null condition.
  object.insert("condition", read.failure ? json_string_value(source_read_condition(*read.failure))
                                          : JsonValue::null());
  object.insert("outcome", json_string_value(source_read_outcome(read, mode)));
  object.insert("path", json_string_value(read.path));
  object.insert("snapshots_created", optional_count(read.snapshots_created));
  return object;
}

std::expected<json_wire::TableRecord, RunOutcomeError> source_table_record(
    const RunOutcomeHeader& header, const SourceFileRead& read, const SourceTable& table) {
  return std::visit(
      Overloaded{
          [&](const std::shared_ptr<const ColumnTable>& held)
              -> std::expected<json_wire::TableRecord, RunOutcomeError> {
            // A column table holds the table budgets from its construction;
            // the entry checks them again before promising its rows.
            if (std::optional<LimitExceeded> limit =
                    check_table_budgets(held->fields().size(), held->rows())) {
              return std::unexpected(RunOutcomeError(*std::move(limit)));
            }
            return json_wire::TableRecord{
                json_wire::table_entry_json(held->fields(), header.specification, "source",
                                            read.name),
                json_wire::held_table_rows_renderer(held)};
          },
          [&](const std::shared_ptr<const InputRowsOrigin>& origin)
              -> std::expected<json_wire::TableRecord, RunOutcomeError> {
            // An origin has its field and row counts checked just as a held table does; only the
            // renderer differs between the two, the entry being built from the same arguments.
            if (std::optional<LimitExceeded> limit =
                    check_table_budgets(origin->fields().size(), origin->rows())) {
              return std::unexpected(RunOutcomeError(*std::move(limit)));
            }
            return json_wire::TableRecord{
                json_wire::table_entry_json(origin->fields(), header.specification, "source",
                                            read.name),
                json_wire::input_rows_renderer(origin)};
          },
      },
      table);
}

JsonObject node_object(const RunOutcomeHeader& header) {
  JsonObject node;
  node.insert("diagnostics", JsonValue::array());
  node.insert("handler_counts", JsonValue::array());
  node.insert("outcome", json_string_value("failure"));
  node.insert("specification", json_string_value(header.specification));
  node.insert("unsupported", JsonValue::array());
  return node;
}

// Keys are inserted in alphabetical order, as in `node_object` and `source_read_object`, so a new
// key belongs at its sorted place. "handler_counts" and "verifications" have to be arrays even
// when empty, because `write_run_report_artifact` refuses a document in which either is not.
JsonValue skeleton_document(const RunOutcomeHeader& header, JsonArray source_reads) {
  JsonObject document;
  document.insert("artifacts", JsonValue::array());
  document.insert("backend", json_string_value(kRunOutcomeBackend));
  document.insert("callbacks", JsonValue::array());
  document.insert("diagnostics", JsonValue::array());
  document.insert("engine_version", json_string_value(header.engine_version));
  document.insert("error", JsonValue::null());
  document.insert("example", json_string_value(header.example));
  document.insert("handler_counts", JsonValue::array());
  document.insert("nodes", JsonValue::array({JsonValue::object(node_object(header))}));
  document.insert("outcome", json_string_value("failure"));
  document.insert("report_version", json_string_value(kRunReportVersion));
  document.insert("runtime", json_string_value(header.runtime));
  document.insert("runtime_version", json_string_value(header.runtime_version));
  document.insert("source_reads", JsonValue::array(std::move(source_reads)));
  // "tables" is written when the report is begun from the entries.
  document.insert("tables", JsonValue::array());
  document.insert("unsupported", JsonValue::array());
  document.insert("verifications", JsonValue::array());
  return JsonValue::object(std::move(document));
}

}  // namespace

std::string_view source_read_condition(SourceReadFailure failure) {
  return describe_diagnostic_kind(source_read_kind(failure)).condition;
}

std::expected<ImmutableReport, RunOutcomeError> write_run_outcome_json(
    const RunOutcomeHeader& header, std::span<const SourceFileRead> reads, RunOutcomeMode mode) {
  std::vector<json_wire::TableRecord> tables;
  // True for an empty span as well, in which case the loop below adds nothing. With three reads of
  // which one has no table, verification mode writes no table entries at all, while project mode
  // writes two.
  const bool every_read_has_a_table = std::ranges::all_of(
      reads, [](const SourceFileRead& read) { return read.table.has_value(); });
  if (mode == RunOutcomeMode::Project || every_read_has_a_table) {
    for (const SourceFileRead& read : reads) {
      if (!read.table) continue;
      std::expected<json_wire::TableRecord, RunOutcomeError> record =
          source_table_record(header, read, *read.table);
      // The first refused table ends the whole call; records already built for earlier reads are
      // dropped with the vector.
      if (!record) return std::unexpected(std::move(record).error());
      tables.push_back(*std::move(record));
    }
  }

  JsonArray source_reads;
  for (const SourceFileRead& read : reads) {
    // This filter has to come before the unfinished check: a read that was already held or is
    // unlisted may lack a count in verification mode without causing a refusal.
    if (read.listing != SourceListing::ReadThroughResources) continue;
    if (mode == RunOutcomeMode::Verification && !read.snapshots_created) {
      return std::unexpected(RunOutcomeError(RunOutcomeInternal{}));
    }
    source_reads.push_back(JsonValue::object(source_read_object(header, read, mode)));
  }

  std::expected<ImmutableReport, json_wire::OutcomeShapeRefusal> report =
      json_wire::start_run_outcome(skeleton_document(header, std::move(source_reads)),
                                   std::move(tables));
  // The details of the shape refusal stop here; the caller learns only that the document could not
  // be begun.
  if (!report) return std::unexpected(RunOutcomeError(RunOutcomeInternal{}));
  return *std::move(report);
}

}  // namespace quelt

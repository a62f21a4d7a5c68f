/*
 * Turns a run's record into report rows, flattens the rows into cells, and checks a given table
 * against a record. Collecting goes in a fixed order: the row limit, the admission rules, the
 * search for repeated identities, then one block of rows per list of the results. The first rule
 * broken ends the work, and no partial rows are returned. Verification collects the rows again
 * from the record and compares cell by cell, so a change in how a row is built also changes which
 * tables are accepted.
 */
#include "core/specification_run/run_report_table.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/column_table/column_table_build.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/handler_count.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

// The order here must match the order in which run_report_row_cells pushes its cells, since a cell
// is tied to its column by position alone.
constexpr std::array<std::string_view, 14> kReportColumnNames = {
    "ARTIFACT", "KIND",      "SPEC_PATH", "NAME",  "ID",    "TARGET", "RULE",
    "SEVERITY", "OUTCOME",   "CONDITION", "COUNT", "TOTAL", "KEYS",   "DETAILS"};
// Zero-based positions of COUNT and TOTAL in the names above; moving a name means changing these
// too, or the wrong column is declared integer.
constexpr std::size_t kReportCountColumn = 10;
constexpr std::size_t kReportTotalColumn = 11;
constexpr std::uint64_t kReportRowLimit = 10'000'000;

std::unexpected<RunReportFailure> refuse_report(std::string reason) {
  return std::unexpected(RunReportFailure(RunReportRefusal{std::move(reason)}));
}

// The check of one key or detail value of a violated check.
std::optional<RunReportFailure> check_report_value(const JsonValue& value, std::string_view where) {
  // The walk starts at depth 0 for each key or detail value, so the depth limit is counted from
  // that value and not from the list or object around it.
  ReportNumbersCheck checked = check_report_numbers(value);
  // A limit is passed on as LimitExceeded, so that a caller can tell it from a refused record.
  if (auto* limit = std::get_if<LimitExceeded>(&checked)) return RunReportFailure(*limit);
  if (std::holds_alternative<ReportNumberBad>(checked)) {
    return RunReportFailure(RunReportRefusal{fmt::format("{} holds an inadmissible number", where)});
  }
  return std::nullopt;
}

// Gives the first rule the check breaks, or nothing when it is admitted. The tests run from cheap
// to costly, with the walks through nested values last.
std::optional<RunReportFailure> admit_report_check(const RunCheckResult& check) {
  if (check.name.empty() || check.rule.empty()) {
    return RunReportRefusal{fmt::format("check {} has an empty name or rule", check.spec_path)};
  }
  // A check that held is done here: its details are not examined, which is consistent because its
  // row leaves them out.
  if (!check.violation) return std::nullopt;
  const RunCheckViolation& violation = *check.violation;
  const std::string where = fmt::format("check {}", check.spec_path);
  if (violation.condition.empty()) return RunReportRefusal{where + " has an empty condition"};
  if (violation.failure_count == 0) return RunReportRefusal{where + " has no failures"};
  // Equal numbers pass: 5 failures of 5 evaluated rows are admitted, 5 of 4 are refused. With zero
  // failures already refused, a violated check has evaluated at least one row.
  if (check.evaluated_count < violation.failure_count) {
    return RunReportRefusal{where + " evaluated fewer rows than failed"};
  }
  for (const JsonValue& key : violation.keys) {
    if (!key.is_object()) return RunReportRefusal{where + " has a key that is no object"};
  }
  // The row of a violated check already gives these three in KEYS, ID and COUNT, so its details
  // may not hold them a second time.
  for (const std::string_view reserved : {"keys", "verification_id", "failure_count"}) {
    if (check.details.find(reserved) != nullptr) {
      return RunReportRefusal{fmt::format("{} details hold the key {}", where, reserved)};
    }
  }
  for (const JsonValue& key : violation.keys) {
    if (auto failure = check_report_value(key, where)) return failure;
  }
  for (const JsonEntry& entry : check.details) {
    if (auto failure = check_report_value(entry.value, where)) return failure;
  }
  return std::nullopt;
}

// Checks the record as a whole before any row is built. Names must not be empty because they
// become the NAME cell and, for inputs and columns, the end of the spec path.
std::optional<RunReportFailure> admit_report_record(const RunReportRecord& record) {
  const RunResults& results = record.results;
  if (record.artifact.empty()) return RunReportRefusal{"the artifact is empty"};
  // A failed run may still list inputs, row entries, handler counts and checks; only output
  // columns are ruled out.
  if (const auto* failure = std::get_if<RunFailureRecord>(&record.run)) {
    if (!results.columns.empty()) return RunReportRefusal{"a failed run lists columns"};
    if (failure->condition.empty()) return RunReportRefusal{"the run failure has no condition"};
  }
  for (const RunInputResult& input : results.inputs) {
    if (input.name.empty() || input.path.empty()) {
      return RunReportRefusal{"an input has an empty name or path"};
    }
  }
  for (const RunRowEntry& row : results.rows) {
    if (row.name.empty()) return RunReportRefusal{"a row entry has an empty name"};
    // Count and total come together or not at all: 3 of 10 passes, both missing passes, 3 without
    // a total is refused.
    if (row.count.has_value() != row.total.has_value()) {
      return RunReportRefusal{fmt::format("row entry {} gives one of count and total", row.name)};
    }
  }
  for (const RunColumnResult& column : results.columns) {
    if (column.name.empty()) return RunReportRefusal{"a column has an empty name"};
  }
  for (const RunCheckResult& check : results.checks) {
    if (auto failure = admit_report_check(check)) return failure;
  }
  return std::nullopt;
}

// What names each row once: its spec path, and for a handler row also its
// handler word, since one derivation may count several handlers (a lookup's
// absent and multiple_matches) under its own spec path.
std::vector<std::string> report_row_identities(const RunResults& results) {
  // The paths built here for inputs and columns must stay the same as those in
  // collect_run_report_rows, or the search for duplicates would look at other names than the rows
  // carry.
  std::vector<std::string> paths;
  paths.reserve(1 + results.inputs.size() + results.rows.size() + results.handler_counts.size() +
                results.columns.size() + results.checks.size());
  paths.emplace_back("output");
  for (const RunInputResult& input : results.inputs) paths.push_back("input." + input.name);
  for (const RunRowEntry& row : results.rows) paths.push_back(row.spec_path);
  for (const HandlerCount& count : results.handler_counts) {
    // The null character keeps path and word apart, so that two different pairs of ordinary texts
    // do not run together into one identity.
    paths.push_back(count.spec_path + '\0' + std::string(handler_kind_word(count.handler)));
  }
  for (const RunColumnResult& column : results.columns) paths.push_back("columns." + column.name);
  for (const RunCheckResult& check : results.checks) paths.push_back(check.spec_path);
  return paths;
}

// An integer cell; a negative value (or a count beyond the signed range)
// refuses the record.
std::expected<std::optional<std::int64_t>, RunReportFailure> report_count(
    std::optional<std::int64_t> value, std::string_view spec_path) {
  // Zero passes, and a missing value stays missing, so the caller can hand on optional counts
  // without testing them first.
  if (value && *value < 0) return refuse_report(fmt::format("{} has a negative count", spec_path));
  return value;
}

// Copies the text, so the row does not point into the spec path or catalogue entry it came from.
// An empty text still gives a present value.
std::optional<std::string> optional_text(std::string_view text) { return std::string(text); }

JsonValue digest_json(const ContentDigest& digest) {
  return JsonValue::string(content_digest_text(digest));
}

// The run row's details: the published file's size and digest, and the
// digest of every document the specification was made from, so that a
// later reader can tell whether the file or the specification changed
// since the run.
JsonObject run_row_details(const RunResults& results) {
  // Parts the run did not record are left out rather than written as null, so the object is empty
  // when there is neither an output file nor a document.
  JsonObject details;
  if (results.output_file) {
    details.insert("bytes", JsonValue::number(Number::from_uint(results.output_file->bytes)));
    details.insert(std::string(kContentDigestName), digest_json(results.output_file->digest));
  }
  if (!results.documents.empty()) {
    JsonArray documents;
    for (const RunDocument& document : results.documents) {
      JsonObject entry;
      entry.insert("path", JsonValue::string(document.path));
      entry.insert(std::string(kContentDigestName), digest_json(document.digest));
      documents.push_back(JsonValue::object(std::move(entry)));
    }
    details.insert("specification", JsonValue::array(std::move(documents)));
  }
  return details;
}

RunReportTexts named_texts(std::string_view name) {
  RunReportTexts texts;
  texts.name = std::string(name);
  return texts;
}

}  // namespace

std::vector<RunReportColumn> run_report_column_specs() {
  std::vector<RunReportColumn> columns;
  std::vector<ColumnField> fields;
  for (std::size_t position = 0; position < kReportColumnNames.size(); ++position) {
    const bool integer = position == kReportCountColumn || position == kReportTotalColumn;
    columns.push_back(RunReportColumn{std::string(kReportColumnNames[position]), integer});
    fields.push_back(ColumnField{columns.back().name, integer ? ColumnKind::Int : ColumnKind::Str});
  }
  // The names are fixed in this file, so a repeated one is a programming error and not a refusal
  // of the record.
  if (check_unique_column_names(fields)) internal_error("fixed unique report columns");
  return columns;
}

std::expected<std::vector<RunReportRow>, RunReportFailure> collect_run_report_rows(
    const RunReportRecord& record) {
  const RunResults& results = record.results;
  const std::uint64_t row_count = 1 + static_cast<std::uint64_t>(results.inputs.size()) +
                                  results.rows.size() + results.handler_counts.size() +
                                  results.columns.size() + results.checks.size();
  // Tested before the lists are walked, so an oversized record costs only a sum. Exactly
  // 10,000,000 rows pass, and the run row counts as one of them.
  if (row_count > kReportRowLimit) {
    return std::unexpected(LimitExceeded{kTableRowsResource, kReportRowLimit, row_count});
  }
  if (auto failure = admit_report_record(record)) return std::unexpected(std::move(*failure));
  std::unordered_set<std::string> seen;
  for (std::string& path : report_row_identities(results)) {
    // One set covers all kinds of rows: two columns of the same name collide, and so does a check
    // whose spec path equals that of a row entry. Two handler counts on one path pass when their
    // words differ.
    if (!seen.insert(path).second) {
      // The separator inside a handler identity becomes a space, so the message reads as plain
      // text.
      std::replace(path.begin(), path.end(), '\0', ' ');
      return refuse_report(fmt::format("the spec path {} is reported twice", path));
    }
  }

  const std::string& artifact = record.artifact;
  std::vector<RunReportRow> rows;
  rows.reserve(row_count);
  {
    RunReportTexts texts;
    std::optional<std::int64_t> count;
    // A failed run leaves COUNT missing and gives its condition; a finished one gives its output
    // row count, which may be 0.
    if (const auto* failure = std::get_if<RunFailureRecord>(&record.run)) {
      texts.outcome = "failed";
      texts.condition = failure->condition;
    } else {
      texts.outcome = "succeeded";
      QUELT_ASSIGN_OR_RETURN(count, report_count(std::get<std::int64_t>(record.run), "output"));
    }
    rows.push_back(new_run_report_row(artifact, RunReportScope::Run, "output", std::move(texts),
                                      count, std::nullopt, std::nullopt,
                                      run_row_details(results)));
  }
  for (const RunInputResult& input : results.inputs) {
    std::string path = "input." + input.name;
    QUELT_ASSIGN_OR_RETURN(const auto records, report_count(input.records, path));
    JsonObject details;
    // An unknown size is written as null, so "bytes" is present for every input, while the digest
    // and schema are left out when absent.
    details.insert("bytes", input.bytes ? JsonValue::number(Number::from_uint(*input.bytes))
                                        : JsonValue::null());
    details.insert("path", JsonValue::string(input.path));
    details.insert("profile", JsonValue::string(input.profile));
    if (input.digest) details.insert(std::string(kContentDigestName), digest_json(*input.digest));
    if (input.schema) details.insert("schema", JsonValue::string(*input.schema));
    rows.push_back(new_run_report_row(artifact, RunReportScope::Input, std::move(path),
                                      named_texts(input.name), records, std::nullopt,
                                      std::nullopt, std::move(details)));
  }
  for (const RunRowEntry& row : results.rows) {
    QUELT_ASSIGN_OR_RETURN(const auto count, report_count(row.count, row.spec_path));
    QUELT_ASSIGN_OR_RETURN(const auto total, report_count(row.total, row.spec_path));
    rows.push_back(new_run_report_row(artifact, RunReportScope::Rows, row.spec_path,
                                      named_texts(row.name), count, total, std::nullopt,
                                      {}));
  }
  for (const HandlerCount& handler : results.handler_counts) {
    // The count is unsigned, so the range is tested before the cast below; the largest admitted
    // value is 9223372036854775807.
    if (handler.count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return refuse_report(fmt::format("{} has a count beyond the integer range",
                                       handler.spec_path));
    }
    const std::string_view word = handler_kind_word(handler.handler);
    RunReportTexts texts = named_texts(word);
    // TARGET stays missing when the spec path is not about an output column.
    if (const auto target = column_of_spec_path(handler.spec_path)) texts.target = optional_text(*target);
    // RULE needs two steps, from word to kind and from kind to rule; if either gives nothing, the
    // row is still reported without a rule.
    if (const auto kind = parse_outcome_word(handler.spec_path, word)) {
      if (const auto rule = describe_diagnostic_kind(*kind).rule) texts.rule = optional_text(*rule);
    }
    rows.push_back(new_run_report_row(artifact, RunReportScope::Handler, handler.spec_path,
                                      std::move(texts), static_cast<std::int64_t>(handler.count),
                                      std::nullopt, std::nullopt, {}));
  }
  for (const RunColumnResult& column : results.columns) {
    std::string path = "columns." + column.name;
    QUELT_ASSIGN_OR_RETURN(const auto count, report_count(column.count, path));
    QUELT_ASSIGN_OR_RETURN(const auto total, report_count(column.total, path));
    JsonObject details;
    if (column.max_length) {
      details.insert("max_length", JsonValue::number(Number::from_uint(*column.max_length)));
    }
    rows.push_back(new_run_report_row(artifact, RunReportScope::Column, std::move(path),
                                      named_texts(column.name), count, total,
                                      std::nullopt, std::move(details)));
  }
  for (const RunCheckResult& check : results.checks) {
    RunReportTexts texts{.name = check.name,
                         .id = check.verification_id,
                         .target = check.target,
                         .rule = check.rule,
                         .severity = std::string(check.warning ? "warning" : "error"),
                         .outcome = std::string(check.violation ? "violated" : "held"),
                         .condition = std::nullopt};
    // A check that held reports COUNT 0 and not a missing count, with KEYS missing. With 100 rows
    // evaluated it gives 0 and 100; with 3 failures, 3 and 100.
    std::optional<std::int64_t> failures = 0;
    std::optional<JsonArray> keys;
    JsonObject details;
    if (check.violation) {
      texts.condition = check.violation->condition;
      failures = check.violation->failure_count;
      // A violated check with no keys gives an empty list here, which is a different cell from the
      // missing one of a check that held.
      keys = check.violation->keys;
      details = check.details;
    }
    QUELT_ASSIGN_OR_RETURN(failures, report_count(failures, check.spec_path));
    QUELT_ASSIGN_OR_RETURN(const auto evaluated,
                           report_count(check.evaluated_count, check.spec_path));
    rows.push_back(new_run_report_row(artifact, RunReportScope::Check, check.spec_path,
                                      std::move(texts), failures, evaluated, std::move(keys),
                                      std::move(details)));
  }
  return rows;
}

// A missing value becomes the monostate cell, distinct from an empty text or a 0. DETAILS is never
// missing, at least an empty object.
std::vector<RunReportCell> run_report_row_cells(const RunReportRow& row) {
  const auto text_cell = [](const std::optional<std::string>& text) -> RunReportCell {
    if (!text) return std::monostate{};
    return *text;
  };
  const auto integer_cell = [](std::optional<std::int64_t> value) -> RunReportCell {
    if (!value) return std::monostate{};
    return *value;
  };
  std::vector<RunReportCell> cells;
  cells.reserve(kReportColumnNames.size());
  cells.emplace_back(row.artifact);
  cells.emplace_back(std::string(run_report_scope_word(row.kind)));
  cells.emplace_back(row.spec_path);
  cells.push_back(text_cell(row.texts.name));
  cells.push_back(text_cell(row.texts.id));
  cells.push_back(text_cell(row.texts.target));
  cells.push_back(text_cell(row.texts.rule));
  cells.push_back(text_cell(row.texts.severity));
  cells.push_back(text_cell(row.texts.outcome));
  cells.push_back(text_cell(row.texts.condition));
  cells.push_back(integer_cell(row.count));
  cells.push_back(integer_cell(row.total));
  if (row.keys) {
    cells.emplace_back(*row.keys);
  } else {
    cells.emplace_back(std::monostate{});
  }
  cells.emplace_back(row.details);
  return cells;
}

RunReportTable run_report_table(const std::vector<RunReportRow>& rows) {
  RunReportTable table;
  table.columns = run_report_column_specs();
  table.rows.reserve(rows.size());
  for (const RunReportRow& row : rows) table.rows.push_back(run_report_row_cells(row));
  return table;
}

// Works by building the expected rows anew, so a record that cannot be collected matches no table
// and its failure is the answer.
std::expected<void, RunReportRefusal> verify_run_report_table(const RunReportTable& table,
                                                              const RunReportRecord& record) {
  if (table.columns != run_report_column_specs()) {
    return std::unexpected(RunReportRefusal{"the columns are not the report columns"});
  }
  auto rows = collect_run_report_rows(record);
  if (!rows) {
    if (auto* refusal = std::get_if<RunReportRefusal>(&rows.error())) {
      return std::unexpected(std::move(*refusal));
    }
    // This function can only answer with a refusal, so an exceeded limit is turned into its
    // display text.
    return std::unexpected(RunReportRefusal{
        limit_exceeded_display(std::get<LimitExceeded>(rows.error()))});
  }
  // Equal row counts are needed before the loop, which indexes both lists with the same position.
  if (table.rows.size() != rows->size()) {
    return std::unexpected(RunReportRefusal{
        fmt::format("the table has {} rows, the record {}", table.rows.size(), rows->size())});
  }
  for (std::size_t row_idx = 0; row_idx < rows->size(); ++row_idx) {
    const std::vector<RunReportCell>& cells = table.rows[row_idx];
    // The width is tested first because the comparison below reads a cell for each expected
    // column. Row numbers in the messages start at 0.
    if (cells.size() != kReportColumnNames.size()) {
      return std::unexpected(
          RunReportRefusal{fmt::format("row {} has {} cells", row_idx, cells.size())});
    }
    const std::vector<RunReportCell> expected = run_report_row_cells((*rows)[row_idx]);
    for (std::size_t column_idx = 0; column_idx < expected.size(); ++column_idx) {
      // Cells are equal only when they hold the same kind of value and the same value: the text
      // "3" differs from the integer 3, and a missing cell from 0.
      if (!(cells[column_idx] == expected[column_idx])) {
        return std::unexpected(RunReportRefusal{fmt::format(
            "row {} differs in {}", row_idx, kReportColumnNames[column_idx])});
      }
    }
  }
  return {};
}

}  // namespace quelt

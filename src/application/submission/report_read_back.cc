/*
 * Reads a stored run report back in three stages: the path's extension picks a CSV or Parquet
 * reader, the decoded columns are borrowed into a grid of names and pointers, and one shared
 * routine turns that grid into the summary. Row 0 must be the run row, which gives the artifact,
 * status, digest and documents; later "input" rows each add an input. The grid and its cells own
 * nothing, so the decoded table must outlive the summary step, which copies the text it keeps.
 * Refusals surface as an empty optional without a reason.
 */
#include "application/submission/report_read_back.h"

#include <array>
#include <charconv>
#include <span>
#include <utility>

#include "adapters/csv_source/csv_source.h"
#include "adapters/json_wire/exact_json.h"
#include "adapters/parquet_source/parquet_entry.h"
#include "application/submission/path_text_compare.h"
#include "core/column_table/column_table.h"
#include "core/csv/typed_csv.h"

namespace quelt {
namespace {

// The names and their order are both checked, and the positions in ReportColumn index into this
// list, so a column moved here must be moved there too.
constexpr std::array<std::string_view, 14> kStoredReportColumns = {
    "ARTIFACT", "KIND",    "SPEC_PATH", "NAME",  "ID",    "TARGET", "RULE",
    "SEVERITY", "OUTCOME", "CONDITION", "COUNT", "TOTAL", "KEYS",   "DETAILS"};
enum ReportColumn : std::size_t {
  kArtifact = 0,
  kKind = 1,
  kName = 3,
  kOutcome = 8,
  kCondition = 9,
  kCount = 10,
  kDetails = 13,
};

// The report's columns as read, in order, with their row count.
struct ReportGrid {
  // `names` and `columns` run in parallel: entry i of each describes the same column. Both point
  // into the decoded table.
  std::vector<std::string_view> names;
  std::vector<const TableColumn*> columns;
  std::uint64_t rows = 0;
};

// Kept apart from Missing because an absent value is often acceptable, while a cell of an
// unexpected kind mostly refuses the whole report.
struct BadCell {};
// A cell where text or an integer is expected: missing, a text, an integer,
// or a cell of another kind.
using ReportCell = std::variant<Missing, std::string_view, std::int64_t, BadCell>;

ReportCell report_cell(const ReportGrid& grid, std::size_t column, std::uint64_t row) {
  const TableColumn& held = *grid.columns[column];
  // A column shorter than the grid's row count yields a bad cell here instead of a read past its
  // end.
  if (row >= held.size()) return BadCell{};
  const CellRef cell = read_column_entry(held, row);
  if (std::holds_alternative<Missing>(cell)) return Missing{};
  if (const auto* text = std::get_if<std::string_view>(&cell)) return *text;
  if (const auto* integer = std::get_if<std::int64_t>(&cell)) return *integer;
  return BadCell{};
}

// The pointer leads into the cell itself, so callers keep the cell in a named local for as long as
// they use the text.
const std::string_view* text_of(const ReportCell& cell) {
  return std::get_if<std::string_view>(&cell);
}

// Missing gives none; a non-negative integer its value; anything else is
// no count.
std::optional<std::optional<std::uint64_t>> count_of(const ReportCell& cell) {
  // The outer optional says whether the cell is acceptable, the inner one whether it holds a
  // number: missing gives an engaged outer with an empty inner, 42 gives 42, and -1 or a text
  // gives an empty outer.
  if (std::holds_alternative<Missing>(cell)) return std::optional<std::uint64_t>();
  const auto* integer = std::get_if<std::int64_t>(&cell);
  if (integer == nullptr || *integer < 0) return std::nullopt;
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*integer));
}

// Both an absent and an unreadable digest return none; only the unreadable one clears `valid`. The
// flag is never set back to true, so one flag can gather the outcome of several calls.
std::optional<ContentDigest> digest_member(const JsonObject& object, bool& valid) {
  const JsonValue* digest = object.find(kContentDigestName);
  if (digest == nullptr) return std::nullopt;
  std::optional<ContentDigest> parsed;
  if (digest->is_string()) parsed = parse_content_digest(digest->as_string());
  if (!parsed) valid = false;
  return parsed;
}

// The run row's DETAILS: the published dataset's digest and the documents
// of the specification. A report that holds neither (written before runs
// recorded them, with an empty object or no DETAILS at all) adds nothing;
// a digest or a document list that cannot be read gives no summary.
bool read_run_details(const ReportCell& cell, PublishedRunReport& report) {
  const std::string_view* text = text_of(cell);
  // A missing cell passes and leaves the report without digest or documents; only a bad cell
  // refuses it.
  if (text == nullptr) return !std::holds_alternative<BadCell>(cell);
  auto parsed = parse_exact_json(*text);
  // Text that is not a JSON object also counts as recording nothing here, whereas in an input row
  // the same text refuses the report.
  if (!parsed || !parsed->is_object()) return true;
  const JsonObject& details = parsed->as_object();
  bool valid = true;
  report.artifact_digest = digest_member(details, valid);
  if (const JsonValue* documents = details.find("specification")) {
    if (!documents->is_array()) return false;
    for (const JsonValue& document : documents->as_array()) {
      if (!document.is_object()) return false;
      const JsonValue* path = document.as_object().find("path");
      const std::optional<ContentDigest> digest = digest_member(document.as_object(), valid);
      // Within a listed document the digest is required, so an absent one refuses the report
      // although digest_member leaves `valid` true for it.
      if (path == nullptr || !path->is_string() || !digest) return false;
      report.documents.push_back(ReportDocument{path->as_string(), *digest});
    }
  }
  return valid;
}

std::optional<PublishedRunReport> summarise_grid(const ReportGrid& grid) {
  // Checking the width and the row count first makes the fixed column positions and row 0 valid
  // for all the reads below.
  if (grid.names.size() != kStoredReportColumns.size() || grid.rows == 0) return std::nullopt;
  for (std::size_t index = 0; index < kStoredReportColumns.size(); ++index) {
    if (grid.names[index] != kStoredReportColumns[index]) return std::nullopt;
  }
  const ReportCell artifact = report_cell(grid, kArtifact, 0);
  const ReportCell kind = report_cell(grid, kKind, 0);
  const auto* artifact_text = text_of(artifact);
  if (artifact_text == nullptr || text_of(kind) == nullptr || *text_of(kind) != "run") {
    return std::nullopt;
  }
  const ReportCell outcome = report_cell(grid, kOutcome, 0);
  const ReportCell condition = report_cell(grid, kCondition, 0);
  const auto count = count_of(report_cell(grid, kCount, 0));
  if (text_of(outcome) == nullptr || !count) return std::nullopt;
  PublishedRunReport report;
  report.artifact = std::string(*artifact_text);
  // CONDITION decides the status, and OUTCOME and COUNT must agree with it. A text needs "failed"
  // and no count; a missing one needs "succeeded" and a count, so "succeeded" with COUNT 42 gives
  // ReportRunSucceeded{42}, while "failed" with COUNT 42 gives no summary.
  if (const auto* condition_text = text_of(condition)) {
    if (*text_of(outcome) != "failed" || count->has_value()) return std::nullopt;
    report.status = ReportRunFailed{std::string(*condition_text)};
  } else if (std::holds_alternative<Missing>(condition)) {
    if (*text_of(outcome) != "succeeded" || !count->has_value()) return std::nullopt;
    report.status = ReportRunSucceeded{**count};
  } else {
    return std::nullopt;
  }
  if (!read_run_details(report_cell(grid, kDetails, 0), report)) return std::nullopt;
  // Every later row must repeat the run row's artifact, even those whose kind is then skipped, so
  // rows of two artifacts cannot be mixed in one summary.
  for (std::uint64_t row = 1; row < grid.rows; ++row) {
    const ReportCell row_artifact = report_cell(grid, kArtifact, row);
    if (text_of(row_artifact) == nullptr || *text_of(row_artifact) != *artifact_text) {
      return std::nullopt;
    }
    const ReportCell row_kind = report_cell(grid, kKind, row);
    if (std::holds_alternative<BadCell>(row_kind)) return std::nullopt;
    if (text_of(row_kind) == nullptr || *text_of(row_kind) != "input") continue;
    const ReportCell name = report_cell(grid, kName, row);
    // A missing COUNT is accepted and leaves the input's records empty; a negative or non-integer
    // one refuses the report.
    const auto records = count_of(report_cell(grid, kCount, row));
    const ReportCell details = report_cell(grid, kDetails, row);
    if (text_of(name) == nullptr || !records || text_of(details) == nullptr) return std::nullopt;
    const DetailBytes bytes = report_detail_bytes(*text_of(details));
    // The variant separates "recorded as none" from "unreadable": a null `counted` means the
    // invalid alternative, while a pointer to an empty optional is a valid answer that is stored
    // as it is.
    const auto* counted = std::get_if<std::optional<std::uint64_t>>(&bytes);
    if (counted == nullptr) return std::nullopt;
    const DetailDigest digest = report_detail_digest(*text_of(details));
    const auto* digested = std::get_if<std::optional<ContentDigest>>(&digest);
    if (digested == nullptr) return std::nullopt;
    report.inputs.push_back(
        ReportInput{std::string(*text_of(name)), *records, *counted, *digested});
  }
  return report;
}

// The directory part is cut off first, so a dot in a folder name is not taken for an extension:
// "runs.v2/report" gives an empty text, "out/run.v2.CSV" gives "CSV".
std::string_view last_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::optional<PublishedRunReport> read_csv_report(std::string_view bytes) {
  std::vector<DeclaredColumn> declared;
  for (std::size_t index = 0; index < kStoredReportColumns.size(); ++index) {
    // COUNT and the column after it, TOTAL, are declared as integers because count_of accepts no
    // text, not even one made of digits.
    const bool integer = index == kCount || index == kCount + 1;
    declared.push_back(
        DeclaredColumn{std::string(kStoredReportColumns[index]),
                       integer ? ColumnType::Int : ColumnType::Str});
  }
  auto checked = check_column_names(std::move(declared));
  if (!checked) return std::nullopt;
  auto read = read_csv_typed_columns(bytes, false, *checked);
  // A failed cell conversion refuses the whole report, even in a column the summary does not use.
  if (!read || read->conversion) return std::nullopt;
  ReportGrid grid;
  grid.rows = read->rows;
  for (std::size_t index = 0; index < read->names.size(); ++index) {
    grid.names.push_back(read->names[index]);
    grid.columns.push_back(&read->columns[index]);
  }
  return summarise_grid(grid);
}

}  // namespace

DetailBytes report_detail_bytes(std::string_view details) {
  auto parsed = parse_exact_json(details);
  if (!parsed || !parsed->is_object()) return DetailBytesInvalid{};
  const JsonValue* bytes = parsed->as_object().find("bytes");
  // An absent member is invalid while a null one means no size was recorded; report_detail_digest
  // differs in accepting absence.
  if (bytes == nullptr) return DetailBytesInvalid{};
  if (bytes->is_null()) return std::optional<std::uint64_t>();
  if (!bytes->is_number()) return DetailBytesInvalid{};
  const std::string& text = bytes->as_number().text();
  if (text.empty()) return DetailBytesInvalid{};
  // Admitting digits alone rules out signs, fractions and exponents, so "-1", "1.0" and "1e3" are
  // all invalid.
  for (const char c : text) {
    if (c < '0' || c > '9') return DetailBytesInvalid{};
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A text of digits can still be too large: 18446744073709551615 is the highest value accepted,
  // and one more makes from_chars report a range error.
  if (error != std::errc() || end != text.data() + text.size()) return DetailBytesInvalid{};
  return std::optional<std::uint64_t>(value);
}

DetailDigest report_detail_digest(std::string_view details) {
  auto parsed = parse_exact_json(details);
  if (!parsed || !parsed->is_object()) return DetailDigestInvalid{};
  bool valid = true;
  std::optional<ContentDigest> digest = digest_member(parsed->as_object(), valid);
  if (!valid) return DetailDigestInvalid{};
  return digest;
}

std::optional<PublishedRunReport> summarise_report_table(const ColumnTable& table) {
  ReportGrid grid;
  grid.rows = table.rows();
  const auto& columns = table.columns();
  // The column types are not checked here; a cell of the wrong kind is caught when summarise_grid
  // reads it.
  for (std::size_t index = 0; index < table.fields().size(); ++index) {
    grid.names.push_back(table.fields()[index].name);
    grid.columns.push_back(columns[index].get());
  }
  return summarise_grid(grid);
}

std::optional<PublishedRunReport> read_published_run_report(std::string_view bytes,
                                                            std::string_view path) {
  // Lowercasing lets "Report.CSV" match; any other extension, or none, gives no summary without
  // the bytes being looked at.
  const std::string extension = ascii_lowercase(last_extension(path));
  if (extension == "parquet") {
    auto table = parquet::read_parquet_table(bytes);
    if (!table) return std::nullopt;
    return summarise_report_table(*table);
  }
  if (extension == "csv") return read_csv_report(bytes);
  return std::nullopt;
}

}  // namespace quelt

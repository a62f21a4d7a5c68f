// The rows of a run report and the ties from a run's outcome words back to
// the diagnostic vocabulary.
//
// A run report is a table with the columns ARTIFACT, KIND, SPEC_PATH, NAME,
// ID, TARGET, RULE, SEVERITY, OUTCOME, CONDITION, COUNT, TOTAL, KEYS and
// DETAILS. Some rows stand for outcomes that the run names by a word at a
// site (a handler's "absent", "invalid", ...) rather than by a diagnostic;
// the report gives them the rule of the kind the word stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic_kind_fwd.h"
#include "core/json/json_value.h"
#include "core/limit_exceeded.h"

namespace quelt {

struct RunResults;
struct RunInputResult;
struct RunRowEntry;
struct HandlerCount;
struct RunColumnResult;
struct RunCheckResult;

// The KIND of a row.
enum class RunReportScope : std::uint8_t { Run, Input, Rows, Handler, Column, Check };
// "run", "input", "rows", "handler", "column", "check".
std::string_view run_report_scope_word(RunReportScope scope);

// The kind an outcome word stands for at a site (a spec path whose
// second-last piece names the derivation operation), or nothing when the
// word names no reportable condition there.
std::optional<DiagnosticKind> parse_outcome_word(std::string_view site, std::string_view word);

// The output column a spec path is about: the name after "columns.", or
// after ".derivations." in a path under one row template ("rows.<id>" or
// "rows['<id>']"); cut before the first "[" or ".".
std::optional<std::string_view> column_of_spec_path(std::string_view spec_path);

// The nesting limit of the values a report carries.
inline constexpr std::uint64_t kReportValueDepthLimit = 128;
inline constexpr char kSemanticDepthResource[] = "semantic_depth";

struct ReportNumbersFine {
  friend bool operator==(const ReportNumbersFine&, const ReportNumbersFine&) = default;
};
// A number written "-0", or a fraction or exponent that does not read as a
// finite double.
struct ReportNumberBad {
  friend bool operator==(const ReportNumberBad&, const ReportNumberBad&) = default;
};
// Fine, the first bad number, or the depth limit ("semantic_depth", 128,
// the depth reached).
using ReportNumbersCheck = std::variant<ReportNumbersFine, ReportNumberBad, LimitExceeded>;

// Walks the value depth first from `depth` (0 at the top); each array or
// object level adds one.
ReportNumbersCheck check_report_numbers(const JsonValue& value, std::uint64_t depth = 0);

// The seven optional texts of a row, NAME to CONDITION.
struct RunReportTexts {
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::optional<std::string> target;
  std::optional<std::string> rule;
  std::optional<std::string> severity;
  std::optional<std::string> outcome;
  std::optional<std::string> condition;
};

// One row, its fourteen cells in column order; an absent optional is a
// missing cell.
struct RunReportRow {
  std::string artifact;
  RunReportScope kind{};
  std::string spec_path;
  RunReportTexts texts;
  std::optional<std::int64_t> count;
  std::optional<std::int64_t> total;
  std::optional<JsonArray> keys;
  JsonObject details;
};

RunReportRow new_run_report_row(std::string artifact, RunReportScope scope, std::string spec_path,
                                RunReportTexts texts, std::optional<std::int64_t> count,
                                std::optional<std::int64_t> total, std::optional<JsonArray> keys,
                                JsonObject details);

// Where the rows of the artifact "output" start: the artifact text and one
// cursor over each list of the run's results the rows are drawn from.
struct OutputReportRows {
  std::string_view artifact;
  std::span<const RunInputResult> inputs;
  std::span<const RunRowEntry> rows;
  std::span<const HandlerCount> handler_counts;
  std::span<const RunColumnResult> columns;
  std::span<const RunCheckResult> checks;
};

OutputReportRows start_output_report_rows(const RunResults& results);

}  // namespace quelt

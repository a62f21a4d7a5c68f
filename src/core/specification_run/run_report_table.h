// A run's report record as one table of fourteen fixed columns, one row per
// reported thing: the run, each input, each row template entry, each
// handler count, each output column and each check.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json_value.h"
#include "core/limit_exceeded.h"
#include "core/specification_run/run_report_row.h"
#include "core/specification_run/run_results.h"

namespace quelt {

struct RunReportColumn {
  std::string name;
  bool integer = false;  // COUNT and TOTAL
  friend bool operator==(const RunReportColumn&, const RunReportColumn&) = default;
};

// What a run ended with: the failure's condition, or the output row count.
struct RunFailureRecord {
  std::string condition;
};
struct RunReportRecord {
  std::string artifact;
  std::variant<RunFailureRecord, std::int64_t> run;
  RunResults results;
};

// One cell: missing, a text, an integer, a JSON object or a list of values.
using RunReportCell = std::variant<std::monostate, std::string, std::int64_t, JsonObject, JsonArray>;

struct RunReportTable {
  std::vector<RunReportColumn> columns;
  // Fourteen cells per row, in column order.
  std::vector<std::vector<RunReportCell>> rows;
};

// A record that cannot be reported, or a table that is not the table of a
// record; `reason` says which rule it broke.
struct RunReportRefusal {
  std::string reason;
  friend bool operator==(const RunReportRefusal&, const RunReportRefusal&) = default;
};
// "table_rows" above 10,000,000 rows or "semantic_depth" above 128 levels
// come as LimitExceeded.
using RunReportFailure = std::variant<LimitExceeded, RunReportRefusal>;

// ARTIFACT, KIND, SPEC_PATH, NAME, ID, TARGET, RULE, SEVERITY, OUTCOME,
// CONDITION, COUNT, TOTAL, KEYS, DETAILS; integer for COUNT and TOTAL.
std::vector<RunReportColumn> run_report_column_specs();

// The rows of an admitted record: the run row, then inputs, row entries,
// handler counts, columns and checks. A check that held reports no keys and
// an empty details object, whatever its details hold.
std::expected<std::vector<RunReportRow>, RunReportFailure> collect_run_report_rows(
    const RunReportRecord& record);

// A row's fourteen cells in column order.
std::vector<RunReportCell> run_report_row_cells(const RunReportRow& row);

RunReportTable run_report_table(const std::vector<RunReportRow>& rows);

// Accepts the table only when it is exactly the table of the record; the
// refusal names the first difference.
std::expected<void, RunReportRefusal> verify_run_report_table(const RunReportTable& table,
                                                              const RunReportRecord& record);

}  // namespace quelt

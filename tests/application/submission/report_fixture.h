// Stored run reports written by the engine's own CSV and Parquet writers,
// row by row, for the tests of their read-back and of the freshness checks.
#pragma once

#include <numeric>
#include <string>
#include <vector>

#include "adapters/csv_artifact/csv_artifact.h"
#include "adapters/output_table/output_table.h"
#include "adapters/parquet_artifact/parquet_artifact.h"

namespace quelt::testing {

// The position of a name here is its cell index in report_rows, so OUTCOME is cell 8 and DETAILS
// cell 13. Adding, removing or moving a name means changing those indexes and the width of 14 used
// below.
inline constexpr const char* kReportNames[] = {"ARTIFACT", "KIND",    "SPEC_PATH", "NAME",  "ID",
                                        "TARGET",   "RULE",    "SEVERITY",  "OUTCOME",
                                        "CONDITION", "COUNT",  "TOTAL",     "KEYS",  "DETAILS"};

// One report row: ARTIFACT, KIND, NAME, OUTCOME, CONDITION, COUNT and
// DETAILS; the other cells missing.
struct ReportRow {
  // The rows share one default artifact because the read-back gives no summary when a row names
  // another one.
  OwnedCell artifact = std::string("out/adsl.csv");
  OwnedCell kind = Missing{};
  OwnedCell name = Missing{};
  OwnedCell outcome = Missing{};
  OwnedCell condition = Missing{};
  OwnedCell count = Missing{};
  OwnedCell details = Missing{};
};

inline ReportRow run_row(std::int64_t rows) {
  ReportRow row;
  row.kind = std::string("run");
  row.outcome = std::string("succeeded");
  row.count = rows;
  return row;
}

// The record count is a cell, not an integer, so that a test can pass Missing for an input that
// has no count.
inline ReportRow input_row(std::string name, OwnedCell records, std::string details) {
  ReportRow row;
  row.kind = std::string("input");
  row.name = std::move(name);
  row.count = std::move(records);
  row.details = std::move(details);
  return row;
}

inline RowTable report_rows(const std::vector<ReportRow>& rows) {
  RowTable table;
  for (const char* name : kReportNames) {
    // string_view compares the characters; comparing the two pointers would not tell whether the
    // names are equal.
    const bool integer = std::string_view(name) == "COUNT" || std::string_view(name) == "TOTAL";
    table.columns.push_back(OutputColumn{name, integer ? ColumnType::Int : ColumnType::Str});
  }
  for (const ReportRow& row : rows) {
    // Cells start as Missing and seven are filled by position; SPEC_PATH, ID, TARGET, RULE,
    // SEVERITY, TOTAL and KEYS stay missing in every row.
    std::vector<OwnedCell> cells(14, Missing{});
    cells[0] = row.artifact;
    cells[1] = row.kind;
    cells[3] = row.name;
    cells[8] = row.outcome;
    cells[9] = row.condition;
    cells[10] = row.count;
    cells[13] = row.details;
    table.rows.push_back(std::move(cells));
  }
  return table;
}

inline std::vector<std::uint64_t> all_report_columns() {
  // Selects the columns by index, 0 to 13, in table order.
  std::vector<std::uint64_t> selection(14);
  std::iota(selection.begin(), selection.end(), 0);
  return selection;
}

inline std::string report_csv(const std::vector<ReportRow>& rows) {
  return write_csv_rows(report_rows(rows), all_report_columns(), std::nullopt).value();
}

inline std::string report_parquet(const std::vector<ReportRow>& rows) {
  return write_parquet_rows(report_rows(rows), all_report_columns()).value();
}

}  // namespace quelt::testing

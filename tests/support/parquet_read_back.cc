/*
 * Gets a text report of Parquet bytes from a Node script and builds the report expected for an
 * output table, so that a test can compare the two. read_parquet_back writes the bytes to a
 * temporary file and collects what the script prints, while expected_parquet_read_back works from
 * the table in memory. Cells are written as a type letter with hex digits, float bits or epoch
 * counts, so the comparison involves no rounding.
 */
#include "support/parquet_read_back.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <variant>

#include "support/temp_tree.h"

namespace quelt::testing {
namespace {

// The words are the physical type, the converted type and the logical type, with a dash where
// there is none.
const char* physical_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Str:
      return "BYTE_ARRAY UTF8 STRING";
    case ColumnType::Int:
      return "INT64 - -";
    case ColumnType::Float:
      return "DOUBLE - -";
    case ColumnType::Date:
      return "INT32 DATE DATE";
    case ColumnType::DateTime:
      return "INT64 TIMESTAMP_MICROS TIMESTAMP";
  }
  return "?";
}

std::string hex_bytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    // char may be signed, and a byte such as 0xC3 would then give a negative index into the
    // digits. The bytes C3 A9 become "c3a9".
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

std::int64_t days_since_epoch(const CalendarDate& date) {
  const std::chrono::year_month_day ymd{std::chrono::year{date.year},
                                        std::chrono::month{date.month}, std::chrono::day{date.day}};
  // 1970-01-02 gives 1, and dates before 1970 give negative counts.
  return std::chrono::sys_days(ymd).time_since_epoch().count();
}

}  // namespace

std::string node_peers_dir() {
  // A variable that is set but empty counts as unset, so the folder under HOME is used.
  if (const char* dir = std::getenv("QUELT_NODE_PEERS"); dir != nullptr && *dir != '\0') return dir;
  const char* home = std::getenv("HOME");
  return std::string(home == nullptr ? "" : home) + "/.cache/quelt/node-peers";
}

std::string parquet_read_back_cell(const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return "null";
  if (const auto* text = std::get_if<std::string_view>(&cell)) return "s:" + hex_bytes(*text);
  if (const auto* value = std::get_if<std::int64_t>(&cell)) return "i:" + std::to_string(*value);
  if (const auto* value = std::get_if<double>(&cell)) {
    std::uint64_t bits = 0;
    // The raw bits keep values apart that compare equal: 0.0 gives sixteen zeros and -0.0 gives
    // 8000000000000000.
    std::memcpy(&bits, value, sizeof bits);
    // Sixteen hex digits and the closing null character.
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(bits));
    return std::string("f:") + buffer;
  }
  if (const auto* date = std::get_if<CalendarDate>(&cell)) {
    return "d:" + std::to_string(days_since_epoch(*date));
  }
  if (const auto* datetime = std::get_if<DateTime>(&cell)) {
    // The day count is 64 bits wide, so the sum is too. One second past midnight on 1970-01-02 is
    // 86401 seconds, written as "t:86401000000".
    const std::int64_t seconds = days_since_epoch(datetime->date) * 86'400 +
                                 datetime->hour * 3'600 + datetime->minute * 60 + datetime->second;
    return "t:" + std::to_string(seconds * 1'000'000);
  }
  return "unexpected";
}

// Only the exact text "true" counts; "1" or "TRUE" does not.
bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// `why` is set only when nothing is returned, so callers should read it only then.
std::optional<std::string> read_parquet_back(const std::string& bytes, std::string& why) {
  const std::string peers = node_peers_dir();
  if (std::system("node --version > /dev/null 2>&1") != 0) {
    why = "node is not installed: run scripts/install-deps.sh";
    return std::nullopt;
  }
  if (!std::filesystem::exists(peers + "/node_modules/hyparquet/package.json")) {
    why = "the Parquet reader is not installed in " + peers + ": run scripts/install-deps.sh";
    return std::nullopt;
  }
  TempTree tree;
  tree.write("file.parquet", bytes);
  // The script's error output is sent into the same pipe, so its messages become part of the
  // report.
  const std::string command = "node '" QUELT_FIXTURES "/../support/parquet_read_back.mjs' '" +
                              peers + "' '" + tree.path("file.parquet") + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    why = "cannot run node";
    return std::nullopt;
  }
  std::string report;
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) report.append(buffer, read);
  const int status = ::pclose(pipe);
  // A failing reader still returns a report, with its status added at the end, so the failure
  // shows in the comparison together with the reader's own output.
  if (status != 0) report += "\n(reader exited with status " + std::to_string(status) + ")";
  return report;
}

std::string expected_parquet_read_back(const OutputTable& table,
                                       std::span<const std::uint64_t> selection,
                                       std::string_view created_by, std::uint64_t group_rows) {
  std::string report = "num_rows " + std::to_string(table.rows) + "\n";
  // group_rows must be above zero, or the loop never advances. Ten rows in groups of 4 give 4, 4
  // and 2, and an empty table gives no group line.
  for (std::uint64_t start = 0; start < table.rows; start += group_rows) {
    report += "row_group " + std::to_string(std::min(group_rows, table.rows - start)) + "\n";
  }
  report += "created_by " + std::string(created_by) + "\n";
  // The selection sets which columns appear and in what order, both here and in the row lines
  // below. Its positions are not checked, so each must be a column of the table.
  for (const std::uint64_t position : selection) {
    report += "column " + table.columns[position].name + " " +
              physical_type_name(table.columns[position].type) + "\n";
  }
  for (std::uint64_t row = 0; row < table.rows; ++row) {
    report += "row";
    for (const std::uint64_t position : selection) {
      report.append(" ").append(parquet_read_back_cell(read_column_cell(table.buffers[position], row)));
    }
    report += "\n";
  }
  return report;
}

}  // namespace quelt::testing

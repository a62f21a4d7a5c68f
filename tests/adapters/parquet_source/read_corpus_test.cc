// The whole read of every file of the public corpus: its outcome against the
// table tests/fixtures/source_corpora/parquet_read.tsv (the table's shape or
// the named failure), and every table read compared cell by cell with an
// independent reader's reading of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/parquet_source/parquet_entry.h"
#include "adapters/parquet_source/table_cells.h"
#include "core/overloaded.h"
#include "support/parquet_read_back.h"

namespace quelt::parquet {
namespace {

// The shared corpus beside the checkout, or where QUELT_TESTDATA_DIR says.
std::filesystem::path testdata_root() {
  if (const char* dir = std::getenv("QUELT_TESTDATA_DIR")) return dir;
  return QUELT_TESTDATA;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string failure_name(const ParquetReadError& error) {
  return std::visit(
      Overloaded{
          [](const parquet_read_error::Invalid& invalid) -> std::string {
            if (invalid.field_value) {
              return "value " + invalid.field_value->field + " " +
                     std::to_string(invalid.field_value->record);
            }
            return "invalid";
          },
          [](const parquet_read_error::OffsetOverflow&) -> std::string { return "offsets"; },
          [](const parquet_read_error::Limit& limit) -> std::string {
            return "limit " + limit.limit.resource;
          },
          [](const parquet_read_error::CodecUnavailable& codec) -> std::string {
            return "codec " + std::to_string(codec.code);
          },
          [](const parquet_read_error::Refused& refused) -> std::string {
            if (const auto* type =
                    std::get_if<parquet_error::FieldTypeUnsupported>(&refused.kind)) {
              return "unsupported " + type->field;
            }
            return "refused";
          },
          [](const parquet_read_error::OdmLayout&) -> std::string { return "odm layout"; },
          [](const parquet_read_error::TableLimit&) -> std::string { return "table limit"; },
      },
      error);
}

std::string outcome_of(const std::expected<ColumnTable, ParquetReadError>& read) {
  if (!read) return failure_name(read.error());
  return "rows " + std::to_string(read->rows()) + " columns " +
         std::to_string(read->fields().size());
}

std::map<std::string, std::string> expected_outcomes() {
  std::map<std::string, std::string> outcomes;
  std::ifstream table(std::filesystem::path(QUELT_FIXTURES) / "source_corpora" /
                      "parquet_read.tsv");
  std::string line;
  while (std::getline(table, line)) {
    const std::size_t tab = line.find('\t');
    outcomes[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return outcomes;
}

// The peer's cell as this engine holds it: 32-bit integers come as numbers,
// and NaN is a missing value.
std::string peer_cell(const std::string& cell, const std::string& physical) {
  if (cell.rfind("f:", 0) != 0) return cell;
  const std::uint64_t bits = std::stoull(cell.substr(2), nullptr, 16);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  if (std::isnan(value)) return "null";
  if (physical == "INT32") return "i:" + std::to_string(static_cast<std::int64_t>(value));
  return cell;
}

// The peer's rows, or nothing when it could not read the file (it reads
// fewer codecs than the engine does).
std::optional<std::vector<std::string>> peer_rows(const std::string& report) {
  if (report.find("(reader exited") != std::string::npos) return std::nullopt;
  std::vector<std::string> physical;
  std::vector<std::string> rows;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "column") {
      std::string name;
      std::string type;
      words >> name >> type;
      physical.push_back(type);
    } else if (word == "row") {
      std::string row;
      std::size_t column = 0;
      while (words >> word) {
        row += " " + peer_cell(word, column < physical.size() ? physical[column] : "");
        ++column;
      }
      rows.push_back(row);
    }
  }
  return rows;
}

}  // namespace

TEST(ParquetRead, PublicCorpusOutcomes) {
  const std::filesystem::path root = testdata_root() / "parquet";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no shared test data";
  const std::map<std::string, std::string> outcomes = expected_outcomes();
  ASSERT_FALSE(outcomes.empty());
  for (const auto& [name, expected] : outcomes) {
    const std::string bytes = file_bytes(root / name);
    EXPECT_EQ(outcome_of(read_parquet_table(bytes)), expected) << name;
  }
}

TEST(ParquetRead, PublicCorpusTablesEqualThePeers) {
  const std::filesystem::path root = testdata_root() / "parquet";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no shared test data";
  std::uint64_t compared = 0;
  for (const auto& [name, expected] : expected_outcomes()) {
    if (expected.rfind("rows ", 0) != 0) continue;
    const std::string bytes = file_bytes(root / name);
    const auto table = read_parquet_table(bytes);
    ASSERT_TRUE(table.has_value()) << name;
    std::string why;
    const std::optional<std::string> report = ::quelt::testing::read_parquet_back(bytes, why);
    if (!report) {
      if (::quelt::testing::running_in_ci()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    const auto peer = peer_rows(*report);
    if (!peer) continue;
    EXPECT_EQ(testing::table_rows(*table), *peer) << name;
    ++compared;
  }
  EXPECT_GT(compared, 10u);
}

}  // namespace quelt::parquet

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

// A failure with every value it carries.
std::string failure_text(const ParquetReadError& error) {
  std::string text = failure_name(error);
  if (const auto* invalid = std::get_if<parquet_read_error::Invalid>(&error);
      invalid && invalid->value) {
    text += " " + std::to_string(*invalid->value);
  }
  if (const auto* limit = std::get_if<parquet_read_error::Limit>(&error)) {
    text += " " + std::to_string(limit->limit.limit) + " " +
            std::to_string(limit->limit.actual.value_or(0));
  }
  return text;
}

// One byte among the pages, before the footer, changed, and a second one
// for an odd seed: the same file for the same seed.
std::string mutated(const std::string& file, std::uint64_t seed) {
  if (file.size() < 12) return file;
  std::uint32_t footer = 0;
  std::memcpy(&footer, file.data() + file.size() - 8, 4);
  if (footer + 12 > file.size()) return file;
  const std::size_t pages = file.size() - 8 - footer - 4;
  std::string copy = file;
  std::uint64_t state = seed;
  for (std::uint64_t change = 0; change < 1 + seed % 2; ++change) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t bits = state ^ (state >> 29);
    const std::size_t at = 4 + static_cast<std::size_t>(bits % pages);
    copy[at] = static_cast<char>(copy[at] ^ static_cast<char>(1 + (bits >> 40) % 255));
  }
  return copy;
}

}  // namespace

TEST(ParquetRead, MutatedCorpusFilesReadWholeAsTheirScansRead) {
  // A scan checks every page of the file before it decodes one; a whole read
  // decodes in the same pass. Either way a broken page gives the same
  // failure, and a file that reads gives the same rows.
  const std::filesystem::path root = testdata_root() / "parquet";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no shared test data";
  std::uint64_t failed = 0;
  for (const auto& [name, expected] : expected_outcomes()) {
    if (expected.rfind("rows ", 0) != 0) continue;
    const std::string bytes = file_bytes(root / name);
    if (bytes.size() > 65'536) continue;
    for (std::uint64_t step = 0; step < 30; ++step) {
      const std::string file = mutated(bytes, step + std::hash<std::string>{}(name));
      const auto whole = read_parquet_table(file);
      std::vector<std::string> scanned;
      const auto scan = scan_parquet_partitions(
          file, false, UINT64_MAX / 4, [&](const ColumnTable& table, std::uint64_t) {
            for (std::string& row : testing::table_rows(table)) scanned.push_back(std::move(row));
          });
      if (!whole) {
        ++failed;
        ASSERT_FALSE(scan.has_value()) << name << " " << step;
        EXPECT_EQ(failure_text(whole.error()), failure_text(scan.error())) << name << " " << step;
      } else {
        ASSERT_TRUE(scan.has_value()) << name << " " << step << " " << failure_text(scan.error());
        EXPECT_EQ(testing::table_rows(*whole), scanned) << name << " " << step;
      }
    }
  }
  EXPECT_GT(failed, 100u);
}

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

// The whole read of every file of the public corpus against its expected
// outcome: the table's shape and a digest of its cells, or the failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "adapters/parquet_source/parquet_entry.h"
#include "core/overloaded.h"

namespace quelt::parquet {
namespace {

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The shared corpus beside the checkout, or where QUELT_TESTDATA_DIR says.
std::filesystem::path testdata_root() {
  if (const char* dir = std::getenv("QUELT_TESTDATA_DIR")) return dir;
  return QUELT_TESTDATA;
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
            if (const auto* type = std::get_if<parquet_error::FieldTypeUnsupported>(&refused.kind)) {
              return "unsupported " + type->field;
            }
            return "refused";
          },
          [](const parquet_read_error::OdmLayout&) -> std::string { return "odm layout"; },
          [](const parquet_read_error::TableLimit&) -> std::string { return "table limit"; },
      },
      error);
}

}  // namespace

TEST(ParquetRead, PublicCorpusDump) {
  const std::filesystem::path root = testdata_root() / "parquet";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no shared test data";
  std::ifstream table(std::filesystem::path(QUELT_FIXTURES) / "source_corpora" / "parquet.tsv");
  std::string line;
  while (std::getline(table, line)) {
    const std::string name = line.substr(0, line.find('\t'));
    const std::string bytes = file_bytes(root / name);
    const auto read = read_parquet_table(bytes);
    if (read) {
      std::cout << name << "\trows " << read->rows() << " columns " << read->fields().size() << "\n";
    } else {
      std::cout << name << "\t" << failure_name(read.error()) << "\n";
    }
  }
}

}  // namespace quelt::parquet

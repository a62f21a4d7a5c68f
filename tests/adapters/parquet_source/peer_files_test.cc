// Files of two independent writers read by the engine and compared cell by
// cell with DuckDB's reading: DuckDB writes every admitted kind with missing
// values in each of its codecs, with dictionaries on and off and row groups
// of several sizes; parquet-wasm rewrites such a file with the delta
// encodings, BYTE_STREAM_SPLIT, version 2 pages, the legacy LZ4 codec and
// its embedded Arrow schema. The leaves of every file of the public corpus
// are described as DuckDB's parquet_schema() describes them. The peers run in node from $QUELT_NODE_PEERS
// (scripts/install-deps.sh); without them the tests are skipped, and fail
// under CI=true.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/parquet_source/parquet_entry.h"
#include "adapters/parquet_source/table_cells.h"
#include "support/parquet_read_back.h"
#include "support/temp_tree.h"

namespace quelt::parquet {
namespace {

// Why the peers cannot run, or nothing when they can.
std::optional<std::string> peers_missing() {
  if (std::system("node --version > /dev/null 2>&1") != 0) return "node is not installed";
  for (const char* package : {"@duckdb/node-api", "parquet-wasm"}) {
    if (!std::filesystem::exists(::quelt::testing::node_peers_dir() + "/node_modules/" + package +
                                 "/package.json")) {
      return std::string(package) + " is not installed: run scripts/install-deps.sh";
    }
  }
  return std::nullopt;
}

#define QUELT_REQUIRE_PEERS()                                           \
  do {                                                                  \
    if (const auto quelt_missing_ = peers_missing()) {                  \
      if (::quelt::testing::running_in_ci()) FAIL() << *quelt_missing_; \
      GTEST_SKIP() << *quelt_missing_;                                  \
    }                                                                   \
  } while (false)

// The script's output, or its error text after a line "failed".
std::string run_peers(const std::string& arguments) {
  const std::string command = "node '" QUELT_FIXTURES "/../support/parquet_peers.mjs' '" +
                              ::quelt::testing::node_peers_dir() + "' " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "failed\ncannot run node";
  std::string out;
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, read);
  if (::pclose(pipe) != 0) return "failed\n" + out;
  return out;
}

std::vector<std::string> duckdb_rows(const std::string& report) {
  std::vector<std::string> rows;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("row", 0) == 0) rows.push_back(line.substr(3));
  }
  return rows;
}

std::string written_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ParquetPeers, DuckDbFilesReadAsDuckDbReadsThem) {
  QUELT_REQUIRE_PEERS();
  ::quelt::testing::TempTree tree;
  const struct {
    const char* codec;
    const char* dictionary;
    int row_group;
  } cases[] = {
      {"uncompressed", "on", 100'000}, {"snappy", "on", 1'000},  {"snappy", "off", 700},
      {"gzip", "off", 1'000},          {"zstd", "on", 333},      {"brotli", "on", 1'000},
      {"lz4", "off", 1'000},           {"lz4_raw", "on", 2'048},
  };
  for (const auto& c : cases) {
    const std::string name =
        std::string(c.codec) + "_" + c.dictionary + "_" + std::to_string(c.row_group) + ".parquet";
    const std::string path = tree.path(name);
    const std::string written =
        run_peers("duckdb-write '" + path + "' " + c.codec + " " + c.dictionary + " " +
                  std::to_string(c.row_group) + " 2500");
    ASSERT_EQ(written.rfind("failed", 0), std::string::npos) << name << "\n" << written;
    const std::string expected = run_peers("duckdb-read '" + path + "'");
    ASSERT_EQ(expected.rfind("failed", 0), std::string::npos) << name << "\n" << expected;
    const auto table = read_parquet_table(written_bytes(path));
    ASSERT_TRUE(table.has_value()) << name << " " << table.error().index();
    EXPECT_EQ(testing::table_rows(*table), duckdb_rows(expected)) << name;
    // Every kind is admitted: 32-, 16- and 8-bit integers read as integers.
    EXPECT_EQ(table->fields().size(), 8u) << name;
  }
}

TEST(ParquetPeers, ParquetWasmEncodingsReadAsTheirSourceTable) {
  QUELT_REQUIRE_PEERS();
  ::quelt::testing::TempTree tree;
  const std::string source = tree.path("source.parquet");
  ASSERT_EQ(
      run_peers("duckdb-write '" + source + "' uncompressed on 100000 2500").rfind("failed", 0),
      std::string::npos);
  const std::vector<std::string> expected = duckdb_rows(run_peers("duckdb-read '" + source + "'"));
  ASSERT_EQ(expected.size(), 2'500u);
  const struct {
    const char* what;
    const char* arguments;
  } cases[] = {
      {"version 2 pages with delta integers and lengths",
       "ZSTD 2 i64=DELTA_BINARY_PACKED i32=DELTA_BINARY_PACKED s=DELTA_LENGTH_BYTE_ARRAY"},
      {"prefix-compressed texts and split floats",
       "SNAPPY 1 s=DELTA_BYTE_ARRAY f=BYTE_STREAM_SPLIT"},
      {"version 2 pages split and delta", "GZIP 2 f=BYTE_STREAM_SPLIT t=DELTA_BINARY_PACKED"},
      {"the legacy LZ4 codec", "LZ4 1"},
      {"LZ4 blocks and Brotli", "LZ4_RAW 2 d=DELTA_BINARY_PACKED"},
      {"Brotli", "BROTLI 1 s=DELTA_BYTE_ARRAY"},
  };
  for (const auto& c : cases) {
    const std::string out = tree.path("rewritten.parquet");
    const std::string rewritten =
        run_peers("wasm-rewrite '" + source + "' '" + out + "' " + c.arguments);
    ASSERT_EQ(rewritten.rfind("failed", 0), std::string::npos) << c.what << "\n" << rewritten;
    const auto table = read_parquet_table(written_bytes(out));
    ASSERT_TRUE(table.has_value()) << c.what << " " << table.error().index();
    EXPECT_EQ(testing::table_rows(*table), expected) << c.what;
  }
}

}  // namespace
}  // namespace quelt::parquet

namespace quelt::parquet {
namespace {

// A leaf description in the peer script's "leaf" line form.
std::string leaf_line(const LeafDescription& leaf) {
  return "leaf\t" + leaf.path + "\t" + leaf.physical + "\t" + leaf.converted + "\t" +
         leaf.logical.value_or("-") + "\t" + std::to_string(leaf.precision) + "\t" +
         std::to_string(leaf.scale) + "\t" + std::to_string(leaf.max_definition_level) + "\t" +
         std::to_string(leaf.max_repetition_level);
}

// Every file of the public corpus whose footer DuckDB reads is described
// leaf for leaf as DuckDB's parquet_schema() describes it.
TEST(ParquetPeers, CorpusLeafDescriptionsEqualDuckDbSchema) {
  const std::filesystem::path root = std::filesystem::path(QUELT_TESTDATA) / "parquet";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no shared test data";
  QUELT_REQUIRE_PEERS();
  std::vector<std::string> files;
  for (const char* folder : {"data", "bad_data"}) {
    for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".md") || name.ends_with(".csv")) continue;
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  std::string arguments = "duckdb-schema";
  for (const std::string& file : files) arguments += " '" + file + "'";
  const std::string report = run_peers(arguments);
  ASSERT_EQ(report.rfind("failed", 0), std::string::npos) << report;

  std::map<std::string, std::vector<std::string>> peer;
  std::set<std::string> unread;
  std::istringstream lines(report);
  std::string line;
  std::string file;
  while (std::getline(lines, line)) {
    if (line.rfind("file ", 0) == 0) {
      file = line.substr(5);
      peer[file];
    } else if (line == "unread") {
      unread.insert(file);
    } else if (line.rfind("leaf\t", 0) == 0) {
      peer[file].push_back(line);
    }
  }
  ASSERT_EQ(peer.size(), files.size());
  std::size_t compared = 0;
  std::size_t refused = 0;
  std::map<std::string, std::string> admission;
  std::ifstream table(QUELT_FIXTURES "/source_corpora/parquet.tsv");
  for (std::string row; std::getline(table, row);) {
    const std::size_t tab = row.find('\t');
    if (tab != std::string::npos) admission[row.substr(0, tab)] = row.substr(tab + 1);
  }
  ASSERT_FALSE(admission.empty());
  for (const std::string& path : files) {
    if (unread.contains(path)) continue;
    const auto described = describe_parquet_source_schema(written_bytes(path));
    if (!described) {
      // A footer DuckDB reads over a body the framing or the footer's
      // checks refuse: the admission table says the file is invalid.
      const std::string relative = std::filesystem::relative(path, root).string();
      EXPECT_EQ(admission[relative], "invalid") << relative << " is read by DuckDB";
      ++refused;
      continue;
    }
    std::vector<std::string> ours;
    for (const LeafDescription& leaf : *described) ours.push_back(leaf_line(leaf));
    EXPECT_EQ(ours, peer[path]) << path;
    ++compared;
  }
  EXPECT_GE(compared, 60u);
  EXPECT_GE(unread.size(), 1u);
  EXPECT_LE(refused, 6u);
}

}  // namespace
}  // namespace quelt::parquet

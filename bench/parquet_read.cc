// Reading the 1-million-row lab table of the ADLB benchmark from Parquet
// into a column table, as DuckDB writes it with SNAPPY and with ZSTD, and
// plain-encoded (no dictionary) uncompressed, with SNAPPY and with ZSTD,
// against DuckDB reading the same file into a table on one thread in the
// same run (its fastest of five reads is the counter duckdb_seconds; ratio
// is the engine's time over it). The ratio cases also give the first read of
// each side (duckdb_first_seconds in a fresh instance, engine_first_seconds
// the case's first read: run one case per process for a cold figure; the
// memory the file was made with is handed back before it) and check that
// the engine's table has the rows and columns DuckDB read.
// DuckDB runs in node from $QUELT_NODE_PEERS (see scripts/install-deps.sh);
// without it the engine reads a file of its own writer and no comparison is
// made. QUELT_BENCH_ROWS sets another row count.
#include <benchmark/benchmark.h>

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "adapters/parquet_artifact/parquet_artifact.h"
#include "adapters/parquet_source/parquet_entry.h"
#include "adlb_study.h"
#include "smoke.h"

namespace {

std::string peers_dir() {
  if (const char* dir = std::getenv("QUELT_NODE_PEERS"); dir != nullptr && *dir != '\0') return dir;
  const char* home = std::getenv("HOME");
  return std::string(home == nullptr ? "" : home) + "/.cache/quelt/node-peers";
}

bool duckdb_available() {
  return std::system("node --version > /dev/null 2>&1") == 0 &&
         std::filesystem::exists(peers_dir() + "/node_modules/@duckdb/node-api/package.json");
}

std::optional<std::string> run_peer(const std::string& arguments) {
  const std::string command = "node '" QUELT_BENCH_DIR "/parquet_peer.mjs' '" + peers_dir() + "' " +
                              arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[256];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, read);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct PeerFile {
  std::string bytes;
  std::optional<double> duckdb_seconds;
  std::optional<double> duckdb_first_seconds;
};

// The lab table written by DuckDB with `codec` ("plain_" before it: every
// column plain-encoded), and DuckDB's own read times.
PeerFile make_peer_file(const std::string& form) {
  PeerFile file;
  const bool plain = form.starts_with("plain_");
  const std::string codec = plain ? form.substr(6) : form;
  const quelt::adlb::Study study = quelt::adlb::generate_study(quelt::bench::rows(1'000'000));
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("quelt_parquet_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path csv = dir / "lb.csv";
  const std::filesystem::path parquet = dir / ("lb_" + form + ".parquet");
  std::ofstream(csv, std::ios::binary) << quelt::adlb::lab_csv(study);
  if (duckdb_available() &&
      run_peer("write '" + csv.string() + "' '" + parquet.string() + "' " + codec +
               (plain ? " plain" : ""))) {
    file.bytes = file_bytes(parquet);
    if (auto seconds = run_peer("time '" + parquet.string() + "' 5")) {
      std::istringstream figures(*seconds);
      double first = 0;
      double best = 0;
      if (figures >> first >> best) {
        file.duckdb_first_seconds = first;
        file.duckdb_seconds = best;
      }
    }
  } else {
    // No peer: a file of the engine's own writer, uncompressed.
    quelt::RowTable table;
    table.columns = {{"USUBJID", quelt::ColumnType::Str},
                     {"LBSEQ", quelt::ColumnType::Int},
                     {"LBTESTCD", quelt::ColumnType::Str},
                     {"LBSTRESN", quelt::ColumnType::Float}};
    for (const quelt::adlb::LabRecord& record : study.lab) {
      table.rows.push_back({quelt::OwnedCell{record.usubjid}, quelt::OwnedCell{record.lbseq},
                            quelt::OwnedCell{record.lbtestcd},
                            record.lbstresn ? quelt::OwnedCell{*record.lbstresn}
                                            : quelt::OwnedCell{quelt::Missing{}}});
    }
    const std::vector<std::uint64_t> selection{0, 1, 2, 3};
    file.bytes = *quelt::write_parquet_rows(table, selection);
  }
  std::filesystem::remove_all(dir);
  return file;
}

const PeerFile& peer_file(const std::string& form) {
  static std::map<std::string, PeerFile> files;
  if (auto found = files.find(form); found != files.end()) return found->second;
  PeerFile& file = files[form] = make_peer_file(form);
  // The study leaves millions of small blocks freed, which the allocator
  // merges at the next large request: that would be the engine's first
  // read, which is to stand for the first read of a fresh process.
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
  return file;
}

void BM_ReadParquet(benchmark::State& state, const std::string& codec) {
  const PeerFile& file = peer_file(codec);
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto table = quelt::parquet::read_parquet_table(file.bytes);
    if (!table) {
      state.SkipWithError("the file did not read");
      return;
    }
    rows = table->rows();
    benchmark::DoNotOptimize(table);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes.size()));
  if (file.duckdb_seconds) {
    state.counters["duckdb_seconds"] = *file.duckdb_seconds;
  }
}

void BM_ReadParquetRatio(benchmark::State& state, const std::string& codec) {
  const PeerFile& file = peer_file(codec);
  double best = 1e300;
  std::optional<double> first;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto table = quelt::parquet::read_parquet_table(file.bytes);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!table) {
      state.SkipWithError("the file did not read");
      return;
    }
    // DuckDB read the file's 16 columns, every row.
    if (file.duckdb_seconds && (table->rows() != quelt::bench::rows(1'000'000) ||
                                table->fields().size() != 16)) {
      state.SkipWithError("the engine's table differs from DuckDB's");
      return;
    }
    if (!first) first = seconds;
    best = std::min(best, seconds);
    state.SetIterationTime(seconds);
  }
  if (file.duckdb_seconds) {
    state.counters["engine_best_seconds"] = best;
    state.counters["duckdb_seconds"] = *file.duckdb_seconds;
    state.counters["ratio"] = best / *file.duckdb_seconds;
    state.counters["engine_first_seconds"] = first.value_or(0);
    state.counters["duckdb_first_seconds"] = file.duckdb_first_seconds.value_or(0);
    state.counters["first_ratio"] = first.value_or(0) / file.duckdb_first_seconds.value_or(1);
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_ReadParquet, snappy, std::string("snappy"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadParquet, zstd, std::string("zstd"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadParquetRatio, snappy, std::string("snappy"))
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadParquetRatio, zstd, std::string("zstd"))
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadParquetRatio, plain_uncompressed, std::string("plain_uncompressed"))
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadParquetRatio, plain_snappy, std::string("plain_snappy"))
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadParquetRatio, plain_zstd, std::string("plain_zstd"))
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

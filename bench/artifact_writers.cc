// Writing a derived laboratory analysis table (ADLB-like, 1 million rows of
// 16 columns, adlb/adlb_output.h) as a CSV and as a Parquet artifact, one
// range per 100,000 rows as a save cuts it.
//
// The rate reported (bytes_per_second) is the output file's bytes over the
// time of the write. QUELT_BENCH_ROWS sets another row count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "adapters/csv_artifact/csv_artifact.h"
#include "adapters/parquet_artifact/parquet_artifact.h"
#include "adlb_output.h"
#include "smoke.h"

namespace {

using quelt::OutputTable;

const OutputTable& adlb_table() {
  static const OutputTable table = quelt::bench::make_adlb_output_table(quelt::bench::rows(1'000'000));
  return table;
}

std::vector<std::uint64_t> every_column(const OutputTable& table) {
  std::vector<std::uint64_t> selection(table.columns.size());
  std::iota(selection.begin(), selection.end(), 0);
  return selection;
}

void BM_CsvArtifact(benchmark::State& state) {
  const OutputTable& table = adlb_table();
  const std::vector<std::uint64_t> selection = every_column(table);
  const std::vector<quelt::RowRange> ranges = quelt::table_row_ranges(table.rows, 100'000);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto artifact = quelt::write_csv_artifact(table, selection, std::nullopt, ranges);
    if (!artifact) state.SkipWithError("the write failed");
    bytes = artifact->bytes.size();
    benchmark::DoNotOptimize(artifact);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_CsvArtifact)->Unit(benchmark::kMillisecond);

void BM_ParquetArtifact(benchmark::State& state) {
  const OutputTable& table = adlb_table();
  const std::vector<std::uint64_t> selection = every_column(table);
  const std::vector<quelt::RowRange> ranges = quelt::table_row_ranges(table.rows, 100'000);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto artifact = quelt::write_parquet_artifact(table, selection, ranges);
    if (!artifact) state.SkipWithError("the write failed");
    bytes = artifact->bytes.size();
    benchmark::DoNotOptimize(artifact);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ParquetArtifact)->Unit(benchmark::kMillisecond);

}  // namespace

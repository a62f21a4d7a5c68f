// Handing a run's output to the host: filling the public table of the
// ADLB-like output (adlb/adlb_output.h) from its column buffers and building
// its Arrow view, against a memcpy of the same bytes in the same run; and
// writing the typed rows text of the same table.
//
// Each benchmark runs first over 1,000 rows (a quick case, which is all a
// smoke run needs) and then over 1 million, or QUELT_BENCH_ROWS rows;
// under QUELT_BENCH_SMOKE both cases are quick.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <variant>
#include <vector>

#include "adapters/arrow_bridge/arrow_bridge.h"
#include "adapters/public_table/public_column_table.h"
#include "adapters/public_table/public_table.h"
#include "adapters/table_rows/public_output.h"
#include "adapters/table_rows/rows_text.h"
#include "adlb_output.h"
#include "core/column_table/column_table.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "smoke.h"

namespace {

using quelt::OutputTable;

constexpr std::int64_t kQuickRows = 1'000;
const std::int64_t kFullRows = static_cast<std::int64_t>(quelt::bench::rows(1'000'000));

const OutputTable& adlb_table(std::int64_t rows) {
  static std::map<std::int64_t, OutputTable> tables;
  auto found = tables.find(rows);
  if (found == tables.end()) {
    found =
        tables.emplace(rows, quelt::bench::make_adlb_output_table(static_cast<std::uint64_t>(rows)))
            .first;
  }
  return found->second;
}

std::vector<std::uint64_t> every_column(const OutputTable& table) {
  std::vector<std::uint64_t> selection(table.columns.size());
  std::iota(selection.begin(), selection.end(), 0);
  return selection;
}

// The bytes a public table of the output holds: values, text bytes and
// offsets, and presence words.
std::uint64_t public_bytes(const OutputTable& table) {
  std::uint64_t bytes = 0;
  for (const quelt::ColumnBuffer& buffer : table.buffers) {
    bytes += (table.rows + 63) / 64 * 8;
    if (const auto* text = buffer.get_if<quelt::column_storage::Text>()) {
      bytes += text->bytes.size() + (table.rows + 1) * 8;
    } else {
      bytes += table.rows * 8;
    }
  }
  return bytes;
}

void BM_MemcpyOfPublicBytes(benchmark::State& state) {
  const OutputTable& table = adlb_table(state.range(0));
  const std::vector<char> source(public_bytes(table), 'x');
  std::vector<char> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(source.size() * state.iterations()));
}
BENCHMARK(BM_MemcpyOfPublicBytes)->Arg(kQuickRows)->Arg(kFullRows)->Unit(benchmark::kMillisecond);

// The same copy into memory allocated for it, as the public table's buffers
// are: the first touch of each fresh page is paid here too, unless the
// allocator keeps freed memory (run with
// GLIBC_TUNABLES=glibc.malloc.trim_threshold=...:glibc.malloc.mmap_threshold=...
// for the warm figures).
void BM_MemcpyIntoFreshBytes(benchmark::State& state) {
  const OutputTable& table = adlb_table(state.range(0));
  const std::vector<char> source(public_bytes(table), 'x');
  for (auto _ : state) {
    auto target = std::make_unique_for_overwrite<char[]>(source.size());
    std::memcpy(target.get(), source.data(), source.size());
    benchmark::DoNotOptimize(target.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(source.size() * state.iterations()));
}
BENCHMARK(BM_MemcpyIntoFreshBytes)->Arg(kQuickRows)->Arg(kFullRows)->Unit(benchmark::kMillisecond);

void BM_PublicTableWithArrowView(benchmark::State& state) {
  const OutputTable& table = adlb_table(state.range(0));
  const std::vector<std::uint64_t> selection = every_column(table);
  for (auto _ : state) {
    auto built = quelt::output_public_table(table, selection, 0);
    if (!built) {
      state.SkipWithError("the table was refused");
      break;
    }
    benchmark::DoNotOptimize(&quelt::init_arrow_view(*built));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(public_bytes(table) * state.iterations()));
}
BENCHMARK(BM_PublicTableWithArrowView)
    ->Arg(kQuickRows)
    ->Arg(kFullRows)
    ->Unit(benchmark::kMillisecond);

// Writes the rows text with `write` once per iteration, counting its bytes.
template <class Write>
void measure_rows_text(benchmark::State& state, const Write& write) {
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto text = write();
    if (!text) {
      state.SkipWithError("the rows text was refused");
      break;
    }
    bytes = (*text)->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_TypedRowsText(benchmark::State& state) {
  const OutputTable& table = adlb_table(state.range(0));
  measure_rows_text(state, [&table] { return quelt::write_table_rows_json(table, {}); });
}
BENCHMARK(BM_TypedRowsText)->Arg(kQuickRows)->Arg(kFullRows)->Unit(benchmark::kMillisecond);

// The same rows as a decoded source, a column table, as a report's source
// entries render theirs.
void BM_SourceTypedRowsText(benchmark::State& state) {
  const OutputTable& table = adlb_table(state.range(0));
  auto public_table = quelt::output_public_table(table, every_column(table), 0);
  if (!public_table) {
    state.SkipWithError("the public table was refused");
    return;
  }
  auto source = quelt::column_table_from_public_table(*std::move(public_table));
  if (!source) {
    state.SkipWithError("the source table was refused");
    return;
  }
  measure_rows_text(state, [&source] {
    quelt::RowsTextBuffer buffer;
    if (auto appended = quelt::append_table_rows_json(buffer, *source); !appended) {
      return decltype(quelt::close_rows_text(std::move(buffer)))(std::unexpect,
                                                                 std::move(appended).error());
    }
    return quelt::close_rows_text(std::move(buffer));
  });
}
BENCHMARK(BM_SourceTypedRowsText)->Arg(kQuickRows)->Arg(kFullRows)->Unit(benchmark::kMillisecond);

}  // namespace

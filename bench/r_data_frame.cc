// Handing a table to R as a data frame: an ADaM-like table of 16 columns
// (six text columns of 1 to 1,000 distinct values, four float, three int,
// two date and one date-time column, some cells missing) converted by the R
// module inside an embedded R session, over 1,000 rows and then 1 million
// (or QUELT_BENCH_ROWS) rows.
#include <benchmark/benchmark.h>

#include <Rembedded.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "r/data_frame.h"
#include "r/r_api.h"
#include "smoke.h"

namespace {

// Fills a table in memory from row numbers alone and times its conversion into an R data frame.
// The tables are cached per row count, so the benchmark pays for filling one before its loop
// starts. The conversion needs a running R session, so this program has its own `main`, which
// starts R, prepares the unwind token, runs the benchmarks and then ends R.
constexpr std::int64_t kQuickRows = 1'000;
// Set during static initialisation; it has to stand above the benchmark's registration, which
// reads it in that same phase.
const std::int64_t kFullRows = static_cast<std::int64_t>(quelt::bench::rows(1'000'000));

quelt::PublicTable make_table(std::int64_t rows) {
  using namespace std::string_literals;
  std::vector<quelt::NamedPublicColumn> columns;
  // Each text column's name with its number of distinct values.
  const std::pair<const char*, int> texts[] = {{"STUDYID", 1},   {"USUBJID", 1000}, {"PARAMCD", 50},
                                               {"PARAM", 50},    {"AVALC", 200},    {"AVISIT", 20}};
  for (const auto& [name, distinct] : texts) {
    std::vector<std::string> values;
    for (int k = 0; k < distinct; ++k) values.push_back(std::string(name) + "-" + std::to_string(k));
    quelt::Text text;
    for (std::int64_t row = 0; row < rows; ++row) {
      // Rows 5, 102, 199 and so on are missing in each text column.
      if (row % 97 == 5) {
        quelt::push_text_cell(text, std::nullopt);
      } else {
        // 7919 shares no factor with the distinct counts above, so the product walks through all
        // values before repeating, and neighbouring rows differ where there is more than one
        // value. With 1000 values, rows 1 and 2 take values 919 and 838.
        quelt::push_text_cell(text, values[static_cast<std::size_t>((row * 7919) % distinct)]);
      }
    }
    columns.emplace_back(name, quelt::PublicColumn::str(std::move(text)));
  }
  for (const char* name : {"AVAL", "BASE", "CHG", "PCHG"}) {
    quelt::FloatValues values;
    for (std::int64_t row = 0; row < rows; ++row) {
      // Rows 3, 34, 65 and so on are missing; the others rise by 0.25, so row 4 holds 2.0.
      quelt::push_float_cell(values, row % 31 == 3 ? std::nullopt
                                                   : std::optional<double>(row * 0.25 + 1));
    }
    columns.emplace_back(name, quelt::PublicColumn::float64(std::move(values)));
  }
  for (const char* name : {"AVISITN", "ASEQ", "AGE"}) {
    quelt::IntValues values;
    for (std::int64_t row = 0; row < rows; ++row) quelt::push_wide_cell(values, row % 1000);
    columns.emplace_back(name, quelt::PublicColumn::int64(std::move(values)));
  }
  for (const char* name : {"ADT", "TRTSDT"}) {
    quelt::DayValues values;
    for (std::int64_t row = 0; row < rows; ++row) {
      // Days run from 18000 to 19999 and start over after 2000 rows.
      quelt::push_date_days_cell(values, static_cast<std::int32_t>(18000 + row % 2000));
    }
    columns.emplace_back(name, quelt::PublicColumn::date(std::move(values)));
  }
  quelt::IntValues seconds;
  for (std::int64_t row = 0; row < rows; ++row) {
    quelt::push_wide_cell(seconds, 1'600'000'000 + row * 60);
  }
  columns.emplace_back("ADTM", quelt::PublicColumn::datetime(std::move(seconds)));
  auto table = quelt::new_public_table(std::move(columns));
  // A refused table is a mistake in this function, and there is no benchmark state here to report
  // it to.
  if (!table) std::abort();
  return std::move(*table);
}

const quelt::PublicTable& table_of(std::int64_t rows) {
  static std::map<std::int64_t, quelt::PublicTable> tables;
  auto found = tables.find(rows);
  // References into a `std::map` survive later insertions, so a table handed out for one row count
  // stays valid when the next is added.
  if (found == tables.end()) found = tables.emplace(rows, make_table(rows)).first;
  return found->second;
}

void BM_TableToDataFrame(benchmark::State& state) {
  const quelt::PublicTable& table = table_of(state.range(0));
  quelt::r::table_to_data_frame(table);  // builds the Arrow view once, as a run's table keeps it
  for (auto _ : state) {
    auto frame = quelt::r::table_to_data_frame(table);
    if (!frame) {
      state.SkipWithError(frame.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(*frame);
    // The collection runs with the clock stopped, so that clearing up after this frame weighs less
    // on the next timed conversion.
    state.PauseTiming();
    R_gc();
    state.ResumeTiming();
  }
  // Counts rows as items, so the report shows rows per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TableToDataFrame)->Arg(kQuickRows)->Arg(kFullRows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The benchmark embeds R; R finds its installation through R_HOME.
  setenv("R_HOME", "/usr/lib/R", 0);
  // R takes its arguments as mutable `char*`, so they are arrays and not string literals.
  char name[] = "R";
  char vanilla[] = "--vanilla";
  char silent[] = "--silent";
  char no_echo[] = "--no-echo";
  char* r_arguments[] = {name, vanilla, silent, no_echo};
  // The count must equal the entries of `r_arguments`. R has to be up before the token is made and
  // before a benchmark converts a table.
  Rf_initEmbeddedR(4, r_arguments);
  quelt::r::init_unwind_token();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Rf_endEmbeddedR(0);
  return 0;
}

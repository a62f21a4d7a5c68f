// The column checks over an output frame of 1 million rows: a range check
// over an Int column and a not_missing check over the same column (10 %
// missing, about 5 % of the values out of range, keys built only for the
// failing rows), each beside a plain loop over a std::vector of values and
// one of validity bytes doing the same test and collecting the same failing
// rows with their keys. Rows per second are printed as items_per_second.
//
// QUELT_BENCH_ROWS sets another row count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "../tests/support/fake_plan_view.h"
#include "../tests/support/fake_run_ports.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/plan/check_declarations.h"
#include "core/dataset/columnar/execution/column_check_run.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "smoke.h"

namespace {

// Three parallel vectors indexed by row, shared by both benchmarks: the engine reads them through
// a frame, the plain loop directly, so their failure counts can be compared. A value is drawn for
// missing rows too, so values[row] counts only where valid[row] is 1.
struct CheckData {
  std::vector<std::int64_t> keys;
  std::vector<std::int64_t> values;
  std::vector<std::uint8_t> valid;
};

const CheckData& check_data() {
  // Built once, on the first call. Both benchmarks call this before their timed loop, so
  // generating the data is not measured, and the fixed seed gives each run the same rows.
  static const CheckData data = [] {
    CheckData made;
    const std::uint64_t rows = quelt::bench::rows(1'000'000);
    std::mt19937_64 random(20241214);
    // Both ends are included: of the 1051 possible values the 50 from 1001 to 1050 lie above the
    // range's upper bound, about 4.8 %. None lies below 0.
    std::uniform_int_distribution<std::int64_t> value(0, 1050);
    for (std::uint64_t row = 0; row < rows; ++row) {
      made.keys.push_back(static_cast<std::int64_t>(row));
      made.values.push_back(value(random));
      made.valid.push_back(random() % 10 != 0 ? 1 : 0);
    }
    return made;
  }();
  return data;
}

// Lays the data out as column 0 (keys) and column 1 (values), the numbers that the plan's key
// column and the check's slot refer to. Rows marked invalid become Missing cells, so the drawn
// value does not reach the frame.
quelt::Frame check_frame(const CheckData& data) {
  quelt::Frame frame = quelt::new_frame_builder(2);
  std::vector<quelt::RowOrigin> origins(data.keys.size());
  quelt::append_builder_rows(frame, 0, origins, {});
  quelt::ColumnBuffer keys;
  quelt::ColumnBuffer values;
  for (std::size_t row = 0; row < data.keys.size(); ++row) {
    quelt::push_column_cell(keys, quelt::CellRef(data.keys[row]));
    quelt::push_column_cell(values, data.valid[row] != 0 ? quelt::CellRef(data.values[row])
                                                         : quelt::CellRef(quelt::Missing{}));
  }
  // Columns are stored against a list of row numbers. Here the list is 0, 1, 2 and so on, so that
  // each cell lands in the row it was read from.
  std::vector<std::uint64_t> all(data.keys.size());
  for (std::uint64_t row = 0; row < all.size(); ++row) all[row] = row;
  quelt::store_column_rows(frame, all, 0, std::move(keys));
  quelt::store_column_rows(frame, all, 1, std::move(values));
  return frame;
}

// Builds the one check of the plan, on column 1. Each kind other than NotMissing gets the range
// parameters, so the kind passed in must be one of the two that the benchmark compares.
quelt::PlanCheck bench_check(std::uint8_t kind) {
  quelt::PlanCheck check;
  check.kind = static_cast<quelt::PlanCheckKind>(kind);
  check.id = "bench";
  check.slot = quelt::ColumnId{1};
  check.severity = quelt::CheckSeverity::Warning;
  if (kind == static_cast<std::uint8_t>(quelt::PlanCheckKind::NotMissing)) {
    check.fields = quelt::check_fields::NotMissing{};
  } else {
    // The bounds must stay equal to those in the plain loop, where 0 and 1000 themselves pass;
    // otherwise the two benchmarks would count different failures.
    quelt::check_fields::PerValue range;
    range.value.parameters = quelt::column_check::Range{quelt::OwnedCell(std::int64_t{0}),
                                                        quelt::OwnedCell(std::int64_t{1000})};
    check.fields = std::move(range);
  }
  return check;
}

void BM_ColumnCheck_Engine(benchmark::State& state) {
  const CheckData& data = check_data();
  quelt::Frame frame = check_frame(data);
  quelt::testing::FakePlanView plan;
  plan.output = quelt::PlanRegion{0, 1, 0, 2, 0, 1, 0, 0, false, {}, {}};
  plan.output_columns = {{"K", quelt::ColumnType::Int}, {"V", quelt::ColumnType::Int}};
  plan.row_templates = {quelt::testing::FakeTemplate{}};
  plan.key_columns = {quelt::ColumnId{0}};
  plan.declarations = {bench_check(static_cast<std::uint8_t>(state.range(0)))};
  const quelt::testing::FakeRowSource source(plan.output_columns, {}, 0);
  quelt::RunState run(plan, source, {}, nullptr, nullptr, quelt::HashSeed{1},
                      quelt::engine_reach());
  // The context holds pointers to source and frame, so both locals have to outlive it and every
  // run in the loop.
  const quelt::ColumnEvaluationContext context{
      quelt::FrameView(quelt::frame_view::Source{&source}),
      quelt::FrameView(quelt::frame_view::Source{&source}), &frame, 0};
  // One flag for each of the two columns, both set because check_frame has filled them before the
  // checks run.
  const std::vector<std::uint8_t> completed = {1, 1};
  std::uint64_t failures = 0;
  for (auto _ : state) {
    // The cursor and the results are new in each iteration, so that every pass starts at 0 with no
    // earlier results and does the same work.
    std::uint64_t cursor = 0;
    quelt::CheckResults results;
    if (!quelt::run_column_checks(run, context, completed, cursor, results)) {
      state.SkipWithError("the checks failed");
      return;
    }
    // The plan declares a single check, so the first result is the one measured.
    failures = results.front().failure_count;
    benchmark::DoNotOptimize(results);
  }
  state.counters["failures"] = static_cast<double>(failures);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.keys.size()));
}
// The arguments are PlanCheckKind values written as numbers, so they must follow the enum. Both
// benchmarks take the same pair, which lets their lines be compared kind by kind.
BENCHMARK(BM_ColumnCheck_Engine)->ArgName("kind")->Arg(3)->Arg(13)->Unit(benchmark::kMillisecond);

void BM_ColumnCheck_PlainLoop(benchmark::State& state) {
  const CheckData& data = check_data();
  // Any kind other than Range selects the missing test here.
  const bool range = state.range(0) == static_cast<std::int64_t>(quelt::PlanCheckKind::Range);
  std::uint64_t failures = 0;
  for (auto _ : state) {
    // The vectors start empty and without reserved space, so their growth is part of the time
    // measured.
    std::vector<std::uint64_t> failing_rows;
    std::vector<std::int64_t> failing_keys;
    for (std::size_t row = 0; row < data.values.size(); ++row) {
      // A missing value never fails the range test: a row with valid 0 and value 1020 passes it,
      // but fails the not_missing test.
      const bool fails = range ? data.valid[row] != 0 &&
                                     (data.values[row] < 0 || data.values[row] > 1000)
                               : data.valid[row] == 0;
      if (fails) {
        failing_rows.push_back(row);
        failing_keys.push_back(data.keys[row]);
      }
    }
    failures = failing_rows.size();
    benchmark::DoNotOptimize(failing_keys);
  }
  state.counters["failures"] = static_cast<double>(failures);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.keys.size()));
}
BENCHMARK(BM_ColumnCheck_PlainLoop)->ArgName("kind")->Arg(3)->Arg(13)->Unit(benchmark::kMillisecond);

}  // namespace

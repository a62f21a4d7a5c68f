// The row evaluators over 1,000,000 rows of a source table (an int, a float
// and a text column), one row at a time, as the filters of related rows and
// collections read them: a frame field reader moved from row to row, the
// expression prepared once. The predicate combines comparisons, BETWEEN and
// a text test; the formula arithmetic and a function call. What is measured
// is the evaluator's walk and its field reads, not the column path. Rows per
// second are the items per second printed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/fake_run_ports.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/plan/node_field_reader.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/expression/binder.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/value_evaluator.h"
#include "smoke.h"

namespace quelt {
namespace {

const std::uint64_t kBenchRows = bench::rows(1'000'000);

struct RowBench {
  std::unique_ptr<testing::FakeRowSource> source;
  PlanValueNode node;
  std::vector<std::string> names{"A", "F", "T"};

  RowBench() {
    std::mt19937_64 engine(5);
    std::uniform_int_distribution<std::int64_t> ints(-20, 40);
    std::uniform_real_distribution<double> floats(0.0, 8.0);
    const std::string texts[] = {"x", "y", "zz"};
    std::vector<std::vector<OwnedCell>> columns(3);
    for (std::uint64_t row = 0; row < kBenchRows; ++row) {
      columns[0].push_back(ints(engine));
      columns[1].push_back(floats(engine));
      columns[2].push_back(texts[engine() % 3]);
    }
    source = std::make_unique<testing::FakeRowSource>(
        std::vector<FieldDescriptor>{
            {"A", ColumnType::Int}, {"F", ColumnType::Float}, {"T", ColumnType::Str}},
        std::move(columns), kBenchRows);
    node.reads = {NodeRead{ReadKind::SourceField, 0, 0}, NodeRead{ReadKind::SourceField, 1, 0},
                  NodeRead{ReadKind::SourceField, 2, 0}};
  }
};

void BM_RowPredicate(benchmark::State& state) {
  const RowBench bench;
  auto bound = bind_expression("A > 10 AND T <> 'x' OR F BETWEEN 1.5 AND 5.5",
                               BindingMode::Predicate, "columns.X.filter");
  if (!bound) {
    state.SkipWithError("the predicate does not bind");
    return;
  }
  const FrameView view(frame_view::Source{bench.source.get()});
  FrameFieldReader reader(view, bench.node, bench.names);
  const PreparedExpression prepared(*bound, reader);
  for (auto _ : state) {
    std::uint64_t kept = 0;
    for (std::uint64_t row = 0; row < kBenchRows; ++row) {
      auto truth = predicate_truth_at(prepared, reader, row);
      if (!truth) {
        state.SkipWithError("the predicate failed");
        return;
      }
      kept += *truth == TruthValue::True ? 1 : 0;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBenchRows));
}

void BM_RowFormula(benchmark::State& state) {
  const RowBench bench;
  auto bound =
      bind_expression("A * 2 + F / 3 - ABS(A - 7)", BindingMode::Value, "columns.X.derivation");
  if (!bound) {
    state.SkipWithError("the formula does not bind");
    return;
  }
  const FrameView view(frame_view::Source{bench.source.get()});
  FrameFieldReader reader(view, bench.node, bench.names);
  const PreparedExpression prepared(*bound, reader);
  for (auto _ : state) {
    double total = 0;
    for (std::uint64_t row = 0; row < kBenchRows; ++row) {
      reader.row = row;
      auto value = evaluate_numeric_expression(prepared, reader);
      if (!value || reader.take_failure()) {
        state.SkipWithError("the formula failed");
        return;
      }
      if (const auto* real = std::get_if<double>(&*value)) total += *real;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBenchRows));
}

BENCHMARK(BM_RowPredicate)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowFormula)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quelt

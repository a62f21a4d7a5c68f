// The scalar kernels over 1,000,000 rows, each beside a plain loop over a
// std::vector that applies the same per-value operation: the difference is
// what the kernel frame costs (operand evaluation, column buffers, handler
// counting). Rows per second are the items per second printed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/fake_plan_view.h"
#include "../tests/support/fake_run_ports.h"
#include "core/calls/mapping_call.h"
#include "core/calls/str_decimal_call.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/evaluator/kernel_operation.h"
#include "core/dataset/columnar/evaluator/scalar_kernels.h"
#include "core/dataset/columnar/evaluator/text_operand_cells.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/imputation.h"
#include "core/mapping_cut/mapping_cut.h"
#include "core/numeric/decimal_rounding.h"
#include "core/text/text_pad.h"
#include "smoke.h"

namespace quelt {
namespace {

// Each kernel benchmark builds a KernelBench from generated cells, appends one operation node to
// its plan, and has evaluate run that node over every row. Its loop counterpart hands cells from
// the same generator to plain_loop, with a lambda that makes the per-value call directly. The
// generators start from fixed seeds, so both sides of a pair work on identical values. Inputs,
// plan and operation are prepared before the timed loop; the run state and the output are created
// inside it.
const std::uint64_t kBenchRows = bench::rows(1'000'000);

// One source column of values and a frame with one row per source row.
struct KernelBench {
  testing::FakePlanView plan;
  std::unique_ptr<testing::FakeRowSource> source;
  Frame frame = new_frame_builder(1);
  // Row numbers 0 to count - 1, used twice: as the source rows when the frame is filled and as the
  // rows requested from the evaluator.
  std::vector<std::uint64_t> rows;
  // Built from plan and source, and declared after them so that it is destroyed first.
  std::unique_ptr<RunState> run;

  explicit KernelBench(std::vector<OwnedCell> values) {
    // Taken before the values are moved into the source, which leaves the vector without a
    // dependable size.
    const std::uint64_t count = values.size();
    source = std::make_unique<testing::FakeRowSource>(
        std::vector<FieldDescriptor>{{"A", ColumnType::Str}},
        std::vector<std::vector<OwnedCell>>{std::move(values)}, count);
    std::vector<RowOrigin> origins(count);
    for (std::uint64_t row = 0; row < count; ++row) rows.push_back(row);
    append_builder_rows(frame, 0, origins, rows);
    plan.output = PlanRegion{0, 1, 0, 1, 0, 1, 0, 0, true, {}, {}};
    plan.driver_sources = {{{"A", ColumnType::Str}}};
    // The read of the source column has to be the plan's first node, because kernel names node 0
    // as its operand.
    PlanValueNode read;
    read.kind = ValueNodeKind::SourceRead;
    read.reads = {NodeRead{ReadKind::SourceField, 0, 0}};
    plan.nodes.push_back(std::move(read));
  }

  // Appends an operation node that takes the source read as its single operand and returns its
  // index for evaluate. On a new bench the plan holds one node, so the first call makes it two and
  // returns 2 - 1 = 1.
  std::uint32_t kernel(ValueNodeKind kind, KernelOperation operation) {
    PlanValueNode node;
    node.kind = kind;
    node.payload = std::make_shared<const KernelOperation>(std::move(operation));
    node.operands = {{0, kOrdinaryOperand}};
    plan.nodes.push_back(std::move(node));
    return static_cast<std::uint32_t>(plan.nodes.size() - 1);
  }

  // The node index must come from kernel on this same bench, since it is looked up in this bench's
  // plan.
  void evaluate(benchmark::State& state, std::uint32_t node) {
    for (auto _ : state) {
      // Every iteration gets a new run state, so nothing a run state holds carries over to the
      // next one. Its construction is part of the measured time, as is the destruction of the
      // previous one, which happens only after the new one exists.
      run = std::make_unique<RunState>(plan, *source, std::vector<const RowSource*>{}, nullptr,
                                       nullptr, HashSeed{1}, engine_reach());
      // Both views read the same source table; the frame is passed by address and shared by all
      // iterations.
      const ColumnEvaluationContext context{FrameView(frame_view::Source{source.get()}),
                                            FrameView(frame_view::Source{source.get()}), &frame, 0};
      auto column = evaluate_value_node(*run, context, node, rows, false);
      if (!column) state.SkipWithError("the kernel failed");
      benchmark::DoNotOptimize(column);
    }
    // Three iterations over 1,000,000 rows count as 3,000,000 items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
  }
};

std::vector<OwnedCell> bench_floats() {
  std::mt19937_64 engine(7);
  std::uniform_real_distribution<double> values(-1e4, 1e4);
  std::vector<OwnedCell> cells(kBenchRows);
  for (OwnedCell& cell : cells) cell = values(engine);
  return cells;
}

// The choices must not be empty, as their count is the divisor that picks one: with four choices,
// a draw of 10 gives index 2.
std::vector<OwnedCell> bench_texts(const std::vector<std::string>& choices) {
  std::mt19937_64 engine(11);
  std::vector<OwnedCell> cells(kBenchRows);
  for (OwnedCell& cell : cells) cell = choices[engine() % choices.size()];
  return cells;
}

// Calls the body once per value on a borrowed cell and stores the owned result. The output vector
// is allocated and freed within each iteration, so the baseline pays for its result storage too.
template <class Body>
void plain_loop(benchmark::State& state, const std::vector<OwnedCell>& values, Body body) {
  for (auto _ : state) {
    std::vector<OwnedCell> out;
    // Reserving the full size keeps regrowth and the moves it causes out of the comparison.
    out.reserve(values.size());
    for (const OwnedCell& value : values) out.push_back(body(borrow_cell(value)));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

void BM_RoundingKernel(benchmark::State& state) {
  KernelBench bench(bench_floats());
  const std::uint32_t node =
      bench.kernel(ValueNodeKind::Rounding, kernel_operation::Rounding{2, "A", "columns.R"});
  bench.evaluate(state, node);
}
void BM_RoundingLoop(benchmark::State& state) {
  plain_loop(state, bench_floats(), [](const CellRef& cell) -> OwnedCell {
    // std::get throws on any other alternative, so this body fits only cells from bench_floats,
    // which are all doubles.
    return round_float_to_decimals(std::get<double>(cell), 2);
  });
}
// A second baseline on the same floats and the same two decimals, which sets the exact rounding
// function beside the one in BM_RoundingLoop.
void BM_RoundingExactLoop(benchmark::State& state) {
  plain_loop(state, bench_floats(), [](const CellRef& cell) -> OwnedCell {
    return round_float_to_decimals_exact(std::get<double>(cell), 2);
  });
}

void BM_PadKernel(benchmark::State& state) {
  // The texts are 1, 2, 3 and 8 characters long against a width of 8, so the last one already
  // fills it.
  KernelBench bench(bench_texts({"A", "BB", "CCC", "DDDDDDDD"}));
  const std::uint32_t node =
      bench.kernel(ValueNodeKind::Padding, *check_pad_width_text("A", "columns.P", "8"));
  bench.evaluate(state, node);
}
void BM_PadLoop(benchmark::State& state) {
  // Checked once outside the timed loop; the lambda's reference stays valid because plain_loop
  // returns before this goes out of scope.
  const PadOperation operation = *check_pad_width_text("A", "columns.P", "8");
  plain_loop(state, bench_texts({"A", "BB", "CCC", "DDDDDDDD"}),
             [&operation](const CellRef& cell) -> OwnedCell {
               return *apply_text_pad(scalar_text_for_pad(operation, cell));
             });
}

void BM_DecimalTextKernel(benchmark::State& state) {
  KernelBench bench(bench_floats());
  auto call = build_str_decimal_call("A", "columns.D", "2", std::nullopt, std::nullopt);
  // The builder returns a variant; std::get throws if it does not hold a call, so a refused
  // argument never reaches the timing.
  const std::uint32_t node =
      bench.kernel(ValueNodeKind::DecimalText, std::get<StrDecimalCall>(std::move(call)));
  bench.evaluate(state, node);
}
void BM_DecimalTextLoop(benchmark::State& state) {
  auto built = build_str_decimal_call("A", "columns.D", "2", std::nullopt, std::nullopt);
  const StrDecimalCall call = std::get<StrDecimalCall>(std::move(built));
  plain_loop(state, bench_floats(), [&call](const CellRef& cell) -> OwnedCell {
    return std::get<std::string>(decimal_text_cell(call, cell));
  });
}

// Shared by kernel and loop so that both apply the same table. Of the benchmark texts, F and M are
// keys as written, f differs from a key only in case, and U matches neither.
MappingCall bench_mapping() {
  auto built = build_mapping_call("A", "columns.M", {{"F", std::int64_t{1}}, {"M", std::int64_t{2}}},
                                  false, std::nullopt, std::int64_t{9});
  return std::get<MappingCall>(std::move(built));
}
void BM_MappingKernel(benchmark::State& state) {
  KernelBench bench(bench_texts({"F", "M", "f", "U"}));
  const std::uint32_t node = bench.kernel(
      ValueNodeKind::Mapping,
      kernel_operation::Mapping{std::make_shared<const MappingCall>(bench_mapping()),
                                "A", "columns.M", "M", ColumnType::Int, false});
  bench.evaluate(state, node);
}
void BM_MappingLoop(benchmark::State& state) {
  const MappingCall mapping = bench_mapping();
  plain_loop(state, bench_texts({"F", "M", "f", "U"}), [&mapping](const CellRef& cell) -> OwnedCell {
    // The result is turned into an owned cell because the output vector stores OwnedCell values.
    return own_cell(apply_value_mapping(mapping, cell)->value);
  });
}

// Month 1 and the first day are the parts for incomplete dates: 2021 would become 2021-01-01, and
// 2021-03 would become 2021-03-01.
ImputationOperation bench_imputation() {
  ImputationOperation operation;
  operation.call.options.operation = TemporalOperation::ImputeDate;
  operation.call.options.month = 1;
  operation.call.options.day_kind = DayKind::First;
  operation.call.options.time_rule = TimeRule::First;
  operation.call.source = "A";
  operation.call.call_path = "columns.ADT";
  return operation;
}
void BM_ImputationKernel(benchmark::State& state) {
  // The four texts cover a missing day, a complete date, a missing month and day, and a date with
  // a time.
  KernelBench bench(bench_texts({"2021-03", "2021-03-04", "2021", "2020-02-29T10:00"}));
  const std::uint32_t node = bench.kernel(ValueNodeKind::Imputation, bench_imputation());
  bench.evaluate(state, node);
}
void BM_ImputationLoop(benchmark::State& state) {
  const ImputationOperation operation = bench_imputation();
  plain_loop(state, bench_texts({"2021-03", "2021-03-04", "2021", "2020-02-29T10:00"}),
             [&operation](const CellRef& cell) -> OwnedCell {
               const ImputationRowOutcome outcome = evaluate_imputation_row(operation, cell);
               // The outcome is a variant: an interval yields its completed date, a value yields
               // its date only when it holds a CollectedDateValue, and everything else falls
               // through to Missing.
               if (const auto* interval = std::get_if<ImputationInterval>(&outcome)) {
                 return interval->completed.date;
               }
               if (const auto* value = std::get_if<imputation_outcome::Value>(&outcome)) {
                 if (const auto* date = std::get_if<CollectedDateValue>(value)) return date->date;
               }
               return Missing{};
             });
}

// No iteration count is set, so the library picks one for each benchmark; registering each kernel
// just before its loops puts their results next to each other.
BENCHMARK(BM_RoundingKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundingLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundingExactLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PadKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PadLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecimalTextKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecimalTextLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MappingKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MappingLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImputationKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImputationLoop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quelt

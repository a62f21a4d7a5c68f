// Grouped aggregates over 10 million rows in 100,000 subjects: the MEAN and
// the MAX of AVAL over the rows of each row's subject (source Grouped, group
// key USUBJID), one value per row. The rows of a subject are scattered over
// the table.
//
// The engine evaluates the aggregate node for every row of the run; the
// baselines over plain std::vectors accumulate per subject in a
// std::unordered_map keyed by the subject text and then write each row's
// value.
//
// Besides the time (items are rows), every benchmark reports
// - peak_bytes: the most memory held at once beyond what was allocated
//   before it started, counted by a global operator new that tracks live
//   bytes;
// - peak_over_data: peak_bytes over the bytes of the two input columns.
//
// QUELT_BENCH_ROWS sets another row count (subjects stay rows / 100).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dataset/columnar/plan/aggregate_plan.h"
#include "core/dataset/columnar/grouping/aggregates.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/internal_error.h"
#include "live_bytes.h"
#include "smoke.h"

namespace {

using quelt::ColumnBuffer;
using quelt::Frame;

// Region 0 holds USUBJID, AVAL and the aggregate's column; node 0 is the
// grouped MEAN, node 1 the grouped MAX.
class GroupedAggregatePlan final : public quelt::PlanView {
 public:
  // The position in this list is the column number that the aggregate nodes rely on: they group by
  // column 0 and read AVAL from column 1. Reordering the fields means changing aggregate_node too.
  GroupedAggregatePlan() {
    fields_ = {{"USUBJID", quelt::ColumnType::Str},
               {"AVAL", quelt::ColumnType::Float},
               {"RESULT", quelt::ColumnType::Float}};
    nodes_[0] = aggregate_node(quelt::Reducer::Mean);
    nodes_[1] = aggregate_node(quelt::Reducer::Max);
  }

  std::uint64_t template_count() const override { return 1; }
  quelt::PlanTemplateRange template_range(std::uint64_t) const override { return {}; }
  quelt::PlanRegionRange region_range(std::uint64_t) const override { return {}; }
  quelt::ColumnId binding_column(std::uint64_t) const override { return {}; }
  std::uint64_t order_key_count() const override { return 0; }
  quelt::PlanOrderKey order_key(std::uint64_t) const override { return {}; }
  std::uint64_t check_count() const override { return 0; }
  quelt::PlanCheckRecord check_record(std::uint64_t) const override { return {}; }
  quelt::PlanRegion region(std::uint32_t) const override {
    quelt::PlanRegion region{0, 1, 0, 3, 0, 1, 0, 0, false, {}, {}};
    region.columns = fields_;
    return region;
  }
  quelt::PlanTemplate row_template(quelt::TemplateId) const override { return {}; }
  // With no binding to hand out, a call ends in an internal error instead of returning an empty
  // one that the engine might go on to use. The check and relation lookups below do the same.
  quelt::PlanBinding binding(quelt::BindingId) const override { quelt::internal_error("no bindings"); }
  // The id is checked against the two nodes before it indexes the array. The reference points into
  // this plan, so the plan has to outlive its use.
  const quelt::PlanValueNode& value_node(std::uint32_t id) const override {
    QUELT_CHECK_LT(id, 2, "an aggregate node");
    return nodes_[id];
  }
  std::span<const quelt::BindingId> column_bindings(quelt::ColumnId) const override { return {}; }
  std::span<const quelt::ColumnId> output_key_columns() const override { return {}; }
  std::span<const quelt::HandlerEntry> handlers() const override { return {}; }
  std::span<const quelt::FieldDescriptor> driver_source_fields(std::uint32_t) const override { return fields_; }
  std::span<const std::string> project_functions() const override { return {}; }
  quelt::RelationSourceKind relation_source(std::uint32_t) const override {
    return quelt::RelationSourceKind::Input;
  }
  std::optional<quelt::HandlerLevel> stage_checkpoint(const quelt::RowStage&) const override {
    return std::nullopt;
  }
  const quelt::PlanCheck& check(quelt::CheckId) const override { quelt::internal_error("no checks"); }
  std::optional<quelt::ColumnType> intermediate_field_type(std::uint64_t,
                                                           std::uint64_t) const override {
    return std::nullopt;
  }
  std::span<const quelt::ColumnId> key_grain_columns() const override { return {}; }
  std::optional<quelt::RowStage> partition_check(std::uint64_t) const override { return std::nullopt; }
  std::optional<std::vector<std::uint64_t>> partition_keys(std::uint64_t) const override {
    return std::nullopt;
  }
  std::string stage_label(const quelt::RowStage&) const override { return {}; }
  const quelt::PlanRelation& relation(std::uint32_t) const override { quelt::internal_error("no relations"); }

 private:
  // Builds the node for one reducer over AVAL; both nodes differ in nothing but the reducer and
  // the text that goes with it.
  static quelt::PlanValueNode aggregate_node(quelt::Reducer reducer) {
    auto plan = std::make_shared<quelt::AggregatePlan>();
    plan->name = "columns.RESULT";
    // The text is chosen apart from the reducer in the binding below, and everything but Mean is
    // written as MAX, so a further reducer needs its own text here.
    plan->expression_text = reducer == quelt::Reducer::Mean ? "MEAN(AVAL)" : "MAX(AVAL)";
    plan->fields = {{"AVAL", 1}};
    plan->bindings = {quelt::AggregateBinding{quelt::AggregateBindingKind::Field, "AVAL", reducer, 0}};
    plan->variable = 0;
    plan->source = quelt::aggregate_source::Grouped{};
    plan->group_keys = {0};
    quelt::PlanValueNode node;
    node.kind = quelt::ValueNodeKind::Aggregate;
    // The plan is filled in while still mutable and then handed over as a pointer to const, so
    // copies of the node share one unchanging plan.
    node.payload = std::shared_ptr<const quelt::AggregatePlan>(std::move(plan));
    return node;
  }

  std::vector<quelt::FieldDescriptor> fields_;
  quelt::PlanValueNode nodes_[2];
};

// A source without rows or fields, whose reads all answer OutOfBounds with the position asked for.
// The run and the frame view need a source to refer to, while the benchmark's data sit in the
// frame.
class NoHostRows final : public quelt::RowSource {
 public:
  std::span<const quelt::FieldDescriptor> fields() const override { return {}; }
  std::uint64_t row_count() const override { return 0; }
  std::expected<quelt::CellRef, quelt::OutOfBounds> read_cell(std::uint64_t row,
                                                              std::uint64_t column) const override {
    return std::unexpected(quelt::OutOfBounds{row, column});
  }
};

// The same rows held twice: as plain vectors for the baselines and as a frame for the engine. Row
// i is the same record in both.
struct GroupedData {
  std::vector<std::string> subjects;
  std::vector<double> values;
  Frame frame;
  std::uint64_t input_bytes = 0;
};

// The data are built on the first call and shared by all benchmarks afterwards. Callers fetch them
// before they start the peak measurement; otherwise the build itself would count towards the peak
// of whichever benchmark runs first.
const GroupedData& grouped_data() {
  static const GroupedData data = [] {
    GroupedData built;
    const std::uint64_t rows = quelt::bench::rows(10'000'000);
    // At least one subject, since the count is a divisor below: 50 rows would give 50 / 100 = 0.
    const std::uint64_t subjects = std::max<std::uint64_t>(rows / 100, 1);
    // A constant seed and plain remainders give the same data on every run. Each row draws its
    // subject first and its value second, so another draw in between would change everything after
    // it.
    std::mt19937_64 random(20261215);
    built.subjects.reserve(rows);
    built.values.reserve(rows);
    for (std::uint64_t row = 0; row < rows; ++row) {
      built.subjects.push_back("SUBJ-" + std::to_string(random() % subjects));
      // Values run from 0.00 to 999.99 in steps of a hundredth: a remainder of 12345 becomes
      // 123.45.
      built.values.push_back(static_cast<double>(random() % 100000) / 100.0);
    }
    built.frame = quelt::new_frame_builder(3);
    std::vector<quelt::RowOrigin> origins(rows);
    std::vector<std::uint64_t> sources(rows);
    // Origins and sources map each row to itself, so that results for the frame line up with the
    // vectors.
    for (std::uint64_t row = 0; row < rows; ++row) {
      origins[row] = {quelt::RowOriginKind::BuiltRow, row};
      sources[row] = row;
    }
    quelt::append_builder_rows(built.frame, 0, origins, sources);
    ColumnBuffer subject_column;
    ColumnBuffer value_column;
    for (std::uint64_t row = 0; row < rows; ++row) {
      quelt::push_column_cell(subject_column, quelt::CellRef(std::string_view(built.subjects[row])));
      quelt::push_column_cell(value_column, quelt::CellRef(built.values[row]));
    }
    // Columns 0 and 1 are the plan's USUBJID and AVAL. RESULT, column 2, gets no cells here.
    quelt::store_column_rows(built.frame, sources, 0, std::move(subject_column));
    quelt::store_column_rows(built.frame, sources, 1, std::move(value_column));
    // Counts the doubles and the string objects. With the 32-byte strings of 64-bit libstdc++, 10
    // million rows come to 10 million * (8 + 32) = 400 MB.
    built.input_bytes = built.values.capacity() * 8 + built.subjects.capacity() * sizeof(std::string);
    for (const std::string& subject : built.subjects) {
      // A capacity above 15 is taken as text on the heap, with one byte for the terminator.
      // "SUBJ-99999" has 10 characters and adds nothing where short strings are stored inside the
      // object.
      if (subject.capacity() > 15) built.input_bytes += subject.capacity() + 1;
    }
    return built;
  }();
  return data;
}

// Takes the value that start_peak_measurement returned just before the timed loop. The peak is a
// high-water mark over the whole loop, not a sum over iterations, whereas the items are multiplied
// by the iterations.
void report_aggregate_memory(benchmark::State& state, std::int64_t before, std::uint64_t rows) {
  const auto peak = static_cast<double>(quelt::bench::peak_bytes_since(before));
  state.counters["peak_bytes"] = peak;
  state.counters["peak_over_data"] = peak / static_cast<double>(grouped_data().input_bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

void run_grouped_engine(benchmark::State& state, std::uint32_t node) {
  const GroupedData& data = grouped_data();
  const GroupedAggregatePlan plan;
  const NoHostRows host;
  Frame& frame = const_cast<Frame&>(data.frame);
  // The list of rows is allocated before the measurement starts, so its 8 bytes a row stay out of
  // the engine's peak.
  std::vector<std::uint64_t> rows(frame.row_count());
  for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
  const std::int64_t before = quelt::bench::start_peak_measurement();
  for (auto _ : state) {
    // A new run state for every iteration, so that nothing kept in the run can spare a later
    // iteration the work.
    quelt::RunState run(plan, host, {}, nullptr, nullptr, quelt::HashSeed{17},
                        quelt::engine_reach());
    const quelt::FrameView view(quelt::frame_view::Source{&host});
    const quelt::ColumnEvaluationContext context{view, view, &frame, 0};
    auto values = quelt::evaluate_aggregate_value_node(run, context, node, rows);
    // SkipWithError does not leave the loop body; the next line still runs and merely takes the
    // failed result.
    if (!values) state.SkipWithError("the aggregate failed");
    benchmark::DoNotOptimize(values);
  }
  report_aggregate_memory(state, before, rows.size());
}

// The number is the node's place in the plan's constructor, 0 for MEAN and 1 for MAX.
void BM_GroupedMean_Engine(benchmark::State& state) { run_grouped_engine(state, 0); }
BENCHMARK(BM_GroupedMean_Engine)->Unit(benchmark::kMillisecond);

void BM_GroupedMean_HashLoop(benchmark::State& state) {
  const GroupedData& data = grouped_data();
  const std::uint64_t rows = data.values.size();
  const std::int64_t before = quelt::bench::start_peak_measurement();
  for (auto _ : state) {
    // The keys are views into the shared subject strings, which outlive the map, so the peak holds
    // no copies of the texts.
    std::unordered_map<std::string_view, std::pair<double, std::uint64_t>> sums;
    for (std::uint64_t row = 0; row < rows; ++row) {
      // A subject met for the first time starts from a zero sum and a zero count, so the first row
      // needs no case of its own.
      auto& entry = sums[data.subjects[row]];
      entry.first += data.values[row];
      ++entry.second;
    }
    // The result is allocated while the map is still alive, so the peak includes both; at 10
    // million rows the vector alone takes 80 MB.
    std::vector<double> means(rows);
    // A second pass is needed because a subject's rows are scattered and its mean is known only
    // after the last one: 10 and 20 give 30 / 2 = 15 for both rows. The lookup cannot miss and the
    // count is at least 1, as the first pass entered every subject.
    for (std::uint64_t row = 0; row < rows; ++row) {
      const auto& entry = sums.find(data.subjects[row])->second;
      means[row] = entry.first / static_cast<double>(entry.second);
    }
    benchmark::DoNotOptimize(means);
  }
  report_aggregate_memory(state, before, rows);
}
BENCHMARK(BM_GroupedMean_HashLoop)->Unit(benchmark::kMillisecond);

void BM_GroupedMax_Engine(benchmark::State& state) { run_grouped_engine(state, 1); }
BENCHMARK(BM_GroupedMax_Engine)->Unit(benchmark::kMillisecond);

void BM_GroupedMax_HashLoop(benchmark::State& state) {
  const GroupedData& data = grouped_data();
  const std::uint64_t rows = data.values.size();
  const std::int64_t before = quelt::bench::start_peak_measurement();
  for (auto _ : state) {
    std::unordered_map<std::string_view, double> maxima;
    for (std::uint64_t row = 0; row < rows; ++row) {
      // The first value of a subject seeds its maximum instead of a zero, so the loop would also
      // hold for negative values: -5 and -3 give -3, not 0.
      const auto [entry, inserted] = maxima.try_emplace(data.subjects[row], data.values[row]);
      if (!inserted) entry->second = std::max(entry->second, data.values[row]);
    }
    std::vector<double> result(rows);
    // Every subject was entered by the loop above, so find cannot return end here.
    for (std::uint64_t row = 0; row < rows; ++row) result[row] = maxima.find(data.subjects[row])->second;
    benchmark::DoNotOptimize(result);
  }
  report_aggregate_memory(state, before, rows);
}
BENCHMARK(BM_GroupedMax_HashLoop)->Unit(benchmark::kMillisecond);

}  // namespace

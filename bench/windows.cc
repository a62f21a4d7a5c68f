// A lag window over 10 million rows in 100,000 subjects: the previous AVAL
// of each row among the rows of its subject ordered by ADT (row_value with
// offset -1, partitioned by USUBJID). The rows of a subject are scattered
// over the table and their dates shuffled.
//
// The engine builds the window's state (the partitions) and computes every
// row's value; the baseline over plain std::vectors sorts a row index by
// (subject, date, row) with std::sort and walks it once, writing each row's
// previous value.
//
// Besides the time (items are rows), every benchmark reports
// - peak_bytes: the most memory held at once beyond what was allocated
//   before it started, counted by a global operator new that tracks live
//   bytes;
// - peak_over_data: peak_bytes over the bytes of the three input columns.
//
// QUELT_BENCH_ROWS sets another row count (subjects stay rows / 100).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/columnar/grouping/windows.h"
#include "core/internal_error.h"
#include "live_bytes.h"
#include "smoke.h"

namespace {

using quelt::CalendarDate;
using quelt::ColumnBuffer;
using quelt::Frame;

// The plan of the lag window: region 0 holds USUBJID, ADT, AVAL and the
// window's column; node 0 is the window. Nothing else is asked of it.
class LagWindowPlan final : public quelt::PlanView {
 public:
  // The order of fields_ fixes the column numbers used below: 0 is USUBJID, 1 is ADT, 2 is AVAL
  // and 3 is PREV. Reordering the fields means renumbering the window's spec and target as well.
  LagWindowPlan() {
    fields_ = {{"USUBJID", quelt::ColumnType::Str},
               {"ADT", quelt::ColumnType::Date},
               {"AVAL", quelt::ColumnType::Float},
               {"PREV", quelt::ColumnType::Float}};
    auto window = std::make_shared<quelt::WindowNode>();
    // Partition by column 0, the subject, and order each partition by column 1, the date.
    window->spec.group_by = {0};
    window->spec.order = {{1, false, false}};
    // The 2 names AVAL as the column to read and the -1 steps one row back in the partition, which
    // makes RowValue a lag.
    window->spec.operation = {quelt::WindowFunction::RowValue, 2, 0, 0, -1, true};
    window->target = quelt::ColumnId{3};
    window->label = "columns.PREV.derivation";
    node_.kind = quelt::ValueNodeKind::Window;
    // The payload is handed over as a pointer to const, so the window has to be filled in
    // completely before this line.
    node_.payload = std::shared_ptr<const quelt::WindowNode>(std::move(window));
  }

  std::uint64_t template_count() const override { return 1; }
  quelt::PlanTemplateRange template_range(std::uint64_t) const override { return {}; }
  quelt::PlanRegionRange region_range(std::uint64_t) const override { return {}; }
  quelt::ColumnId binding_column(std::uint64_t) const override { return {}; }
  std::uint64_t order_key_count() const override { return 0; }
  quelt::PlanOrderKey order_key(std::uint64_t) const override { return {}; }
  std::uint64_t check_count() const override { return 0; }
  quelt::PlanCheckRecord check_record(std::uint64_t) const override { return {}; }
  // The id is ignored: whichever region is asked for, the answer is the one region with its four
  // columns.
  quelt::PlanRegion region(std::uint32_t) const override {
    quelt::PlanRegion region{0, 1, 0, 4, 0, 1, 0, 0, false, {}, {}};
    region.columns = fields_;
    return region;
  }
  quelt::PlanTemplate row_template(quelt::TemplateId) const override { return {}; }
  quelt::PlanBinding binding(quelt::BindingId) const override { quelt::internal_error("no bindings"); }
  // Returns a reference into the plan, so the plan has to outlive its users. An id other than 0
  // fails the check instead of yielding the window by mistake.
  const quelt::PlanValueNode& value_node(std::uint32_t id) const override {
    QUELT_CHECK_EQ(id, 0, "the window node");
    return node_;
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
  std::vector<quelt::FieldDescriptor> fields_;
  quelt::PlanValueNode node_;
};

// The host of the engine's run: without fields or rows, and with each read out of bounds, it can
// supply no value, so the window's inputs have to come from the frame.
class EmptyRows final : public quelt::RowSource {
 public:
  std::span<const quelt::FieldDescriptor> fields() const override { return {}; }
  std::uint64_t row_count() const override { return 0; }
  std::expected<quelt::CellRef, quelt::OutOfBounds> read_cell(std::uint64_t row,
                                                              std::uint64_t column) const override {
    return std::unexpected(quelt::OutOfBounds{row, column});
  }
};

// The three vectors run in parallel, one element per row, and the frame holds the same rows as
// columns 0 to 2. The engine reads the frame and the sort loop reads the vectors, so both work on
// equal data.
struct LagData {
  std::vector<std::string> subjects;
  std::vector<std::int32_t> days;
  std::vector<double> values;
  Frame frame;
  std::uint64_t input_bytes = 0;
};

// Built on the first call and shared by every later one. Both benchmarks call it before they start
// measuring memory, which keeps the building of the table out of their time and their peak.
const LagData& lag_data() {
  static const LagData data = [] {
    LagData built;
    const std::uint64_t rows = quelt::bench::rows(10'000'000);
    // Below 100 rows the division gives 0, and the modulo that draws a subject would divide by
    // zero; 50 rows therefore make one subject.
    const std::uint64_t subjects = std::max<std::uint64_t>(rows / 100, 1);
    // The fixed seed gives the same table in every run. Each row draws subject, day and value in
    // that order, so another draw in between would change all the data after it.
    std::mt19937_64 random(20261215);
    built.subjects.reserve(rows);
    built.days.reserve(rows);
    built.values.reserve(rows);
    for (std::uint64_t row = 0; row < rows; ++row) {
      built.subjects.push_back("SUBJ-" + std::to_string(random() % subjects));
      // Days run from 0 to 3359, ten years of 336 days. A subject can draw the same day twice, so
      // dates alone do not settle the order of its rows.
      built.days.push_back(static_cast<std::int32_t>(random() % 3360));
      built.values.push_back(static_cast<double>(random() % 100000) / 100.0);
    }
    built.frame = quelt::new_frame_builder(4);
    std::vector<quelt::RowOrigin> origins(rows);
    std::vector<std::uint64_t> sources(rows);
    // Every row is its own origin and source. The same identity list later tells store_column_rows
    // which rows the cells belong to.
    for (std::uint64_t row = 0; row < rows; ++row) {
      origins[row] = {quelt::RowOriginKind::BuiltRow, row};
      sources[row] = row;
    }
    quelt::append_builder_rows(built.frame, 0, origins, sources);
    ColumnBuffer subject_column;
    ColumnBuffer date_column;
    ColumnBuffer value_column;
    for (std::uint64_t row = 0; row < rows; ++row) {
      quelt::push_column_cell(subject_column, quelt::CellRef(std::string_view(built.subjects[row])));
      // Day 700, for example, is 2000 + 2 years with 28 days left over, hence month 2 and day 1:
      // 2002-02-01. The last day, 3359, becomes 2009-12-28.
      const std::int32_t day = built.days[row];
      // Ten years of twelve 28-day months: the dates sort as the days do.
      quelt::push_column_cell(date_column,
                              quelt::CellRef(CalendarDate{static_cast<std::uint16_t>(2000 + day / 336),
                                                          static_cast<std::uint8_t>(1 + day % 336 / 28),
                                                          static_cast<std::uint8_t>(1 + day % 28)}));
      quelt::push_column_cell(value_column, quelt::CellRef(built.values[row]));
    }
    // Only columns 0 to 2 are stored; PREV is what the window computes, and it stays out of the
    // input.
    quelt::store_column_rows(built.frame, sources, 0, std::move(subject_column));
    quelt::store_column_rows(built.frame, sources, 1, std::move(date_column));
    quelt::store_column_rows(built.frame, sources, 2, std::move(value_column));
    built.input_bytes = built.days.capacity() * 4 + built.values.capacity() * 8 +
                        built.subjects.capacity() * sizeof(std::string);
    // In libstdc++ a string of up to 15 characters lives inside the string object, which sizeof
    // has already counted. Longer ones add their heap block with its terminator. "SUBJ-99999" has
    // 10 characters, so the default table adds nothing here.
    for (const std::string& subject : built.subjects) {
      if (subject.capacity() > 15) built.input_bytes += subject.capacity() + 1;
    }
    return built;
  }();
  return data;
}

// Call this after the timing loop, with the value start_peak_measurement returned before it. At 32
// bytes per string object, the default input is 44 bytes a row, about 440 MB, which is the divisor
// of peak_over_data.
void report_window_memory(benchmark::State& state, std::int64_t before, std::uint64_t rows) {
  const auto peak = static_cast<double>(quelt::bench::peak_bytes_since(before));
  state.counters["peak_bytes"] = peak;
  state.counters["peak_over_data"] = peak / static_cast<double>(lag_data().input_bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

void BM_LagWindow_Engine(benchmark::State& state) {
  const LagData& data = lag_data();
  const LagWindowPlan plan;
  const EmptyRows host;
  Frame& frame = const_cast<Frame&>(data.frame);
  // Asks for all rows in table order. The list is allocated before the measurement starts, so its
  // 8 bytes a row do not count towards the engine's peak.
  std::vector<std::uint64_t> rows(frame.row_count());
  for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
  const std::int64_t before = quelt::bench::start_peak_measurement();
  for (auto _ : state) {
    // A new RunState in each iteration keeps anything a run holds from carrying over, so every
    // iteration pays for the partitions again.
    quelt::RunState run(plan, host, {}, nullptr, nullptr, quelt::HashSeed{17},
                        quelt::engine_reach());
    const quelt::FrameView view(quelt::frame_view::Source{&host});
    const quelt::ColumnEvaluationContext context{view, view, &frame, 0};
    // The 0 is the node id that LagWindowPlan::value_node accepts.
    auto values = quelt::evaluate_window_value_node(run, context, 0, rows);
    if (!values) state.SkipWithError("the window failed");
    benchmark::DoNotOptimize(values);
  }
  report_window_memory(state, before, rows.size());
}
BENCHMARK(BM_LagWindow_Engine)->Unit(benchmark::kMillisecond);

void BM_LagWindow_SortLoop(benchmark::State& state) {
  const LagData& data = lag_data();
  const std::uint64_t rows = data.values.size();
  const std::int64_t before = quelt::bench::start_peak_measurement();
  for (auto _ : state) {
    // Row numbers take 32 bits here, so the row count has to stay below 2^32 for the filling loop
    // to end.
    std::vector<std::uint32_t> order(rows);
    for (std::uint32_t row = 0; row < rows; ++row) order[row] = row;
    // The row number breaks ties between equal dates. That makes the order total, so std::sort,
    // which is not stable, still has just one possible result.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (const int by_subject = data.subjects[a].compare(data.subjects[b]); by_subject != 0) {
        return by_subject < 0;
      }
      if (data.days[a] != data.days[b]) return data.days[a] < data.days[b];
      return a < b;
    });
    std::vector<double> previous(rows, 0.0);
    // Marks the rows that have a previous value, since 0.0 in previous can also be a real AVAL.
    // With order, previous and present, an iteration holds 4 + 8 + 1 = 13 bytes a row.
    std::vector<std::uint8_t> present(rows, 0);
    // Neighbours in the sorted order are compared, and results go to the row's place in the table.
    // For subjects A, B, A on days 5, 1, 2 the order is 2, 0, 1: row 0 gets the value of row 2,
    // while rows 1 and 2 start their subjects and stay absent.
    for (std::uint64_t index = 1; index < rows; ++index) {
      if (data.subjects[order[index]] != data.subjects[order[index - 1]]) continue;
      previous[order[index]] = data.values[order[index - 1]];
      present[order[index]] = 1;
    }
    benchmark::DoNotOptimize(previous);
    benchmark::DoNotOptimize(present);
  }
  report_window_memory(state, before, rows);
}
BENCHMARK(BM_LagWindow_SortLoop)->Unit(benchmark::kMillisecond);

}  // namespace

// A keyed lookup with `between` on a date: lab rows read a value of the
// donor record of their subject whose period holds the lab date, through the
// engine's named relation, beside a plain hash join over the same vectors.
// Both report rows per second, and a third runs both alternately and prints
// their ratio; the row count is the benchmark's argument.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "adapters/file_resolver/large_pages.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "core/value/calendar.h"
#include "smoke.h"

namespace {

using quelt::CalendarDate;
using quelt::CellRef;

constexpr std::uint64_t kDonorRows = 100000;
constexpr std::int64_t kSubjects = kDonorRows / 2;

CalendarDate bench_day(std::int64_t offset) {
  // 2024 has 366 days; offsets stay within it.
  static const std::vector<CalendarDate> days = [] {
    std::vector<CalendarDate> all;
    for (std::uint8_t month = 1; month <= 12; ++month) {
      for (std::uint8_t day = 1; day <= 31; ++day) {
        if (auto date = quelt::new_calendar_date(2024, month, day)) all.push_back(*date);
      }
    }
    return all;
  }();
  return days[static_cast<std::size_t>(offset)];
}

// Donor row 2s is subject s's first period (days 0 to 179), row 2s + 1 its
// second (days 180 to 365).
struct DonorTable final : quelt::RowSource {
  std::vector<quelt::FieldDescriptor> descriptors{{"SUBJ", quelt::ColumnType::Int},
                                                  {"START", quelt::ColumnType::Date},
                                                  {"END", quelt::ColumnType::Date},
                                                  {"DOSE", quelt::ColumnType::Int}};
  std::vector<std::int64_t> subject;
  std::vector<CalendarDate> start;
  std::vector<CalendarDate> end;
  std::vector<std::int64_t> dose;

  DonorTable() {
    for (std::int64_t s = 0; s < kSubjects; ++s) {
      for (int period = 0; period < 2; ++period) {
        subject.push_back(s);
        start.push_back(bench_day(period == 0 ? 0 : 180));
        end.push_back(bench_day(period == 0 ? 179 : 365));
        dose.push_back(s * 2 + period);
      }
    }
  }
  std::span<const quelt::FieldDescriptor> fields() const override { return descriptors; }
  std::uint64_t row_count() const override { return subject.size(); }
  std::expected<CellRef, quelt::OutOfBounds> read_cell(std::uint64_t row,
                                                       std::uint64_t column) const override {
    if (row >= subject.size() || column > 3) return std::unexpected(quelt::OutOfBounds{row, column});
    switch (column) {
      case 0:
        return subject[row];
      case 1:
        return start[row];
      case 2:
        return end[row];
      default:
        return dose[row];
    }
  }
};

struct LabRows {
  std::vector<std::int64_t> subject;
  std::vector<std::int64_t> day;
};

LabRows make_lab_rows(std::uint64_t rows) {
  std::mt19937_64 random(42);
  LabRows lab;
  lab.subject.reserve(rows);
  lab.day.reserve(rows);
  for (std::uint64_t row = 0; row < rows; ++row) {
    // About one row in eleven names a subject without donor records.
    lab.subject.push_back(static_cast<std::int64_t>(random() % (kSubjects + kSubjects / 10)));
    lab.day.push_back(static_cast<std::int64_t>(random() % 366));
  }
  return lab;
}

// The plan of one region (KEY, ADT, DOSE) with the lookup of DOSE.
class LookupPlan final : public quelt::PlanView {
 public:
  LookupPlan() {
    columns_ = {{"SUBJ", quelt::ColumnType::Int}, {"ADT", quelt::ColumnType::Date}, {"DOSE", quelt::ColumnType::Int}};
    inputs_ = {"EX"};
    quelt::PlanRelation entry;
    auto& declaration = entry.declaration;
    declaration.source = quelt::RelationSourceKind::Input;
    declaration.name = "EXP";
    declaration.intermediate = "EXP";
    quelt::RelationVariable variable;
    variable.name = "SUBJ";
    variable.column = 0;
    declaration.key = {quelt::SelectorPart{quelt::selector_part::Plain{variable}, 0, "SUBJ"}};
    declaration.range = quelt::RelationRange{quelt::CurrentField{quelt::current_field::Column{1}}, 1, 2, {}, {}};
    declaration.fields = DonorTable().descriptors;
    relation_ = std::move(entry);
    node_.kind = quelt::ValueNodeKind::RelationValue;
    node_.reads = {quelt::NodeRead{quelt::ReadKind::Relation, 0, 3}};
    node_.display = "EXP";
  }

  std::uint64_t template_count() const override { return 0; }
  quelt::PlanTemplateRange template_range(std::uint64_t) const override { return {}; }
  quelt::PlanRegionRange region_range(std::uint64_t) const override { return {}; }
  quelt::ColumnId binding_column(std::uint64_t) const override { return {}; }
  std::uint64_t order_key_count() const override { return 0; }
  quelt::PlanOrderKey order_key(std::uint64_t) const override { return {}; }
  std::uint64_t check_count() const override { return 0; }
  quelt::PlanCheckRecord check_record(std::uint64_t) const override { return {}; }
  quelt::PlanRegion region(std::uint32_t) const override {
    quelt::PlanRegion region{0, 0, 0, 3, 0, 0, 0, 1, true, columns_, {}};
    region.inputs = inputs_;
    return region;
  }
  quelt::PlanTemplate row_template(quelt::TemplateId) const override { quelt::internal_error("no templates"); }
  quelt::PlanBinding binding(quelt::BindingId) const override { quelt::internal_error("no bindings"); }
  const quelt::PlanValueNode& value_node(std::uint32_t) const override { return node_; }
  std::span<const quelt::BindingId> column_bindings(quelt::ColumnId) const override { return {}; }
  std::span<const quelt::ColumnId> output_key_columns() const override { return {}; }
  std::span<const quelt::HandlerEntry> handlers() const override { return {}; }
  std::span<const quelt::FieldDescriptor> driver_source_fields(std::uint32_t) const override { return {}; }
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
  const quelt::PlanRelation& relation(std::uint32_t) const override { return relation_; }
  std::span<const quelt::ColumnId> key_grain_columns() const override { return {}; }
  std::optional<quelt::RowStage> partition_check(std::uint64_t) const override { return std::nullopt; }
  std::optional<std::vector<std::uint64_t>> partition_keys(std::uint64_t) const override {
    return std::nullopt;
  }
  std::string stage_label(const quelt::RowStage&) const override { return {}; }

 private:
  std::vector<quelt::FieldDescriptor> columns_;
  std::vector<std::string> inputs_;
  quelt::PlanRelation relation_;
  quelt::PlanValueNode node_;
};

// The lab rows in a frame of built rows, as a dataset's rows hold them
// while its columns are derived.
quelt::Frame lab_frame(const LabRows& lab) {
  const std::uint64_t rows = lab.subject.size();
  quelt::Frame frame = quelt::new_frame_builder(3);
  std::vector<quelt::RowOrigin> origins(rows);
  std::vector<std::uint64_t> sources(rows);
  for (std::uint64_t row = 0; row < rows; ++row) {
    origins[row] = quelt::RowOrigin{quelt::RowOriginKind::BuiltRow, row};
    sources[row] = row;
  }
  quelt::append_builder_rows(frame, 0, origins, sources);
  quelt::ColumnBuffer subjects;
  quelt::ColumnBuffer dates;
  for (std::uint64_t row = 0; row < rows; ++row) {
    quelt::push_column_cell(subjects, CellRef(lab.subject[row]));
    quelt::push_column_cell(dates, CellRef(bench_day(lab.day[row])));
  }
  quelt::store_column_rows(frame, sources, 0, std::move(subjects));
  quelt::store_column_rows(frame, sources, 1, std::move(dates));
  return frame;
}

// The engine's lookup of DOSE for every requested row in a fresh run; the
// rows of the looked-up column, or none when the lookup failed. The run takes
// its large blocks as a run of the application does: they
// are kept for reuse while it lasts and handed back when it ends, and the
// lookup waits until they are unmapped, so that the next run starts from
// what a fresh run finds.
[[gnu::noinline]] std::optional<std::uint64_t> engine_lookup(const LookupPlan& plan,
                                                            const DonorTable& donor,
                                                            quelt::Frame& frame,
                                                            std::span<const std::uint64_t> requested) {
  std::optional<std::uint64_t> rows;
  {
    const quelt::LargeBlockRun large_blocks(&quelt::anonymous_memory_source());
    quelt::RunState run(plan, donor, {&donor}, nullptr, nullptr, quelt::HashSeed{1},
                        quelt::engine_reach());
    const std::vector<quelt::FrameView> inputs{quelt::FrameView(quelt::frame_view::Source{&donor})};
    quelt::ColumnEvaluationContext context;
    context.source = inputs[0];
    context.primary = inputs[0];
    context.frame = &frame;
    context.inputs = inputs;
    auto column = quelt::evaluate_value_node(run, context, 0, requested, true);
    if (column) rows = column->rows();
  }
  quelt::wait_for_released_memory();
  return rows;
}

// The plain hash join: an index of the donor rows by subject, then for
// every lab row the first donor row of its subject whose period holds the
// lab date, its dose written with a validity byte.
[[gnu::noinline]] void hash_join(const DonorTable& donor, const LabRows& lab,
                                 std::span<const CalendarDate> dates) {
  const std::uint64_t rows = lab.subject.size();
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>> index;
  for (std::uint32_t row = 0; row < donor.subject.size(); ++row) index[donor.subject[row]].push_back(row);
  std::vector<std::int64_t> dose(rows);
  std::vector<std::uint8_t> valid(rows);
  for (std::uint64_t row = 0; row < rows; ++row) {
    const auto found = index.find(lab.subject[row]);
    if (found == index.end()) continue;
    for (const std::uint32_t candidate : found->second) {
      if (donor.start[candidate] <= dates[row] && dates[row] <= donor.end[candidate]) {
        dose[row] = donor.dose[candidate];
        valid[row] = 1;
        break;
      }
    }
  }
  benchmark::DoNotOptimize(dose.data());
  benchmark::DoNotOptimize(valid.data());
}

std::vector<CalendarDate> lab_dates(const LabRows& lab) {
  std::vector<CalendarDate> dates(lab.day.size());
  for (std::uint64_t row = 0; row < dates.size(); ++row) dates[row] = bench_day(lab.day[row]);
  return dates;
}

std::vector<std::uint64_t> every_row(std::uint64_t rows) {
  std::vector<std::uint64_t> requested(rows);
  for (std::uint64_t row = 0; row < rows; ++row) requested[row] = row;
  return requested;
}

// What the engine's lookup reads: the donor, the lab rows as a frame and
// every row requested.
struct EngineLookup {
  explicit EngineLookup(std::uint64_t count)
      : rows(count),
        lab(make_lab_rows(count)),
        frame(lab_frame(lab)),
        requested(every_row(count)) {}

  std::optional<std::uint64_t> run() { return engine_lookup(plan, donor, frame, requested); }

  std::uint64_t rows;
  const DonorTable donor;
  const LabRows lab;
  const LookupPlan plan;
  quelt::Frame frame;
  const std::vector<std::uint64_t> requested;
};

void BM_Engine_Lookup_Between(benchmark::State& state) {
  EngineLookup lookup(quelt::bench::rows(static_cast<std::uint64_t>(state.range(0))));
  const std::uint64_t rows = lookup.rows;
  std::uint64_t found = 0;
  for (auto _ : state) {
    const std::optional<std::uint64_t> looked_up = lookup.run();
    if (!looked_up) state.SkipWithError("the lookup failed");
    found = looked_up.value_or(0);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

void BM_Hash_Join_Between(benchmark::State& state) {
  const std::uint64_t rows = quelt::bench::rows(static_cast<std::uint64_t>(state.range(0)));
  const DonorTable donor;
  const LabRows lab = make_lab_rows(rows);
  const std::vector<CalendarDate> dates = lab_dates(lab);
  for (auto _ : state) hash_join(donor, lab, dates);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The CPU time of the whole process: the engine's run hands its memory back
// to a thread of its own, which unmaps it.
double process_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The page faults the thread has taken so far (the fresh memory it touched).
std::uint64_t thread_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<std::uint64_t>(usage.ru_minflt + usage.ru_majflt);
}

// The ratio in one run: the engine's lookup and the hash join alternated
// three times over the same rows, each timed by the thread's CPU time (the
// machine may be shared), the best of each kept, with the fewest page faults
// each took in a round; beside them the engine's process CPU time, which
// counts the thread that unmaps the run's memory. Goal: at most 1.5.
void BM_Lookup_Against_Hash_Join(benchmark::State& state) {
  EngineLookup lookup(quelt::bench::rows(static_cast<std::uint64_t>(state.range(0))));
  const std::uint64_t rows = lookup.rows;
  const std::vector<CalendarDate> dates = lab_dates(lookup.lab);
  for (auto _ : state) {
    double engine = 1e300;
    double engine_process = 1e300;
    double join = 1e300;
    std::uint64_t engine_faults = UINT64_MAX;
    std::uint64_t join_faults = UINT64_MAX;
    for (int round = 0; round < 3; ++round) {
      std::uint64_t faults = thread_page_faults();
      const double process_start = process_seconds();
      double start = thread_seconds();
      if (!lookup.run()) {
        state.SkipWithError("the lookup failed");
        return;
      }
      engine = std::min(engine, thread_seconds() - start);
      engine_process = std::min(engine_process, process_seconds() - process_start);
      engine_faults = std::min(engine_faults, thread_page_faults() - faults);
      faults = thread_page_faults();
      start = thread_seconds();
      hash_join(lookup.donor, lookup.lab, dates);
      join = std::min(join, thread_seconds() - start);
      join_faults = std::min(join_faults, thread_page_faults() - faults);
    }
    std::printf("lookup of %llu rows: engine %.3f s, hash join %.3f s (CPU), ratio %.2f (goal <= 1.50); "
                "engine's process %.3f s; page faults engine %llu, hash join %llu\n",
                static_cast<unsigned long long>(rows), engine, join, engine / join, engine_process,
                static_cast<unsigned long long>(engine_faults),
                static_cast<unsigned long long>(join_faults));
    state.counters["engine_s"] = engine;
    state.counters["hash_join_s"] = join;
    state.counters["ratio"] = engine / join;
    state.counters["engine_process_s"] = engine_process;
    state.counters["engine_faults"] = static_cast<double>(engine_faults);
    state.counters["hash_join_faults"] = static_cast<double>(join_faults);
  }
}

BENCHMARK(BM_Engine_Lookup_Between)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Hash_Join_Between)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Lookup_Against_Hash_Join)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

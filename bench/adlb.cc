// The headline run: the ADLB specification (adlb/adlb.yaml) run end to end
// over a generated study written to CSV files (a lab table of N rows and its
// subjects): the specification file prepared as an entry from disk (read,
// its contract built), then run by the run driver, both inputs read through
// the entry's reader, decoded, the dataset planned, derived and held as the
// output table. The time the entry took is printed apart.
//
// The argument is the lab row count: 2,000 for a quick manual check
// (--benchmark_filter=/2000), 100,000 for a profile under an instruction
// counting tool, 1,000,000 and 5,000,000 for the targets (one
// thread: 0.8 s and 5 s, peak memory under three times the output table).
// Each row count's files are written once, by a child process, so that the
// generator's memory does not count in this process's peak. Every run prints
// its wall time, the peak resident set (getrusage) and the output table's
// size, and checks a few output rows against the rows the study derives
// apart from the engine. A specification the engine refuses is reported as
// the benchmark's error, with the refusal's text.
//
// BM_AdlbEntrySave takes the application's whole road: adlb.yaml prepared as
// an entry (the process's first preparation, cold, then five more, warm),
// run to its report with the output frame kept, the frame written by the
// CSV writer alone (its rate), the run's outcome completed and adlb.csv
// published beside the study by a planned save (the save's rate).
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "adapters/csv_artifact/csv_artifact.h"
#include "adapters/output_table/output_table.h"
#include "adlb_study.h"
#include "application/planned_save.h"
#include "application/file_entry/issues/entry_issues.h"
#include "application/file_entry/report/entry_report.h"
#include "application/file_entry/run/entry_run.h"
#include "application/file_entry/preparation/file_entry.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/record_text.h"
#include "core/large_blocks.h"
#include "core/specification/plan_error.h"
#include "core/specification_run/dataset_run.h"
#include "core/specification_run/function_binding.h"
#include "core/specification_run/run_options.h"

namespace {

using namespace quelt;

std::string read_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_file_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// The directory holding lb.csv and adsl.csv of `rows` lab rows, written by a
// child process on first use; empty when writing failed.
std::string study_directory(std::uint64_t rows) {
  static std::map<std::uint64_t, std::string> written;
  if (const auto found = written.find(rows); found != written.end()) return found->second;
  const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                          ("quelt-adlb-" + std::to_string(getpid()) + "-" +
                                           std::to_string(rows));
  std::filesystem::create_directories(directory);
  const pid_t child = fork();
  if (child == 0) {
    const adlb::Study study = adlb::generate_study(rows);
    const bool ok = write_file_text(directory / "lb.csv", adlb::lab_csv(study)) &&
                    write_file_text(directory / "adsl.csv", adlb::subject_csv(study));
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  const bool ok = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0;
  return written[rows] = ok ? directory.string() : std::string();
}

struct StudyCleanup {
  ~StudyCleanup() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::temp_directory_path(), ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("quelt-adlb-" + std::to_string(getpid()) + "-", 0) == 0) {
        std::filesystem::remove_all(entry.path(), ignored);
      }
    }
  }
};

// The first diagnostic of a failed entry, as a line.
std::string entry_failure_text(const FileEntryFailure& failure) {
  const std::vector<Diagnostic> diagnostics = failure_diagnostics(failure);
  if (diagnostics.empty()) return "the entry failed";
  return std::string(diagnostic_kind_name(diagnostics.front().code)) + " " +
         json_object_record_text(diagnostics.front().context);
}

// Activates no project function: the specification calls none.
class NoFunctions final : public ActivatedFunctions {
 public:
  const ProjectFunctionBinding* activated_binding(std::uint64_t) const override { return nullptr; }
};

std::uint64_t column_bytes(const ColumnBuffer& column) {
  namespace storage = column_storage;
  const auto bitmap = [](const BitList& bits) { return (bits.size() + 7) / 8; };
  return std::visit(
      [&](const auto& values) -> std::uint64_t {
        using Storage = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<Storage, storage::AllMissing>) {
          return 0;
        } else if constexpr (std::is_same_v<Storage, storage::Text>) {
          return values.offsets.size() * values.offsets.bytes_per_range() + values.bytes.size() +
                 bitmap(values.validity);
        } else if constexpr (std::is_same_v<Storage, storage::Owned>) {
          std::uint64_t bytes = values.cells.size() * sizeof(OwnedCell);
          for (const OwnedCell& cell : values.cells) {
            if (const auto* text = std::get_if<std::string>(&cell)) bytes += text->capacity();
          }
          return bytes;
        } else {
          return values.values.size() * sizeof(values.values.front()) + bitmap(values.validity);
        }
      },
      column.storage());
}

std::string output_cell_text(const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return "";
  if (const auto* text = std::get_if<std::string_view>(&cell)) return std::string(*text);
  if (const auto* number = std::get_if<std::int64_t>(&cell)) return std::to_string(*number);
  if (const auto* number = std::get_if<double>(&cell)) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", *number);
    return text;
  }
  if (const auto* date = std::get_if<CalendarDate>(&cell)) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(date->year),
                  static_cast<int>(date->month), static_cast<int>(date->day));
    return text;
  }
  return "?";
}

template <class T>
std::string expected_text(const std::optional<T>& value) {
  if (!value) return "";
  if constexpr (std::is_same_v<T, double>) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", *value);
    return text;
  } else {
    return std::to_string(*value);
  }
}

std::string expected_date(const std::optional<std::int64_t>& days) {
  return days ? adlb::format_date(*days) : std::string();
}

// The output columns of adlb.yaml in their declared order.
enum AdlbColumn : std::size_t {
  kStudyId, kUsubjid, kLbseq, kParamcd, kTrtsdt, kTrt01a, kAdt, kAdtf, kAval, kAdy,
  kAnrind, kAblfl, kBase, kChg, kPchg, kAvalmaxp, kAdlbColumns
};

// The first mismatch of a few rows (the first, a baseline row, rows spread
// over the table and the last) against the rows derived apart; empty when
// they all agree.
std::string check_output_rows(const DerivedOutput& output, std::uint64_t lab_rows) {
  const adlb::Study study = adlb::generate_study(lab_rows);
  const std::vector<adlb::AdlbRecord> expected = adlb::derive_adlb(study);
  if (output.rows != expected.size()) {
    return "output rows " + std::to_string(output.rows) + ", expected " +
           std::to_string(expected.size());
  }
  if (output.columns.size() != kAdlbColumns) {
    return "output columns " + std::to_string(output.columns.size());
  }
  std::vector<std::uint64_t> rows{0, expected.size() / 3, 2 * expected.size() / 3,
                                  expected.size() - 1};
  for (std::uint64_t row = 0; row < expected.size(); ++row) {
    if (expected[row].ablfl == "Y") {
      rows.push_back(row);
      break;
    }
  }
  for (const std::uint64_t row : rows) {
    const adlb::AdlbRecord& record = expected[row];
    const std::pair<AdlbColumn, std::string> cells[] = {
        {kUsubjid, record.usubjid},
        {kLbseq, std::to_string(record.lbseq)},
        {kParamcd, record.paramcd},
        {kTrtsdt, expected_date(record.trtsdt)},
        {kTrt01a, record.trt01a},
        {kAdt, expected_date(record.adt)},
        {kAdtf, record.adtf},
        {kAval, expected_text(record.aval)},
        {kAdy, expected_text(record.ady)},
        {kAnrind, record.anrind},
        {kAblfl, record.ablfl},
        {kBase, expected_text(record.base)},
        {kChg, expected_text(record.chg)},
        {kPchg, expected_text(record.pchg)},
        {kAvalmaxp, expected_text(record.avalmaxp)},
    };
    for (const auto& [column, text] : cells) {
      const std::string actual = output_cell_text(read_column_cell(output.columns[column], row));
      if (actual != text) {
        return "row " + std::to_string(row) + " column " + std::to_string(column) + ": " +
               actual + ", expected " + text;
      }
    }
  }
  return "";
}

// The output table as lines of tab-separated cells, floats in hexadecimal
// so that equal files mean bit-equal values: the file that runs before and
// after a change of the engine compare.
bool write_output_table(const std::string& path, const DerivedOutput& output) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  for (std::uint64_t row = 0; row < output.rows; ++row) {
    line.clear();
    for (const ColumnBuffer& column : output.columns) {
      if (!line.empty()) line += '\t';
      const CellRef cell = read_column_cell(column, row);
      if (const auto* number = std::get_if<double>(&cell)) {
        char text[40];
        std::snprintf(text, sizeof text, "%a", *number);
        line += text;
      } else {
        line += output_cell_text(cell);
      }
    }
    line += '\n';
    out << line;
  }
  return static_cast<bool>(out);
}

std::string run_state_text(const DatasetRunState& state) {
  if (const auto* plan = std::get_if<dataset_run_state::PlanFailed>(&state)) {
    return "planning refused the specification: " + record_text(plan->error);
  }
  if (const auto* finished = std::get_if<dataset_run_state::Finished>(&state)) {
    if (std::holds_alternative<DatasetRunFailure>(finished->result)) return "the run failed";
    return "execution failed";
  }
  return "the run ended in state " + std::to_string(state.index());
}

// QUELT_ADLB_INPUTS names a folder holding lb.csv and adsl.csv (written by
// bench_adlb_inputs) to run over instead of the generated study: the files
// that a peer reads too. The rows are then not checked against the study.
const char* given_inputs() {
  const char* folder = std::getenv("QUELT_ADLB_INPUTS");
  return folder != nullptr && *folder != '\0' ? folder : nullptr;
}

void BM_AdlbRun(benchmark::State& state) {
  static StudyCleanup cleanup;
  const auto lab_rows = static_cast<std::uint64_t>(state.range(0));
  const char* inputs = given_inputs();
  const std::string directory = inputs != nullptr ? std::string(inputs) : study_directory(lab_rows);
  if (directory.empty()) {
    state.SkipWithError("the study files could not be written");
    return;
  }
  // The specification sits beside the study's files, whose names it declares.
  const std::string entry_path = directory + "/adlb.yaml";
  if (!write_file_text(entry_path, read_file_text(QUELT_ADLB_SPECIFICATION))) {
    state.SkipWithError("adlb.yaml could not be copied beside the study");
    return;
  }
  // Both inputs are CSV files: no Parquet or ODM XML source is read.
  const SourceDecoder& decoder = engine_source_decoder();
  const NoFunctions functions;
  DatasetRunOptions options;

  for (auto _ : state) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const LargeBlockCounts blocks_before = large_block_counts();
    const auto start = std::chrono::steady_clock::now();
    FileEntryPreparation outcome = prepare_file_entry({entry_path, {}, {}, {}});
    const std::chrono::duration<double> entry_wall = std::chrono::steady_clock::now() - start;
    if (const auto* failure = std::get_if<FileEntryFailure>(&outcome)) {
      state.SkipWithError(("adlb.yaml was refused: " + entry_failure_text(*failure)).c_str());
      return;
    }
    auto entry_run = run_prepared_entry(std::get<PreparedEntry>(outcome), decoder, functions,
                                        options);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    if (!entry_run) {
      state.SkipWithError("adlb.yaml does not bind for a run");
      return;
    }
    const DatasetRunState& run = entry_run->state;
    const auto* finished = std::get_if<dataset_run_state::Finished>(&run);
    const auto* result = finished ? std::get_if<ExecutionResult>(&finished->result) : nullptr;
    if (result == nullptr || !result->outcome) {
      const std::string refusal = run_state_text(run);
      std::fprintf(stderr, "ADLB %llu rows: %s\n", static_cast<unsigned long long>(lab_rows),
                   refusal.c_str());
      state.SkipWithError(refusal.c_str());
      return;
    }
    const DerivedOutput& output = *result->outcome;
    std::uint64_t output_bytes = 0;
    for (const ColumnBuffer& column : output.columns) output_bytes += column_bytes(column);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& since, const timeval& until) {
      return static_cast<double>(until.tv_sec - since.tv_sec) +
             static_cast<double>(until.tv_usec - since.tv_usec) / 1e6;
    };
    std::printf("ADLB %llu rows: user %.3f s, system %.3f s, page faults %ld minor %ld major\n",
                static_cast<unsigned long long>(lab_rows), seconds(before.ru_utime, usage.ru_utime),
                seconds(before.ru_stime, usage.ru_stime), usage.ru_minflt - before.ru_minflt,
                usage.ru_majflt - before.ru_majflt);
    const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    const double output_mb = static_cast<double>(output_bytes) / (1024.0 * 1024.0);
    // What the run's large blocks took from the system and took again.
    const LargeBlockCounts blocks = large_block_counts();
    std::printf("ADLB %llu rows: large blocks %.1f MiB mapped fresh, %.1f MiB reused\n",
                static_cast<unsigned long long>(lab_rows),
                static_cast<double>(blocks.mapped_bytes - blocks_before.mapped_bytes) / 1048576.0,
                static_cast<double>(blocks.reused_bytes - blocks_before.reused_bytes) / 1048576.0);
    std::printf("ADLB %llu rows: entry prepared in %.1f ms\n",
                static_cast<unsigned long long>(lab_rows), entry_wall.count() * 1000.0);
    state.counters["entry_ms"] = entry_wall.count() * 1000.0;
    std::printf("ADLB %llu rows: wall %.3f s, peak RSS %.1f MiB, output table %.1f MiB (%.2fx)\n",
                static_cast<unsigned long long>(lab_rows), wall.count(), peak_mb, output_mb,
                output_mb > 0 ? peak_mb / output_mb : 0.0);
    state.counters["wall_s"] = wall.count();
    state.counters["peak_rss_MiB"] = peak_mb;
    state.counters["output_MiB"] = output_mb;

    // The check regenerates the study in a child process, which shares the
    // output table and keeps the study's memory out of this process's peak.
    state.PauseTiming();
    if (inputs != nullptr) {
      std::fflush(stdout);
      if (const char* output_path = std::getenv("QUELT_ADLB_OUTPUT")) {
        if (!write_output_table(output_path, output)) {
          state.SkipWithError("the output table could not be written");
          return;
        }
      }
      state.ResumeTiming();
      continue;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      const std::string mismatch = check_output_rows(output, lab_rows);
      if (!mismatch.empty()) {
        std::fprintf(stderr, "ADLB %llu rows: %s\n", static_cast<unsigned long long>(lab_rows),
                     mismatch.c_str());
      }
      std::fflush(stderr);
      _exit(mismatch.empty() ? 0 : 1);
    }
    int status = 0;
    const bool agreed = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                        WEXITSTATUS(status) == 0;
    state.ResumeTiming();
    if (!agreed) {
      state.SkipWithError("the output differs from the rows derived apart (see above)");
      return;
    }
    std::printf("ADLB %llu rows: the checked rows agree with the rows derived apart\n",
                static_cast<unsigned long long>(lab_rows));
    // QUELT_ADLB_OUTPUT names a file to write the output table to.
    if (const char* output_path = std::getenv("QUELT_ADLB_OUTPUT")) {
      state.PauseTiming();
      if (!write_output_table(output_path, output)) {
        state.SkipWithError("the output table could not be written");
        return;
      }
      state.ResumeTiming();
    }
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The processor time this thread has used, in milliseconds: unlike the
// wall time, it does not grow when other processes share the cores.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void BM_AdlbEntrySave(benchmark::State& state) {
  static StudyCleanup cleanup;
  const auto lab_rows = static_cast<std::uint64_t>(state.range(0));
  const std::string directory = study_directory(lab_rows);
  const std::string entry_path = directory + "/adlb.yaml";
  if (directory.empty() || !write_file_text(entry_path, read_file_text(QUELT_ADLB_SPECIFICATION))) {
    state.SkipWithError("the study files could not be written");
    return;
  }
  const NoFunctions functions;
  static bool prepared_before = false;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double cpu_start = thread_cpu_ms();
    FileEntryPreparation outcome = prepare_file_entry({entry_path, {}, {}, {}});
    const double first_ms = seconds_since(start) * 1000.0;
    const double first_cpu_ms = thread_cpu_ms() - cpu_start;
    const bool cold = !prepared_before;
    prepared_before = true;
    if (const auto* failure = std::get_if<FileEntryFailure>(&outcome)) {
      state.SkipWithError(("adlb.yaml was refused: " + entry_failure_text(*failure)).c_str());
      return;
    }
    std::vector<double> warm_ms;
    std::vector<double> warm_cpu_ms;
    for (int again = 0; again < 5; ++again) {
      start = std::chrono::steady_clock::now();
      cpu_start = thread_cpu_ms();
      outcome = prepare_file_entry({entry_path, {}, {}, {}});
      warm_ms.push_back(seconds_since(start) * 1000.0);
      warm_cpu_ms.push_back(thread_cpu_ms() - cpu_start);
    }
    std::sort(warm_ms.begin(), warm_ms.end());
    std::sort(warm_cpu_ms.begin(), warm_cpu_ms.end());
    PreparedEntry& entry = std::get<PreparedEntry>(outcome);

    EntryRunSettings settings;
    settings.keep_frame = true;
    start = std::chrono::steady_clock::now();
    EntryRunReport report = run_entry_report(entry, engine_source_decoder(), functions, settings);
    const double run_s = seconds_since(start);
    if (!report.succeeded || report.frame == nullptr) {
      state.SkipWithError("adlb.yaml did not run to its output frame");
      return;
    }
    const OutputTable& table = *report.frame->table;
    std::vector<std::uint64_t> selection(table.columns.size());
    for (std::uint64_t column = 0; column < selection.size(); ++column) selection[column] = column;
    const RowRange all{0, table.rows};
    start = std::chrono::steady_clock::now();
    const auto csv = write_csv_artifact(table, selection, std::nullopt, std::span(&all, 1));
    const double csv_s = seconds_since(start);
    if (!csv) {
      state.SkipWithError("the CSV writer refused the output");
      return;
    }
    start = std::chrono::steady_clock::now();
    complete_kept_frame_outcome(entry, settings, report);
    const double complete_s = seconds_since(start);
    if (!report.succeeded || report.publication == nullptr) {
      state.SkipWithError("the run's outcome could not be completed");
      return;
    }
    const SavePlan plan = plan_save(*report.publication, true, false);
    const auto* planned = std::get_if<PlannedSave>(&plan);
    if (planned == nullptr || planned->artifacts.empty()) {
      state.SkipWithError("the run has nothing to save");
      return;
    }
    std::uint64_t saved_bytes = 0;
    for (const PreparedArtifact* artifact : planned->artifacts) {
      saved_bytes += artifact->content->size();
    }
    start = std::chrono::steady_clock::now();
    const auto published = publish_planned_files(planned->artifacts, [] { return true; });
    const double save_s = seconds_since(start);
    if (!published) {
      state.SkipWithError("the save stopped");
      return;
    }
    const auto rows = static_cast<unsigned long long>(lab_rows);
    const double mib = 1024.0 * 1024.0;
    std::printf("ADLB %llu rows through the entry: preparation %.1f ms (%s), warm median %.1f ms;"
                " processor time %.1f ms, warm median %.1f ms\n",
                rows, first_ms, cold ? "cold, first in the process" : "warm", warm_ms[2],
                first_cpu_ms, warm_cpu_ms[2]);
    std::printf("ADLB %llu rows through the entry: run to the kept frame %.3f s, outcome %.3f s\n",
                rows, run_s, complete_s);
    std::printf("ADLB %llu rows through the entry: CSV writer %.1f MiB in %.3f s (%.0f MiB/s)\n",
                rows, static_cast<double>(csv->bytes.size()) / mib, csv_s,
                static_cast<double>(csv->bytes.size()) / mib / csv_s);
    std::printf("ADLB %llu rows through the entry: save of %zu files, %.1f MiB in %.3f s (%.0f MiB/s)\n",
                rows, published->size(), static_cast<double>(saved_bytes) / mib, save_s,
                static_cast<double>(saved_bytes) / mib / save_s);
    std::fflush(stdout);
    state.counters["entry_cold_ms"] = first_ms;
    state.counters["entry_warm_ms"] = warm_ms[2];
    state.counters["entry_cold_cpu_ms"] = first_cpu_ms;
    state.counters["entry_warm_cpu_ms"] = warm_cpu_ms[2];
    state.counters["run_s"] = run_s;
    state.counters["csv_MiBps"] = static_cast<double>(csv->bytes.size()) / mib / csv_s;
    state.counters["save_MiBps"] = static_cast<double>(saved_bytes) / mib / save_s;
  }
}

BENCHMARK(BM_AdlbEntrySave)
    ->Arg(2'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_AdlbRun)
    ->Arg(2'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(5'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// QUELT_BENCH_NO_LARGE_PAGES=1 runs as on a host without transparent huge
// pages: the process is refused them, so every buffer is faulted in 4 KiB
// at a time whatever advice the engine gives.
int main(int argc, char** argv) {
  const char* no_large_pages = std::getenv("QUELT_BENCH_NO_LARGE_PAGES");
  if (no_large_pages != nullptr && std::string_view(no_large_pages) == "1" &&
      prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
    std::perror("prctl(PR_SET_THP_DISABLE)");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

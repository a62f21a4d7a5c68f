// The facade's runs of the ADLB specification (adlb/adlb.yaml) over a
// generated study on disk: the built run against the same run read through
// its Arrow C stream, batch by batch, in the same binary; and the second run
// of one lazy object through the plans holder, which reuses the compiled
// plan, measured up to the moment execution starts (the "build_service"
// stage's entry in the run's measurements).
//
// The row count is the lab table's: 1,000,000 unless QUELT_BENCH_ROWS names
// another. Each run prints its times; the streamed run also its ratio to the
// built one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "adapters/arrow_bridge/arrow_c_abi.h"
#include "adlb_study.h"
#include "core/application_measurements/application_measurements.h"
#include "facade/observers/owner_observer.h"
#include "facade/runs/plans_holder.h"
#include "facade/runs/specification_runs.h"
#include "facade/runs/streamed_run.h"
#include "smoke.h"

namespace {

using namespace quelt;

bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// The directory of adlb.yaml, lb.csv and adsl.csv, written once; empty when
// writing failed. QUELT_ADLB_DIR names a directory that already holds them
// (bench/r_spec_run.sh times the same files from R).
const std::string& study_directory(std::uint64_t rows) {
  static const std::string directory = [rows] {
    if (const char* given = std::getenv("QUELT_ADLB_DIR"); given != nullptr && *given != '\0') {
      return std::string(given);
    }
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("quelt-facade-run-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    std::ifstream specification(QUELT_ADLB_SPECIFICATION, std::ios::binary);
    std::ostringstream text;
    text << specification.rdbuf();
    const adlb::Study study = adlb::generate_study(rows);
    const bool ok = write_text(path / "adlb.yaml", text.str()) &&
                    write_text(path / "lb.csv", adlb::lab_csv(study)) &&
                    write_text(path / "adsl.csv", adlb::subject_csv(study));
    return ok ? path.string() : std::string();
  }();
  return directory;
}

struct StudyCleanup {
  ~StudyCleanup() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                    ("quelt-facade-run-" + std::to_string(getpid())),
                                ignored);
  }
};

SpecificationRequest adlb_request(const std::string& directory) {
  SpecificationRequest request;
  request.specification_path = directory + "/adlb.yaml";
  request.host = build_host_context(CallHostContext{});
  return request;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads every batch of the stream; the rows read, or -1 after an error.
std::int64_t read_stream(ArrowArrayStream& stream) {
  std::int64_t rows = 0;
  for (;;) {
    ArrowArray array{};
    if (stream.get_next(&stream, &array) != 0) {
      std::fprintf(stderr, "stream: %s\n", stream.get_last_error(&stream));
      return -1;
    }
    if (array.release == nullptr) return rows;
    rows += array.length;
    array.release(&array);
  }
}

// The study's directory, or empty after reporting the benchmark's error.
std::string study_or_skip(benchmark::State& state) {
  static StudyCleanup cleanup;
  const std::string& directory = study_directory(bench::rows(1'000'000));
  if (directory.empty()) state.SkipWithError("the study files could not be written");
  return directory;
}

void BM_BuiltAndStreamedRun(benchmark::State& state) {
  const std::uint64_t rows = bench::rows(1'000'000);
  const std::string directory = study_or_skip(state);
  if (directory.empty()) return;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto built = run_specification(adlb_request(directory));
    const double built_s = seconds_since(start);
    if (!built || !built->output_table) {
      state.SkipWithError("the built run has no output");
      return;
    }
    start = std::chrono::steady_clock::now();
    auto run = stream_specification(adlb_request(directory));
    if (!run) {
      state.SkipWithError("the streamed run was refused");
      return;
    }
    ArrowArrayStream stream{};
    auto answered = stream_run_output(*run, &stream);
    const std::int64_t streamed_rows = answered && *answered ? read_stream(stream) : -1;
    if (stream.release != nullptr) stream.release(&stream);
    const double streamed_s = seconds_since(start);
    if (streamed_rows != static_cast<std::int64_t>(built->output_table->rows())) {
      state.SkipWithError("the stream did not give the built run's rows");
      return;
    }
    std::printf("ADLB %llu rows: built %.3f s, streamed %.3f s (%.2fx)\n",
                static_cast<unsigned long long>(rows), built_s, streamed_s,
                streamed_s / built_s);
    state.counters["built_s"] = built_s;
    state.counters["streamed_s"] = streamed_s;
    state.counters["ratio"] = streamed_s / built_s;
  }
}

void BM_ReusedPlanBeforeExecution(benchmark::State& state) {
  const std::string directory = study_or_skip(state);
  if (directory.empty()) return;
  SpecificationRequest request = adlb_request(directory);
  request.plans = std::make_shared<PlansHolder>();
  if (!run_specification(request)) {
    state.SkipWithError("the first run failed");
    return;
  }
  for (auto _ : state) {
    auto second = run_specification(request);
    if (!second) {
      state.SkipWithError("the second run failed");
      return;
    }
    LockedMeasurements locked(second->observer->measurements());
    const MeasurementRecord& record = locked.record();
    std::optional<std::uint64_t> execution_ns;
    for (const StageMeasurement& stage : record.stages) {
      if (stage.phase == "build_service") execution_ns = stage.entered_ns;
    }
    if (record.plan != "reused" || !execution_ns) {
      state.SkipWithError("the second run did not reuse its plan");
      return;
    }
    const double ms = static_cast<double>(*execution_ns) / 1e6;
    std::printf("ADLB reused plan: %.3f ms before execution starts\n", ms);
    state.counters["before_execution_ms"] = ms;
  }
}

BENCHMARK(BM_BuiltAndStreamedRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReusedPlanBeforeExecution)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

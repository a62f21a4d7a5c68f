// The simplest specification shape, which the R host's options run chunk by
// chunk, against the same specification with one grouped aggregate, which
// runs over the whole table, on the same lab file of the ADLB study: both
// through the facade with the R host's execution settings (partitions of
// 624,640 rows, a key width of 2, chunks unless a stage prevents them).
// QUELT_BENCH_PARTITION_ROWS sets other partition rows, so that the input
// spans several partitions; QUELT_BENCH_KEY_WIDTH another key width (1 cuts
// by USUBJID alone, whose groups of several rows run over the partitions'
// edges).
//
//   bench_chunked_run [FOLDER [SHAPE [REPEATS]]]
//
// FOLDER receives lb.csv (QUELT_BENCH_ROWS lab rows, 600,000 unless set) and
// the two specifications, written once and reused afterwards (default: a
// folder under the temporary directory). SHAPE is "chunked", "whole" or
// "both" (default): one shape runs REPEATS times (1) and prints one line per
// run, so that bench/chunked_peers.mjs can time a fresh process (cold) and
// repeats in one process (warm); "both" alternates the two shapes REPEATS
// times (3) and prints their ratio. Each line carries the wall time, the
// output's rows and the process's peak resident memory so far.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "adlb_study.h"
#include "core/application_measurements/application_measurements.h"
#include "core/specification_run/host_execution.h"
#include "facade/host/host_context.h"
#include "facade/observers/owner_observer.h"
#include "facade/texts/issue_table.h"
#include "facade/runs/specification_runs.h"
#include "smoke.h"

namespace {

using namespace quelt;

constexpr char kChunkedSpecification[] = R"yaml(quelt: "1.0"
type: spec
model: SDTM
domain: LB
keys: [USUBJID, LBSEQ]
input:
  LAB: {path: lb.csv, types: {LBSEQ: int, LBSTRESN: float, LBSTNRLO: float, LBSTNRHI: float, VISITNUM: int}}
base: LAB
columns:
  - {name: STUDYID, type: str, derivation: LAB.STUDYID}
  - {name: USUBJID, type: str, derivation: LAB.USUBJID}
  - {name: LBSEQ, type: int, derivation: LAB.LBSEQ}
  - {name: LBTESTCD, type: str, derivation: LAB.LBTESTCD}
  - {name: LBSTRESN, type: float, derivation: LAB.LBSTRESN}
  - {name: VISITNUM, type: int, derivation: LAB.VISITNUM}
  - {name: LBDTC, type: str, derivation: LAB.LBDTC}
output: {path: out.csv, columns: [STUDYID, USUBJID, LBSEQ, LBTESTCD, LBSTRESN, VISITNUM, LBDTC]}
)yaml";

constexpr char kWholeColumn[] = R"yaml(  - name: SEQMAX
    type: int
    derivation:
      aggregate: {group_by: [USUBJID], expr: "MAX(LBSEQ)"}
)yaml";

bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// The folder's files, written when its row count differs from the one asked.
bool prepare_folder(const std::filesystem::path& folder, std::uint64_t rows) {
  std::filesystem::create_directories(folder);
  const std::string count = std::to_string(rows);
  std::ifstream marker(folder / "rows");
  std::string held;
  std::getline(marker, held);
  if (held != count || !std::filesystem::exists(folder / "lb.csv")) {
    const adlb::Study study = adlb::generate_study(rows);
    if (!write_text(folder / "lb.csv", adlb::lab_csv(study))) return false;
    if (!write_text(folder / "rows", count + "\n")) return false;
  }
  std::string whole = kChunkedSpecification;
  whole.insert(whole.find("output:"), kWholeColumn);
  const std::string listed = "LBDTC]}";
  whole.replace(whole.find(listed), listed.size(), "LBDTC, SEQMAX]}");
  return write_text(folder / "chunked.yaml", kChunkedSpecification) &&
         write_text(folder / "whole.yaml", whole);
}

// The process's peak resident memory (VmHWM): unlike the resource usage's
// maximum, it starts afresh at exec, so a large parent does not show.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// The R host's partition rows unless QUELT_BENCH_PARTITION_ROWS names others.
std::uint64_t partition_rows() {
  const char* given = std::getenv("QUELT_BENCH_PARTITION_ROWS");
  const std::uint64_t rows = given != nullptr ? std::strtoull(given, nullptr, 10) : 0;
  return rows > 0 ? rows : 624'640;
}

// The R host's key width unless QUELT_BENCH_KEY_WIDTH names another.
std::uint64_t key_width() {
  const char* given = std::getenv("QUELT_BENCH_KEY_WIDTH");
  const std::uint64_t width = given != nullptr ? std::strtoull(given, nullptr, 10) : 0;
  return width > 0 ? width : 2;
}

// One run of a shape; its seconds, or a negative number after printing why.
double run_shape(const std::filesystem::path& folder, const std::string& shape) {
  SpecificationRequest request;
  request.specification_path = (folder / (shape + ".yaml")).string();
  CallHostContext host;
  host.execution =
      HostExecution{partition_rows(), key_width(), ExecutionMode::ByChunksUnlessPrevented};
  request.host = build_host_context(std::move(host));
  const auto start = std::chrono::steady_clock::now();
  auto run = run_specification(request);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!run || !run->output_table) {
    std::fprintf(stderr, "the %s run has no output\n", shape.c_str());
    if (run) {
      for (const Issue& issue : run->issues) {
        std::fprintf(stderr, "  %.*s: %s\n", static_cast<int>(issue.code.size()), issue.code.data(), issue.message.c_str());
      }
    }
    return -1;
  }
  // The "input" stage: reading and decoding the lab file.
  double input_seconds = 0;
  {
    LockedMeasurements locked(run->observer->measurements());
    for (const StageMeasurement& stage : locked.record().stages) {
      if (stage.phase == "input" && stage.completed_ns) {
        input_seconds += static_cast<double>(*stage.completed_ns - stage.entered_ns) / 1e9;
      }
    }
  }
  std::printf("%s: wall %.4f s, input %.4f s, rows %llu, peak RSS %.1f MiB\n", shape.c_str(),
              seconds, input_seconds, static_cast<unsigned long long>(run->output_table->rows()),
              peak_mib());
  std::fflush(stdout);
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The test suite's smoke run passes the benchmark library's flags, which
  // this driver does not take: only the words before them are its own.
  std::vector<std::string> words;
  for (int i = 1; i < argc && std::string_view(argv[i]).substr(0, 2) != "--"; ++i) words.emplace_back(argv[i]);
  const std::size_t given = words.size();
  const std::filesystem::path folder =
      given > 0 ? std::filesystem::path(words[0])
                : std::filesystem::temp_directory_path() / "quelt-chunked-run";
  const std::string shape = given > 1 ? words[1] : "both";
  const std::uint64_t rows = bench::rows(600'000);
  if (!prepare_folder(folder, rows)) {
    std::fprintf(stderr, "the files could not be written into %s\n", folder.c_str());
    return 1;
  }
  if (shape != "both") {
    const int repeats = given > 2 ? std::atoi(words[2].c_str()) : 1;
    for (int i = 0; i < repeats; ++i) {
      if (run_shape(folder, shape) < 0) return 1;
    }
    return 0;
  }
  const int repeats = given > 2 ? std::atoi(words[2].c_str()) : 3;
  std::vector<double> chunked;
  std::vector<double> whole;
  for (int i = 0; i < std::max(repeats, 1); ++i) {
    const double c = run_shape(folder, "chunked");
    const double w = run_shape(folder, "whole");
    if (c < 0 || w < 0) return 1;
    chunked.push_back(c);
    whole.push_back(w);
  }
  std::printf("%llu rows, partitions of %llu: chunked %.4f s, whole %.4f s (medians), chunked/whole %.2f (goal <= 1.10)\n",
              static_cast<unsigned long long>(rows),
              static_cast<unsigned long long>(partition_rows()), median(chunked), median(whole),
              median(chunked) / median(whole));
  return 0;
}

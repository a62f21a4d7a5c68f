// One specification of a folder run through the facade with the R host's
// execution settings, for bench/spec_peers.mjs, which writes the folder's
// inputs and specifications and times the same derivation in DuckDB.
//
//   bench_spec_peers FOLDER SHAPE [REPEATS [DUMP]]
//
// Runs FOLDER/SHAPE.yaml REPEATS times (1) in this process and prints one
// line per run: its wall time, the output's rows and the process's peak
// resident memory so far. With DUMP, the first run's output is written
// there as CSV (dates as YYYY-MM-DD, floats with 17 significant digits,
// missing cells empty) for the script to compare with the peer's.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "core/specification_run/host_execution.h"
#include "facade/host/host_context.h"
#include "facade/runs/specification_runs.h"
#include "facade/texts/issue_table.h"

namespace {

using namespace quelt;

double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// Days since 1970-01-01 as a civil date.
std::string civil_date(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[72];
  std::snprintf(text, sizeof text, "%04" PRId64 "-%02" PRId64 "-%02" PRId64, year, month, day);
  return text;
}

void append_cell(std::string& out, const PublicColumn& column, std::uint64_t row) {
  char number[40];
  switch (column.kind()) {
    case PublicColumn::Kind::Str:
      if (auto text = text_cell_at(column.text(), row)) out += *text;
      return;
    case PublicColumn::Kind::Int:
    case PublicColumn::Kind::DateTime:
      if (auto value = value_cell_at(column.int64_values(), row)) {
        std::snprintf(number, sizeof number, "%" PRId64, *value);
        out += number;
      }
      return;
    case PublicColumn::Kind::Float:
      if (auto value = value_cell_at(column.float64_values(), row)) {
        std::snprintf(number, sizeof number, "%.17g", *value);
        out += number;
      }
      return;
    case PublicColumn::Kind::Date:
      if (auto value = value_cell_at(column.days(), row)) out += civil_date(*value);
      return;
    case PublicColumn::Kind::List:
      out += "?";
      return;
  }
}

bool dump_table(const PublicTable& table, const std::string& path) {
  std::string out;
  for (std::size_t column = 0; column < table.names().size(); ++column) {
    if (column > 0) out += ',';
    out += table.names()[column];
  }
  out += '\n';
  for (std::uint64_t row = 0; row < table.rows(); ++row) {
    for (std::size_t column = 0; column < table.columns().size(); ++column) {
      if (column > 0) out += ',';
      append_cell(out, table.columns()[column], row);
    }
    out += '\n';
  }
  std::ofstream file(path, std::ios::binary);
  file << out;
  return static_cast<bool>(file);
}

// One run; false after printing why it has no output.
bool run_once(const std::filesystem::path& folder, const std::string& shape, const char* dump) {
  SpecificationRequest request;
  request.specification_path = (folder / (shape + ".yaml")).string();
  CallHostContext host;
  host.execution = HostExecution{624'640, 2, ExecutionMode::ByChunksUnlessPrevented};
  request.host = build_host_context(std::move(host));
  const auto start = std::chrono::steady_clock::now();
  auto run = run_specification(request);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!run || !run->output_table) {
    std::fprintf(stderr, "the %s run has no output\n", shape.c_str());
    if (run) {
      for (const Issue& issue : run->issues) {
        std::fprintf(stderr, "  %.*s: %s\n", static_cast<int>(issue.code.size()), issue.code.data(),
                     issue.message.c_str());
      }
    }
    return false;
  }
  std::printf("%s: wall %.4f s, rows %llu, peak RSS %.1f MiB\n", shape.c_str(), seconds,
              static_cast<unsigned long long>(run->output_table->rows()), peak_mib());
  std::fflush(stdout);
  if (dump != nullptr && !dump_table(*run->output_table, dump)) {
    std::fprintf(stderr, "%s could not be written\n", dump);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The test suite's smoke run passes the benchmark library's flags: only
  // the words before them are this driver's.
  std::vector<std::string> words;
  for (int i = 1; i < argc && std::string_view(argv[i]).substr(0, 2) != "--"; ++i) {
    words.emplace_back(argv[i]);
  }
  if (words.size() < 2) {
    // Nothing to run without a folder the script wrote.
    std::printf("usage: bench_spec_peers FOLDER SHAPE [REPEATS [DUMP]]\n");
    return 0;
  }
  const std::filesystem::path folder(words[0]);
  const int repeats = words.size() > 2 ? std::max(1, std::atoi(words[2].c_str())) : 1;
  const char* dump = words.size() > 3 ? words[3].c_str() : nullptr;
  for (int i = 0; i < repeats; ++i) {
    if (!run_once(folder, words[1], i == 0 ? dump : nullptr)) return 1;
  }
  return 0;
}

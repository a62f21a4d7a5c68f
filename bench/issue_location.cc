// Locating issues in the index of a project's documents: a project file
// listing 50 specifications, each of 40 columns, written to disk and opened
// as a project routine opens it (the time printed apart), and 10,000
// diagnostics (the most an operation reports) placed at their file, line
// and column, half named by their file and half through the entries of the
// project file. The target is 0.2 s for the
// 10,000 on one thread.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/issue_location/issue_location_index.h"
#include "application/explicit_project_source/explicit_project_source.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "smoke.h"

namespace {

using namespace quelt;

constexpr int kSpecifications = 50;
constexpr int kColumns = 40;

// A smoke run opens a project of a few specifications: opening is the slow
// part under the sanitizers, and a few show that it still indexes them all.
int specification_count() { return quelt::bench::smoke() ? 5 : kSpecifications; }

std::string specification_text(int number) {
  std::string text = "quelt: '1.0'\ntype: spec\nmodel: SDTM\ndomain: D" +
                     std::to_string(number) + "\nkeys: [USUBJID]\ninput:\n  raw: raw.csv\ncolumns:\n";
  for (int column = 0; column < kColumns; ++column) {
    text += "  - name: C" + std::to_string(column) +
            "\n    type: str\n    label: Column\n    derivation: raw.C" + std::to_string(column) +
            "\n";
  }
  return text + "output: {path: d.csv, columns: [USUBJID]}\n";
}

// The project's files in a fresh temporary folder; empty when they could
// not be written.
std::string write_project(int specifications) {
  char pattern[] = "/tmp/quelt-issue-location-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {};
  const std::string folder = pattern;
  std::string project =
      "quelt: '1.0'\ntype: project\nstudy: {id: S1, name: One, description: Study one, "
      "protocol_name: P1}\nsdtm:\n  specs:\n";
  for (int number = 0; number < specifications; ++number) {
    project += "    - spec" + std::to_string(number) + ".yaml\n";
    std::ofstream(folder + "/spec" + std::to_string(number) + ".yaml") << specification_text(number);
  }
  std::ofstream(folder + "/project.yaml") << project;
  return folder;
}

void BM_LocateIssues(benchmark::State& state) {
  const int specifications = specification_count();
  const std::string folder = write_project(specifications);
  if (folder.empty()) {
    state.SkipWithError("the project could not be written");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  auto opened = explicit_project_source(folder + "/project.yaml", std::nullopt, nullptr);
  const std::chrono::duration<double> opening = std::chrono::steady_clock::now() - start;
  std::filesystem::remove_all(folder);
  if (!opened || opened->index.sources.size() != static_cast<std::size_t>(specifications) + 1) {
    state.SkipWithError("the project did not open with every specification indexed");
    return;
  }
  const IssueLocationIndex& index = opened->index;
  std::printf("A project of %d specifications opened and indexed in %.1f ms\n", specifications,
              opening.count() * 1000.0);

  // Half named by their file, half through the project file's entries.
  const std::size_t count = quelt::bench::smoke() ? 1'000 : 10'000;
  std::vector<Diagnostic> diagnostics(count);
  for (std::size_t issue = 0; issue < count; ++issue) {
    Diagnostic& diagnostic = diagnostics[issue];
    diagnostic.code = DiagnosticKind::ApplicationRejected;
    const int member = static_cast<int>(issue % static_cast<std::size_t>(specifications));
    const std::string column = "columns[" + std::to_string(issue % kColumns) + "].derivation";
    if (issue % 2 == 0) {
      diagnostic.spec_paths = {column};
      diagnostic.context.insert(
          "source", JsonValue::string(folder + "/spec" + std::to_string(member) + ".yaml"));
    } else {
      diagnostic.spec_paths = {"sdtm.specs[" + std::to_string(member) + "]." + column};
    }
  }
  std::size_t located = 0;
  for (auto _ : state) {
    located = 0;
    for (const Diagnostic& diagnostic : diagnostics) {
      if (locate_issue(index, diagnostic)) ++located;
    }
  }
  if (located != count) state.SkipWithError("an issue was not located");
  state.counters["issues"] = static_cast<double>(count);
}

BENCHMARK(BM_LocateIssues)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

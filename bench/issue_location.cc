// Locating issues in the index of a project's documents: a project file
// listing 50 specifications, each of 40 columns, indexed as the project
// index holds them, and 10,000 diagnostics (the most an operation reports)
// placed at their file, line and column. The target is 0.2 s for the
// 10,000 on one thread.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "application/issue_location/issue_location_index.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "smoke.h"

namespace {

using namespace quelt;

constexpr int kSpecifications = 50;
constexpr int kColumns = 40;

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

void BM_LocateIssues(benchmark::State& state) {
  std::vector<std::string> texts;
  std::vector<std::pair<std::string, std::string_view>> documents;
  std::string project = "quelt: '1.0'\ntype: project\nsdtm:\n  specs:\n";
  for (int number = 0; number < kSpecifications; ++number) {
    project += "    - spec" + std::to_string(number) + ".yaml\n";
  }
  texts.push_back(project);
  for (int number = 0; number < kSpecifications; ++number) {
    texts.push_back(specification_text(number));
  }
  documents.emplace_back("project.yaml", texts[0]);
  for (int number = 0; number < kSpecifications; ++number) {
    documents.emplace_back("spec" + std::to_string(number) + ".yaml", texts[number + 1]);
  }
  IssueLocationIndex index;
  index_source_documents(index, documents);
  for (int number = 0; number < kSpecifications; ++number) {
    bind_path_to_source_node(index, 0, "sdtm.specs[" + std::to_string(number) + "]",
                             static_cast<std::size_t>(number + 1));
  }

  const std::size_t count = quelt::bench::smoke() ? 1'000 : 10'000;
  std::vector<Diagnostic> diagnostics(count);
  for (std::size_t issue = 0; issue < count; ++issue) {
    Diagnostic& diagnostic = diagnostics[issue];
    diagnostic.code = DiagnosticKind::ApplicationRejected;
    const int member = static_cast<int>(issue % kSpecifications);
    diagnostic.spec_paths = {"columns[" + std::to_string(issue % kColumns) + "].derivation"};
    diagnostic.context.insert("source", JsonValue::string("spec" + std::to_string(member) + ".yaml"));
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

// The facade's tables: 10,000 diagnostics (the most an operation reports),
// located in the index of a 20-document project, converted to issues and
// the issue table, with a target of 50 ms on one thread; and the condition
// catalogue table, rebuilt on every call, with a target of 5 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "application/issue_location/issue_location_index.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "facade/texts/conditions.h"
#include "facade/texts/issue_table.h"
#include "smoke.h"

namespace {

// Together with the project document these make the 20 documents of the index.
constexpr int kFacadeSpecifications = 19;
constexpr int kFacadeColumns = 40;

std::string facade_specification_text(int number) {
  std::string text = "quelt: '1.0'\ntype: spec\nmodel: SDTM\ndomain: D" +
                     std::to_string(number) + "\nkeys: [USUBJID]\ninput:\n  raw: raw.csv\ncolumns:\n";
  for (int column = 0; column < kFacadeColumns; ++column) {
    text += "  - name: C" + std::to_string(column) +
            "\n    type: str\n    label: Column\n    codelist: CL" + std::to_string(column) +
            "\n    derivation: raw.C" + std::to_string(column) + "\n";
  }
  return text + "output: {path: d.csv, columns: [USUBJID]}\n";
}

void BM_IssueTableOfLocatedDiagnostics(benchmark::State& state) {
  std::vector<std::string> texts;
  std::string project = "quelt: '1.0'\ntype: project\nsdtm:\n  specs:\n";
  for (int number = 0; number < kFacadeSpecifications; ++number) {
    project += "    - spec" + std::to_string(number) + ".yaml\n";
  }
  texts.push_back(project);
  for (int number = 0; number < kFacadeSpecifications; ++number) {
    texts.push_back(facade_specification_text(number));
  }
  // The pairs hold views into the strings of texts, so they are made only once texts is complete:
  // a later push_back could move the strings and leave the views dangling.
  std::vector<std::pair<std::string, std::string_view>> documents;
  documents.emplace_back("project.yaml", texts[0]);
  for (int number = 0; number < kFacadeSpecifications; ++number) {
    documents.emplace_back("spec" + std::to_string(number) + ".yaml", texts[number + 1]);
  }
  quelt::IssueLocationIndex index;
  quelt::index_source_documents(index, documents);
  // The project is document 0, so specification n is document n + 1: sdtm.specs[3] is bound to
  // document 4, spec3.yaml.
  for (int number = 0; number < kFacadeSpecifications; ++number) {
    quelt::bind_path_to_source_node(index, 0, "sdtm.specs[" + std::to_string(number) + "]",
                                    static_cast<std::size_t>(number + 1));
  }

  const std::size_t count = quelt::bench::smoke() ? 1'000 : 10'000;
  std::vector<quelt::Diagnostic> diagnostics(count);
  for (std::size_t issue = 0; issue < count; ++issue) {
    // Issue 45 falls on column 5 (45 % 40) of spec7.yaml (45 % 19). As 40 and 19 share no factor,
    // a pair of column and specification recurs only after 760 issues, so even the smoke run's
    // 1,000 reach every pair.
    const std::size_t column = issue % kFacadeColumns;
    quelt::Diagnostic& diagnostic = diagnostics[issue];
    diagnostic.code = quelt::DiagnosticKind::CodelistDuplicateValue;
    diagnostic.spec_paths = {"columns[" + std::to_string(column) + "].codelist"};
    diagnostic.with("codelist", quelt::JsonValue::string("CL" + std::to_string(column)));
    diagnostic.with("value", quelt::JsonValue::string("V" + std::to_string(issue)));
    // The same column path occurs in all 19 specifications; the source names the document that is
    // meant.
    diagnostic.with("source", quelt::JsonValue::string(
                                  "spec" + std::to_string(issue % kFacadeSpecifications) + ".yaml"));
  }

  // Declared outside the loop so that the check after it can read the counts of the last
  // iteration.
  std::uint64_t located = 0;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    // The issues are converted anew in each iteration, so the time covers the conversion and the
    // table. The diagnostics and the index are built once, before the loop.
    std::vector<quelt::Issue> issues;
    issues.reserve(count);
    for (const quelt::Diagnostic& diagnostic : diagnostics) {
      issues.push_back(quelt::issue_from_condition(diagnostic, index));
    }
    const quelt::PublicTable table = quelt::issues_table(issues);
    rows = table.rows();
    located = 0;
    for (const quelt::Issue& issue : issues) located += issue.location.has_value() ? 1 : 0;
    benchmark::DoNotOptimize(table);
  }
  // A fast time counts only if no work was skipped: every diagnostic must have become one table
  // row and one issue with a location, or the benchmark reports an error.
  if (located != count || rows != count) state.SkipWithError("an issue was lost or not located");
  state.counters["issues"] = static_cast<double>(count);
}

void BM_ConditionCatalogueTable(benchmark::State& state) {
  std::uint64_t rows = 0;
  for (auto _ : state) {
    const quelt::PublicTable table =
        quelt::condition_catalogue_table(quelt::condition_catalogue_rows());
    rows = table.rows();
    benchmark::DoNotOptimize(table);
  }
  // The expected number of rows is fixed here, so a change in the catalogue's size makes this
  // benchmark report an error until the number is changed with it.
  if (rows != 227) state.SkipWithError("the catalogue lost a row");
}

// The issue table runs exactly five times, while the library chooses the number of iterations for
// the catalogue table.
BENCHMARK(BM_IssueTableOfLocatedDiagnostics)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ConditionCatalogueTable)->Unit(benchmark::kMillisecond);

}  // namespace

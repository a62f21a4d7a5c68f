// Lint of a 2,000-line specification built from the ADLB specification's
// pattern (its header and inputs, then its kinds of columns repeated under
// new names), on one thread: the target is under 20 ms. The fix of the same
// text is timed over 250 to 4,000 lines: the text carries layout findings
// for it to fix (a misordered entry, a long line and a missing blank line in
// every kind of column), and the time grows with the lines, not with their
// square; the target is under 50 ms for 2,000 lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "adapters/lint/document_rules.h"
#include "adapters/lint/lint_files.h"
#include "smoke.h"

namespace {

constexpr std::size_t kLines = 2'000;
// The smoke run of the test suite lints and fixes a tenth of the text.
std::size_t line_count(std::size_t lines) { return quelt::bench::smoke() ? lines / 10 : lines; }

std::string column_group(int group) {
  const std::string n = std::to_string(group);
  return "  - {name: STUDYID" + n + ", type: str, derivation: LB.STUDYID}\n"
         "  - {name: AVAL" + n + ", type: float, derivation: LB.LBSTRESN}\n"
         "  - name: TRTSDT" + n + "\n"
         "    type: date\n"
         "    derivation: {source: {variable: ADSL.TRTSDT, require_match: true}}\n"
         "  - name: ADT" + n + "\n"
         "    type: date\n"
         "    derivation: {impute: {type: date, source: LB.LBDTC, month: 1, day: first}}\n"
         "  - name: ANRIND" + n + "\n"
         "    type: str\n"
         "    derivation:\n"
         "      case:\n"
         "        - {when: \"AVAL < LB.LBSTNRLO\", then: \"'LOW'\"}\n"
         "        - {when: \"AVAL > LB.LBSTNRHI\", then: \"'HIGH'\"}\n"
         "  - name: BASE" + n + "\n"
         "    type: float\n"
         "    derivation:\n"
         "      aggregate: {group_by: [USUBJID, PARAMCD], filter: \"ABLFL = 'Y'\", expr: \"MAX(AVAL)\"}\n"
         "  - type: float\n"
         "    name: PCHG" + n + "\n"
         "    derivation: \"100 * CHG / BASE\"\n";
}

std::string specification_text(std::size_t wanted) {
  std::string text =
      "quelt: \"1.0\"\ntype: spec\nmodel: ADaM\ndomain: ADLB\nkeys: [USUBJID, PARAMCD, LBSEQ]\n"
      "input:\n"
      "  LB: {path: lb.csv, types: {LBSEQ: int, LBSTRESN: float, LBSTNRLO: float, LBSTNRHI: "
      "float, VISITNUM: int}}\n"
      "  ADSL: {path: adsl.csv, key: [USUBJID], types: {TRTSDT: date}}\n"
      "base: LB\ncolumns:\n";
  std::size_t lines = 10;
  for (int group = 0; lines < line_count(wanted) - 2; ++group) {
    const std::string block = column_group(group);
    text += block;
    lines += static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n'));
  }
  return text + "output:\n  path: adlb.csv\n";
}

void BM_LintSpecification(benchmark::State& state) {
  const std::string text = specification_text(kLines);
  std::size_t findings = 0;
  for (auto _ : state) {
    auto linted = quelt::lint_document(text, "/bench/adlb.yaml", false);
    if (!linted) {
      state.SkipWithError("the specification did not read");
      return;
    }
    findings = linted->size();
    benchmark::DoNotOptimize(linted);
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["lines"] =
      static_cast<double>(std::count(text.begin(), text.end(), '\n'));
}
BENCHMARK(BM_LintSpecification)->Unit(benchmark::kMillisecond);

void BM_FixSpecification(benchmark::State& state) {
  const std::string text = specification_text(static_cast<std::size_t>(state.range(0)));
  std::size_t changed_lines = 0;
  for (auto _ : state) {
    std::string fixed = quelt::fix_document_checked(text, false);
    if (fixed == text) {
      state.SkipWithError("the specification was not fixed");
      return;
    }
    changed_lines = static_cast<std::size_t>(std::count(fixed.begin(), fixed.end(), '\n') -
                                             std::count(text.begin(), text.end(), '\n'));
    benchmark::DoNotOptimize(fixed);
  }
  const auto lines = std::count(text.begin(), text.end(), '\n');
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["lines_added"] = static_cast<double>(changed_lines);
  state.SetComplexityN(lines);
}
BENCHMARK(BM_FixSpecification)
    ->Unit(benchmark::kMillisecond)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1'000)
    ->Arg(2'000)
    ->Arg(4'000)
    ->Complexity(benchmark::oN);

}  // namespace

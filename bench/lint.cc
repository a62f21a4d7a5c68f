// Lint of a specification built from the ADLB specification's pattern (its
// header and inputs, then its kinds of columns repeated under new names), on
// one thread, over 250 to 4,000 lines: the target is under 20 ms for 2,000
// lines. The fix of the same texts: each carries layout findings for it to
// fix (a misordered root entry, and a misordered entry, a long line and a
// missing blank line in every kind of column), and the time grows with the
// lines, not with their square; the target is under 50 ms for 2,000 lines.
//
// The peer is a plain parse of the same text by the YAML library the
// decoder reads through (its events, and nothing built from them), in the
// same process and iteration: BM_LintAgainstYamlParse's ratio shows what
// lint adds over parsing. The cold cases start the program again
// (`--cold lint|fix <lines>`) and time the first call in the fresh process,
// beside the same parse timed there, and count the call's page faults.
// `--print lint|fix <lines>` writes the findings of the text, or the fixed
// text, so that two builds' results can be compared line by line.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <optional>
#include <string_view>

#include "adapters/lint/document_rules.h"
#include "adapters/lint/lint_files.h"
#include "fresh_process.h"
#include "smoke.h"

namespace {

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

// An FNV-1a digest of a text.
std::uint32_t text_digest(std::string_view text) {
  std::uint32_t digest = 2166136261u;
  for (const char c : text) {
    digest = (digest ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return digest;
}

// The thread's CPU time: the machine the figures come from is shared.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The peer: every event of the text read by the YAML library and dropped.
bool yaml_parse_only(std::string_view text, std::size_t& events) {
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) return false;
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  bool ok = true;
  events = 0;
  for (bool done = false; !done;) {
    yaml_event_t event;
    if (yaml_parser_parse(&parser, &event) == 0) {
      ok = false;
      break;
    }
    done = event.type == YAML_STREAM_END_EVENT;
    ++events;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return ok;
}

bool lint_once(const std::string& text) {
  auto linted = quelt::lint_document(text, "/bench/adlb.yaml", false);
  benchmark::DoNotOptimize(linted);
  return linted.has_value();
}

bool fix_once(const std::string& text) {
  std::string fixed = quelt::fix_document_checked(text, false);
  benchmark::DoNotOptimize(fixed);
  return fixed != text;
}

// The sizes every case runs at.
void over_sizes(benchmark::internal::Benchmark* bench) {
  for (const int lines : {250, 500, 1'000, 2'000, 4'000}) bench->Arg(lines);
}

void BM_LintSpecification(benchmark::State& state) {
  const std::string text = specification_text(static_cast<std::size_t>(state.range(0)));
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
  const auto lines = std::count(text.begin(), text.end(), '\n');
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["lines"] = static_cast<double>(lines);
  state.SetComplexityN(lines);
}
BENCHMARK(BM_LintSpecification)
    ->Unit(benchmark::kMillisecond)
    ->Apply(over_sizes)
    ->Complexity(benchmark::oN);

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
  // Tells two builds' fixed texts apart: a change of speed keeps it.
  state.counters["fixed_digest"] =
      static_cast<double>(text_digest(quelt::fix_document_checked(text, false)));
  state.SetComplexityN(lines);
}
BENCHMARK(BM_FixSpecification)
    ->Unit(benchmark::kMillisecond)
    ->Apply(over_sizes)
    ->Complexity(benchmark::oN);

// Lint and the peer's parse in each iteration, each timed by the thread's
// CPU; the iteration's time is lint's.
void BM_LintAgainstYamlParse(benchmark::State& state) {
  const std::string text = specification_text(static_cast<std::size_t>(state.range(0)));
  double lint_s = 0;
  double parse_s = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    const double start = thread_seconds();
    if (!lint_once(text)) {
      state.SkipWithError("the specification did not read");
      return;
    }
    const double linted = thread_seconds();
    if (!yaml_parse_only(text, events)) {
      state.SkipWithError("the YAML library refused the specification");
      return;
    }
    const double parsed = thread_seconds();
    lint_s += linted - start;
    parse_s += parsed - linted;
    state.SetIterationTime(linted - start);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["lint_ms"] = lint_s * 1e3 / iterations;
  state.counters["parse_ms"] = parse_s * 1e3 / iterations;
  state.counters["ratio"] = lint_s / parse_s;
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_LintAgainstYamlParse)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(over_sizes);

// The page faults the thread has taken so far: in a fresh process, each
// first touch of a page of memory is one, and costs the kernel a fresh page.
long thread_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// The fresh process of a cold case: the first lint or fix call on the text
// of `lines` lines, then the peer's parse, each in CPU seconds, and the page
// faults of the call.
int cold_main(std::string_view what, std::string_view lines) {
  std::size_t wanted = 0;
  if (std::from_chars(lines.data(), lines.data() + lines.size(), wanted).ec != std::errc()) {
    return 2;
  }
  const std::string text = specification_text(wanted);
  const long faults_before = thread_page_faults();
  const double start = thread_seconds();
  const bool done = what == "fix" ? fix_once(text) : lint_once(text);
  const double called = thread_seconds();
  const long faults = thread_page_faults() - faults_before;
  std::size_t events = 0;
  if (!done || !yaml_parse_only(text, events)) return 3;
  std::printf("%.6f %.6f %ld\n", called - start, thread_seconds() - called, faults);
  return 0;
}

// What one cold process measured.
struct ColdFigures {
  double call_s = 0;
  double parse_s = 0;
  long faults = 0;
};

// Runs the program again as a cold case; false when it failed.
bool run_cold(const char* what, std::int64_t lines, ColdFigures& figures) {
  const std::optional<std::string> output =
      quelt::bench::run_self_again({"--cold", what, std::to_string(lines)});
  return output && std::sscanf(output->c_str(), "%lf %lf %ld", &figures.call_s,
                               &figures.parse_s, &figures.faults) == 3;
}

void cold_case(benchmark::State& state, const char* what) {
  ColdFigures figures;
  for (auto _ : state) {
    if (!run_cold(what, state.range(0), figures)) {
      state.SkipWithError("the cold process failed");
      return;
    }
    state.SetIterationTime(figures.call_s);
  }
  state.counters["parse_ms"] = figures.parse_s * 1e3;
  state.counters["ratio"] = figures.call_s / figures.parse_s;
  state.counters["page_faults"] = static_cast<double>(figures.faults);
}

void BM_LintSpecificationCold(benchmark::State& state) { cold_case(state, "lint"); }
BENCHMARK(BM_LintSpecificationCold)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(over_sizes)
    ->Iterations(1)
    ->Repetitions(5);

void BM_FixSpecificationCold(benchmark::State& state) { cold_case(state, "fix"); }
BENCHMARK(BM_FixSpecificationCold)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(over_sizes)
    ->Iterations(1)
    ->Repetitions(5);

// The findings of the text of `lines` lines, one a line, or its fixed text.
int print_main(std::string_view what, std::string_view lines) {
  std::size_t wanted = 0;
  if (std::from_chars(lines.data(), lines.data() + lines.size(), wanted).ec != std::errc()) {
    return 2;
  }
  const std::string text = specification_text(wanted);
  if (what == "fix") {
    const std::string fixed = quelt::fix_document_checked(text, false);
    std::fwrite(fixed.data(), 1, fixed.size(), stdout);
    return 0;
  }
  auto linted = quelt::lint_document(text, "/bench/adlb.yaml", false);
  if (!linted) return 3;
  for (const quelt::LintFinding& finding : *linted) {
    std::printf("%llu:%llu %.*s %s: %s\n", static_cast<unsigned long long>(finding.line),
                static_cast<unsigned long long>(finding.column),
                static_cast<int>(finding.finding.size()), finding.finding.data(),
                finding.spec_path.c_str(), finding.message.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--cold") return cold_main(argv[2], argv[3]);
  if (argc == 4 && std::string_view(argv[1]) == "--print") return print_main(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

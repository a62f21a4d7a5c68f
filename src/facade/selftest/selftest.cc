/*
 * Turns a table of named cases and compiled-in fixture bytes into runnable self-test cases, runs
 * them in order and renders the outcome as a table, a status word and a summary. The cases are
 * loaded on first use and then shared. Each run checks the required features first, then hands the
 * case to run_selftest_case, whose optional message decides the status. Results stay parallel to
 * the cases by index, which the coverage computation relies on. An exception thrown by a case
 * becomes a failed result, so one broken case does not stop the rest.
 */
#include "facade/selftest/selftest.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "adapters/public_table/public_table.h"
#include "core/internal_error.h"
#include "facade/selftest/selftest_fixtures.h"
#include "facade/texts/display_text.h"
#include "facade/texts/public_columns.h"

namespace quelt {
namespace {

// Fixed so that outputs carrying a creation time come out the same on every run; the runner
// compares outputs other than Parquet byte by byte.
constexpr std::string_view kCreated = "2026-09-11T00:00:00";

// One case before its bytes are attached: `files` and `expected` hold names relative to the case's
// own folders, which load_cases resolves. Setting `standard` is what makes a case submit a project
// after its runs.
struct CaseRow {
  std::string_view name;
  std::vector<std::string> requires_features;
  std::vector<std::string> covers;
  std::vector<SelftestRun> runs;
  std::vector<std::string_view> files;
  std::vector<std::string_view> expected;
  std::optional<std::string> standard;
};

// The case table; the submission project of a case with a standard is
// project.yaml, stamped with the fixed creation time.
std::vector<CaseRow> case_rows() {
  const SelftestRun with_project{"spec.yaml", "project.yaml"};
  const SelftestRun alone{"spec.yaml", std::nullopt};
  // Every file name must match a registry path exactly; one name without a compiled-in fixture
  // makes loading fail for the whole table. The order of the rows is the order of the results.
  return {
      {"adam-adae-analysis-time", {"yaml"}, {"csv", "dataset-json", "define-xml"},
       {with_project}, {"input/ae.csv", "project.yaml", "spec.yaml"},
       {"adae.csv", "adae.json", "define.xml"}, "adam"},
      {"adam-adsl-xpt", {"yaml"}, {"csv", "define-xml", "xpt"}, {with_project},
       {"input/adsl_raw.csv", "project.yaml", "spec.yaml"}, {"adsl.csv", "adsl.xpt", "define.xml"},
       "adam"},
      {"negative-transport-empty-string", {"parquet", "yaml"}, {"parquet"}, {with_project},
       {"input/dm_raw.parquet", "project.yaml", "spec.yaml"}, {"dm.parquet", "error.yaml"},
       "sdtm"},
      {"schema-source-xpt", {"readstat", "yaml"}, {"csv", "readstat"}, {alone},
       {"input/adsl_raw.xpt", "spec.yaml"}, {"adsl.csv"}, std::nullopt},
      {"sdtm-dm-odm-snapshot", {"odm", "yaml"}, {"csv", "odm"}, {alone},
       {"input/odm.xml", "spec.yaml"}, {"dm.csv"}, std::nullopt},
  };
}

// The embedded bytes at `path`; a fixture the table names is compiled in.
std::shared_ptr<const std::string> fixture_bytes(const std::string& path) {
  const auto registry = selftest_fixture_registry();
  // The binary search depends on the registry being ascending by path bytes; an entry out of order
  // could be missed.
  const auto found = std::lower_bound(
      registry.begin(), registry.end(), path,
      [](const SelftestFixtureBytes& entry, const std::string& wanted) {
        return entry.path < wanted;
      });
  // lower_bound gives the first path not below the wanted one, so a missing fixture lands on a
  // neighbour or on the end; both are ruled out before `found` is read.
  QUELT_CHECK(found != registry.end() && found->path == path,
              "every self-test fixture the case table names is compiled in");
  return std::make_shared<const std::string>(reinterpret_cast<const char*>(found->bytes.data()),
                                             found->bytes.size());
}

// Resolves each name under the case's "files/" or "expected/" folder: the input of adam-adsl-xpt
// is looked up as "adam-adsl-xpt/files/input/adsl_raw.csv". The rows are a fresh copy made for
// this call, so their vectors can be moved out.
std::vector<SelftestCase> load_cases() {
  std::vector<SelftestCase> cases;
  for (CaseRow& row : case_rows()) {
    SelftestCase test_case;
    test_case.name = std::string(row.name);
    test_case.requires_features = std::move(row.requires_features);
    test_case.covers = std::move(row.covers);
    test_case.runs = std::move(row.runs);
    const std::string prefix = test_case.name + "/";
    for (const std::string_view name : row.files) {
      test_case.files.push_back(
          FixtureFile{std::string(name), fixture_bytes(prefix + "files/" + std::string(name))});
    }
    for (const std::string_view name : row.expected) {
      test_case.expected.push_back(
          FixtureFile{std::string(name), fixture_bytes(prefix + "expected/" + std::string(name))});
    }
    // These three fields are set together or not at all; the runner looks at submission_project
    // alone to decide whether to submit.
    if (row.standard) {
      test_case.submission_project = "project.yaml";
      test_case.standard = std::move(row.standard);
      test_case.created = std::string(kCreated);
    }
    cases.push_back(std::move(test_case));
  }
  return cases;
}

bool has_feature(const EngineInfo& engine, std::string_view word) {
  return std::find(engine.features.begin(), engine.features.end(), word) !=
         engine.features.end();
}

std::string join_words(const std::vector<std::string>& words, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += separator;
    joined += words[i];
  }
  return joined;
}

}  // namespace

const std::vector<SelftestCase>& builtin_selftest_cases() {
  // Loaded once, on the first call. If loading throws, the static stays uninitialised and the next
  // call tries again.
  static const std::vector<SelftestCase> cases = load_cases();
  return cases;
}

// Drops the document's last component to get its directory, skips the leading components both
// paths share, then writes one ".." for each directory left over and appends the rest of the
// target. From "docs/spec.yaml", "input/ae.csv" becomes "../input/ae.csv"; from "input/odm.xml" it
// becomes "ae.csv".
std::vector<std::string> relative_resource_names(std::string_view document,
                                                 std::string_view target) {
  const std::size_t slash = document.rfind('/');
  const std::string_view directory =
      slash == std::string_view::npos ? std::string_view() : document.substr(0, slash);
  // Empty parts are dropped, so a leading or doubled "/" has no effect: "/a//b" gives a and b.
  const auto components = [](std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find('/', start), text.size());
      if (end > start) parts.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  };
  const std::vector<std::string_view> from = components(directory);
  const std::vector<std::string_view> to = components(target);
  std::size_t shared = 0;
  while (shared < from.size() && shared < to.size() && from[shared] == to[shared]) ++shared;
  std::string relative;
  for (std::size_t i = shared; i < from.size(); ++i) relative += relative.empty() ? ".." : "/..";
  for (std::size_t i = shared; i < to.size(); ++i) {
    if (!relative.empty()) relative += "/";
    relative += to[i];
  }
  std::vector<std::string> names{std::string(target)};
  // The relative path is empty when the target is the document's own directory, and equals the
  // target when the document sits at the root; neither adds a second name.
  if (!relative.empty() && relative != target) names.push_back(std::move(relative));
  return names;
}

CaseResult run_selftest_case_if_covered(const SelftestCase& test_case, const EngineInfo& engine) {
  CaseResult result;
  result.case_name = test_case.name;
  for (const std::string& word : test_case.requires_features) {
    if (!has_feature(engine, word)) {
      result.status = RunStatus::Skipped;
      result.message = "not covered: this build does not compile " + word;
      return result;
    }
  }
  result.message = run_selftest_case(test_case, engine);
  // The message doubles as the verdict, so an absent message and success always go together here.
  result.status = result.message ? RunStatus::Failed : RunStatus::Succeeded;
  return result;
}

SelftestReport run_selftest_cases(const std::vector<SelftestCase>& cases, EngineInfo engine) {
  SelftestReport report;
  report.engine = std::move(engine);
  for (const SelftestCase& test_case : cases) {
    CaseResult result;
    try {
      result = run_selftest_case_if_covered(test_case, report.engine);
    } catch (const InternalError& error) {
      result = CaseResult{"the engine stopped: " + error.text(), test_case.name, RunStatus::Failed};
    } catch (const std::exception& error) {
      result = CaseResult{"the engine stopped: " + std::string(error.what()), test_case.name,
                          RunStatus::Failed};
    } catch (...) {
      result = CaseResult{"the engine stopped: a panic", test_case.name, RunStatus::Failed};
    }
    // Reached after a normal return and after every handler, so results[i] belongs to cases[i];
    // the loops below index both with the same i.
    report.results.push_back(std::move(result));
  }
  std::set<std::string> covered;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Only skipped cases leave their words uncovered; a failed case still counts as covering its
    // own.
    if (report.results[i].status == RunStatus::Skipped) continue;
    covered.insert(cases[i].covers.begin(), cases[i].covers.end());
  }
  std::set<std::string> missed;
  // A second pass is needed because a later case may cover a word of an earlier skipped one.
  // Without the odm feature, sdtm-dm-odm-snapshot is skipped, but other cases cover "csv", so only
  // "odm" is reported.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (report.results[i].status != RunStatus::Skipped) continue;
    for (const std::string& word : cases[i].covers) {
      if (!covered.contains(word)) missed.insert(word);
    }
  }
  report.not_covered.assign(missed.begin(), missed.end());
  return report;
}

SelftestReport run_selftest(HostKind host, std::optional<std::string_view> host_version) {
  EngineInfo engine = engine_info(host, host_version);
  try {
    return run_selftest_cases(builtin_selftest_cases(), std::move(engine));
  } catch (const InternalError& error) {
    // The fixtures did not load: every case fails with the reason.
    SelftestReport report;
    // `engine` may already have been moved from when loading threw, so the information is read
    // again.
    report.engine = engine_info(host, host_version);
    // The names come from the table alone; asking for the built-in cases again would repeat the
    // failed load.
    for (const CaseRow& row : case_rows()) {
      report.results.push_back(
          CaseResult{"the engine stopped: " + error.text(), std::string(row.name),
                     RunStatus::Failed});
    }
    return report;
  }
}

PublicTable selftest_cases_table(const std::vector<CaseResult>& results) {
  PublicColumn names = empty_text_column();
  PublicColumn statuses = empty_text_column();
  PublicColumn messages = empty_text_column();
  // Each result pushes one cell to all three columns, which keeps their lengths equal. An absent
  // message goes in as an empty optional, not as empty text.
  for (const CaseResult& result : results) {
    push_text_cell(names.text(), std::string_view(result.case_name));
    push_text_cell(statuses.text(), run_status_word(result.status));
    push_text_cell(messages.text(), result.message ? std::optional<std::string_view>(*result.message)
                                                   : std::nullopt);
  }
  std::vector<NamedPublicColumn> columns;
  columns.emplace_back("case", std::move(names));
  columns.emplace_back("status", std::move(statuses));
  columns.emplace_back("message", std::move(messages));
  return assemble_facade_table(std::move(columns), "the selftest columns form one table");
}

std::string_view selftest_status(const SelftestReport& report) {
  for (const CaseResult& result : report.results) {
    if (result.status == RunStatus::Failed) return "failed";
  }
  // A report without results also ends here.
  return "succeeded";
}

Summary selftest_summary_lines(const SelftestReport& report) {
  Summary summary;
  std::uint64_t passed = 0;
  const CaseResult* first_failure = nullptr;
  for (const CaseResult& result : report.results) {
    if (result.status == RunStatus::Succeeded) ++passed;
    if (result.status == RunStatus::Failed && first_failure == nullptr) first_failure = &result;
  }
  if (first_failure != nullptr) {
    summary.lines.push_back(ascii_text("first failure: " + first_failure->case_name + ": " +
                                       first_failure->message.value_or(std::string())));
  }
  if (!report.not_covered.empty()) {
    summary.lines.push_back("not covered: " + join_words(report.not_covered, ", "));
  }
  const EngineInfo& engine = report.engine;
  std::string host(host_kind_name(engine.host));
  if (engine.host_version) host += " " + *engine.host_version;
  summary.lines.push_back(ascii_text("engine " + std::string(engine.version) + ", language " +
                                     join_words(engine.language_versions, ", ") + ", " + host +
                                     ", " + engine.platform));
  // Skipped cases are in the total but not among the passed: four passes and one skip read "quelt
  // selftest: succeeded, 4 of 5 cases passed".
  const std::size_t count = report.results.size();
  summary.headline = "quelt selftest: " + std::string(selftest_status(report)) + ", " +
                     std::to_string(passed) + " of " + std::to_string(count) + " " +
                     (count == 1 ? "case" : "cases") + " passed";
  return summary;
}

}  // namespace quelt

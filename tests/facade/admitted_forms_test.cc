// Specification texts whose forms the check admits, checked and run as the
// host calls them: each case answers the same check text and the same output
// whether the run takes the whole table or cuts it into chunks of one and of
// two rows. Refused forms answer their issue, with its place, from the check
// and from the run.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "facade/checks.h"
#include "facade/display_text.h"
#include "facade/specification_runs.h"
#include "registry_world.h"

namespace quelt {
namespace {

using testing::World;

// One line per row, the cells separated by spaces and a missing cell as ".";
// a date as its day number.
std::string admitted_table_text(const PublicTable& table) {
  std::string text;
  for (std::size_t at = 0; at < table.names().size(); ++at) {
    text += (at ? " " : "") + table.names()[at];
  }
  text += "\n";
  for (std::uint64_t row = 0; row < table.rows(); ++row) {
    for (std::size_t at = 0; at < table.columns().size(); ++at) {
      const PublicColumn& column = table.columns()[at];
      if (at) text += " ";
      switch (column.kind()) {
        case PublicColumn::Kind::Str: {
          const Text& cells = column.text();
          text += is_present(cells.validity, row)
                      ? cells.bytes.substr(cells.offsets[row],
                                           cells.offsets[row + 1] - cells.offsets[row])
                      : std::string(".");
          break;
        }
        case PublicColumn::Kind::Int: {
          const IntValues& cells = column.int64_values();
          text += is_present(cells.validity, row) ? std::to_string(cells.values[row]) : ".";
          break;
        }
        case PublicColumn::Kind::Float: {
          const FloatValues& cells = column.float64_values();
          if (!is_present(cells.validity, row)) {
            text += ".";
            break;
          }
          char buffer[32];
          std::snprintf(buffer, sizeof buffer, "%g", cells.values[row]);
          text += buffer;
          break;
        }
        case PublicColumn::Kind::Date: {
          const DayValues& cells = column.days();
          text += is_present(cells.validity, row) ? std::to_string(cells.values[row]) : ".";
          break;
        }
        default:
          text += "?";
      }
    }
    text += "\n";
  }
  return text;
}

// The issues as "line:column: message [condition, rule]", one a line.
std::string admitted_issues_text(const std::vector<Issue>& issues) {
  std::string text;
  for (const Issue& issue : issues) {
    std::string line = issue_text(issue);
    const std::string file = "/p/spec.yaml:";
    if (line.starts_with(file)) line.erase(0, file.size());
    text += line + "\n";
  }
  return text;
}

World admitted_world(const std::string& spec,
               const std::vector<std::pair<std::string, std::string>>& files) {
  World world;
  world.add("spec.yaml", spec);
  for (const auto& [name, text] : files) world.add(name, text);
  return world;
}

// "ok" or the check's issues.
std::string admitted_check_text(const World& world) {
  auto check = check_specification(world.request());
  if (!check) return "check failed: " + check.error().message;
  const std::vector<Issue> issues = gather_member_issues(*check);
  return issues.empty() ? "ok" : admitted_issues_text(issues);
}

// The output table, or the run's issues.
std::string admitted_run_text(const World& world, HostExecution execution) {
  CallHostContext settings = world.settings();
  settings.execution = execution;
  SpecificationRequest request = world.request();
  request.host = build_host_context(std::move(settings));
  auto outcome = run_specification(request);
  if (!outcome) return "run failed: " + outcome.error().message;
  if (!outcome->issues.empty() || outcome->output_table == nullptr) {
    return admitted_issues_text(outcome->issues);
  }
  return admitted_table_text(*outcome->output_table);
}

struct AdmittedCase {
  const char* name;
  std::string spec;
  std::vector<std::pair<std::string, std::string>> files;
  // The check's issues ("ok" for none) and the run's output or issues.
  std::string check;
  std::string run;
};

// The case checked once and run whole and in chunks of one and two rows.
void expect_admitted_case(const AdmittedCase& form) {
  SCOPED_TRACE(form.name);
  const World world = admitted_world(form.spec, form.files);
  EXPECT_EQ(admitted_check_text(world), form.check);
  EXPECT_EQ(admitted_run_text(world, HostExecution{0, 0, ExecutionMode::WholeTable}), form.run);
  for (const std::uint64_t rows : {1, 2}) {
    SCOPED_TRACE("chunks of " + std::to_string(rows));
    EXPECT_EQ(admitted_run_text(world, HostExecution{rows, 1, ExecutionMode::ByChunksUnlessPrevented}),
              form.run);
  }
}

constexpr const char* kAdmittedDm =
    "USUBJID,ARM,RFSTDTC\nS1,A,2024-01-10\nS2,B,2024-02-01\nS3,A,2024-03-05\n";
constexpr const char* kAdmittedEx =
    "USUBJID,EXSEQ,EXSTDTC,EXDOSE\nS1,1,2024-01-05,10\nS1,2,2024-01-12,20\n"
    "S1,3,2024-01-20,30\nS2,1,2024-02-01,5\nS3,1,2024-03-01,7\n";

std::string admitted_adsl(const std::string& columns, const std::string& output) {
  return std::string(testing::kHeader) +
         "domain: ADSL\nkeys: [USUBJID]\n"
         "input:\n"
         "  dm: {path: dm.csv, types: {RFSTDTC: date}}\n"
         "  ex: {path: ex.csv, key: [USUBJID], types: {EXSEQ: int, EXSTDTC: date, EXDOSE: int}}\n"
         "base: dm\n"
         "columns:\n"
         "  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n" +
         columns + "output: {path: adsl.csv, columns: [USUBJID, " + output + "]}\n";
}

// The aggregates' range values, read from the base input's record, from a
// column of the row, qualified and plain.
TEST(AdmittedForms, AggregateRangesReadTheRowOrItsBaseRecord) {
  const std::vector<std::pair<std::string, std::string>> files = {{"dm.csv", kAdmittedDm},
                                                                 {"ex.csv", kAdmittedEx}};
  const AdmittedCase cases[] = {
      {"a range value read from the base input, qualified",
       admitted_adsl("  - name: NBEF\n    type: int\n    derivation:\n"
            "      aggregate: {key: [USUBJID], between: {value: dm.RFSTDTC, lower: EXSTDTC}, "
            "expr: \"COUNT(ex.EXSEQ)\"}\n"
            "  - name: DOSEA\n    type: int\n    derivation:\n"
            "      aggregate: {key: [USUBJID], between: {value: dm.RFSTDTC, upper: EXSTDTC}, "
            "expr: \"SUM(ex.EXDOSE)\"}\n",
            "NBEF, DOSEA"),
       files, "ok",
       "USUBJID NBEF DOSEA\nS1 1 50\nS2 1 5\nS3 1 .\n"},
      {"a range value read from a column of the row",
       admitted_adsl("  - {name: RFSTDT, type: date, derivation: dm.RFSTDTC}\n"
            "  - name: NBEF\n    type: int\n    derivation:\n"
            "      aggregate: {key: [USUBJID], between: {value: RFSTDT, lower: EXSTDTC}, "
            "expr: \"COUNT(ex.EXSEQ)\"}\n",
            "NBEF"),
       files, "ok", "USUBJID NBEF\nS1 1\nS2 1\nS3 1\n"},
  };
  for (const AdmittedCase& form : cases) expect_admitted_case(form);
}

}  // namespace
}  // namespace quelt

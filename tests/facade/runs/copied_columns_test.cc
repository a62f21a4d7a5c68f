// Columns copied from a producer, checked and run as the host calls them:
// the consumer's input may be named apart from the producer's dataset, and an
// issue about a copied column stands at the `copy` entry of the consumer.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/large_blocks.h"
#include "facade/runs/checks.h"
#include "facade/texts/display_text.h"
#include "facade/runs/specification_runs.h"
#include "registry_world.h"
#include "support/public_table_text.h"

namespace quelt {
namespace {

using testing::World;
using testing::public_table_text;

// The issues as "file:line:column: message [condition, rule]", one a line.
std::string copied_issues_text(const std::vector<Issue>& issues) {
  std::string text;
  for (const Issue& issue : issues) text += issue_text(issue) + "\n";
  return text;
}

// "ok" or the check's issues.
std::string copied_check_text(const World& world) {
  auto check = check_specification(world.request());
  if (!check) return "check failed: " + check.error().message;
  const std::vector<Issue> issues = gather_member_issues(*check);
  return issues.empty() ? "ok" : copied_issues_text(issues);
}

// The output's columns and cells, or the run's issues.
std::string copied_run_text(const World& world) {
  auto outcome = run_specification(world.request());
  if (!outcome) return "run failed: " + outcome.error().message;
  if (!outcome->issues.empty() || outcome->output_table == nullptr) {
    return copied_issues_text(outcome->issues);
  }
  return public_table_text(*outcome->output_table);
}

// The producer (DM over raw.csv) as other.yaml, and a consumer that copies
// USUBJID and AGE from it through the input `input_name`, as `file`.
World copying_world(const std::string& input_name, const std::string& file = "spec.yaml",
                    const std::string& copy_tail = "",
                    const std::string& output = "[USUBJID, AGE]") {
  World world;
  world.add("other.yaml", testing::dm_spec());
  world.add("raw.csv", "USUBJID,AGE\nS1,30\nS2,41\n");
  world.add("dm.csv", "USUBJID,AGE\nS1,30\nS2,41\n");
  world.add(file, std::string(testing::kHeader) +
                      "model: ADaM\ndomain: ADSL\nkeys: [USUBJID]\n"
                      "input:\n  " + input_name + ": {path: dm.csv, schema: other.yaml}\n"
                      "columns:\n"
                      "  - {name: STUDYID, type: str, label: Study, derivation: \"'S'\"}\n"
                      "  - copy: {dataset: " + input_name + ", columns: [USUBJID, AGE]" +
                      copy_tail + "}\n"
                      "output: {path: adsl.csv, columns: " + output + "}\n");
  return world;
}

// A copied column's origin names the producer's dataset (DM) and its
// derivation reads the input: they agree whatever the input is called.
TEST(CopiedColumns, CopiesAgreeWithTheirOriginWhateverTheInputIsCalled) {
  for (const char* name : {"DM", "dm", "src"}) {
    SCOPED_TRACE(name);
    const World world = copying_world(name);
    EXPECT_EQ(copied_check_text(world), "ok");
    EXPECT_EQ(copied_run_text(world), "USUBJID AGE\nS1 30\nS2 41\n");
  }
}

// Issues about a copied column stand in the copying files, never in the
// producer's: at the copy entry, or at the entry of a layer that rewrites
// the column.
TEST(CopiedColumns, IssuesAboutACopiedColumnStandInTheCopyingFile) {
  struct Case {
    const char* name;
    World world;
    std::string expected;
  };
  // The child makes AGE computed, which contradicts the Predecessor origin
  // the copy wrote.
  World layered = copying_world("src", "base.yaml");
  layered.add("spec.yaml", std::string(testing::kHeader) +
                               "parent: base.yaml\n"
                               "columns:\n"
                               "  - {name: AGE, derivation: \"src.AGE + 1\"}\n");
  const std::vector<Case> cases = {
      {"a copy whose own submission metadata is refused",
       copying_world("src", "spec.yaml", ", submission: {core: Nope}"),
       "/p/spec.yaml:10:64: columns[1].copy.submission.core has the value Nope, which is not "
       "permitted [value_not_permitted, SCHEMA-12]\n"},
      {"a layer that makes a copied column computed", std::move(layered),
       "/p/spec.yaml:5:5: an origin of column AGE contradicts the column's derivation (the "
       "derivation admits only the origin types Assigned, Derived, Not Available, Other) "
       "[origin_contradicts_derivation, SUB-19]\n"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(copied_check_text(item.world), item.expected);
    EXPECT_EQ(copied_run_text(item.world), item.expected);
  }
}

}  // namespace
}  // namespace quelt

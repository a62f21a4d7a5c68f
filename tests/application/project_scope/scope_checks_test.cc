// The project check's scope-wide findings, the lookup of a specification by
// its name, and the run report table of a whole project run.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/file_entry/report/entry_report.h"
#include "application/project_scope/scope_checks.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// No source path is set, so the /p/ paths that these tests expect in diagnostics do not depend on
// one.
ScopeSpecification named(std::string path, std::optional<std::string> name) {
  ScopeSpecification specification;
  specification.declared_path = path;
  specification.resolved_path = "/p/" + path;
  specification.name = std::move(name);
  return specification;
}

TEST(ScopeChecks, FindsTheFirstSpecificationOfANameByteForByte) {
  const ScopeProject project{"/p/project.yaml",
                             {named("dm.yaml", "DM"), named("none.yaml", std::nullopt),
                              named("ae.yaml", "AE"), named("dm2.yaml", "DM")}};
  const auto found = find_project_specification(project, "DM");
  ASSERT_TRUE(found.has_value());
  // Both dm.yaml and dm2.yaml are called DM; the declared path shows that the earlier one was
  // returned.
  EXPECT_EQ((*found)->declared_path, "dm.yaml");

  // Lower-case "dm" matches nothing. The refusal then offers the known names sorted, each once and
  // without the unnamed specification: DM, none, AE, DM becomes AE, DM.
  const auto unknown = find_project_specification(project, "dm");
  ASSERT_FALSE(unknown.has_value());
  ASSERT_EQ(unknown.error().size(), 1u);
  EXPECT_EQ(unknown.error()[0].code, DiagnosticKind::ProjectUnknownName);
  EXPECT_TRUE(unknown.error()[0].spec_paths.empty());
  EXPECT_EQ(to_compact_json(JsonValue::object(unknown.error()[0].context)),
            R"({"available":["AE","DM"],"name":"dm","source":"/p/project.yaml"})");
}

TEST(ScopeChecks, ProjectCheckReportsTheScopeWideFindingsInOrder) {
  // Two specifications are enough for all three findings: both are named A, both write /p/a.csv,
  // and b also reads that file without a schema link.
  ScopeProject project{"/p/project.yaml", {named("a.yaml", "A"), named("b.yaml", "A")}};
  project.specifications[0].output_path = ScopeTarget{"/p/a.csv", "a.csv"};
  project.specifications[1].output_path = ScopeTarget{"/p/a.csv", "a.csv"};
  project.specifications[1].inputs = {ScopeInput{"in", ScopeTarget{"/p/a.csv", "a.csv"}, std::nullopt}};
  // This finding belongs to the specification itself and must not appear below, where only what
  // concerns the scope as a whole is returned.
  project.specifications[1].diagnostics = {new_diagnostic_at_path(DiagnosticKind::ResourceMissing, "x")};
  std::vector<DiagnosticKind> kinds;
  for (const Diagnostic& diagnostic : check_project_scope(project)) kinds.push_back(diagnostic.code);
  // The order is part of the expectation: names, then unlinked producers, then collisions. A
  // collision of data outputs uses the same kind as one of reports.
  EXPECT_EQ(kinds, (std::vector<DiagnosticKind>{DiagnosticKind::ProjectDuplicateName,
                                                DiagnosticKind::ProjectUnlinkedProducer,
                                                DiagnosticKind::ReportPathCollision}));

  // Nothing read, nothing to report.
  const ScopeProject unread{"/p/project.yaml", {named("a.yaml", std::nullopt), named("b.yaml", std::nullopt)}};
  // Neither specification has a name, an output or an input. Two absent names or two absent
  // outputs must not be taken for equal ones.
  EXPECT_TRUE(check_project_scope(unread).empty());
}

TEST(ScopeChecks, TheProjectRunReportTableJoinsTheMembersTables) {
  const auto none = project_run_report_table({});
  ASSERT_TRUE(none.has_value());
  // Joining nothing still gives a table with the full set of columns and no rows, so the result
  // has one shape whatever the number of members.
  EXPECT_EQ((*none)->names().size(), 14u);
  EXPECT_EQ((*none)->rows(), 0u);

  const std::vector<std::shared_ptr<const PublicTable>> two{empty_run_report_table(),
                                                            empty_run_report_table()};
  const auto joined = project_run_report_table(two);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ((*joined)->names(), (*none)->names());

  // A table built from no columns cannot be stacked under a run report table. The join must come
  // back as a single report-step failure rather than a partial table.
  auto other = new_public_table({});
  ASSERT_TRUE(other.has_value());
  const std::vector<std::shared_ptr<const PublicTable>> mismatched{
      empty_run_report_table(), std::make_shared<const PublicTable>(*other)};
  const auto refused = project_run_report_table(mismatched);
  ASSERT_FALSE(refused.has_value());
  ASSERT_EQ(refused.error().size(), 1u);
  EXPECT_EQ(refused.error()[0], new_failure_diagnostic(FailureStep::Report, FailureCode::ReportStack));
}

}  // namespace
}  // namespace quelt

/*
 * Checks how disagreements between installed packages and a lock become diagnostics.
 * environment_issue_diagnostics takes an optional lock context and a list of issues, and answers
 * with one diagnostic per issue or with nothing at all. A parameterized table covers which
 * versions an issue of a given kind may carry, and the later tests cover the rendered content, the
 * refusal of whole lists, the parsing of kind names and the diagnostic for a lock that is not
 * recognised.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"
#include "core/project_environment_diagnostics/lock_issues.h"

namespace quelt {
namespace {

// The project path appears twice because it fills both source and entry in the rendered context.
// The last two fields are the full path of the lock and its name as declared.
const LockIssueContext kContext{"/p/project.yaml", "/p/project.yaml", "environments.r.lock",
                                "/p/renv.lock", "renv.lock"};

// One row of the table: a kind, how many expected versions the issue lists, whether it has an
// actual version, and whether that combination is accepted.
struct Shape {
  EnvironmentIssueKind kind;
  std::size_t expected;
  bool actual;
  bool admitted;
};

class EnvironmentIssueShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(EnvironmentIssueShapes, AdmittedOnlyInTheShapeOfItsKind) {
  const Shape& shape = GetParam();
  EnvironmentIssue issue;
  issue.package = "cli";
  issue.kind = shape.kind;
  // The versions are distinct, 3.6.0 and 3.6.1 for a count of two, so a row with two versions
  // really offers two candidates.
  for (std::size_t version = 0; version < shape.expected; ++version) {
    issue.expected.push_back("3.6." + std::to_string(version));
  }
  if (shape.actual) issue.actual = "3.5.0";
  // The list holds a single issue, so the presence of a result is the verdict on that one shape.
  const auto diagnostics = environment_issue_diagnostics(kContext, std::vector{issue});
  EXPECT_EQ(diagnostics.has_value(), shape.admitted);
}

using Kind = EnvironmentIssueKind;
// Rows for one kind mostly differ in a single respect, which isolates the rule. An ambiguous lock
// version is accepted with two candidates but not with one, a version mismatch needs both sides,
// and an invalid installed version may leave out the actual version but not the expected one.
INSTANTIATE_TEST_SUITE_P(ShapeTable, EnvironmentIssueShapes,
                         ::testing::Values(Shape{Kind::DistributionNotIdentified, 0, false, true},
                                           Shape{Kind::DistributionNotIdentified, 1, false, false},
                                           Shape{Kind::VersionNotLocked, 0, true, false},
                                           Shape{Kind::AmbiguousLockVersion, 2, false, true},
                                           Shape{Kind::AmbiguousLockVersion, 1, false, false},
                                           Shape{Kind::InvalidLockedVersion, 0, false, true},
                                           Shape{Kind::InvalidLockedVersion, 2, false, false},
                                           Shape{Kind::PackageNotInstalled, 1, false, true},
                                           Shape{Kind::PackageNotInstalled, 1, true, false},
                                           Shape{Kind::InvalidInstalledVersion, 1, true, true},
                                           Shape{Kind::InvalidInstalledVersion, 1, false, true},
                                           Shape{Kind::InvalidInstalledVersion, 0, false, false},
                                           Shape{Kind::VersionMismatch, 1, true, true},
                                           Shape{Kind::VersionMismatch, 1, false, false}));

TEST(EnvironmentIssues, DiagnosticsAndWholeListRefusals) {
  EnvironmentIssue mismatch{"cli", {"3.6.2"}, "3.5.0", Kind::VersionMismatch};
  EnvironmentIssue missing{"rlang", {"1.1.0"}, std::nullopt, Kind::PackageNotInstalled};
  const auto diagnostics = environment_issue_diagnostics(kContext, std::vector{mismatch, missing});
  ASSERT_TRUE(diagnostics.has_value());
  ASSERT_EQ(diagnostics->size(), 2u);
  const Diagnostic& first = diagnostics->front();
  EXPECT_EQ(first.code, DiagnosticKind::ProjectLockMismatch);
  EXPECT_EQ(first.spec_paths, std::vector<std::string>{"environments.r.lock"});
  // The text comparison also fixes the key order, which is alphabetical, and shows that expected
  // stays an array when it has one version.
  EXPECT_EQ(
      to_compact_json(JsonValue::object(first.context)),
      R"({"actual":"3.5.0","entry":"/p/project.yaml","expected":["3.6.2"],"lock":"renv.lock","lock_source":"/p/renv.lock","package":"cli","reason":"version_mismatch","source":"/p/project.yaml"})");
  EXPECT_EQ(diagnostic_message(first), "the installed package cli does not match the lock");
  // The second diagnostic belongs to the package that is not installed. Its actual key is present
  // with a null value, not left out.
  EXPECT_TRUE((*diagnostics)[1].context.find("actual")->is_null());

  // One malformed issue refuses them all; so does a NUL in a package name,
  // and issues without a lock to place them at.
  EnvironmentIssue nul = mismatch;
  // The length is passed because the constructor from a plain C string would stop at the NUL and
  // give the harmless name cl.
  nul.package = std::string("cl\0i", 4);
  // The mismatch comes first and is accepted on its own above, so the refusal is due to the second
  // issue alone.
  EXPECT_FALSE(environment_issue_diagnostics(kContext, std::vector{mismatch, nul}).has_value());
  EXPECT_FALSE(environment_issue_diagnostics(std::nullopt, std::vector{mismatch}).has_value());
  // With no issues there is nothing to place, so a missing lock context gives an empty list and
  // not a refusal.
  EXPECT_TRUE(environment_issue_diagnostics(std::nullopt, {})->empty());

  EXPECT_EQ(parse_environment_issue_kind("version_mismatch"), Kind::VersionMismatch);
  // Kind names are matched exactly: a capital letter or a trailing space is enough to get no kind.
  EXPECT_EQ(parse_environment_issue_kind("Version_mismatch"), std::nullopt);
  EXPECT_EQ(parse_environment_issue_kind("version_mismatch "), std::nullopt);
}

TEST(EnvironmentIssues, AnUnknownLockFile) {
  // No lock context is passed here. The path environments.r.lock follows from the host language,
  // and the project path serves as both source and entry.
  const Diagnostic diagnostic =
      invalid_lock_diagnostic(HostLanguage::R, "/p/project.yaml", "env.lock");
  EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{"environments.r.lock"});
  EXPECT_EQ(
      to_compact_json(JsonValue::object(diagnostic.context)),
      R"({"cause":"invalid_packaging_lock","entry":"/p/project.yaml","environment_path":"environments.r.lock","path":"env.lock","reason":"invalid_packaging_lock","source":"/p/project.yaml"})");
}

}  // namespace
}  // namespace quelt

/*
 * Checks which specification path a changed file is reported under. attribute_changed_resource
 * gets the changed file's resolved path, the member files and an optional captured environment,
 * and returns either one diagnostic for the claimant or a project-source failure when nobody
 * claims the file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/submission/resource_recheck.h"
#include "core/diagnostic/diagnostic_kind.h"

namespace quelt {
namespace {

CapturedEnvironment example_environment() {
  CapturedEnvironment environment;
  environment.project_path = "study/project.yaml";
  environment.project_file = "/w/study/project.yaml";
  environment.functions = {{"f/a.yaml", "/w/study/f/a.yaml"}};
  return environment;
}

TEST(EnvironmentResource, ChangesAreAttributedToTheFirstClaimant) {
  // The last two members spell the same file differently; the resolved path in the third field
  // decides, and adam.specs[1] wins because it comes first.
  const std::vector<MemberFile> members = {
      {"adam.specs[0]", "adsl.yaml", "/w/study/adsl.yaml"},
      {"adam.specs[1]", "adae.yaml", "/w/study/adae.yaml"},
      {"adam.specs[2]", "../study/adae.yaml", "/w/study/adae.yaml"},
  };
  const auto member = attribute_changed_resource("/w/study/adae.yaml", members, example_environment());
  const auto& one = std::get<submission_failure::OneDiagnostic>(member);
  EXPECT_EQ(one.diagnostic.spec_paths, std::vector<std::string>{"adam.specs[1]"});
  EXPECT_EQ(one.diagnostic.code, DiagnosticKind::ResourceContentChanged);

  // No member has this file, so the claim comes from the environment's functions; index 0 is its
  // place in that list.
  const auto function = attribute_changed_resource("/w/study/f/a.yaml", members, example_environment());
  EXPECT_EQ(std::get<submission_failure::OneDiagnostic>(function).diagnostic.spec_paths,
            std::vector<std::string>{"functions[0]"});

  // Unclaimed: the project source's own changed resource.
  const auto unclaimed = attribute_changed_resource("/w/else.csv", members, std::nullopt);
  const auto& project = std::get<submission_failure::ProjectSource>(unclaimed);
  ASSERT_EQ(project.diagnostics.size(), 1u);
  EXPECT_EQ(project.diagnostics[0].code, DiagnosticKind::ResourceContentChanged);
}

}  // namespace
}  // namespace quelt

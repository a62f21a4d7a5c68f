/*
 * Checks how a changed file is traced back to the place in a project that named it. One function
 * looks a resolved path up among the files of the captured environment: project file, lock,
 * functions and codelists. The other also considers the specifications of a section and, when
 * nothing claims the path, reports the change against the project source. Both tests use the same
 * example environment, whose entries pair the path as declared with the path it resolved to.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/file_define/resource_recheck.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

CapturedEnvironment example_environment() {
  CapturedEnvironment environment;
  environment.project_path = "study/project.yaml";
  environment.project_file = "/w/study/project.yaml";
  // lock_language selects the entry of this list that lock_file belongs to: 1 picks renv.lock,
  // which is reported under environments.r.lock.
  environment.locks = {{0, "py.lock"}, {1, "renv.lock"}};
  environment.lock_file = "/w/study/renv.lock";
  environment.lock_language = 1;
  environment.functions = {{"f/a.yaml", "/w/study/f/a.yaml"}, {"f/b.yaml", "/w/study/f/b.yaml"}};
  // The first codelist has no resolved file and so cannot match a path, yet it still counts as a
  // position: ct2.yaml is codelists[1].
  environment.codelists = {{"ct.yaml", std::nullopt}, {"ct2.yaml", "/w/study/ct2.yaml"}};
  return environment;
}

std::string located_at(const std::optional<Diagnostic>& diagnostic) {
  if (!diagnostic) return "<none>";
  std::string text = diagnostic->spec_paths.empty() ? "" : diagnostic->spec_paths[0];
  const JsonValue* path = diagnostic->context.find("path");
  if (path != nullptr) text += " " + path->as_string();
  return text;
}

TEST(EnvironmentResource, LocatesEachFileOfTheEnvironment) {
  const CapturedEnvironment environment = example_environment();
  const ResourceError changed = ResourceProblem::ContentChanged;
  struct Case {
    std::string path;
    std::string located;
  } cases[] = {
      {"/w/study/project.yaml", "environment study/project.yaml"},
      {"/w/study/renv.lock", "environments.r.lock renv.lock"},
      {"/w/study/f/b.yaml", "functions[1] f/b.yaml"},
      {"/w/study/ct2.yaml", "codelists[1] ct2.yaml"},
      {"/w/study/CT2.yaml", "<none>"},  // bytes, not letters
      {"/w/study/other.yaml", "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(located_at(locate_environment_resource(environment, c.path, changed)), c.located)
        << c.path;
  }
  CapturedEnvironment unknown_lock = environment;
  // No lock is declared for language 2, so the lock file has no entry to be reported at, although
  // its path matches lock_file.
  unknown_lock.lock_language = 2;
  EXPECT_FALSE(locate_environment_resource(unknown_lock, "/w/study/renv.lock", changed));
  const auto diagnostic = locate_environment_resource(environment, "/w/study/f/a.yaml", changed);
  ASSERT_TRUE(diagnostic);
  EXPECT_EQ(diagnostic->code, DiagnosticKind::ResourceContentChanged);
}

TEST(EnvironmentResource, ChangesAreAttributedToTheFirstClaimant) {
  // The last two members spell the path differently but resolve to the same file. The change is
  // reported once, at adam.specs[1], the earlier of them.
  const std::vector<MemberFile> members = {
      {"adam.specs[0]", "adsl.yaml", "/w/study/adsl.yaml"},
      {"adam.specs[1]", "adae.yaml", "/w/study/adae.yaml"},
      {"adam.specs[2]", "../study/adae.yaml", "/w/study/adae.yaml"},
  };
  const auto member = attribute_changed_resource("/w/study/adae.yaml", members, example_environment());
  const auto& one = std::get<submission_failure::OneDiagnostic>(member);
  EXPECT_EQ(one.diagnostic.spec_paths, std::vector<std::string>{"adam.specs[1]"});
  EXPECT_EQ(one.diagnostic.code, DiagnosticKind::ResourceContentChanged);

  // No member claims this file, so the environment supplies the location, the first function
  // entry.
  const auto function = attribute_changed_resource("/w/study/f/a.yaml", members, example_environment());
  EXPECT_EQ(std::get<submission_failure::OneDiagnostic>(function).diagnostic.spec_paths,
            std::vector<std::string>{"functions[0]"});

  // Unclaimed: the project source's own changed resource.
  const auto unclaimed = attribute_changed_resource("/w/else.csv", members, std::nullopt);
  // std::get throws when the result holds another alternative, so this line also checks that no
  // single entry was blamed.
  const auto& project = std::get<submission_failure::ProjectSource>(unclaimed);
  ASSERT_EQ(project.diagnostics.size(), 1u);
  EXPECT_EQ(project.diagnostics[0].code, DiagnosticKind::ResourceContentChanged);
}

}  // namespace
}  // namespace quelt

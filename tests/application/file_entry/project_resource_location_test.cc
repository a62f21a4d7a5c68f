// The declaration of each file of a project's environment, found by the
// file's resolved path.

#include "application/file_entry/preparation/project_resource_location.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quelt {
namespace {

// Fills one environment by hand and looks up a path for each kind of declaration, then paths that
// must find nothing.
TEST(ProjectResourceLocation, FindsTheDeclarationOfEachFileOfTheEnvironment) {
  CapturedEnvironment environment;
  environment.project_path = "study/project.yaml";
  environment.project_file = "/w/study/project.yaml";
  environment.locks = {{0, "py.lock"}, {1, "renv.lock"}};
  environment.lock_file = "/w/study/renv.lock";
  // Language 1 picks the pair {1, "renv.lock"} out of the two locks, so the lock file is located
  // as "environments.r.lock renv.lock".
  environment.lock_language = 1;
  environment.functions = {{"f/a.yaml", "/w/study/f/a.yaml"}, {"f/b.yaml", "/w/study/f/b.yaml"}};
  // The first codelist has no resolved path but still holds index 0, so ct2.yaml is located at
  // codelists[1].
  environment.codelists = {{"ct.yaml", std::nullopt}, {"ct2.yaml", "/w/study/ct2.yaml"}};
  // Takes the environment by reference, so the lock language changed at the end of the test is
  // seen by the last lookup.
  const auto located_at = [&](std::string_view path) -> std::string {
    const auto declaration = locate_project_resource_failure(environment, path);
    // A lookup without a result becomes plain text, so hits and misses share one comparison.
    return declaration ? declaration->spec_path + " " + declaration->declared : "<none>";
  };
  struct Case {
    std::string path;
    std::string located;
  } cases[] = {
      {"/w/study/project.yaml", "environment study/project.yaml"},
      {"/w/study/renv.lock", "environments.r.lock renv.lock"},
      {"/w/study/f/a.yaml", "functions[0] f/a.yaml"},
      {"/w/study/f/b.yaml", "functions[1] f/b.yaml"},
      {"/w/study/ct2.yaml", "codelists[1] ct2.yaml"},
      {"/w/study/CT2.yaml", "<none>"},  // bytes, not letters
      {"/w/study/other.yaml", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(located_at(c.path), c.located) << c.path;
  // A lock of no known language names no environment entry.
  environment.lock_language = 2;
  EXPECT_EQ(located_at("/w/study/renv.lock"), "<none>");
}

}  // namespace
}  // namespace quelt

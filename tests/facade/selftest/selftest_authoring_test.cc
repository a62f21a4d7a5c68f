// Writes the self-test's expected files from its inputs, for a developer who
// changes a case: with QUELT_SELFTEST_AUTHOR set to a case name, the case's
// runs and submission are made on its fixture files in memory and every
// published file is written to its expected/ folder; the submission's issues
// are printed with their phase, rule and spec paths (what error.yaml states).
// Every expected file written this way is read by the independent readers of
// selftest_fixture_peers_test.cc before it is committed. Skipped otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "adapters/host_resources/memory_resolver.h"
#include "facade/texts/display_text.h"
#include "facade/projects/project_submissions.h"
#include "facade/projects/saves.h"
#include "facade/selftest/selftest.h"
#include "facade/runs/specification_runs.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const std::string> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>());
}

TEST(SelftestAuthoring, WritesTheExpectedFilesOfOneCase) {
  const char* wanted = std::getenv("QUELT_SELFTEST_AUTHOR");
  if (wanted == nullptr) GTEST_SKIP() << "QUELT_SELFTEST_AUTHOR names no case";
  const fs::path folder =
      fs::path(QUELT_FIXTURES) / ".." / ".." / "src" / "facade" / "selftest_cases" / wanted;
  auto memory = std::make_shared<MemoryResolver>();
  std::vector<std::string> roots{"/"};
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder / "files")) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), folder / "files").generic_string();
    files.emplace_back(name, file_bytes(entry.path()));
    // The roots the self-test stages its documents under.
    if (name.ends_with(".yaml")) {
      roots.push_back("/" + name);
      roots.push_back(name);
    }
  }
  const auto stage = [&](const std::string& name, std::shared_ptr<const std::string> bytes) {
    for (const std::string& root : roots) {
      memory->register_resource(root, name, "object:" + name, bytes);
      memory->register_resource(root, "/" + name, "object:" + name, bytes);
    }
  };
  for (const auto& [name, bytes] : files) stage(name, bytes);
  CallHostContext settings;
  settings.host_name = "r";
  settings.resource_registry = memory;
  settings.host_language = HostLanguage::R;
  const auto host = build_host_context(settings);
  std::vector<std::string> saved;

  SpecificationRequest request;
  request.specification_path = "spec.yaml";
  request.host = host;
  const bool with_project = fs::exists(folder / "files" / "project.yaml");
  if (with_project) request.project_path = "project.yaml";
  auto run = run_specification(request);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  for (const Issue& issue : run->issues) std::cout << "run issue: " << issue_text(issue) << "\n";
  auto run_saved = save_run(*run, new_cancellation_token());
  ASSERT_TRUE(run_saved.has_value()) << run_saved.error().message;
  for (const std::string& location : *run_saved) {
    saved.push_back(location);
    stage(location.substr(std::string("memory:/").size()), memory->take_published_output(location));
  }
  if (const char* section = std::getenv("QUELT_SELFTEST_SECTION")) {
    ProjectRequest project;
    project.host = host;
    project.project_path = "project.yaml";
    project.section = section;
    auto submission = project_submission(project, {"0.6.2", "2026-09-11T00:00:00"});
    ASSERT_TRUE(submission.has_value()) << submission.error().message;
    for (const Issue& issue : submission_issues(*submission)) {
      std::cout << "submission issue: " << issue_text(issue) << "\n  " << issue.context.text << "\n  phase " << static_cast<int>(issue.phase)
                << " rule " << issue.rule.value_or("-") << " paths";
      for (const std::string& path : issue.spec_path) std::cout << " " << path;
      std::cout << "\n";
    }
    auto submitted = save_submission(*submission, new_cancellation_token());
    if (submitted) saved.insert(saved.end(), submitted->begin(), submitted->end());
  }
  fs::create_directories(folder / "expected");
  for (const std::string& location : saved) {
    const auto bytes = memory->take_published_output(location);
    ASSERT_NE(bytes, nullptr) << location;
    std::ofstream out(folder / "expected" / fs::path(location).filename(), std::ios::binary);
    out << *bytes;
    std::cout << "wrote " << location << "\n";
  }
}

}  // namespace
}  // namespace quelt

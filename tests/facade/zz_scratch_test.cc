// Temporary: checks and runs /tmp/s99/spec.yaml with the files beside it.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include "facade/checks.h"
#include "facade/display_text.h"
#include "facade/specification_runs.h"
#include "registry_world.h"
namespace quelt {
namespace {
// Returns the whole file as one string; a file that cannot be opened gives an empty string.
std::string scratch_read(const std::filesystem::path& p) {
  std::ifstream in(p); std::stringstream s; s << in.rdbuf(); return s.str();
}
TEST(Scratch, Run) {
  testing::World world;
  // GTEST_SKIP returns from the test, so a machine without this directory reports it as skipped.
  if (!std::filesystem::exists("/tmp/s99")) GTEST_SKIP();
  for (const auto& entry : std::filesystem::directory_iterator("/tmp/s99"))
    world.add(entry.path().filename().string(), scratch_read(entry.path()));
  auto check = check_specification(world.request());
  for (const Issue& issue : gather_member_issues(*check)) std::cout << "check: " << issue_text(issue) << "\n";
  // Runs the same files as a whole table first and then by chunks; the run0 and run1 labels let
  // the printed results be compared.
  for (int mode = 0; mode < 2; ++mode) {
    // Fetched anew for each mode, because the settings are moved into the host context below.
    CallHostContext settings = world.settings();
    settings.execution = mode == 0 ? HostExecution{0, 0, ExecutionMode::WholeTable} : HostExecution{1, 1, ExecutionMode::ByChunksUnlessPrevented};
    SpecificationRequest request = world.request();
    request.host = build_host_context(std::move(settings));
    auto outcome = run_specification(request);
    // A failed run is printed and the loop goes on, so the other mode still gets its turn.
    if (!outcome) { std::cout << "run failed " << outcome.error().message << "\n"; continue; }
    for (const Issue& issue : outcome->issues) std::cout << "run" << mode << ": " << issue_text(issue) << "\n";
    if (outcome->output_table) std::cout << "run" << mode << " rows " << outcome->output_table->rows() << "\n";
  }
}
}  // namespace
}  // namespace quelt

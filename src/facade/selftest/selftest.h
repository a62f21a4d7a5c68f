// The self-test: five built-in fixture cases, each a study in miniature
// (documents, inputs and the exact files the engine must write from them,
// or the issue it must report), run through the engine's own operations on
// files held in memory. A case succeeds, fails with the first difference,
// or is skipped when this build lacks a format it needs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facade/host/engine_info.h"
#include "facade/host/run_status.h"
#include "facade/texts/summary_text.h"

namespace quelt {

class PublicTable;

struct FixtureFile {
  // Relative, "/"-separated, such as "input/ae.csv".
  std::string name;
  std::shared_ptr<const std::string> bytes;
};

struct SelftestRun {
  std::string specification;
  std::optional<std::string> project;
};

struct SelftestCase {
  std::string name;
  // Features of the engine the case needs ("yaml", "parquet", ...).
  std::vector<std::string> requires_features;
  // The output and input surfaces it exercises.
  std::vector<std::string> covers;
  std::vector<SelftestRun> runs;
  std::vector<FixtureFile> files;
  // What the case must produce, and optionally error.yaml, the issue it
  // must report.
  std::vector<FixtureFile> expected;
  std::optional<std::string> submission_project;
  std::optional<std::string> standard;
  std::optional<std::string> created;
};

struct CaseResult {
  // Absent exactly when the case succeeded.
  std::optional<std::string> message;
  std::string case_name;
  RunStatus status = RunStatus::Succeeded;
};

struct SelftestReport {
  std::vector<CaseResult> results;
  // Surface words that only skipped cases cover, in byte order.
  std::vector<std::string> not_covered;
  EngineInfo engine;
};

// The five built-in cases, in the order they run, with their fixture bytes.
const std::vector<SelftestCase>& builtin_selftest_cases();

SelftestReport run_selftest(HostKind host, std::optional<std::string_view> host_version);
// The same over given cases and engine information.
SelftestReport run_selftest_cases(const std::vector<SelftestCase>& cases, EngineInfo engine);

// Skips the case at the first feature it requires that the engine lacks.
CaseResult run_selftest_case_if_covered(const SelftestCase& test_case, const EngineInfo& engine);

// Runs the case in its own in-memory world; none when it succeeded.
std::optional<std::string> run_selftest_case(const SelftestCase& test_case,
                                             const EngineInfo& engine);

// The names under which `target` is reached from the document `document`:
// the target itself, then its relative path when that differs.
std::vector<std::string> relative_resource_names(std::string_view document,
                                                 std::string_view target);

// The columns "case", "status" and "message".
PublicTable selftest_cases_table(const std::vector<CaseResult>& results);
// "succeeded" unless some case failed; skipped cases count as neither.
std::string_view selftest_status(const SelftestReport& report);
// The title line, then the first failure, the not-covered words and the
// engine line.
Summary selftest_summary_lines(const SelftestReport& report);

}  // namespace quelt

// The report target of a specification's output section: warning
// verifications need a report to land in, the report's extension must
// select a report profile, and the report may not overwrite the artifact.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/specification/diagnostics/output_targets.h"

namespace quelt {

struct OutputDeclaration;

struct PlannedReport {
  std::optional<std::string> report;
  std::vector<OutputTargetProblem> problems;
};

// The declared report with its problems in order: MissingReport (alone)
// when warnings exist and no report is declared; otherwise ReportProfile,
// then ReportIsOutput when the report and the artifact name one path.
PlannedReport plan_output_report(const OutputDeclaration& output,
                                 std::vector<std::string> warnings);

// The path without "." segments and without empty segments between
// separators, a leading "/" kept: "./out//a.csv" is "out/a.csv". ".."
// segments stay, as nothing here knows what lies above.
std::string lexically_normal_target(std::string_view path);

}  // namespace quelt

// Problems of the targets an output section writes besides its artifact:
// the report a warning verification needs, the report's profile, and two
// outputs that write one file.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

namespace output_target_problem {
// Warning verifications exist and no `output.report` is declared.
struct MissingReport {
  std::vector<std::string> warnings;  // the warning verifications' spec paths
  friend bool operator==(const MissingReport&, const MissingReport&) = default;
};
// The report path's extension selects no report profile.
struct ReportProfile {
  std::string path;
  friend bool operator==(const ReportProfile&, const ReportProfile&) = default;
};
// `output.report` names the file `output.path` names.
struct ReportIsOutput {
  std::string path;
  friend bool operator==(const ReportIsOutput&, const ReportIsOutput&) = default;
};
// Two outputs, named at the two spec paths, write one path.
struct Collision {
  std::string path;
  std::string first_spec_path;
  std::string second_spec_path;
  friend bool operator==(const Collision&, const Collision&) = default;
};
}  // namespace output_target_problem

using OutputTargetProblem =
    std::variant<output_target_problem::MissingReport, output_target_problem::ReportProfile,
                 output_target_problem::ReportIsOutput, output_target_problem::Collision>;

// The one diagnostic of a problem: MissingReport, OutputUnknownProfile at
// output.report, or ReportPathCollision at the two paths.
Diagnostic check_output_targets(const OutputTargetProblem& problem);

}  // namespace quelt

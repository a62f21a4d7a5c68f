/*
 * Plans the report target by comparing declared paths as text, without touching the file system;
 * problems are collected in the plan, and a declared report stays in it even when it has problems.
 */
#include "core/specification/checks/output_report.h"

#include <utility>

#include "core/ast/specification.h"
#include "core/specification/diagnostics/output_declaration.h"

namespace quelt {

std::string lexically_normal_target(std::string_view path) {
  std::string normal;
  if (path.starts_with('/')) normal += '/';
  std::size_t start = 0;
  // The bound includes path.size() so that an empty last segment is handled like any other: "out/"
  // yields "out" and "", and the latter is dropped. The final step sets start to size + 1, which
  // ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      // A kept leading "/" already separates, so "/a/./b" becomes "/a/b" and not "//a/b".
      if (!normal.empty() && normal.back() != '/') normal += '/';
      normal += segment;
    }
    start = end + 1;
  }
  return normal;
}

PlannedReport plan_output_report(const OutputDeclaration& output,
                                 std::vector<std::string> warnings) {
  PlannedReport planned;
  if (output.report) planned.report = output.report->text;
  if (!output.report) {
    if (!warnings.empty()) {
      planned.problems.emplace_back(output_target_problem::MissingReport{std::move(warnings)});
    }
    return planned;
  }
  const std::string& report = output.report->text;
  if (!output_format_from_path(report)) {
    planned.problems.emplace_back(output_target_problem::ReportProfile{report});
  }
  // Two spellings of one file are one target: the report would overwrite
  // the artifact.
  if (lexically_normal_target(report) == lexically_normal_target(output.path.text)) {
    planned.problems.emplace_back(output_target_problem::ReportIsOutput{report});
  }
  return planned;
}

}  // namespace quelt

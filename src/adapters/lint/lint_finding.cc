#include "adapters/lint/lint_finding.h"

#include <algorithm>
#include <tuple>

#include "adapters/lint/lint_source.h"

namespace quelt {

bool is_layout_fix(const LintFix& fix) {
  return std::holds_alternative<lint_fix::ReorderEntries>(fix) ||
         std::holds_alternative<lint_fix::WrapLine>(fix) ||
         std::holds_alternative<lint_fix::InsertBlankLines>(fix) ||
         std::holds_alternative<lint_fix::RemoveBlankLines>(fix);
}

LintFinding node_finding(const LintSource& source, std::string_view name, std::string message,
                         std::size_t position_node, std::size_t path_node) {
  const LintNode& node = node_at(source, position_node);
  LintFinding finding;
  finding.finding = name;
  finding.message = std::move(message);
  finding.spec_path = std::string(node_spec_path(source, path_node));
  finding.line = node.start.line;
  finding.column = node.start.column;
  return finding;
}

void sort_findings(std::vector<LintFinding>& findings) {
  std::stable_sort(findings.begin(), findings.end(),
                   [](const LintFinding& left, const LintFinding& right) {
                     return std::tie(left.line, left.column, left.finding) <
                            std::tie(right.line, right.column, right.finding);
                   });
}

}  // namespace quelt

#include "adapters/lint/lint_finding.h"

#include <algorithm>
#include <tuple>

namespace quelt {

bool is_layout_fix(const LintFix& fix) {
  return std::holds_alternative<lint_fix::ReorderEntries>(fix) ||
         std::holds_alternative<lint_fix::WrapLine>(fix) ||
         std::holds_alternative<lint_fix::InsertBlankLines>(fix) ||
         std::holds_alternative<lint_fix::RemoveBlankLines>(fix);
}

void sort_findings(std::vector<LintFinding>& findings) {
  std::stable_sort(findings.begin(), findings.end(),
                   [](const LintFinding& left, const LintFinding& right) {
                     return std::tie(left.line, left.column, left.finding) <
                            std::tie(right.line, right.column, right.finding);
                   });
}

}  // namespace quelt

#include "adapters/lint/lint_finding.h"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <vector>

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
  const auto before = [](const LintFinding& left, const LintFinding& right) {
    return std::tie(left.line, left.column, left.finding) <
           std::tie(right.line, right.column, right.finding);
  };
  // A lint sorts its findings again after each step that adds some; most
  // of those lists are in order already.
  if (std::is_sorted(findings.begin(), findings.end(), before)) return;
  // The positions are sorted and each finding moved once: a finding is a
  // large record, and a merge sort of the records moves each many times.
  std::vector<std::size_t> order(findings.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
    return before(findings[left], findings[right]);
  });
  std::vector<LintFinding> sorted;
  sorted.reserve(findings.size());
  for (const std::size_t position : order) sorted.push_back(std::move(findings[position]));
  findings = std::move(sorted);
}

}  // namespace quelt

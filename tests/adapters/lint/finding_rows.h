// Findings as one text each, for the lint tests' tables:
// "line:column finding spec_path | message", lines and columns 1-based.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/lint/lint_finding.h"
#include "adapters/lint/lint_source.h"

namespace quelt::testing {

// `offset` is 1 for findings with 0-based positions, 0 for reported ones.
inline std::string finding_row(const LintFinding& finding, std::uint64_t offset) {
  return std::to_string(finding.line + offset) + ":" + std::to_string(finding.column + offset) +
         " " + std::string(finding.finding) + " " + finding.spec_path + " | " + finding.message;
}

// The rows of one rule set run on a loaded text.
inline std::vector<std::string> rule_rows(
    std::string_view text, bool fragment,
    const std::function<std::vector<LintFinding>(const LintSource&)>& rules) {
  auto source = load_lint_source(text);
  EXPECT_TRUE(source) << text;
  std::vector<std::string> rows;
  if (!source) return rows;
  source->fragment = fragment;
  for (const LintFinding& finding : rules(*source)) rows.push_back(finding_row(finding, 1));
  return rows;
}

}  // namespace quelt::testing

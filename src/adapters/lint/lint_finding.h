// The records every lint rule and every fix share: a finding, the fix it
// may carry or that the document driver builds, and the one order in which
// findings are sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quelt {

namespace lint_fix {
// Edit fixes, carried by findings.
struct ReplaceLongForm {
  std::string shorthand;
  std::size_t mapping = 0;
};
struct ReplaceLongFormWithNode {
  std::size_t shorthand = 0;
  std::size_t mapping = 0;
};
struct RemoveEntry {
  std::size_t key = 0;
};
struct ReplaceScalar {
  std::string replacement;
  std::size_t node = 0;
};
// Layout fixes, built by the document driver.
struct ReorderEntries {
  std::vector<std::string_view> keys;
  std::size_t mapping = 0;
  bool root = false;
};
struct WrapLine {
  std::size_t line = 0;
};
struct InsertBlankLines {
  std::vector<std::size_t> lines;
};
struct RemoveBlankLines {};
}  // namespace lint_fix

// Node indexes and lines refer to the source the fix was built from.
using LintFix =
    std::variant<lint_fix::ReplaceLongForm, lint_fix::ReplaceLongFormWithNode,
                 lint_fix::RemoveEntry, lint_fix::ReplaceScalar, lint_fix::ReorderEntries,
                 lint_fix::WrapLine, lint_fix::InsertBlankLines, lint_fix::RemoveBlankLines>;

bool is_layout_fix(const LintFix& fix);

struct LintFinding {
  std::optional<LintFix> fix;
  std::string spec_path;
  std::string message;
  std::string_view finding;  // a name of the finding catalogue
  std::uint64_t line = 0;    // 0-based inside lint, 1-based once reported
  std::uint64_t column = 0;
};

struct LintSource;

// A finding at the start of one node of the source, with the spec path of
// another (or the same) node.
LintFinding node_finding(const LintSource& source, std::string_view name, std::string message,
                         std::size_t position_node, std::size_t path_node);

// Stable, by line, then column, then finding name as bytes.
void sort_findings(std::vector<LintFinding>& findings);

}  // namespace quelt

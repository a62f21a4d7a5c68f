// The layout rules: blank lines before root keys and between multi-line
// list entries, blank lines where none belong, a missing final line break,
// and lines wider than 79 characters. They read only lines and positions.
#pragma once

#include <cstddef>
#include <vector>

#include "adapters/lint/lint_finding.h"

namespace quelt {

struct LintClassLayout;
struct LintSource;

inline constexpr std::size_t kLintLineWidth = 79;

std::vector<LintFinding> root_spacing_findings(const LintSource& source,
                                               const LintClassLayout& layout);
std::vector<LintFinding> entry_spacing_findings(const LintSource& source,
                                                const LintClassLayout& layout);
std::vector<LintFinding> blank_line_findings(const LintSource& source);
// Blank lines between a key and the block collection it opens.
std::vector<std::size_t> blank_lines_after_block_keys(const LintSource& source);
std::vector<LintFinding> line_width_findings(const LintSource& source);

}  // namespace quelt

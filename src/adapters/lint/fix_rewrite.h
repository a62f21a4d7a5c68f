// The rewrite of a document text for one fix. A rewrite gives the whole new
// text or declines; it never checks the result, which the fixer does.
//
// Lines a rewrite does not concern keep their bytes and their own line
// break, also in a text that mixes line breaks; lines it inserts take the
// document's newline, and a missing final line break is added.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/lint/lint_finding.h"

namespace quelt {

struct LintSource;

std::optional<std::string> rewrite_for_fix(const LintSource& source, const LintFix& fix);

// For every line holding "#", its trimmed text, counted: two texts keep
// their comments when their counts are equal.
std::map<std::string, std::size_t, std::less<>> comment_line_counts(std::string_view text);

}  // namespace quelt

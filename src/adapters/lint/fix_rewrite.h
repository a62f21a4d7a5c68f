// The rewrite of a document text for one fix. A rewrite gives the edits
// that make the new text, or declines; it never checks the result, which
// the fixer does. Edits keep the bytes around them, so the fixer can make
// the edits of several fixes that touch different parts of a text at once.
//
// Lines a rewrite does not concern keep their bytes and their own line
// break, also in a text that mixes line breaks; lines it inserts take the
// document's newline, and a missing final line break is added.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/lint/lint_finding.h"

namespace quelt {

struct LintSource;

// One change of a rewrite: the bytes [start, end) of the source's text
// replaced by `replacement`.
struct LintTextEdit {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string replacement;
};

// What a rewrite changes in the source's text: its edits, ascending and
// apart, and whether a text whose last line has no line break gets the
// document's newline after it.
struct LintRewrite {
  std::vector<LintTextEdit> edits;
  bool final_break = false;
  // Whether the edits move lines to other places (the root reorder): an
  // edit of another fix made with them must then not even meet them, since
  // what stands next to a moved line in the old text does not in the new.
  bool moves_lines = false;
};

std::optional<LintRewrite> rewrite_edits_for_fix(const LintSource& source, const LintFix& fix);

// The text with the edits made (ascending and apart, possibly gathered from
// the rewrites of several fixes), ended with `newline` when the rewrite asks
// for a final break and the text ends without one.
std::string apply_rewrite(std::string_view text, const LintRewrite& rewrite,
                          std::string_view newline);

// The whole new text of one fix.
std::optional<std::string> rewrite_for_fix(const LintSource& source, const LintFix& fix);

// For every line holding "#", its trimmed text, counted: two texts keep
// their comments when their counts are equal.
std::map<std::string, std::size_t, std::less<>> comment_line_counts(std::string_view text);

}  // namespace quelt

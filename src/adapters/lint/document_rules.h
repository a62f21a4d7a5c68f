// The document level of lint: the document rules in their fixed order, and
// the fixer that rewrites a text pass by pass (each pass makes together the
// fixes that touch different parts of the text) and checks the result as a
// whole before giving it back.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/lint/lint_finding.h"

namespace quelt {

struct LintSource;

inline constexpr std::size_t kLintFixPassLimit = 1000;

// The sorted findings of the document rules; none for an empty document.
std::vector<LintFinding> lint_document_rules(const LintSource& source);

// The fixes of one pass, in the order the fixer tries them, built from the
// findings that survived the suppressions.
std::vector<std::pair<LintFix, LintFinding>> build_lint_fixes(
    const LintSource& source, const std::vector<LintFinding>& findings);

std::string fix_document(std::string_view text, bool is_fragment);
// The fixed text, or the input text when the fixes do not settle or would
// add schema findings.
std::string fix_document_checked(std::string_view text, bool is_fragment);

using SchemaFindingSet = std::set<std::pair<std::string, int>>;
// The (spec path, diagnostic kind) pairs of the document's schema findings;
// none when the document cannot be checked.
std::optional<SchemaFindingSet> schema_finding_set(std::string_view text);
bool same_yaml_document(std::string_view a, std::string_view b);

}  // namespace quelt

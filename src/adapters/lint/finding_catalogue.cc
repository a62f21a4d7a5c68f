/*
 * Checks suppression comments and filters findings through them. apply_suppressions splits the
 * source's suppressions into valid ones, kept as pointers into the source, and invalid ones, which
 * become findings of their own. The given findings that no valid suppression covers are then
 * added, and the joined list is sorted.
 */
#include "adapters/lint/finding_catalogue.h"

#include <algorithm>
#include <string>

#include "adapters/lint/lint_source.h"

namespace quelt {
namespace {

// kInvalidSuppression is left out, so a comment that names it is itself reported as an unknown
// finding.
constexpr std::string_view kSuppressible[] = {
    kFieldOrder,    kRepeatedRowDerivation, kRedundantIntermediate, kMissingLabel,
    kRedundantLongForm, kRestatedDefault,   kScalarAsText,          kUnusedInputKey,
    kEqualityFilter, kPartialRestatement,   kRootSpacing,           kEntrySpacing,
    kBlankLines,    kLineWidth};

bool is_suppressible(std::string_view name) {
  return std::find(std::begin(kSuppressible), std::end(kSuppressible), name) !=
         std::end(kSuppressible);
}

// The message of an invalid suppression, or none for a valid one.
std::optional<std::string> suppression_problem(const Suppression& suppression) {
  // Names are checked before emptiness, so an unknown name with no reason gives the unknown-name
  // message, and the first unknown name is the one reported.
  for (const std::string& name : suppression.names) {
    if (!is_suppressible(name)) return "unknown finding `" + name + "`";
  }
  if (suppression.names.empty() || suppression.reason.empty()) {
    return std::string("name the findings and give a reason after `--`");
  }
  return std::nullopt;
}

}  // namespace

std::span<const std::string_view> suppressible_finding_names() { return kSuppressible; }

std::vector<LintFinding> apply_suppressions(const LintSource& source,
                                            std::vector<LintFinding> findings) {
  std::vector<LintFinding> result;
  std::vector<const Suppression*> valid;
  for (const Suppression& suppression : source.suppressions) {
    std::optional<std::string> problem = suppression_problem(suppression);
    if (!problem) {
      valid.push_back(&suppression);
      continue;
    }
    LintFinding invalid;
    invalid.finding = kInvalidSuppression;
    invalid.message = std::move(*problem);
    invalid.spec_path = "$";
    invalid.line = suppression.line;
    const std::size_t hash = source.lines[suppression.line].find('#');
    invalid.column = hash == std::string::npos ? 0 : hash;
    result.push_back(std::move(invalid));
  }
  for (LintFinding& finding : findings) {
    const bool suppressed = std::any_of(valid.begin(), valid.end(), [&](const Suppression* s) {
      return s->target <= finding.line && finding.line <= s->end &&
             std::find(s->names.begin(), s->names.end(), finding.finding) != s->names.end();
    });
    if (!suppressed) result.push_back(std::move(finding));
  }
  sort_findings(result);
  return result;
}

}  // namespace quelt

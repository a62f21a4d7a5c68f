/*
 * Reads the text cells of one issue without copying its strings, so the issue must outlive the
 * views of its rule, file, message and context.
 */
#include "facade/issue_columns.h"

#include "core/diagnostic/catalogue.h"
#include "core/internal_error.h"

namespace quelt {

std::optional<std::string_view> issue_severity_text(const Issue& issue) {
  return issue.warning ? "warning" : "error";
}

std::optional<std::string_view> issue_phase_text(const Issue& issue) {
  // The phase is a plain byte, so its range is checked before the cast to the enumeration.
  QUELT_CHECK_LT(issue.phase, kPhaseCount, "an issue's phase is one of the twelve");
  return phase_name(static_cast<Phase>(issue.phase));
}

std::optional<std::string_view> issue_condition_text(const Issue& issue) {
  return issue.condition;
}

std::optional<std::string_view> issue_rule_text(const Issue& issue) {
  // Only an absent rule is a missing cell; an empty one stays present.
  if (!issue.rule) return std::nullopt;
  return *issue.rule;
}

std::optional<std::string_view> issue_file_text(const Issue& issue) {
  if (!issue.location) return std::nullopt;
  return issue.location->file;
}

std::optional<std::string_view> issue_message_text(const Issue& issue) { return issue.message; }

std::optional<std::string_view> issue_context_text(const Issue& issue) { return issue.context; }

}  // namespace quelt

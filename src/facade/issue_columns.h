// One row of the issue table, and the readers of its text columns
// ("severity", "phase", "condition", "rule", "file", "message", "context").
// A reader answers a view into the issue, or nothing for a missing cell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "application/issue_location/issue_location.h"

namespace quelt {

struct Issue {
  bool warning = false;
  // 0 to 11, in the order of the diagnostic phases; the issue builder admits
  // only registered conditions, whose phase is one of the twelve.
  std::uint8_t phase = 0;
  std::string_view condition;
  std::optional<std::string> rule;
  std::optional<IssueLocation> location;
  std::string message;
  // The context as JSON text.
  std::string context;
};

std::optional<std::string_view> issue_severity_text(const Issue& issue);
std::optional<std::string_view> issue_phase_text(const Issue& issue);
std::optional<std::string_view> issue_condition_text(const Issue& issue);
std::optional<std::string_view> issue_rule_text(const Issue& issue);
std::optional<std::string_view> issue_file_text(const Issue& issue);
std::optional<std::string_view> issue_message_text(const Issue& issue);
std::optional<std::string_view> issue_context_text(const Issue& issue);

}  // namespace quelt

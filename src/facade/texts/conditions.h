// The condition catalogue: every condition the engine may report, with the
// phases it is reported in, its rule codes and message template, its former
// name and, for a condition no longer reported, the release that retired it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic/catalogue.h"

namespace quelt {

class PublicTable;

enum class Severity : std::uint8_t { Error = 0, Warning = 1 };

// "error" or "warning".
std::string_view severity_name(Severity severity);

struct ConditionRegistryEntry {
  std::string_view condition;
  // Phase names in alphabetical order.
  std::span<const std::string_view> phases;
  std::optional<std::string_view> renamed_from;
};

// The registered conditions, ascending by name bytes.
std::span<const ConditionRegistryEntry> condition_registry();
// The retired conditions, ascending by name bytes; each was retired in
// kConditionsRetiredIn.
std::span<const std::string_view> retired_conditions();
inline constexpr std::string_view kConditionsRetiredIn = "0.6.0";

struct ConditionCatalogueRow {
  // Empty for a retired condition.
  std::vector<Phase> phases;
  // Ordered by rule_code_sort_key; empty for a retired condition.
  std::vector<std::string_view> rules;
  std::string_view condition;
  // The unrendered template; absent for a retired condition.
  std::optional<std::string_view> message;
  std::optional<std::string_view> renamed_from;
  std::optional<std::string_view> retired_in;
  Severity severity = Severity::Error;
};

// The registered and retired conditions, ascending by name bytes.
std::vector<ConditionCatalogueRow> condition_catalogue_rows();
// The columns "condition", "severity", "phases", "rules", "message",
// "renamed_from", "retired_in".
PublicTable condition_catalogue_table(const std::vector<ConditionCatalogueRow>& rows);

// The catalogue's own copy of a registered or retired name; an earlier name
// alone is not found.
std::optional<std::string_view> find_registered_condition(std::string_view condition);

// The family before the first "-" and the number after it (0 when it is not
// an unsigned 32-bit decimal, with at most one leading "+").
std::pair<std::string_view, std::uint32_t> rule_code_sort_key(std::string_view rule);

}  // namespace quelt

/*
 * Turns the compile-time condition tables into answers for callers: a severity name, a sortable
 * rule key, a sorted catalogue, a table of it and a name lookup. condition_catalogue_rows joins
 * the registry with the rule codes gathered from the diagnostic kinds, then adds the retired
 * names, and condition_catalogue_table lays those rows out as columns. The code writes no shared
 * state, so calls need no particular order. Lookups rely on both constant tables being sorted
 * ascending by name bytes.
 */
#include "facade/texts/conditions.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>

#include "adapters/public_table/public_table.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/internal_error.h"
#include "facade/texts/conditions_internal.h"
#include "facade/texts/public_columns.h"

namespace quelt {

std::string_view severity_name(Severity severity) {
  return severity == Severity::Warning ? "warning" : "error";
}

std::span<const ConditionRegistryEntry> condition_registry() { return kConditionRegistry; }

std::span<const std::string_view> retired_conditions() { return kRetiredConditions; }

// Lets rule codes sort by number within a family: "AB-2" gives {"AB", 2} and "AB-10" gives {"AB",
// 10}, whereas plain text order would put "AB-10" first. A code without a dash is its own family
// with number 0. The returned family is a view into the argument, so it must not outlive that
// text.
std::pair<std::string_view, std::uint32_t> rule_code_sort_key(std::string_view rule) {
  const std::size_t dash = rule.find('-');
  if (dash == std::string_view::npos) return {rule, 0};
  std::string_view digits = rule.substr(dash + 1);
  // One plus sign is dropped here because from_chars does not accept it. "AB-+7" therefore gives
  // 7, while "AB-++7" still holds a plus, fails the digit test below and gives 0.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t number = 0;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                     [](char c) { return c >= '0' && c <= '9'; })) {
    return {rule.substr(0, dash), 0};
  }
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Digits alone can still overflow: 4294967296 is one past the 32-bit maximum, so from_chars
  // reports an error and the key falls back to 0.
  if (error != std::errc() || end != digits.data() + digits.size()) number = 0;
  return {rule.substr(0, dash), number};
}

std::vector<ConditionCatalogueRow> condition_catalogue_rows() {
  // Each condition's rule codes, duplicate-free in order of first appearance.
  std::map<std::string_view, std::vector<std::string_view>> gathered;
  for (std::uint16_t code = 0; code < kDiagnosticKindCount; ++code) {
    const CatalogueEntry entry = describe_diagnostic_kind(static_cast<DiagnosticKind>(code));
    // Indexing creates the entry even when the kind has no rule, so such a condition is present
    // with an empty list.
    std::vector<std::string_view>& rules = gathered[entry.condition];
    if (entry.rule && std::find(rules.begin(), rules.end(), *entry.rule) == rules.end()) {
      rules.push_back(*entry.rule);
    }
  }

  std::vector<ConditionCatalogueRow> rows;
  rows.reserve(kRegisteredConditionCount + kRetiredConditionCount);
  for (const ConditionRegistryEntry& entry : condition_registry()) {
    ConditionCatalogueRow row;
    for (const std::string_view name : entry.phases) {
      const std::optional<Phase> phase = parse_phase(name);
      // An unknown phase name means the constant table itself is wrong, so it is treated as an
      // internal failure and not as bad input.
      if (!phase) internal_error("the registry names one of the twelve phases");
      row.phases.push_back(*phase);
    }
    if (const auto found = gathered.find(entry.condition); found != gathered.end()) {
      // The list is moved out and its map entry erased, which works because each condition is
      // expected once in the registry; a repeated name would get no rules the second time.
      row.rules = std::move(found->second);
      gathered.erase(found);
    }
    // Codes with equal keys, such as two of one family whose tails are not numbers, keep their
    // order of first appearance.
    std::stable_sort(row.rules.begin(), row.rules.end(),
                     [](std::string_view a, std::string_view b) {
                       return rule_code_sort_key(a) < rule_code_sort_key(b);
                     });
    row.condition = entry.condition;
    row.message = lookup_message_template(entry.condition);
    row.renamed_from = entry.renamed_from;
    rows.push_back(std::move(row));
  }
  for (const std::string_view name : retired_conditions()) {
    ConditionCatalogueRow row;
    row.condition = name;
    row.retired_in = kConditionsRetiredIn;
    rows.push_back(std::move(row));
  }
  // Registered and retired rows were appended as two separate runs, so this sort is what
  // interleaves them by name.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ConditionCatalogueRow& a, const ConditionCatalogueRow& b) {
                     return a.condition < b.condition;
                   });
  return rows;
}

PublicTable condition_catalogue_table(const std::vector<ConditionCatalogueRow>& rows) {
  PublicColumn condition = empty_text_column();
  PublicColumn severity = empty_text_column();
  PublicList phases = empty_text_list();
  PublicList rules = empty_text_list();
  PublicColumn message = empty_text_column();
  PublicColumn renamed_from = empty_text_column();
  PublicColumn retired_in = empty_text_column();
  for (const ConditionCatalogueRow& row : rows) {
    push_text_cell(condition.text(), row.condition);
    push_text_cell(severity.text(), severity_name(row.severity));
    for (const Phase phase : row.phases) push_text_cell(phases.items.text(), phase_name(phase));
    // Items are pushed first and the entry is closed afterwards. A retired row has no phases but
    // still closes an entry, which keeps the list column as long as the others.
    finish_list_entry(phases, true);
    push_text_list_entry(rules, row.rules);
    push_text_cell(message.text(), row.message);
    push_text_cell(renamed_from.text(), row.renamed_from);
    push_text_cell(retired_in.text(), row.retired_in);
  }
  NamedPublicColumn named[] = {
      {"condition", std::move(condition)},
      {"severity", std::move(severity)},
      {"phases", PublicColumn::list(std::move(phases))},
      {"rules", PublicColumn::list(std::move(rules))},
      {"message", std::move(message)},
      {"renamed_from", std::move(renamed_from)},
      {"retired_in", std::move(retired_in)},
  };
  // Move iterators are used because a braced initializer list exposes its elements as const and
  // would copy every column.
  std::vector<NamedPublicColumn> columns(std::make_move_iterator(std::begin(named)),
                                         std::make_move_iterator(std::end(named)));
  return assemble_facade_table(std::move(columns), "the catalogue columns form one table");
}

// Binary search in the registry first, then in the retired names. The result views the matching
// table's own text, so it stays valid after the argument is gone.
std::optional<std::string_view> find_registered_condition(std::string_view condition) {
  const std::span<const ConditionRegistryEntry> registry = condition_registry();
  const auto registered = std::lower_bound(
      registry.begin(), registry.end(), condition,
      [](const ConditionRegistryEntry& entry, std::string_view name) {
        return entry.condition < name;
      });
  // lower_bound yields the first name not less than the one sought, which may be a different name
  // or the end, so both are checked.
  if (registered != registry.end() && registered->condition == condition) {
    return registered->condition;
  }
  const std::span<const std::string_view> retired = retired_conditions();
  const auto found = std::lower_bound(retired.begin(), retired.end(), condition);
  if (found != retired.end() && *found == condition) return *found;
  return std::nullopt;
}

}  // namespace quelt

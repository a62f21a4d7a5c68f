#include "core/submission_values/where_clauses.h"

#include <algorithm>
#include <utility>

#include "core/codelist_source/codelist_catalogue.h"

namespace quelt {
namespace {

const WhereColumn* find_where_column(std::span<const WhereColumn> columns, std::string_view name) {
  const auto found = std::ranges::find(columns, name, &WhereColumn::name);
  return found == columns.end() ? nullptr : &*found;
}

const ColumnDeclaration* find_declared_column(const Specification& specification,
                                              std::string_view name) {
  const auto found =
      std::ranges::find(specification.columns, name,
                        [](const ColumnDeclaration& c) -> std::string_view { return c.name.text; });
  return found == specification.columns.end() ? nullptr : &*found;
}

bool has_repeated_value(std::span<const std::string_view> values) {
  std::set<std::string_view> seen;
  for (const std::string_view value : values) {
    if (!seen.insert(value).second) return true;
  }
  return false;
}

// The values of the condition outside the closed set of its where column's
// codelists, in order; none when no closed set applies.
std::optional<std::vector<std::string>> values_outside_codelists(
    const BorrowedWhereCondition& condition, const WhereValidationContext& context) {
  const ColumnDeclaration* declared = find_declared_column(context.specification, condition.column);
  if (declared == nullptr || !declared->submission) return std::nullopt;
  const ColumnSubmission& submission = *declared->submission;
  std::optional<std::string_view> own;
  if (submission.metadata.codelist) own = submission.metadata.codelist->text;
  const auto admitted = codelist_submission_values(context.codelists, own, submission.value_level);
  if (!admitted) return std::nullopt;
  std::vector<std::string> outside;
  for (const std::string_view value : condition.values) {
    if (!admitted->contains(value)) outside.emplace_back(value);
  }
  return outside;
}

// The first rule the condition breaks.
std::optional<where_finding::InvalidCondition> check_condition(
    const BorrowedWhereCondition& condition, std::string_view column, std::string_view entry,
    const WhereValidationContext& context) {
  const auto invalid = [&](WhereFindingReason reason) {
    return where_finding::InvalidCondition{
        reason, std::string(entry), std::string(condition.column), WhereComparator::None, {}};
  };
  if (condition.column == column) return invalid(WhereFindingReason::Self);
  const WhereColumn* where_column = find_where_column(context.columns, condition.column);
  if (where_column == nullptr) return invalid(WhereFindingReason::Undeclared);
  if (!context.output_columns.contains(condition.column)) {
    return invalid(WhereFindingReason::NotOutput);
  }
  if (where_column->not_str) return invalid(WhereFindingReason::NotStr);
  if (condition.values.empty()) return invalid(WhereFindingReason::NoValues);
  const std::size_t count = condition.values.size();
  if ((condition.comparator == WhereComparator::Ne && count != 1) ||
      (condition.comparator == WhereComparator::NotIn && count == 1)) {
    where_finding::InvalidCondition finding = invalid(WhereFindingReason::ValueCount);
    finding.comparator = condition.comparator;
    return finding;
  }
  if (has_repeated_value(condition.values)) return invalid(WhereFindingReason::DuplicateValue);
  if (auto outside = values_outside_codelists(condition, context); outside && !outside->empty()) {
    where_finding::InvalidCondition finding = invalid(WhereFindingReason::NotInCodelist);
    finding.values = *std::move(outside);
    return finding;
  }
  return std::nullopt;
}

bool lists_value(const BorrowedWhereCondition& condition, std::string_view value) {
  return std::ranges::find(condition.values, value) != condition.values.end();
}

// Whether a row may meet both conditions on one where column.
bool conditions_compatible(const BorrowedWhereCondition& a, const BorrowedWhereCondition& b) {
  const bool a_negative = a.comparator != WhereComparator::None;
  const bool b_negative = b.comparator != WhereComparator::None;
  if (a_negative && b_negative) return true;
  // A positive condition's values that the other one admits.
  const auto admits_some = [](const BorrowedWhereCondition& positive,
                              const BorrowedWhereCondition& other, bool other_negative) {
    return std::ranges::any_of(positive.values, [&](std::string_view value) {
      return lists_value(other, value) != other_negative;
    });
  };
  if (a_negative) return admits_some(b, a, true);
  if (b_negative) return admits_some(a, b, true);
  return admits_some(a, b, false);
}

std::set<std::string_view> column_set(std::span<const BorrowedWhereCondition> clause) {
  std::set<std::string_view> columns;
  for (const BorrowedWhereCondition& condition : clause) columns.insert(condition.column);
  return columns;
}

}  // namespace

std::string_view where_finding_reason_word(WhereFindingReason reason) {
  constexpr std::string_view kWords[] = {
      "no_columns", "self",        "undeclared",      "not_output",      "not_str",
      "no_values",  "value_count", "duplicate_value", "not_in_codelist",
  };
  return kWords[static_cast<std::size_t>(reason)];
}

std::vector<WhereFinding> validate_entry_where_clauses(std::span<const WhereClauseEntry> entries,
                                                       std::string_view column,
                                                       const WhereValidationContext& context) {
  std::vector<WhereFinding> findings;
  std::set<std::string_view> seen;
  std::vector<const WhereClauseEntry*> accepted;
  for (const WhereClauseEntry& entry : entries) {
    if (!seen.insert(entry.id).second) {
      findings.push_back(where_finding::DuplicateIdentifier{std::string(entry.id)});
    }
    if (entry.conditions.empty()) {
      findings.push_back(where_finding::InvalidCondition{
          WhereFindingReason::NoColumns, std::string(entry.id), std::nullopt, {}, {}});
      continue;
    }
    bool clean = true;
    for (const BorrowedWhereCondition& condition : entry.conditions) {
      if (auto invalid = check_condition(condition, column, entry.id, context)) {
        findings.push_back(*std::move(invalid));
        clean = false;
      }
    }
    if (!clean) continue;
    const auto earlier = std::ranges::find_if(accepted, [&](const WhereClauseEntry* other) {
      return where_clauses_overlap(entry.conditions, other->conditions);
    });
    if (earlier != accepted.end()) {
      findings.push_back(
          where_finding::Overlap{std::string(entry.id), std::string((*earlier)->id)});
    }
    accepted.push_back(&entry);
  }
  return findings;
}

bool where_clauses_overlap(std::span<const BorrowedWhereCondition> first,
                           std::span<const BorrowedWhereCondition> second) {
  if (first.empty() || second.empty()) return true;
  const std::set<std::string_view> first_columns = column_set(first);
  const std::set<std::string_view> second_columns = column_set(second);
  if (!std::ranges::includes(first_columns, second_columns) &&
      !std::ranges::includes(second_columns, first_columns)) {
    return false;
  }
  for (const BorrowedWhereCondition& a : first) {
    for (const BorrowedWhereCondition& b : second) {
      if (a.column == b.column && !conditions_compatible(a, b)) return false;
    }
  }
  return true;
}

std::optional<std::set<std::string, std::less<>>> codelist_submission_values(
    const CodelistCatalogue* codelists, std::optional<std::string_view> own_codelist,
    std::span<const ValueLevelEntry> entries) {
  if (!own_codelist || codelists == nullptr) return std::nullopt;
  std::vector<std::string_view> names{*own_codelist};
  for (const ValueLevelEntry& entry : entries) {
    if (entry.metadata.codelist) names.push_back(entry.metadata.codelist->text);
  }
  std::set<std::string, std::less<>> admitted;
  for (const std::string_view name : names) {
    const Codelist* codelist = find_codelist(*codelists, name);
    if (codelist == nullptr || codelist->data_type != CodelistDataType::Text || !codelist->items ||
        codelist->items->items.empty()) {
      return std::nullopt;
    }
    for (const CodelistItem& item : codelist->items->items) {
      if (!item.value) continue;
      if (const auto* text = std::get_if<std::string>(&*item.value)) admitted.insert(*text);
    }
  }
  return admitted;
}

}  // namespace quelt

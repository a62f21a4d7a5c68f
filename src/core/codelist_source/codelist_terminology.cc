/*
 * Checks decoded codelists against rules that span several fields, items or codelists. The outer
 * pass keeps the identifiers and names met so far over all sources and hands each codelist to an
 * inner check of its shape and items, where a set ordered by compare_codelist_values finds
 * repeated values. Issues are gathered in one list and refer to their place by positions. The sets
 * hold views and pointers into the sources, which must therefore stay unchanged while the check
 * runs.
 */
#include "core/codelist_source/codelist_terminology.h"

#include <cmath>
#include <set>
#include <string_view>
#include <utility>

#include "core/internal_error.h"
#include "core/value/scalar_order.h"

namespace quelt {
namespace {

bool is_numeric(CodelistDataType type) { return type != CodelistDataType::Text; }

// The kinds in their declared order, floats joining the integers when the
// codelist is numeric.
int value_category(bool numeric, const OwnedCell& value) {
  const CellKind kind = cell_kind(value);
  // Without this folding, 1 and 1.0 would differ by category and their numbers would not be
  // compared at all.
  if (numeric && kind == CellKind::Float) return static_cast<int>(CellKind::Int);
  return static_cast<int>(kind);
}

// An Integer codelist also takes a float cell without a fraction: 2.0 equals its truncation, while
// 2.5 truncates to 2 and is refused. A missing value holds none of the accepted alternatives, so
// it fits no data type.
bool value_fits(CodelistDataType type, const OwnedCell& value) {
  switch (type) {
    case CodelistDataType::Text:
      return std::holds_alternative<std::string>(value);
    case CodelistDataType::Integer:
      if (std::holds_alternative<std::int64_t>(value)) return true;
      if (const auto* real = std::get_if<double>(&value)) return std::trunc(*real) == *real;
      return false;
    case CodelistDataType::Float:
      return std::holds_alternative<std::int64_t>(value) || std::holds_alternative<double>(value);
  }
  return false;
}

// "$SEX" fits only a Text codelist and "SEX" only a numeric one. An empty name counts as having no
// "$", so it fails for Text and passes for numbers.
bool format_name_fits(CodelistDataType type, std::string_view format_name) {
  const bool character = !format_name.empty() && format_name.front() == '$';
  return type == CodelistDataType::Text ? character : !character;
}

// Orders the cells behind the pointers, so equal values at two addresses collide in the set. One
// flag serves both sides because a set covers a single codelist.
struct CodelistValueLess {
  bool numeric = false;
  bool operator()(const OwnedCell* first, const OwnedCell* second) const {
    return compare_codelist_values(numeric, *first, numeric, *second) < 0;
  }
};

void check_codelist(const CodelistSource& source, const Codelist& codelist,
                    TerminologyIssue where, std::vector<TerminologyIssue>& issues) {
  // Copies `where` for the source and codelist positions, then replaces the problem and item, so
  // nothing carries over from one issue to the next.
  const auto report = [&](TerminologyProblem problem, std::optional<std::uint64_t> item) {
    TerminologyIssue issue = where;
    issue.problem = problem;
    issue.item = item;
    issues.push_back(issue);
  };
  if (codelist.format_name && !format_name_fits(codelist.data_type, codelist.format_name->text)) {
    report(TerminologyProblem::FormatNameMismatch, std::nullopt);
  }
  // Equal presence means either both or neither, and one issue covers the two cases.
  if (codelist.items.has_value() == codelist.external.has_value()) {
    report(TerminologyProblem::ItemsAndExternal, std::nullopt);
  }
  if (!codelist.items) return;
  const bool numeric = is_numeric(codelist.data_type);
  // A named cell rather than a temporary, because the set keeps its address until the loop ends.
  // Items without a value share it, so the second of them counts as a duplicate.
  const OwnedCell missing = Missing{};
  std::set<const OwnedCell*, CodelistValueLess> seen(CodelistValueLess{numeric});
  std::uint64_t with_decode = 0;
  std::uint64_t with_rank = 0;
  const std::vector<CodelistItem>& items = codelist.items->items;
  for (std::uint64_t item_idx = 0; item_idx < items.size(); ++item_idx) {
    const CodelistItem& item = items[item_idx];
    // A decoded item always has its value; an absent one reads as missing.
    const OwnedCell& value = item.value ? *item.value : missing;
    if (!value_fits(codelist.data_type, value)) {
      report(TerminologyProblem::ItemValueType, item_idx);
    }
    // A value that does not fit the data type is entered as well, so one item can raise both
    // issues. Only the repeats are reported: for 1, 1.0, 1 in an Integer codelist, those are items
    // 1 and 2.
    if (!seen.insert(&value).second) report(TerminologyProblem::DuplicateItemValue, item_idx);
    if (item.extended) {
      if (!codelist.extensible || !source.standard) {
        report(TerminologyProblem::ExtensionNotAllowed, item_idx);
      }
      if (item.alias) report(TerminologyProblem::ExtendedAlias, item_idx);
    }
    with_decode += item.decode ? 1 : 0;
    with_rank += item.rank ? 1 : 0;
  }
  // None or all is accepted; decodes on 2 of 3 items raise one issue for the codelist as a whole.
  // An empty list has a count of 0 and passes.
  if (with_decode != 0 && with_decode != items.size()) {
    report(TerminologyProblem::PartialDecodes, std::nullopt);
  }
  if (with_rank != 0 && with_rank != items.size()) {
    report(TerminologyProblem::PartialRanks, std::nullopt);
  }
}

}  // namespace

std::strong_ordering compare_codelist_values(bool first_numeric, const OwnedCell& first,
                                             bool second_numeric, const OwnedCell& second) {
  // Past this line the two flags are equal, so both categories are computed by the same rule.
  if (first_numeric != second_numeric) return first_numeric <=> second_numeric;
  const int first_category = value_category(first_numeric, first);
  const int second_category = value_category(second_numeric, second);
  if (first_category != second_category) return first_category <=> second_category;
  // Two missing cells are settled here because the comparison below has to produce an order, which
  // its check demands of present values.
  if (std::holds_alternative<Missing>(first)) return std::strong_ordering::equal;
  // Equal categories mean that the second cell holds a bool too, so std::get does not throw.
  if (const auto* flag = std::get_if<bool>(&first)) return *flag <=> std::get<bool>(second);
  // Cells hold no NaN (readers make it missing), which the order asserts,
  // so this is a strict weak order; equal numbers of two kinds are one value.
  const ScalarOrder order = compare_owned_cells(first, second);
  QUELT_CHECK(order.has_value(), "equal categories have comparable present values");
  if (*order < 0) return std::strong_ordering::less;
  if (*order > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

std::vector<TerminologyIssue> check_codelist_terminology(
    std::span<const CodelistSource> sources) {
  std::vector<TerminologyIssue> issues;
  std::set<std::string_view> ids;
  std::set<std::string_view> names;
  for (std::uint64_t source_idx = 0; source_idx < sources.size(); ++source_idx) {
    const CodelistSource& source = sources[source_idx];
    for (std::uint64_t codelist_idx = 0; codelist_idx < source.codelists.size(); ++codelist_idx) {
      const Codelist& codelist = source.codelists[codelist_idx];
      // Starts out as a DuplicateId issue, so it can be pushed as it stands; other problems are
      // set on a copy.
      TerminologyIssue where{TerminologyProblem::DuplicateId, std::nullopt, source_idx,
                             codelist_idx};
      // The set spans all sources: an identifier in source 0 that returns in source 1 is reported
      // at source 1, and its first use is not reported.
      if (!ids.insert(codelist.id.text).second) issues.push_back(where);
      if (!names.insert(codelist.name.text).second) {
        TerminologyIssue issue = where;
        issue.problem = TerminologyProblem::DuplicateName;
        issues.push_back(issue);
      }
      check_codelist(source, codelist, where, issues);
    }
  }
  return issues;
}

}  // namespace quelt

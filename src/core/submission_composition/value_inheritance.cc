/*
 * Produces the two things a value-level entry needs before it can be composed: its metadata with
 * the gaps filled from the column, and its where conditions with column names turned into
 * positions. Both functions return new values, leave their arguments alone and do not depend on
 * each other.
 */
#include "core/submission_composition/value_inheritance.h"

#include <algorithm>

#include "core/ast/specification_kinds.h"
#include "core/specification_submission_document/submission_column.h"

namespace quelt {
namespace {

template <class Field>
void inherit_field(std::optional<Field>& own, const std::optional<Field>& column) {
  // Presence decides, not content: an entry that declares mandatory as false keeps false under a
  // column that declares true.
  if (!own && column) own = column;
}

}  // namespace

SubmissionColumn inherit_column_metadata(const SubmissionColumn& entry,
                                         const SubmissionColumn& column) {
  SubmissionColumn effective = entry;
  inherit_field(effective.core, column.core);
  inherit_field(effective.mandatory, column.mandatory);
  inherit_field(effective.role, column.role);
  inherit_field(effective.data_type, column.data_type);
  inherit_field(effective.length, column.length);
  inherit_field(effective.significant_digits, column.significant_digits);
  inherit_field(effective.display_format, column.display_format);
  inherit_field(effective.codelist, column.codelist);
  inherit_field(effective.inventory_vocabulary, column.inventory_vocabulary);
  inherit_field(effective.method, column.method);
  inherit_field(effective.comment, column.comment);
  // The list has no absent state of its own, so an empty one counts as left out.
  if (effective.origins.empty()) effective.origins = column.origins;
  return effective;
}

std::optional<std::vector<CompiledWhereCondition>> resolve_where_conditions(
    std::span<const SubmissionWhereCondition> where, std::span<const std::string> column_names) {
  std::vector<CompiledWhereCondition> compiled;
  compiled.reserve(where.size());
  for (const SubmissionWhereCondition& condition : where) {
    const auto found = std::ranges::find(column_names, condition.column.value);
    // Giving up on the whole clause avoids a shortened one, which would select more rows than
    // declared.
    if (found == column_names.end()) return std::nullopt;
    CompiledWhereCondition resolved;
    resolved.column = static_cast<std::size_t>(found - column_names.begin());
    resolved.values.reserve(condition.values.size());
    for (const SubmissionText& value : condition.values) resolved.values.push_back(value.value);
    // Every comparator except None negates, so a new enumerator would be treated as negated too.
    resolved.negated = condition.comparator != WhereComparator::None;
    compiled.push_back(std::move(resolved));
  }
  return compiled;
}

}  // namespace quelt

/*
 * Checks that the references given for an expression and the names it reads account for each
 * other, then packages them together. Both packaging functions reject an expression without a
 * path, run the shared match in collect_bound_references and move the expression only after the
 * checks have passed. The sorted order that the match produces is what its own duplicate check and
 * binary search depend on.
 */
#include "core/specification/expression_binding.h"

#include <algorithm>
#include <set>

#include "core/result.h"

namespace quelt {

std::expected<std::vector<BoundReference>, ReferenceError> collect_bound_references(
    const std::vector<std::string>& identifiers, std::vector<BoundReference> references) {
  // The set drops repeated identifiers, so an expression that reads X twice needs one reference to
  // X. Its views point into `identifiers` and are not used after the return.
  const std::set<std::string_view> names(identifiers.begin(), identifiers.end());
  std::stable_sort(
      references.begin(), references.end(),
      [](const BoundReference& a, const BoundReference& b) { return a.name < b.name; });
  if (references.empty()) {
    if (names.empty()) return references;
    return std::unexpected(ReferenceError::MissingName);
  }
  // The loop below would give the same error at its first reference.
  if (names.empty()) return std::unexpected(ReferenceError::UnusedName);
  // Sorting has put equal names side by side, so comparing neighbours finds every repeat. For
  // references X, X and the identifier X, the first passes and the second gives DuplicateName; if
  // X were not read, the first would already give UnusedName.
  for (std::size_t i = 0; i < references.size(); ++i) {
    if (i > 0 && references[i].name == references[i - 1].name) {
      return std::unexpected(ReferenceError::DuplicateName);
    }
    if (!names.contains(references[i].name)) return std::unexpected(ReferenceError::UnusedName);
  }
  const auto by_name = [](const BoundReference& reference, std::string_view name) {
    return reference.name < name;
  };
  for (const std::string_view name : names) {
    const auto found = std::lower_bound(references.begin(), references.end(), name, by_name);
    // lower_bound stops at the first name not less than the one sought, which may be a later name,
    // hence the equality test. Identifiers A and B with only a reference to A reach the end for B
    // and give MissingName.
    if (found == references.end() || found->name != name) {
      return std::unexpected(ReferenceError::MissingName);
    }
  }
  return references;
}

std::expected<ExpressionBinding, ReferenceError> bind_column_references(
    BoundExpression expression, std::vector<BoundReference> references,
    std::vector<std::string> columns) {
  if (expression.spec_path.empty()) return std::unexpected(ReferenceError::EmptyPath);
  QUELT_ASSIGN_OR_RETURN(std::vector<BoundReference> sorted,
                         collect_bound_references(expression.identifiers, std::move(references)));
  std::stable_sort(columns.begin(), columns.end());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0 && columns[i] == columns[i - 1])
      return std::unexpected(ReferenceError::DuplicateName);
    // A reference of the same name but another kind does not count. The reverse is not checked: a
    // Column reference may be absent from `columns`.
    const bool read_as_column =
        std::any_of(sorted.begin(), sorted.end(), [&](const BoundReference& reference) {
          return reference.kind == BoundReadKind::Column && reference.name == columns[i];
        });
    if (!read_as_column) return std::unexpected(ReferenceError::InvalidSource);
  }
  return ExpressionBinding{std::move(sorted), std::move(columns),
                           std::make_unique<BoundExpression>(std::move(expression))};
}

std::expected<AttachedReferences, ReferenceError> attach_bound_references(
    BoundExpression expression, std::vector<BoundReference> references) {
  if (expression.spec_path.empty()) return std::unexpected(ReferenceError::EmptyPath);
  QUELT_ASSIGN_OR_RETURN(std::vector<BoundReference> sorted,
                         collect_bound_references(expression.identifiers, std::move(references)));
  return AttachedReferences{std::move(expression), std::move(sorted)};
}

}  // namespace quelt

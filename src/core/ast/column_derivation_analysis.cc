/*
 * Runs the subtree check on each column's derivation, gathering unsupported constructs across
 * columns and ending at the first error of another kind.
 */
#include "core/ast/column_derivation_analysis.h"

#include <utility>
#include <variant>

#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"

namespace quelt {

std::expected<void, SpecError> analyze_column_derivations(
    const Specification& specification, const SubtreeCheckContext& context,
    std::vector<UnsupportedConstruct>& unsupported) {
  for (const ColumnDeclaration& column : specification.columns) {
    if (!column.derivation) continue;
    SubtreeCheck checked =
        check_expression_subtree(context, specification.tree, column.derivation->node, 0);
    if (checked) continue;
    auto* constructs = std::get_if<spec_error::Unsupported>(&checked.error());
    // Constructs already gathered from earlier columns stay in `unsupported` when this return is
    // taken.
    if (constructs == nullptr) return std::unexpected(std::move(checked).error());
    for (UnsupportedConstruct& construct : constructs->constructs) {
      unsupported.push_back(std::move(construct));
    }
  }
  // Reaching here does not mean every derivation passed; the caller must also look at
  // `unsupported`.
  return {};
}

}  // namespace quelt

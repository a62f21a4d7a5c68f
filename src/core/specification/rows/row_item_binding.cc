#include "core/specification/rows/row_item_binding.h"

#include <algorithm>

#include "core/ast/ast_access.h"
#include "core/result.h"
#include "core/specification/rows/conversion_result_type.h"

namespace quelt {

std::expected<BoundRowItem, PlanError> bind_row_item(const AstTree& tree, RowItemBinder& binder,
                                                     const RowItemDeclaration& item) {
  const std::size_t findings_before = binder.findings().size();
  const AstNode& node = ast_node(tree, item.node);
  std::expected<Binding, PlanError> binding;
  if (const auto* name = node.get_if<ast::NameNode>()) {
    binding = binder.bind_identifier(name->text, item.name);
  } else if (node.get_if<ast::FunctionNode>() != nullptr) {
    auto bound = binder.bind_project_function_node(item.node);
    if (!bound) return std::unexpected(PlanError{plan_error::Internal{}});
    binding = *std::move(bound);
  } else {
    binding = binder.bind_derivation(item.node, item.column);
  }
  if (!binding) return std::unexpected(std::move(binding).error());

  if (binding->kind == kBindingWithFindings) {
    return BoundRowItem{*binding, item.name, item.node};
  }
  std::vector<Diagnostic>& findings = binder.findings();
  if (findings.size() == findings_before && !item.second) {
    if (std::optional<ColumnType> type = binder.column_type(item.column)) {
      const std::string path = "columns." + std::string(binder.column_name(item.column));
      std::optional<Diagnostic> mismatch =
          check_conversion_result_type(path, binder.infer_expression_kinds(item.node), *type);
      if (mismatch && std::find(findings.begin(), findings.end(), *mismatch) == findings.end()) {
        findings.push_back(*std::move(mismatch));
      }
    }
  }
  return BoundRowItem{*binding, item.name, item.column};
}

PairSidesResult bind_pair_sides(PairSideBinder& binder, std::vector<Diagnostic>& findings) {
  const std::size_t before = findings.size();
  auto left = binder.bind_intermediate_side(0, findings);
  if (!left) return std::move(left).error();
  auto right = binder.bind_intermediate_side(1, findings);
  if (!right) return std::move(right).error();
  if (findings.size() != before) return PairSidesFailed{};
  return BoundPairSides<std::uint64_t>{*left, *right};
}

std::expected<std::vector<std::pair<std::string, ValueKinds>>, PlanError> entry_kinds(
    std::span<const std::string> names, EntryKindStep& step) {
  std::vector<std::pair<std::string, ValueKinds>> kinds;
  kinds.reserve(names.size());
  for (const std::string& name : names) {
    QUELT_ASSIGN_OR_RETURN(const ValueKinds kind, step.entry_kind(name));
    kinds.emplace_back(name, kind);
  }
  return kinds;
}

}  // namespace quelt

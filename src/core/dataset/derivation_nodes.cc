/*
 * Assembles a column flag node from a condition, its name bindings and its cells, refusing
 * inconsistent input before the node is built. Bindings are sorted by name before they are
 * checked, because the check finds repeats by comparing neighbours and looks up identifiers by
 * binary search. The node keeps the sorted order, not the caller's.
 */
#include "core/dataset/derivation_nodes.h"

#include <algorithm>
#include <utility>

#include "core/internal_error.h"

namespace quelt {
namespace {

// The binding checks of a node, over names sorted stably: a
// repeat first, then a name the expression does not read, then an
// identifier read without a binding.
template <class Binding>
std::optional<NodeRefusal> check_sorted_bindings(const std::vector<Binding>& bindings,
                                                 const std::vector<std::string>& identifiers) {
  if (bindings.empty()) {
    return identifiers.empty() ? std::nullopt : std::optional(NodeRefusal::Unbound);
  }
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    // Both tests run on one binding before the next, so the earliest name decides. With "a", "b",
    // "b" bound and just "b" read, "a" gives NotRead before the repeat is reached.
    if (i > 0 && bindings[i].name == bindings[i - 1].name) return NodeRefusal::BoundTwice;
    if (std::find(identifiers.begin(), identifiers.end(), bindings[i].name) == identifiers.end()) {
      return NodeRefusal::NotRead;
    }
  }
  for (const std::string& identifier : identifiers) {
    const auto found = std::lower_bound(
        bindings.begin(), bindings.end(), identifier,
        [](const Binding& binding, const std::string& name) { return binding.name < name; });
    // lower_bound gives the first name not below the identifier, which may be a different name or
    // the end, so both cases mean unbound.
    if (found == bindings.end() || found->name != identifier) return NodeRefusal::Unbound;
  }
  return std::nullopt;
}

template <class Binding>
void sort_bindings(std::vector<Binding>& bindings) {
  std::stable_sort(bindings.begin(), bindings.end(),
                   [](const Binding& a, const Binding& b) { return a.name < b.name; });
}

}  // namespace

std::expected<ColumnFlagNode, NodeRefusal> new_flag_node(BoundExpression condition,
                                                   std::vector<FlagBinding> bindings,
                                                   OwnedCell true_value,
                                                   std::optional<OwnedCell> false_value,
                                                   std::optional<OwnedCell> missing) {
  if (condition.spec_path.empty()) return std::unexpected(NodeRefusal::MissingExpressionOrName);
  // A missing cell without a false value is accepted; just the reverse is refused.
  if (false_value && !missing) return std::unexpected(NodeRefusal::FalseValueWithoutMissing);
  sort_bindings(bindings);
  if (const auto refusal = check_sorted_bindings(bindings, condition.identifiers)) {
    return std::unexpected(*refusal);
  }
  // The path is copied because the condition moves into the node with its own path whole. A
  // condition at "x.condition" gives the node the path "x"; a path without the suffix is kept
  // unchanged.
  std::string spec_path = condition.spec_path;
  constexpr std::string_view kConditionSuffix = ".condition";
  if (spec_path.ends_with(kConditionSuffix)) spec_path.resize(spec_path.size() - kConditionSuffix.size());
  return ColumnFlagNode{std::move(condition), std::move(bindings), std::move(spec_path),
                  std::move(true_value), std::move(false_value), std::move(missing)};
}

}  // namespace quelt

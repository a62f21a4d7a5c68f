/*
 * Copies what binding needs from an aggregate node into one record, and stops at the first part
 * that cannot be read. The derive step is checked first, since its relations are later merged with
 * those of the filter; key, range, grouping and order follow. Compile results are copied together
 * with their failure places and are not judged here. The intermediate tests that the derive step
 * asks for are also answered here, from a list cut off at the current declaration.
 */
#include "core/specification/aggregates/aggregate_preparation.h"

#include <algorithm>
#include <charconv>

#include "core/ast/ast_access.h"
#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"
#include "core/result.h"

namespace quelt {

namespace {

// The whole text read as a number; nothing when any of it does not read.
std::optional<double> number_from_text(std::string_view text) {
  double value = 0.0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  // The text must be used up to its end: "0.5" reads as 0.5, while "0.5x" stops at the x and gives
  // nothing. A leading space or plus sign, or a value out of range for a double, gives nothing
  // too.
  if (text.empty() || error != std::errc() || end != last) return std::nullopt;
  return value;
}

std::optional<double> prepared_quantile(const LiteralSlot& quantile) {
  switch (quantile.kind) {
    case LiteralKind::Float:
      return quantile.number;
    case LiteralKind::Integer:
    case LiteralKind::Text:
      return number_from_text(quantile.text);
    default:
      return std::nullopt;
  }
}

std::expected<std::string, SpecError> prepared_name(const AstTree& tree, AstNodeId node) {
  const std::optional<std::string_view> text = node_name_text(tree, node);
  if (!text) return std::unexpected(spec_refusal());
  return std::string(*text);
}

std::expected<RangeDeclaration, SpecError> prepared_between(const AstTree& tree,
                                                            const BetweenRange& between) {
  const std::optional<std::string_view> value = node_source_name(tree, between.value);
  if (!value) return std::unexpected(spec_refusal());
  // The result has two layers: an absent bound is a success holding nothing, while a bound that is
  // present but has no readable name is an error.
  const auto bound_name =
      [&](std::optional<AstNodeId> node) -> std::expected<std::optional<std::string>, SpecError> {
    if (!node) return std::nullopt;
    const std::optional<std::string_view> text = node_source_name(tree, *node);
    if (!text) return std::unexpected(spec_refusal());
    return std::string(*text);
  };
  QUELT_ASSIGN_OR_RETURN(std::optional<std::string> lower, bound_name(between.lower));
  QUELT_ASSIGN_OR_RETURN(std::optional<std::string> upper, bound_name(between.upper));
  return RangeDeclaration{std::string(*value), render_spec_path(tree.paths, between.location.path),
                          std::move(lower), std::move(upper)};
}

// Takes the part before the first dot, so "orders.item.id" gives "orders". Without a dot the whole
// name comes back, so callers test for the dot first.
std::string_view qualifier_of(std::string_view name) { return name.substr(0, name.find('.')); }

}  // namespace

PrecedingIntermediateTests::PrecedingIntermediateTests(
    std::span<const IntermediateDeclaration> intermediates,
    std::optional<std::string_view> current)
    : visible_(intermediates) {
  // Without a current name the whole list stays visible, and so it does when the name is not found
  // below.
  if (!current) return;
  const auto found = std::ranges::find_if(intermediates, [&](const IntermediateDeclaration& entry) {
    return entry.id.text == *current;
  });
  if (found != intermediates.end()) {
    // The cut leaves out the current entry itself: for a, b, c with current b, only a remains, so
    // an intermediate cannot see itself or later ones.
    visible_ = intermediates.first(static_cast<std::size_t>(found - intermediates.begin()));
  }
}

const IntermediateDeclaration* PrecedingIntermediateTests::find(std::string_view name) const {
  for (const IntermediateDeclaration& entry : visible_) {
    // A pair relation is passed over without ending the search, so its name alone never counts as
    // a named intermediate.
    if (entry.id.text == name && !entry.inner_join) return &entry;
  }
  return nullptr;
}

bool PrecedingIntermediateTests::is_named_intermediate(std::string_view name) const {
  return find(name) != nullptr;
}

bool PrecedingIntermediateTests::declares_selection(std::string_view name) const {
  const IntermediateDeclaration* entry = find(name);
  // A name that is not visible declares no selection; otherwise either a keep policy or a nearest
  // clause is enough.
  return entry != nullptr && (entry->keep != KeepPolicy::None || entry->nearest.has_value());
}

std::expected<PreparedAggregate, SpecError> prepare_aggregate(const AstTree& tree, AstNodeId node,
                                                              const DeriveIntermediateTests& tests,
                                                              bool include_function) {
  const auto* aggregate = ast_node(tree, node).get_if<ast::AggregateNode>();
  if (aggregate == nullptr) return std::unexpected(spec_refusal());
  const auto* expression = ast_node(tree, aggregate->value).get_if<ast::ExpressionNode>();
  if (expression == nullptr) return std::unexpected(spec_refusal());

  PreparedAggregate prepared;
  // A failure in the derive step returns here, before the filter or the key is looked at.
  QUELT_ASSIGN_OR_RETURN(prepared.derivations,
                         check_derive_bindings(tree, node, tests, include_function, nullptr, 0));

  std::vector<std::string> relations;
  if (aggregate->filter) {
    const auto* filter = ast_node(tree, *aggregate->filter).get_if<ast::ExpressionNode>();
    if (filter == nullptr) return std::unexpected(spec_refusal());
    prepared.filter = AggregateFilter{filter->compiled, filter->text, filter->failure_place};
    QUELT_ASSIGN_OR_RETURN(
        const std::vector<std::string> names,
        collect_expression_references(tree, *aggregate->filter, true, false, false));
    for (const std::string& name : names) {
      // Only dotted names tell which relation they belong to; a bare name adds nothing to the
      // list.
      if (name.find('.') != std::string::npos) relations.emplace_back(qualifier_of(name));
    }
  }
  if (prepared.derivations) {
    relations.insert(relations.end(), prepared.derivations->relations.begin(),
                     prepared.derivations->relations.end());
  }
  // std::unique drops only neighbours that are equal, so the sort must come first. A filter over
  // orders and items with a derive step over orders ends as items, orders.
  std::ranges::sort(relations);
  relations.erase(std::unique(relations.begin(), relations.end()), relations.end());
  prepared.derive_relations = std::move(relations);

  // No check context is passed, so the key terms are lowered here without the test of their match
  // values.
  QUELT_ASSIGN_OR_RETURN(prepared.key,
                         aggregate_keys(tree, node, include_function, nullptr, nullptr));

  prepared.expr_text = expression->text;
  prepared.expr_path = render_node_spec_path(tree, aggregate->value);
  prepared.path = render_node_spec_path(tree, node);
  prepared.reducer = expression->compiled;
  prepared.reducer_place = expression->failure_place;

  // Names are kept in the written order, repeats included.
  for (const AstNodeId group : aggregate->group) {
    QUELT_ASSIGN_OR_RETURN(std::string name, prepared_name(tree, group));
    prepared.group_by.push_back(std::move(name));
  }
  if (aggregate->between) {
    QUELT_ASSIGN_OR_RETURN(prepared.between, prepared_between(tree, *aggregate->between));
  }
  for (const OrderTerm& term : aggregate->order) {
    QUELT_ASSIGN_OR_RETURN(std::string variable, prepared_name(tree, term.node));
    prepared.order_by.push_back(AggregateOrderTerm{std::move(variable), term.descending, term.nulls});
  }

  if (aggregate->separator) prepared.separator = aggregate->separator->text;
  // Only the value 1 turns this on; any other value leaves it off.
  prepared.distinct = aggregate->distinct == 1;
  prepared.quantile = prepared_quantile(aggregate->quantile);
  // An absent key and an empty one must stay apart: no key sets only key_absent, an empty list
  // sets only key_declared_empty, and a list with entries sets neither.
  prepared.key_declared_empty = prepared.key && prepared.key->empty();
  prepared.key_absent = !prepared.key;
  prepared.node = node;
  return prepared;
}

}  // namespace quelt

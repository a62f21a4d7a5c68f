/*
 * Flattens the specification tree into lists of children, names, function calls and expression
 * roots. collect_node_children fixes which fields count as children and in what order; walk_scoped
 * follows it depth first and hands each node to a collector with a ScopeState that
 * child_scope_state derives from the parent's. The collectors of names, resolutions and function
 * calls are handlers of that walk. Key terms are gathered by a narrower walk,
 * collect_subtree_nodes, which descends only through case values. collect_expression_roots works
 * one level higher and lists the nodes at which a specification's trees begin.
 */
#include "core/ast/ast_walk.h"

#include <type_traits>
#include <variant>

#include "core/ast/ast_access.h"
#include "core/internal_error.h"
#include "core/ast/specification.h"

namespace quelt {

namespace {

void push_child(std::vector<AstRef>& out, AstRole role, AstNodeId id) {
  out.push_back(AstRef{role, id});
}

// The ranged value has a role of its own because child_scope_state binds only the bounds to the
// parent. Both bounds share one role, so a single RangeBound child does not tell whether it is the
// lower or the upper one.
void push_range(std::vector<AstRef>& out, const std::optional<BetweenRange>& between) {
  if (!between) return;
  push_child(out, AstRole::RangedValue, between->value);
  if (between->lower) push_child(out, AstRole::RangeBound, *between->lower);
  if (between->upper) push_child(out, AstRole::RangeBound, *between->upper);
}

void push_terms(std::vector<AstRef>& out, const std::vector<OrderTerm>& terms) {
  for (const OrderTerm& term : terms) push_child(out, AstRole::OrderTerm, term.node);
}

// A walk over scope states: handle pops each state, and its children are
// pushed last to first so that they are handled in document order.
template <typename Handle>
void walk_scoped(const AstTree& tree, AstNodeId start, ScopeResolution resolution,
                 Handle&& handle) {
  // An explicit stack keeps deep trees off the call stack. Visited nodes are not remembered: a
  // node reached through two parents is handled twice, and the walk ends only if the ids form no
  // cycle.
  std::vector<ScopeState> stack;
  stack.reserve(1);
  // The start node is given no parent, so the caller's resolution is taken as it is and the other
  // fields keep their defaults, even when the node lies beneath an aggregate.
  ScopeState first;
  first.resolution = resolution;
  first.node = start;
  stack.push_back(first);
  while (!stack.empty()) {
    // The state is copied because the pop, and the pushes below, would invalidate a reference into
    // the stack.
    ScopeState state = stack.back();
    stack.pop_back();
    handle(state);
    std::vector<AstRef> children = collect_node_children(tree, state.node);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      stack.push_back(child_scope_state(tree, state, child->role, child->id));
    }
  }
}

// The kinds whose filter, range bounds and field derivations are resolved against the node itself;
// child_scope_state combines this with the child's role.
bool scopes_names(AstFormKind kind) {
  return kind == AstFormKind::Source || kind == AstFormKind::Aggregate || kind == AstFormKind::Odm;
}

// Finds aggregates that are the root itself or are reached from it through case values. An
// aggregate that is an argument of a call, for example, is not visited. Terms are appended in
// order and duplicates are kept.
void append_aggregate_key_terms(const AstTree& tree, AstNodeId root, std::vector<AstNodeId>& out) {
  for (AstNodeId id : collect_subtree_nodes(tree, root)) {
    const auto* aggregate = ast_node(tree, id).get_if<ast::AggregateNode>();
    if (aggregate == nullptr || aggregate->key_selector != KeySelector::Terms) continue;
    out.insert(out.end(), aggregate->key_terms.begin(), aggregate->key_terms.end());
  }
}

}  // namespace

// The order of the pushes is the order in which walk_scoped handles the nodes, and the roles
// decide how names are scoped, so a change to either reaches every collector built on the walk.
std::vector<AstRef> collect_node_children(const AstTree& tree, AstNodeId id) {
  std::vector<AstRef> out;
  std::visit(
      [&](const auto& form) {
        using Form = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<Form, ast::ExpressionNode>) {
          // References are already stored as AstRef with their role, so they are copied unchanged.
          out = form.references;
        } else if constexpr (std::is_same_v<Form, ast::SourceNode>) {
          // The lookup key literal and the substitute are literal slots, not nodes, and so do not
          // appear as children.
          push_child(out, AstRole::Operand, form.value);
          push_range(out, form.between);
          if (form.filter) push_child(out, AstRole::Filter, *form.filter);
          push_terms(out, form.order);
        } else if constexpr (std::is_same_v<Form, ast::CaseNode>) {
          // A fallback entry contributes only its value: one conditional entry followed by a
          // fallback gives Condition, CaseValue, CaseValue.
          for (const CaseEntry& entry : form.entries) {
            if (entry.condition) push_child(out, AstRole::Condition, *entry.condition);
            push_child(out, AstRole::CaseValue, entry.value);
          }
        } else if constexpr (std::is_same_v<Form, ast::FlagNode>) {
          push_child(out, AstRole::Condition, form.condition);
        } else if constexpr (std::is_same_v<Form, ast::FirstAvailableNode>) {
          for (AstNodeId source : form.sources) push_child(out, AstRole::Operand, source);
        } else if constexpr (std::is_same_v<Form, ast::CallNode>) {
          // The argument's tag is dropped here; code that needs the operand's field number has to
          // read the form's arguments.
          for (const TaggedNodeId& argument : form.arguments) {
            push_child(out, AstRole::Operand, argument.id);
          }
        } else if constexpr (std::is_same_v<Form, ast::RowFunctionNode>) {
          for (AstNodeId operand : form.operands) push_child(out, AstRole::Operand, operand);
          for (AstNodeId group : form.group_by) push_child(out, AstRole::GroupingTerm, group);
          push_terms(out, form.order_by);
          // The filter is passed as a Condition, which child_scope_state does not bind to the
          // parent, so the filter node keeps the resolution inherited from above.
          if (form.filter) push_child(out, AstRole::Condition, *form.filter);
          push_terms(out, form.tie_break);
        } else if constexpr (std::is_same_v<Form, ast::AggregateNode>) {
          if (form.key_selector == KeySelector::Terms) {
            for (AstNodeId term : form.key_terms) push_child(out, AstRole::KeyTerm, term);
          }
          push_range(out, form.between);
          if (form.filter) push_child(out, AstRole::Filter, *form.filter);
          for (AstNodeId group : form.group) push_child(out, AstRole::GroupingTerm, group);
          for (const AggregateField& field : form.fields) {
            push_child(out, AstRole::FieldDerivation, field.derivation);
          }
          push_terms(out, form.order);
          // As an Operand the value itself is not bound to the aggregate. The names its expression
          // mentions are, through the ExpressionReference rule in child_scope_state.
          push_child(out, AstRole::Operand, form.value);
        } else if constexpr (std::is_same_v<Form, ast::OdmNode>) {
          push_child(out, AstRole::Operand, form.item);
          if (form.filter) push_child(out, AstRole::Filter, *form.filter);
        } else if constexpr (std::is_same_v<Form, ast::FunctionNode>) {
          for (const FunctionArgument& argument : form.arguments) {
            push_child(out, AstRole::Operand, argument.node);
          }
        }
        // Literal, name and unlowered nodes have no children.
      },
      ast_node(tree, id).form);
  return out;
}

// Returns the node itself and, for a case, the nodes its values lead to; conditions and the
// children of other forms are left out. For a case with values a and b, where b is a case with the
// value c, the result is the case, a, b, c.
std::vector<AstNodeId> collect_subtree_nodes(const AstTree& tree, AstNodeId id) {
  std::vector<AstNodeId> result;
  std::vector<AstNodeId> stack;
  stack.reserve(1);
  stack.push_back(id);
  while (!stack.empty()) {
    AstNodeId current = stack.back();
    stack.pop_back();
    result.push_back(current);
    if (const auto* node = ast_node(tree, current).get_if<ast::CaseNode>()) {
      for (auto entry = node->entries.rbegin(); entry != node->entries.rend(); ++entry) {
        stack.push_back(entry->value);
      }
    }
  }
  return result;
}

// Works in three steps, each able to override the one before: the enclosing aggregate, the scope
// set by role and parent, and last a match with an aggregate's field name. The parent state must
// be the one computed on the way down, since a node holds no link to its ancestors.
ScopeState child_scope_state(const AstTree& tree, const ScopeState& parent, AstRole role,
                             AstNodeId child) {
  const AstNode& parent_node = ast_node(tree, parent.node);
  const AstFormKind parent_kind = parent_node.kind();
  const bool parent_is_aggregate = parent_kind == AstFormKind::Aggregate;

  ScopeState state;
  // The nearest aggregate wins. For an aggregate nested in another's field derivation, the inner
  // filter gets the inner aggregate's id and in_field_derivation goes back to 0.
  if (parent_is_aggregate) {
    state.inside_aggregate = 1;
    state.aggregate = parent.node;
    state.in_field_derivation = role == AstRole::FieldDerivation ? 1 : 0;
  } else {
    state.inside_aggregate = parent.inside_aggregate;
    state.aggregate = parent.aggregate;
    state.in_field_derivation = parent.in_field_derivation;
  }

  state.resolution = parent.resolution;
  // Operands, key terms, ranged values and conditions are absent here and keep the parent's
  // resolution, as do the grouping and order terms of a row function.
  const bool bound_by_parent = ((role == AstRole::Filter || role == AstRole::RangeBound ||
                                 role == AstRole::FieldDerivation) &&
                                scopes_names(parent_kind)) ||
                               ((role == AstRole::GroupingTerm || role == AstRole::OrderTerm) &&
                                (parent_kind == AstFormKind::Source || parent_is_aggregate));
  if (bound_by_parent) {
    // Applies at any depth below the aggregate and replaces the resolution that the expression
    // holding the reference had inherited.
    state.resolution = ScopeResolution{ScopeResolution::kScopedToNode, parent.node, 0};
  } else if (role == AstRole::ExpressionReference && state.inside_aggregate != 0) {
    state.resolution = ScopeResolution{ScopeResolution::kScopedToNode, state.aggregate, 0};
  }

  if (const auto* name = ast_node(tree, child).get_if<ast::NameNode>()) {
    // References of an expression and the aggregate's own order terms may name an output field
    // anywhere inside the aggregate; a name in any other role may do so only within a field
    // derivation.
    bool eligible = false;
    if (role == AstRole::ExpressionReference ||
        (role == AstRole::OrderTerm && parent_is_aggregate)) {
      eligible = state.inside_aggregate != 0;
    } else {
      eligible = state.in_field_derivation != 0;
    }
    // A dotted name is never taken for a field: with a field "total", the name "total" matches and
    // "x.total" does not.
    if (eligible && name->text.find('.') == std::string::npos) {
      const auto& aggregate = ast_node(tree, state.aggregate);
      if (const auto* form = aggregate.get_if<ast::AggregateNode>()) {
        for (const AggregateField& field : form->fields) {
          // The resolution records the aggregate and not which field matched, so the first match
          // is enough.
          if (field.name == name->text) {
            state.resolution =
                ScopeResolution{ScopeResolution::kAggregateField, state.aggregate, 0};
            break;
          }
        }
      }
    }
  }

  state.node = child;
  return state;
}

// Gives one entry per occurrence in document order; repeated and empty names are kept.
std::vector<NameNodeText> collect_subtree_texts(const AstTree& tree, AstNodeId id,
                                                ScopeResolution resolution) {
  std::vector<NameNodeText> result;
  walk_scoped(tree, id, resolution, [&](const ScopeState& state) {
    if (const auto* name = ast_node(tree, state.node).get_if<ast::NameNode>()) {
      result.push_back(NameNodeText{name->text, state.resolution, state.node});
    }
  });
  return result;
}

void index_subtree_nodes(const AstTree& tree, AstNodeId id, ScopeResolution resolution,
                         std::map<AstNodeId, ScopeResolution>& index) {
  // Entries already in the index are overwritten, so a node reached more than once ends with the
  // resolution of the last visit.
  walk_scoped(tree, id, resolution,
              [&](const ScopeState& state) { index[state.node] = state.resolution; });
}

void collect_function_calls(const AstTree& tree, AstNodeId id, ScopeResolution resolution,
                            std::string_view owner, std::uint32_t site_class,
                            FunctionCallCollection& out) {
  walk_scoped(tree, id, resolution, [&](const ScopeState& state) {
    // The return skips only the recording. The walk still descends, so a function call nested in
    // another call's arguments is recorded too, after the outer one.
    if (ast_node(tree, state.node).kind() != AstFormKind::Function) return;
    // The mark is the index the new site is about to take, so it must be stored before the site is
    // appended: with 4 sites present, the mark is 4.
    out.marks.push_back(out.sites.size());
    QUELT_CHECK_LT(site_class, out.class_counts.size(), "a function call site class is 0 to 2");
    out.class_counts[site_class] += 1;
    out.sites.push_back(FunctionCallSite{render_node_spec_path(tree, state.node),
                                         std::string(owner), 0, state.node,
                                         state.inside_aggregate != 0});
  });
}

// The meaning of a site's two numbers depends on its kind. For a Filter the first number tells the
// owner: 0 the specification, 1 a row template, 2 an intermediate, with the owner's index second.
// The filter of row template 3 is therefore (Filter, 1, 3).
std::vector<ExpressionSite> collect_expression_roots(const Specification& specification) {
  std::vector<ExpressionSite> sites;
  auto add = [&](SiteKind kind, std::uint64_t first, std::uint64_t second, SiteScope scope,
                 AstNodeId root) {
    sites.push_back(ExpressionSite{kind, first, second, scope, root});
  };
  const SiteScope own;

  const auto& columns = specification.columns;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (!columns[c].derivation) continue;
    add(SiteKind::ColumnDerivation, c, 0, own, columns[c].derivation->node);
  }
  // A second pass over the columns puts every column derivation ahead of the first column entry in
  // the result.
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto& entries = columns[c].entries;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (entries[e].kind != ColumnEntryKind::Expression || !entries[e].has_expression) continue;
      add(SiteKind::ColumnEntry, c, e, own, entries[e].expression);
    }
  }
  if (specification.filter) add(SiteKind::Filter, 0, 0, own, *specification.filter);

  const auto& rows = specification.rows;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].group_by) {
      // The grouping roots of one row template share the same numbers, so only the node id tells
      // them apart.
      for (AstNodeId root : *rows[r].group_by) add(SiteKind::RowRoot, r, 0, own, root);
    }
    if (rows[r].filter) add(SiteKind::Filter, 1, r, own, *rows[r].filter);
    for (std::size_t i = 0; i < rows[r].derivations.size(); ++i) {
      add(SiteKind::RowItem, r, i, own, rows[r].derivations[i].derivation.node);
    }
  }

  const auto& intermediates = specification.intermediates;
  for (std::size_t i = 0; i < intermediates.size(); ++i) {
    const IntermediateDeclaration& d = intermediates[i];
    // Used for bounds, filter, order terms and fields, while key terms, the ranged value and the
    // expression get the default scope. This parallels the split child_scope_state makes between a
    // range's bounds and its value.
    const SiteScope scoped{SiteScope::kIntermediate, i};
    if (d.key.selector == KeySelector::Terms) {
      for (const MatchPair& pair : d.key.pairs) {
        add(SiteKind::IntermediateKeyTerm, i, 0, own, pair.node);
      }
    }
    if (d.between) {
      add(SiteKind::IntermediateRange, i, 0, own, d.between->value);
      if (d.between->lower) add(SiteKind::IntermediateRange, i, 0, scoped, *d.between->lower);
      if (d.between->upper) add(SiteKind::IntermediateRange, i, 0, scoped, *d.between->upper);
    }
    if (d.filter) add(SiteKind::Filter, 2, i, scoped, *d.filter);
    for (const OrderTerm& term : d.order_by) add(SiteKind::OrderTerm, 0, i, scoped, term.node);
    if (d.expression) add(SiteKind::IntermediateExpression, i, 0, own, *d.expression);
    for (std::size_t f = 0; f < d.derivations.size(); ++f) {
      add(SiteKind::IntermediateField, i, f, scoped, d.derivations[f].node);
    }
  }

  const auto& verifications = specification.verification_checks;
  for (std::size_t v = 0; v < verifications.size(); ++v) {
    const VerificationDeclaration& d = verifications[v];
    // Check forms other than 3 and 2 add no roots.
    if (d.check_form == 3) {
      if (d.lower_bound) add(SiteKind::Verification, v, 0, own, *d.lower_bound);
      if (d.upper_bound) add(SiteKind::Verification, v, 0, own, *d.upper_bound);
    } else if (d.check_form == 2) {
      if (d.optional_expression) add(SiteKind::Verification, v, 0, own, *d.optional_expression);
      add(SiteKind::Verification, v, 0, own, d.required_expression);
    }
  }

  for (const OrderTerm& term : specification.output.order_by) {
    // The first number is 1 for the output's order terms and 0 for those of an intermediate.
    add(SiteKind::OrderTerm, 1, 0, own, term.node);
  }
  return sites;
}

// Lists key terms by columns, then row templates, then intermediates, without removing duplicates.
std::vector<AstNodeId> collect_key_term_nodes(const Specification& specification) {
  const AstTree& tree = specification.tree;
  std::vector<AstNodeId> result;
  for (const ColumnDeclaration& column : specification.columns) {
    if (!column.derivation) continue;
    append_aggregate_key_terms(tree, column.derivation->node, result);
  }
  for (const RowTemplateDeclaration& row : specification.rows) {
    for (const RowDerivation& item : row.derivations) {
      append_aggregate_key_terms(tree, item.derivation.node, result);
    }
  }
  for (const IntermediateDeclaration& d : specification.intermediates) {
    // An intermediate's expression and the values of its key pairs are added themselves; only its
    // field derivations are searched for aggregates.
    if (d.expression) result.push_back(*d.expression);
    if (d.key.selector == KeySelector::Terms) {
      for (const MatchPair& pair : d.key.pairs) result.push_back(pair.node);
    }
    for (const IntermediateDerivation& field : d.derivations) {
      append_aggregate_key_terms(tree, field.node, result);
    }
  }
  return result;
}

}  // namespace quelt

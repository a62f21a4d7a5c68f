/*
 * Prepares a decoded specification for derivation resolution along two routes. One copies the
 * declaration lists into plain structures, reducing located texts to strings and leaving
 * expressions as nodes of the specification tree. The other wraps that tree and answers questions
 * about single nodes by id. Its constructor records a parent and a role for the nodes it reaches,
 * and the scope query later climbs those links to find the enclosing aggregate. Node ids in the
 * copied lists therefore mean something only together with the tree of the same specification.
 */
#include "core/resolution/specification_resolution.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "core/ast/ast_access.h"
#include "core/ast/ast_walk.h"
#include "core/ast/specification.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// Keeps the declared order and any duplicates; an empty list gives an empty list.
std::vector<std::string> located_texts(const std::vector<LocatedText>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const LocatedText& text : texts) out.push_back(text.text);
  return out;
}

// An absent text stays absent instead of becoming an empty string, so a reader can still tell "not
// declared" from "declared empty".
std::optional<std::string> optional_located_text(const std::optional<LocatedText>& text) {
  if (!text) return std::nullopt;
  return text->text;
}

// 1 a range; 0 a lookup by key names; 2 a plain read of the target; 3 any
// other keyed form.
std::uint8_t intermediate_form(const IntermediateDeclaration& declared) {
  // The range is tested before the key, so a declaration with both a range and key names gives 1,
  // not 0.
  if (declared.between) return 1;
  switch (declared.key.selector) {
    case KeySelector::Names:
      return 0;
    case KeySelector::NoList:
      return 2;
    case KeySelector::Terms:
    case KeySelector::None:
      break;
  }
  return 3;
}

// The form and the lists are filled independently: a range that also has key names gets form 1 and
// still carries those names.
ResolutionIntermediate resolution_intermediate(const IntermediateDeclaration& declared) {
  ResolutionIntermediate out;
  out.id = declared.id.text;
  out.dataset = declared.dataset.text;
  out.form = intermediate_form(declared);
  out.second_source = optional_located_text(declared.inner_join);
  if (declared.key.selector == KeySelector::Names)
    out.key_names = located_texts(declared.key.columns);
  if (declared.between) {
    // Lower, upper, value is the fixed order, but an open bound leaves no gap: both bounds give
    // [lower, upper, value], an upper bound alone gives [upper, value]. The position of an entry
    // therefore does not tell which bound it is.
    if (declared.between->lower) out.range_entries.push_back(*declared.between->lower);
    if (declared.between->upper) out.range_entries.push_back(*declared.between->upper);
    out.range_entries.push_back(declared.between->value);
  }
  // Match pairs go into the same list after the range nodes, whatever the form is.
  for (const MatchPair& pair : declared.key.pairs) out.range_entries.push_back(pair.node);
  if (declared.nearest) out.match = declared.nearest->to;
  out.filter = declared.filter;
  for (const OrderTerm& term : declared.order_by) out.order_by.push_back(term.node);
  for (const IntermediateDerivation& derivation : declared.derivations) {
    out.derivations.push_back(derivation.node);
  }
  // A declared but empty column list still adds one empty entry, while an absent list adds none.
  if (declared.columns) out.field_lists.push_back(located_texts(*declared.columns));
  // A nearest match clears this flag as well, even though its target node is already passed on in
  // the match field.
  out.other_settings_default =
      !declared.require_match && declared.keep == KeepPolicy::None && !declared.nearest;
  return out;
}

// Reduces a verification to the columns and expressions it mentions. A kind without a branch below
// gives two empty lists and still compiles, so a new kind that names columns or holds expressions
// needs its own branch.
ResolutionVerification resolution_verification(const DatasetVerification& declared) {
  ResolutionVerification out;
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, dataset_verification::Unique> ||
                      std::is_same_v<Kind, dataset_verification::AllOrNone>) {
          out.columns = located_texts(kind.columns);
        } else if constexpr (std::is_same_v<Kind, dataset_verification::Assert>) {
          // The required expression comes first and its optional condition second.
          out.expressions.push_back(kind.require);
          if (kind.when) out.expressions.push_back(*kind.when);
        } else if constexpr (std::is_same_v<Kind, dataset_verification::RowCount>) {
          if (kind.group_by) out.columns = located_texts(*kind.group_by);
          // Either part may be absent: with a condition but no filter, the condition is the first
          // entry.
          if (kind.filter) out.expressions.push_back(*kind.filter);
          if (kind.when) out.expressions.push_back(*kind.when);
        }
      },
      static_cast<const DatasetVerificationKind::variant&>(declared.kind));
  return out;
}

}  // namespace

// Visits the nodes in id order and notes, for each child, where it was first reached from. A node
// that is no one's child keeps an empty parent, which is what ends the upward walk in child_scope.
SpecificationResolutionTree::SpecificationResolutionTree(const Specification& specification)
    : tree_(specification.tree),
      parents_(specification.tree.nodes.size()),
      parent_roles_(specification.tree.nodes.size(), 0) {
  for (AstNodeId node = 0; node < tree_.nodes.size(); ++node) {
    for (const AstRef& child : collect_node_children(tree_, node)) {
      // Child ids index the two vectors directly, so one out of range must stop here before it is
      // used.
      QUELT_CHECK_LT(child.id, parents_.size(), "a child of the specification tree");
      // The first parent wins: if nodes 3 and 7 both hold node 9, the parent of 9 stays 3, and its
      // role is the one it has under 3.
      if (parents_[child.id]) continue;
      parents_[child.id] = node;
      parent_roles_[child.id] = static_cast<std::uint8_t>(child.role);
    }
  }
}

// The form tells a caller which accessor fits the node: text for Text, aggregate for Aggregate,
// odm_item for OdmRead. Those accessors fail their check on a node of another kind.
ResolutionNodeForm SpecificationResolutionTree::form(ResolutionNodeId node) const {
  switch (ast_node(tree_, node).kind()) {
    case AstFormKind::Expression:
      return ResolutionNodeForm::Expression;
    case AstFormKind::Name:
      return ResolutionNodeForm::Text;
    case AstFormKind::Aggregate:
      return ResolutionNodeForm::Aggregate;
    case AstFormKind::Odm:
      return ResolutionNodeForm::OdmRead;
    default:
      break;
  }
  return ResolutionNodeForm::Other;
}

// A node that is not an expression also gives null, so null alone does not show that the node is
// an expression.
const ExpressionPolicyViolation* SpecificationResolutionTree::recorded_failure(
    ResolutionNodeId node) const {
  const auto* expression = ast_node(tree_, node).get_if<ast::ExpressionNode>();
  return expression != nullptr ? expression->violation() : nullptr;
}

// Every operand of an expression the lowering kept is read as a column.
std::uint8_t SpecificationResolutionTree::flag_byte(ResolutionNodeId) const { return 0; }

// Uses the same child walk as the constructor. The role is narrowed to a byte here, and
// child_scope casts it back to an AstRole, so the value must be handed on unchanged.
std::vector<ResolutionChild> SpecificationResolutionTree::children(ResolutionNodeId node) const {
  std::vector<ResolutionChild> out;
  for (const AstRef& child : collect_node_children(tree_, node)) {
    out.push_back(ResolutionChild{static_cast<std::uint8_t>(child.role), child.id});
  }
  return out;
}

// A ResolutionScope holds only a tag and an owner, so the fuller walk state is rebuilt here,
// advanced one step by child_scope_state and packed again.
ResolutionScope SpecificationResolutionTree::child_scope(ResolutionNodeId parent,
                                                         const ResolutionScope& scope,
                                                         const ResolutionChild& child) const {
  // The walk state of the parent: its nearest enclosing aggregate, found
  // above it, and the resolution it was reached in.
  ScopeState state;
  state.node = parent;
  state.resolution.tag = scope.tag;
  // The owner is a node id under these two tags and a plain word under the others. The packing at
  // the end must split the tags the same way, or an owner would be read as the wrong kind.
  if (scope.tag == ScopeResolution::kScopedToNode ||
      scope.tag == ScopeResolution::kAggregateField) {
    state.resolution.node = static_cast<AstNodeId>(scope.owner);
  } else {
    state.resolution.word = scope.owner;
  }
  ResolutionNodeId below = parent;
  // The climb starts above the parent, so a parent that is itself an aggregate is not counted as
  // its own enclosing one.
  while (parents_[below]) {
    const ResolutionNodeId above = *parents_[below];
    if (ast_node(tree_, above).kind() == AstFormKind::Aggregate) {
      state.inside_aggregate = 1;
      state.aggregate = above;
      // The role is that of the branch directly under the aggregate, not of the parent. If
      // aggregate 2 holds 5 as a field derivation and 5 holds 6, then for parent 6 the climb stops
      // with below at 5, and the flag is 1.
      state.in_field_derivation =
          parent_roles_[below] == static_cast<std::uint8_t>(AstRole::FieldDerivation) ? 1 : 0;
      break;
    }
    below = above;
  }
  const ScopeState next =
      child_scope_state(tree_, state, static_cast<AstRole>(child.role), child.id);
  const std::uint32_t tag = next.resolution.tag;
  if (tag == ScopeResolution::kScopedToNode || tag == ScopeResolution::kAggregateField) {
    return ResolutionScope{tag, next.resolution.node};
  }
  return ResolutionScope{tag, next.resolution.word};
}

// The view refers to the tree's text instead of a copy, so it must not be kept longer than the
// specification.
std::string_view SpecificationResolutionTree::text(ResolutionNodeId node) const {
  const auto* name = ast_node(tree_, node).get_if<ast::NameNode>();
  QUELT_CHECK(name != nullptr, "a text node of the specification tree");
  return name->text;
}

// Grouping form 0 is a list of key names, 2 is key terms and 1 is neither; listed_columns is
// filled for form 0 alone. None and NoList share a value here, while intermediate_form tells them
// apart as 3 and 2.
ResolutionAggregate SpecificationResolutionTree::aggregate(ResolutionNodeId node) const {
  const auto* declared = ast_node(tree_, node).get_if<ast::AggregateNode>();
  QUELT_CHECK(declared != nullptr, "an aggregate node of the specification tree");
  ResolutionAggregate out;
  out.has_derive_bindings = !declared->fields.empty();
  out.inner = declared->value;
  switch (declared->key_selector) {
    case KeySelector::Names:
      out.grouping_form = 0;
      out.listed_columns = declared->key_names;
      break;
    case KeySelector::Terms:
      out.grouping_form = 2;
      break;
    case KeySelector::None:
    case KeySelector::NoList:
      out.grouping_form = 1;
      break;
  }
  return out;
}

ResolutionNodeId SpecificationResolutionTree::odm_item(ResolutionNodeId node) const {
  const auto* odm = ast_node(tree_, node).get_if<ast::OdmNode>();
  QUELT_CHECK(odm != nullptr, "an odm node of the specification tree");
  return odm->item;
}

// Field keys and text keys both come back as plain text; a segment of any other kind gives
// nothing.
std::optional<std::string> SpecificationResolutionTree::path_key_segment(
    ResolutionNodeId node) const {
  const SpecPathKey& key = spec_path_segment_key(tree_.paths, ast_node(tree_, node).place.path);
  if (const auto* field = std::get_if<FieldKey>(&key)) return std::string(field->name);
  if (const auto* text = std::get_if<TextKey>(&key)) return text->text;
  return std::nullopt;
}

// Each list keeps its declared order and length, so an index into a copied list is also the index
// of the original declaration.
ResolutionSpecification resolution_specification_of(const Specification& specification) {
  ResolutionSpecification out;
  out.keys = located_texts(specification.keys);
  out.output_columns = located_texts(specification.output.columns);
  for (const OrderTerm& term : specification.output.order_by) {
    ResolutionOrderTerm resolved;
    // A term that is not a plain name leaves the column unset, but its entry is still added so
    // that later terms keep their positions.
    if (const auto* name = ast_node(specification.tree, term.node).get_if<ast::NameNode>()) {
      resolved.column = name->text;
    }
    out.order_by.push_back(std::move(resolved));
  }
  out.base = optional_located_text(specification.base);
  for (const InputDeclaration& input : specification.inputs) {
    ResolutionInput resolved{input.name.text, std::nullopt};
    if (input.key) resolved.key = located_texts(*input.key);
    out.inputs.push_back(std::move(resolved));
  }
  out.filter = specification.filter;
  for (const ColumnDeclaration& column : specification.columns) {
    ResolutionColumn resolved;
    resolved.name = column.name.text;
    if (column.derivation) resolved.derivation = column.derivation->node;
    resolved.has_verifications = !column.verifications.empty();
    resolved.has_submission = column.submission.has_value();
    for (const ColumnVerification& verification : column.verifications) {
      // Only a NotMissing verification with a condition adds a node here. An unconditional one
      // shows up through has_verifications alone.
      const auto* not_missing = std::get_if<column_verification::NotMissing>(&verification.kind);
      if (not_missing != nullptr && not_missing->when) {
        resolved.not_missing_when.push_back(*not_missing->when);
      }
    }
    out.columns.push_back(std::move(resolved));
  }
  for (const RowTemplateDeclaration& row : specification.rows) {
    ResolutionRow resolved;
    resolved.dataset = optional_located_text(row.dataset);
    for (const RowDerivation& derivation : row.derivations) {
      resolved.derivations.push_back(
          ResolutionRowDerivation{derivation.column, derivation.derivation.node});
    }
    if (row.group_by) resolved.group_by = *row.group_by;
    resolved.filter = row.filter;
    out.rows.push_back(std::move(resolved));
  }
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    out.intermediates.push_back(resolution_intermediate(intermediate));
  }
  for (const DatasetVerification& verification : specification.verifications) {
    out.verifications.push_back(resolution_verification(verification));
  }
  return out;
}

}  // namespace quelt

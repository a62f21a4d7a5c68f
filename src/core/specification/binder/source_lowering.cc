/*
 * Reads a name or source node from the tree by its id and fills a SourceBinding field by field. A
 * node or field of the wrong form stops the work with SourceLoweringFailure, whereas well-formed
 * fields that contradict each other are kept and described in the binding's
 * `lowering_diagnostics`. The second entry point runs the same lowering and reduces its result to
 * a summary, so both agree on what a node means.
 */
#include "core/specification/binder/source_lowering.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/ast/literal_decoding.h"
#include "core/ast/spec_path.h"
#include "core/specification/lookup_diagnostic.h"

namespace quelt::binder {
namespace {

// Null stands for an id outside the tree as well as for a node of another kind, so callers need
// one test. The pointer refers into `tree`.
const ast::NameNode* name_node_at(const AstTree& tree, AstNodeId node) {
  if (node >= tree.nodes.size()) return nullptr;
  return tree.nodes[node].get_if<ast::NameNode>();
}

// Keeps two cases apart: a bound left out is a success holding an empty optional, while a bound
// that is present but not a name is a failure.
std::expected<std::optional<std::string>, SourceLoweringFailure> optional_bound_name(
    const AstTree& tree, const std::optional<AstNodeId>& node) {
  if (!node) return std::optional<std::string>{};
  const ast::NameNode* name = name_node_at(tree, *node);
  if (name == nullptr) return std::unexpected(SourceLoweringFailure{});
  return std::optional<std::string>(name->text);
}

std::string_view absence_dataset_of(std::string_view variable) {
  return variable.substr(0, variable.find('.'));
}

}  // namespace

std::expected<SourceBinding, SourceLoweringFailure> lower_source_binding(const AstTree& tree,
                                                                         AstNodeId node) {
  if (node >= tree.nodes.size()) return std::unexpected(SourceLoweringFailure{});
  const AstNode& lowered = tree.nodes[node];
  SourceBinding binding;
  // A bare name leaves the other fields at their defaults: no filter, no range, no order terms and
  // KeepPolicy::None.
  if (const auto* name = lowered.get_if<ast::NameNode>()) {
    binding.variable = name->text;
    return binding;
  }
  const auto* source = lowered.get_if<ast::SourceNode>();
  if (source == nullptr) return std::unexpected(SourceLoweringFailure{});
  const std::string path = render_spec_path(tree.paths, lowered.place.path);

  const ast::NameNode* variable = name_node_at(tree, source->value);
  if (variable == nullptr) return std::unexpected(SourceLoweringFailure{});
  binding.variable = variable->text;

  if (source->between) {
    const ast::NameNode* value = name_node_at(tree, source->between->value);
    if (value == nullptr) return std::unexpected(SourceLoweringFailure{});
    SourceRange range;
    range.value = value->text;
    auto lower = optional_bound_name(tree, source->between->lower);
    if (!lower) return std::unexpected(lower.error());
    auto upper = optional_bound_name(tree, source->between->upper);
    if (!upper) return std::unexpected(upper.error());
    range.lower = std::move(*lower);
    range.upper = std::move(*upper);
    range.path = render_spec_path(tree.paths, source->between->location.path);
    binding.between = std::move(range);
  }

  if (source->filter) {
    // The filter is an expression node, which `name_node_at` would turn down, so its id needs a
    // range check of its own.
    if (*source->filter >= tree.nodes.size()) return std::unexpected(SourceLoweringFailure{});
    const auto* filter = tree.nodes[*source->filter].get_if<ast::ExpressionNode>();
    if (filter == nullptr) return std::unexpected(SourceLoweringFailure{});
    // Filter text that failed to compile does not fail the lowering. The node travels on with its
    // position, and `bind_source_filter` later turns its violation into a finding or a planning
    // error.
    if (filter->failed()) {
      binding.filter =
          source_filter::Failed{*filter, tree.nodes[*source->filter].place.position};
    } else {
      binding.filter =
          source_filter::Bound{std::get<std::shared_ptr<const BoundExpression>>(filter->compiled)};
    }
  }

  for (const OrderTerm& term : source->order) {
    const ast::NameNode* name = name_node_at(tree, term.node);
    if (name == nullptr) return std::unexpected(SourceLoweringFailure{});
    binding.order_by.push_back(SourceOrderTerm{name->text, term.descending, term.nulls});
  }

  const ContextReference variable_reference{ContextReferenceKind::Variable, binding.variable};
  // A `between` with one bound is accepted as open on the other side; with neither, the range
  // stays on the binding and gets a diagnostic.
  if (binding.between && !binding.between->lower && !binding.between->upper) {
    binding.lowering_diagnostics.push_back(
        lookup_range_declaration_diagnostic(binding.between->path, variable_reference));
  }
  // `keep` is a code: 0 is first, 1 is last, and a larger number means it was not declared. The
  // same codes are mapped to KeepPolicy at the end, so the two places must change together.
  const bool keep_declared = source->keep <= 1;
  // True when exactly one of the pair is present. With `keep` 0 and no order terms, `keep` is
  // passed as declared and `order_by` as missing; with `keep` 2 and one term, the roles swap.
  if (keep_declared != !binding.order_by.empty()) {
    const std::vector<std::string> keep{"keep"};
    const std::vector<std::string> order_by{"order_by"};
    binding.lowering_diagnostics.push_back(declared_missing_diagnostic(
        path, variable_reference, keep_declared ? keep : order_by,
        keep_declared ? order_by : keep));
  }

  if (source->absent.present()) {
    auto absent = decode_node_literal(tree, source->absent);
    if (!absent) return std::unexpected(SourceLoweringFailure{});
    // Once set, `binding.absent` means the field was declared, whatever its literal decoded to.
    // The conflict check below relies on that.
    binding.absent = AbsentValue{std::move(*absent)};
  }
  // Both settings remain on the binding despite the conflict, so a consumer has to look at
  // `lowering_diagnostics` to learn of it.
  if (source->require_match && binding.absent) {
    binding.lowering_diagnostics.push_back(lookup_absence_conflict_diagnostic(
        path + ".absent", path + ".require_match", variable_reference,
        absence_dataset_of(binding.variable)));
  }
  binding.require_match = source->require_match;
  binding.keep = source->keep == 0   ? KeepPolicy::First
                 : source->keep == 1 ? KeepPolicy::Last
                                     : KeepPolicy::None;
  return binding;
}

std::optional<SourceExpression> decode_sourced_node(const AstTree& tree, AstNodeId node) {
  std::expected<SourceBinding, SourceLoweringFailure> lowered = lower_source_binding(tree, node);
  // The reason for a failure is dropped; callers that must tell it from other outcomes use
  // `lower_source_binding`.
  if (!lowered) return std::nullopt;
  SourceExpression record;
  record.node = node;
  record.variable = std::move(lowered->variable);
  record.has_filter = !std::holds_alternative<source_filter::None>(lowered->filter);
  record.has_between = lowered->between.has_value();
  if (lowered->between) record.between_value = std::move(lowered->between->value);
  record.require_match = lowered->require_match;
  // Indexing without a range check holds because the lowering succeeded, which proves `node` lies
  // inside the tree. For a bare name `options` stays empty.
  if (const auto* source = tree.nodes[node].get_if<ast::SourceNode>()) {
    record.options = source->options;
  }
  record.diagnostics = std::move(lowered->lowering_diagnostics);
  return record;
}

}  // namespace quelt::binder

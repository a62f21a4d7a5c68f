/*
 * Binds the derivations of one row template and returns them in an order that puts each after what
 * it reads. A caller first builds the context with template_binding_context and then passes it to
 * bind_template_derivations, which collects the reads of each derivation as it binds and hands
 * these lists to the dependency analysis. Positions in the catalogued names (the context's
 * row_fields) identify columns throughout: they index the dependency lists, key the bound results
 * and name the members of a cycle. Findings gather in the context, while PlanError is kept for
 * failed steps and broken internal expectations.
 */
#include "core/specification/rows/template_derivations.h"

#include <map>
#include <memory>
#include <utility>

#include "core/dependency_analysis/column_dependencies.h"
#include "core/dependency_analysis/dependency_order.h"
#include "core/result.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binder.h"
#include "core/specification/binder/tree_checks.h"
#include "core/specification/finding_cause.h"

namespace quelt::rows {
namespace {

// The cycle's members without the closing repeat.
std::vector<std::uint64_t> open_cycle(std::vector<std::uint64_t> cycle) {
  // The size test keeps a lone member: {3, 5, 3} becomes {3, 5} and {3, 3} becomes {3}, but {3}
  // stays as it is.
  if (cycle.size() > 1 && cycle.front() == cycle.back()) cycle.pop_back();
  return cycle;
}

// One Dependencies finding for the cycle, unless a template of the pass
// already reported the same members with the same paths.
void report_template_cycle(binder::DerivationBindingContext& context, const RowTemplate& row,
                           const std::vector<std::uint64_t>& cycle, ReportedCycles& cycles) {
  const std::vector<std::string>& names = context.row_fields;
  // Indexed by catalogued position; a name this template does not derive keeps an empty path. When
  // a name is derived twice the later path wins, as the later derivation does in binding.
  std::vector<std::string> paths(names.size());
  for (const TemplateDerivation& derivation : row.derivations) {
    if (derivation.position < paths.size()) paths[derivation.position] = derivation.path;
  }
  std::vector<std::string> key;
  // Position and path alternate in the key, so two templates that derive the same columns at
  // different paths each get their own finding.
  for (const std::uint64_t position : cycle) {
    key.push_back(std::to_string(position));
    key.push_back(paths[position]);
  }
  if (!cycles.insert(std::move(key)).second) return;
  // The finding closes the cycle by repeating its first member.
  std::vector<std::uint64_t> closed = cycle;
  // For example, {3, 5} is reported as {3, 5, 3}.
  if (!closed.empty()) closed.push_back(closed.front());
  finding_cause::Dependencies finding{names, std::move(paths), {}};
  finding.diagnostics.push_back(column_dependency_finding::Cycle{std::move(closed)});
  context.findings.push_back(std::move(finding));
}

}  // namespace

// The context keeps the address of `typing` and the tree and services pointers, so these must
// outlive it. The lists are assigned whole, replacing whatever the context held.
void share_context_inputs(const TemplateContextInputs& inputs, const TypingScope& typing,
                          binder::DerivationBindingContext& context) {
  context.declared_sources = inputs.declared_sources;
  context.inputs = inputs.input_columns;
  context.bound_sources = inputs.bound_sources;
  context.column_kinds = inputs.column_kinds;
  context.input_declarations = inputs.input_declarations;
  context.row_fields = inputs.catalogued_names;
  context.typing = &typing;
  context.tree = inputs.tree;
  context.services = inputs.services;
  context.project_functions = inputs.project_functions;
}

binder::DerivationBindingContext template_binding_context(const TemplateContextInputs& inputs,
                                                          const RowTemplate& row,
                                                          const TypingScope& typing) {
  binder::DerivationBindingContext context;
  context.group_keys = binder::group_keys::Flat{row.group_by};
  context.mode = binder::ReaderMode::TemplateReader;
  context.row_id = row.id;
  context.own_dataset = row.dataset;
  // These are positions in the catalogued names, in declaration order, and a name derived twice is
  // listed twice.
  std::vector<std::uint64_t> available;
  available.reserve(row.derivations.size());
  for (const TemplateDerivation& derivation : row.derivations) {
    available.push_back(derivation.position);
  }
  context.available_names = std::move(available);
  share_context_inputs(inputs, typing, context);
  return context;
}

std::expected<std::vector<BoundTemplateDerivation>, PlanError> bind_template_derivations(
    binder::DerivationBindingContext& context, const RowTemplate& row, ReportedCycles& cycles,
    const RowConversionCheck& conversion) {
  const std::size_t name_count = context.row_fields.size();
  // Counted before the walk below, because a failure which that walk records also explains a
  // derivation that does not bind later.
  const std::size_t findings_before = context.findings.size();
  const AstTree& tree = context.ast();

  // One walk records the failures below the derivations: it runs only when
  // some derivation holds a failed call or flag predicate.
  bool any_failed = false;
  // The first pass only asks whether something failed; the second records it. Both go over the
  // whole template before the first derivation is bound, so the flag set after them holds for each
  // derivation alike.
  for (const TemplateDerivation& derivation : row.derivations) {
    QUELT_ASSIGN_OR_RETURN(const bool failed,
                           binder::check_node_tree(tree, derivation.expression));
    any_failed = any_failed || failed;
  }
  if (any_failed) {
    for (const TemplateDerivation& derivation : row.derivations) {
      QUELT_RETURN_IF_ERROR(
          binder::bind_node_tree(tree, derivation.expression, context.findings));
    }
  }
  context.suppress_flag_checks = any_failed;

  // One list per catalogued name, so the analysis sees positions directly; a name the template
  // does not derive keeps an empty list and depends on nothing.
  std::vector<std::vector<std::uint64_t>> dependencies(name_count);
  std::map<std::size_t, BoundTemplateDerivation> bound;
  for (const TemplateDerivation& derivation : row.derivations) {
    // Guards the index into `dependencies` below.
    if (derivation.position >= name_count)
      return std::unexpected(PlanError(plan_error::Internal{}));
    // The reads are gathered in the shared context, so names left from an earlier use would become
    // false dependencies of this derivation.
    context.reads.clear();
    QUELT_ASSIGN_OR_RETURN(binder::BoundDerivation result,
                           bind_row_derivation(context, derivation.expression, derivation.position,
                                               false, conversion));
    std::vector<std::uint64_t> reads = std::move(context.reads);
    // A moved-from vector has no promised content, hence the explicit clear.
    context.reads.clear();
    // Stored before the bound test, so a derivation that fails to bind still takes part in the
    // cycle search. It is a copy because the bound result takes the list itself further down.
    dependencies[derivation.position] = reads;
    if (result.unbound()) {
      // A derivation that did not bind must have said why; otherwise its
      // column would vanish from the template without a trace.
      if (context.findings.size() == findings_before) {
        return std::unexpected(PlanError(plan_error::Internal{}));
      }
      continue;
    }
    // Keyed by position: if a name is derived twice and both bind, the second replaces the first.
    bound.insert_or_assign(
        derivation.position,
        BoundTemplateDerivation{derivation.path, derivation.position,
                                std::make_shared<const binder::BoundDerivation>(std::move(result)),
                                std::move(reads), derivation.unconvertible});
  }

  std::expected<DependencyOrder, InvalidDependency> order = analyze_dependencies(dependencies);
  if (!order) return std::unexpected(PlanError(plan_error::Internal{}));
  if (order->cycle) report_template_cycle(context, row, open_cycle(*order->cycle), cycles);

  std::vector<BoundTemplateDerivation> ordered;
  ordered.reserve(bound.size());
  // Moves a bound derivation out and erases its entry, so the second pass below cannot return it
  // twice. Positions with no entry, such as names not derived here or derivations that did not
  // bind, are skipped.
  const auto take = [&](std::uint64_t position) {
    const auto found = bound.find(position);
    if (found == bound.end()) return;
    ordered.push_back(std::move(found->second));
    bound.erase(found);
  };
  // If position 2 reads position 1, the order lists 1 first and the result holds 1 before 2, even
  // when the template declares 2 first.
  for (const std::uint64_t position : order->order) take(position);
  // Members of a cycle, and what depends on one, keep their declaration
  // order after the others.
  for (const TemplateDerivation& derivation : row.derivations) take(derivation.position);
  return ordered;
}

}  // namespace quelt::rows

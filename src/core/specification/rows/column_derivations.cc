/*
 * Groups the templates that leave a column to its declared derivation by the driver they read, and
 * binds the derivation once for each group in that driver's typing scope. The caller's findings
 * list travels through the binding context and back, so the binder appends to the running list.
 * What bound passes the node check and is kept with the templates it serves, while the columns
 * read are merged over the groups. Once the loop over the columns ends, the merged reads go to the
 * dependency analysis. A plan error at any step ends the pass, but findings do not.
 */
#include "core/specification/rows/column_derivations.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/calls/builtin_call_check.h"
#include "core/calls/resolved_call.h"
#include "core/dependency_analysis/column_dependencies.h"
#include "core/diagnostic/diagnostic_key.h"
#include "core/result.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binder.h"
#include "core/specification/finding_cause.h"
#include "core/specification/rows/bound_derivation_nodes.h"
#include "core/specification/rows/finding_cause_diagnostics.h"
#include "core/specification/rows/row_typing_scope.h"
#include "core/specification/rows/rows_section.h"

namespace quelt::rows {
namespace {

// The templates one column derivation is bound for under one driver.
struct DriverGroup {
  std::string dataset;
  // Positions among the bound row templates, ascending.
  std::vector<std::size_t> templates;
  // Bound once in the shared scope for every template it serves.
  bool shared = false;
};

// The width or substring diagnostic a built-in call carries in place of its
// operation; other calls and other nodes carry none.
std::expected<std::optional<Diagnostic>, PlanError> builtin_call_diagnostic(const AstTree& tree,
                                                                           AstNodeId node) {
  // A failed check is treated as an internal error instead of a finding, and any result other than
  // a resolved call means there is nothing to report.
  const CallResolution resolution = check_builtin_call(tree, node);
  if (std::holds_alternative<CallFailure>(resolution)) {
    return std::unexpected(PlanError(plan_error::Internal{}));
  }
  const auto* resolved = std::get_if<ResolvedCall>(&resolution);
  if (resolved == nullptr) return std::nullopt;
  if (const auto* pad = std::get_if<PadCall>(&resolved->form)) return pad->pending;
  if (const auto* substring = std::get_if<SubstringCall>(&resolved->form)) {
    if (const auto* diagnostic = std::get_if<Diagnostic>(&substring->operation)) return *diagnostic;
  }
  return std::nullopt;
}

// Walks the templates that do not derive the column and collects their bound positions by dataset.
// A derivation that holds an aggregate puts them all under the base name, so it yields at most one
// group.
std::vector<DriverGroup> driver_groups(const ColumnDerivationInputs& inputs, const AstTree& tree,
                                       const TemplateDerivation& column) {
  std::vector<DriverGroup> groups;
  const bool shared = holds_aggregate_node(tree, column.expression);
  // The keys are views into the templates and the base name, which outlive the map. Views of the
  // strings in `groups` could dangle when that vector grows.
  std::map<std::string_view, std::size_t> by_dataset;
  for (std::size_t template_idx = 0; template_idx < inputs.templates.size(); ++template_idx) {
    const RowTemplate& row = inputs.templates[template_idx];
    if (row.derives(column.position)) continue;
    const std::string_view dataset = shared ? inputs.base_name : std::string_view(row.dataset);
    // The stored value is the index the new group is about to take, so the push has to follow at
    // once. A dataset met before keeps its first index.
    auto [found, created] = by_dataset.try_emplace(dataset, groups.size());
    if (created) groups.push_back(DriverGroup{std::string(dataset), {}, shared});
    // A skipped template has no bound template to serve.
    if (const std::optional<std::size_t> bound =
            bound_template_position(inputs.bindings, template_idx)) {
      groups[found->second].templates.push_back(*bound);
    }
  }
  // Groups whose templates were all skipped go first, because the sort below calls front(), which
  // an empty vector does not allow.
  std::erase_if(groups, [](const DriverGroup& group) { return group.templates.empty(); });
  // Groups were created in order of first sight, which can differ from the order of bound
  // positions. If template 0 on A is skipped and templates 1 on B and 2 on A are bound at 0 and 1,
  // the groups are A {1}, B {0}, and sorting puts B first.
  std::ranges::stable_sort(groups, {}, [](const DriverGroup& group) { return group.templates.front(); });
  return groups;
}

// The driver's scope for a column reader: its name index and typing scope.
std::expected<RowTypingScope, PlanError> driver_scope(const RowDriverInputs& drivers,
                                                      std::string_view dataset) {
  QUELT_ASSIGN_OR_RETURN(RowDriver driver, resolve_row_driver(drivers, dataset));
  // Stays null when the driver is no bound source, when its position is out of range or when the
  // source failed to bind. The name index is then built without one.
  const binder::BoundSource* source = nullptr;
  if (driver.from_source && driver.source < drivers.bound_sources.size() &&
      drivers.bound_sources[driver.source].base != binder::SourceBase::Failed) {
    source = &drivers.bound_sources[driver.source];
  }
  QUELT_ASSIGN_OR_RETURN(RowNameIndex index,
                         build_row_name_index(drivers.fields, driver.columns, dataset, source,
                                              *drivers.column_kinds, drivers.input_columns));
  return build_row_typing_scope(*drivers.typing, std::move(index), std::nullopt,
                                drivers.input_columns, *drivers.column_kinds, dataset);
}

binder::DerivationBindingContext column_reader_context(const TemplateContextInputs& shared,
                                                       const binder::GroupKeys& group_keys,
                                                       std::string_view dataset,
                                                       const TypingScope& typing) {
  binder::DerivationBindingContext context;
  context.group_keys = group_keys;
  context.mode = binder::ReaderMode::ColumnReader;
  context.own_dataset = std::string(dataset);
  share_context_inputs(shared, typing, context);
  return context;
}

// Reduces the templates to summaries, lets grouped_row_summaries choose the grouped ones and keeps
// the dataset and group columns of those.
binder::GroupKeys grouped_template_keys(std::span<const RowTemplate> templates) {
  std::vector<RowSummary> summaries;
  summaries.reserve(templates.size());
  for (const RowTemplate& row : templates) summaries.push_back(summarize_row_template(row));
  binder::group_keys::Grouped grouped;
  for (GroupedRowSummary& summary : grouped_row_summaries(summaries)) {
    grouped.entries.push_back({std::move(summary.dataset), std::move(summary.group_by)});
  }
  return grouped;
}

// The text two findings share when their diagnostic lists are equal; none
// for a finding without diagnostics, which is never compared.
std::optional<std::string> diagnostic_list_key(const FindingCause& finding) {
  const std::vector<Diagnostic> diagnostics = finding_cause_diagnostics(finding);
  if (diagnostics.empty()) return std::nullopt;
  // The count and the length before each part keep different lists apart. Parts "a" and "b" give
  // "2#1:a#1:b", while the single part "a#1:b" gives "1#5:a#1:b".
  std::string key = std::to_string(diagnostics.size());
  for (const Diagnostic& diagnostic : diagnostics) {
    const std::string one = diagnostic_identity_key(diagnostic);
    key += '#' + std::to_string(one.size()) + ':' + one;
  }
  return key;
}

// Drops, from `start` on, each finding whose diagnostics repeat those of an
// earlier one from `start` on; order is kept.
void drop_repeated_findings(std::vector<FindingCause>& findings, std::size_t start) {
  std::unordered_set<std::string> seen;
  // Compacts in place: `kept` is the next slot to fill and never passes the finding being read.
  // Entries before `start` are neither compared nor moved.
  std::size_t kept = start;
  for (std::size_t finding_idx = start; finding_idx < findings.size(); ++finding_idx) {
    const std::optional<std::string> key = diagnostic_list_key(findings[finding_idx]);
    // A finding without a key is kept however often it occurs.
    if (key && !seen.insert(*key).second) continue;
    if (kept != finding_idx) findings[kept] = std::move(findings[finding_idx]);
    ++kept;
  }
  findings.erase(findings.begin() + static_cast<std::ptrdiff_t>(kept), findings.end());
}

}  // namespace

std::expected<std::vector<BoundColumnDerivation>, PlanError> bind_column_derivations(
    const ColumnDerivationInputs& inputs, std::span<const TemplateDerivation> column_derivations,
    std::vector<FindingCause>& findings) {
  // These pointers are dereferenced below, and the tree is tested last because reaching it needs a
  // context that is not null.
  if (inputs.context == nullptr || inputs.drivers == nullptr || inputs.shared_scope == nullptr ||
      inputs.context->tree == nullptr) {
    return std::unexpected(PlanError(plan_error::Internal{}));
  }
  const TemplateContextInputs& shared = *inputs.context;
  const AstTree& tree = *shared.tree;
  const std::size_t name_count = shared.catalogued_names.size();
  const binder::GroupKeys group_keys = grouped_template_keys(inputs.templates);

  // Indexed by column position. A column without a declared derivation stays nullopt, which
  // differs from a derivation that reads nothing and has an empty list.
  std::vector<std::optional<std::vector<std::uint64_t>>> dependencies(name_count);
  std::vector<BoundColumnDerivation> bound;
  for (const TemplateDerivation& column : column_derivations) {
    // The position indexes `dependencies` and `paths` below, so it must lie inside the catalogued
    // names.
    if (column.position >= name_count) return std::unexpected(PlanError(plan_error::Internal{}));
    QUELT_ASSIGN_OR_RETURN(std::optional<Diagnostic> call_diagnostic,
                           builtin_call_diagnostic(tree, column.expression));
    // Added once per column before any driver is bound. Binding still goes on after it.
    if (call_diagnostic) findings.push_back(finding_cause::Scalar{std::move(*call_diagnostic)});

    const std::vector<DriverGroup> groups = driver_groups(inputs, tree, column);
    // Taken after the call diagnostic was added, so dropping repeats compares only what the
    // drivers of this column reported.
    const std::size_t findings_before = findings.size();
    // The vector keeps the order of first reading and the set removes duplicates. Drivers that
    // read 2, 5 and then 5, 1 give 2, 5, 1.
    std::vector<std::uint64_t> reads;
    std::unordered_set<std::uint64_t> read_set;
    for (const DriverGroup& group : groups) {
      // Declared outside the branch because `scope` refers to it until the binding of this group
      // is done.
      std::optional<RowTypingScope> own_scope;
      if (!group.shared) {
        QUELT_ASSIGN_OR_RETURN(RowTypingScope scope, driver_scope(*inputs.drivers, group.dataset));
        own_scope = std::move(scope);
      }
      const RowTypingScope& scope = own_scope ? *own_scope : *inputs.shared_scope;
      binder::DerivationBindingContext context =
          column_reader_context(shared, group_keys, group.dataset, scope.typing());
      // Counted before the list is moved away, since the size of a moved-from vector cannot be
      // relied on.
      const std::size_t findings_at_binding = findings.size();
      context.findings = std::move(findings);
      std::expected<binder::BoundDerivation, PlanError> result = bind_row_derivation(
          context, column.expression, column.position, false, inputs.conversion);
      // The list must come back before the result is tested. Otherwise a plan error would return
      // with the caller's findings lost.
      findings = std::move(context.findings);
      if (!result) return std::unexpected(std::move(result.error()));
      // A derivation that did not bind must have said why; otherwise the
      // column would be left empty for these rows without a trace.
      if (result->unbound() && findings.size() == findings_at_binding) {
        return std::unexpected(PlanError(plan_error::Internal{}));
      }
      // Only a derivation that bound is checked and kept, but the reads of one that did not are
      // still merged below.
      if (!result->unbound()) {
        const BoundNodeScope node_scope{name_count, shared.bound_sources};
        if (std::optional<PlanInvalidity> reason =
                check_bound_derivation_nodes(*result, context.reads, node_scope)) {
          return std::unexpected(PlanError(plan_error::InvalidPlan{*reason}));
        }
        // The derivation is moved into shared constant ownership, so `result` must not be used
        // after this. The reads are needed again for the merge.
        bound.push_back(BoundColumnDerivation{
            BoundTemplateDerivation{
                column.path, column.position,
                std::make_shared<const binder::BoundDerivation>(std::move(*result)), context.reads,
                column.unconvertible},
            group.templates});
      }
      for (const std::uint64_t read : context.reads) {
        if (read_set.insert(read).second) reads.push_back(read);
      }
    }
    // What every driver repeats of one derivation is reported once.
    if (groups.size() > 1) drop_repeated_findings(findings, findings_before);
    // A column that all templates derive themselves has no groups and gets an empty list here.
    dependencies[column.position] = std::move(reads);
  }

  // Has to wait for the loop to end, because the reads of a column may name one that is bound
  // later.
  std::expected<ColumnDependencies, ColumnDependencyError> analysis =
      analyze_column_dependencies(dependencies, inputs.key_columns, ColumnDependencyMode::Binding);
  if (!analysis) return std::unexpected(PlanError(plan_error::Internal{}));
  if (!analysis->findings.empty()) {
    // Sized to the names and filled by position, so a column without a derivation keeps an empty
    // path.
    std::vector<std::string> paths(name_count);
    for (const TemplateDerivation& column : column_derivations) paths[column.position] = column.path;
    findings.push_back(finding_cause::Dependencies{shared.catalogued_names, std::move(paths),
                                                   std::move(analysis->findings)});
  }
  // Returned even when findings were added, so a caller must look at `findings` to know whether
  // the columns bound without complaint.
  return bound;
}

}  // namespace quelt::rows

/*
 * Finds the `odm` reads in a specification's expressions and checks them against the inputs and
 * rows. Sites are collected first, then the tree under each site is walked for reads, and each
 * read's item is split into dataset and remainder. Both `check_odm_reads` and
 * `collect_odm_input_set` run on this one walk, so they see the same reads in the same order. A
 * malformed read stops the walk with an error, while problems in well-formed reads are gathered as
 * findings.
 */
#include "core/producer_contract/odm_read_checks.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "core/ast/ast_access.h"
#include "core/ast/ast_walk.h"
#include "core/ast/specification.h"
#include "core/column_table/metadata_coordinate.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/odm_source/source_problem.h"
#include "core/producer_contract/declaration_lookup_internal.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"

namespace quelt {
namespace {

// The driver of a row: its `dataset`, or the only input.
std::optional<std::string_view> row_driver_name(const Specification& specification,
                                                const RowTemplateDeclaration& row) {
  if (row.dataset) return std::string_view(row.dataset->text);
  if (specification.inputs.size() == 1) return std::string_view(specification.inputs[0].name.text);
  // With several inputs and no `dataset` the driver is open. The empty result equals no name, so
  // the comparisons in `valid_location` fail for such a row.
  return std::nullopt;
}

// Whether a read of `dataset` may stand at the site: where that input
// drives every row the site's value is computed for.
bool valid_location(const Specification& specification, const ReadSite& site,
                    std::string_view dataset) {
  switch (site.kind) {
    case ReadSiteKind::Column:
      if (!specification.rows.empty()) {
        // A row that derives the column itself does not use the column's own derivation, so its
        // driver is not compared. With one row driven by `a` and another driven by `b` that
        // derives the column, a read of `a` is accepted; if the second row did not derive it, the
        // read would be rejected.
        return std::all_of(specification.rows.begin(), specification.rows.end(),
                           [&](const RowTemplateDeclaration& row) {
                             return contract_internal::row_derives(row, site.column) ||
                                    row_driver_name(specification, row) == dataset;
                           });
      }
      // A declared base decides alone; the single-input rule applies only without one.
      if (specification.base) return specification.base->text == dataset;
      return specification.inputs.size() == 1 && specification.inputs[0].name.text == dataset;
    case ReadSiteKind::Row:
      // `owner` is used as an index without a range check, so a row site must carry a position
      // from this specification's rows, as `collect_read_sites` sets it.
      return row_driver_name(specification, specification.rows[site.owner]) == dataset;
    case ReadSiteKind::Intermediate:
      return false;
  }
  return false;
}

OdmReadLocation read_location(const ReadSite& site, bool inside_aggregate) {
  // The aggregate takes precedence over the site: a read inside an aggregate in a row entry is
  // reported as Derive, not Row.
  if (inside_aggregate) return OdmReadLocation::Derive;
  switch (site.kind) {
    case ReadSiteKind::Column:
      return OdmReadLocation::Column;
    case ReadSiteKind::Row:
      return OdmReadLocation::Row;
    case ReadSiteKind::Intermediate:
      return OdmReadLocation::Intermediate;
  }
  return OdmReadLocation::Column;
}

PreflightFinding reported(Diagnostic diagnostic) {
  return preflight_finding::Reported{std::move(diagnostic)};
}

void check_filter(const Specification& specification, const ast::OdmNode& read,
                  std::string_view dataset, std::vector<PreflightFinding>& findings) {
  if (!read.filter) return;
  const AstNode& node = ast_node(specification.tree, *read.filter);
  const auto* filter = node.get_if<ast::ExpressionNode>();
  if (filter == nullptr) return;
  const std::string path = render_node_spec_path(specification.tree, *read.filter);
  if (filter->failed()) {
    // A limit is reported by the filter and expression checks.
    if (filter->limit_violation() != nullptr) return;
    const auto& invalid = std::get<violation::Invalid>(*filter->violation());
    // A filter that did not parse gives this one finding, and its names are not checked.
    findings.emplace_back(preflight_finding::SourceProblem{expression_failure_context(
        invalid.failure, path, filter->text, invalid.position.character, filter->failure_place,
        invalid.message)});
    return;
  }
  // A name used several times in one filter is reported once. The views point into the filter's
  // own names, which outlive the set.
  std::set<std::string_view> seen;
  for (const std::string& name : filter->names) {
    if (!seen.insert(name).second) continue;
    const std::size_t dot = name.find('.');
    // The split is at the first dot. For a read of `a`, the names `X` and `b.X` are not its own
    // and give SourceFilterReference; `a.X` is its own and gives SourceUnknownReference only when
    // `X` does not parse as a metadata coordinate.
    const bool own = dot != std::string::npos && std::string_view(name).substr(0, dot) == dataset;
    if (own && parse_metadata_coordinate(std::string_view(name).substr(dot + 1))) continue;
    const DiagnosticKind kind =
        own ? DiagnosticKind::SourceUnknownReference : DiagnosticKind::SourceFilterReference;
    findings.push_back(reported(
        binder::path_diagnostic(kind, path, {{"identifier", name}, {"dataset", dataset}})));
  }
}

// Calls `visit` with the site, the reference and the split item of each read. The first malformed
// read ends the walk; reads before it have been visited by then, so callers must drop what they
// gathered when an error comes back.
template <typename Visit>
std::expected<void, SpecError> for_each_read(const Specification& specification, Visit visit) {
  for (const ReadSite& site : collect_read_sites(specification)) {
    for (const TreeReference& reference : collect_tree_references(specification, site.root)) {
      std::expected<OdmReadItem, SpecError> item = odm_read_dataset(specification, reference.node);
      if (!item) return std::unexpected(std::move(item).error());
      visit(site, reference, *item);
    }
  }
  return {};
}

}  // namespace

std::vector<ReadSite> collect_read_sites(const Specification& specification) {
  std::vector<ReadSite> sites;
  for (const ColumnDeclaration& column : specification.columns) {
    if (column.derivation) {
      sites.push_back(ReadSite{ReadSiteKind::Column, 0, column.name.text, column.derivation->node});
    }
  }
  for (std::size_t row_idx = 0; row_idx < specification.rows.size(); ++row_idx) {
    for (const RowDerivation& entry : specification.rows[row_idx].derivations) {
      // The row's position goes into `owner`, since `valid_location` needs it to find the row's
      // driver. Column sites carry their name for the same purpose.
      sites.push_back(ReadSite{ReadSiteKind::Row, row_idx, {}, entry.derivation.node});
    }
  }
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    for (const IntermediateDerivation& entry : intermediate.derivations) {
      sites.push_back(ReadSite{ReadSiteKind::Intermediate, 0, {}, entry.node});
    }
  }
  return sites;
}

std::vector<TreeReference> collect_tree_references(const Specification& specification,
                                                   AstNodeId root) {
  std::vector<TreeReference> references;
  // An explicit stack replaces recursion, so the depth of the tree does not use up the call stack.
  std::vector<TreeReference> stack{{root, false}};
  while (!stack.empty()) {
    const TreeReference at = stack.back();
    stack.pop_back();
    const AstNode& node = ast_node(specification.tree, at.node);
    if (node.get_if<ast::OdmNode>() != nullptr) {
      references.push_back(at);
      continue;
    }
    // The flag passes down to all descendants and is never cleared. A read takes it from its
    // ancestors through the stack entry.
    const bool inside = at.inside_aggregate || node.get_if<ast::AggregateNode>() != nullptr;
    const std::vector<AstRef> children = collect_node_children(specification.tree, at.node);
    // Pushed in reverse because the stack hands out the last entry first: children 1, 2, 3 go on
    // as 3, 2, 1 and come off as 1, 2, 3. This keeps the references, and so the findings, in
    // document order.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      stack.push_back(TreeReference{child->id, inside});
    }
  }
  return references;
}

std::expected<OdmReadItem, SpecError> odm_read_dataset(const Specification& specification,
                                                       AstNodeId node) {
  const auto* read = ast_node(specification.tree, node).get_if<ast::OdmNode>();
  if (read == nullptr) return std::unexpected(spec_refusal());
  const std::optional<std::string_view> item = node_name_text(specification.tree, read->item);
  if (!item) return std::unexpected(spec_refusal());
  const std::size_t dot = item->find('.');
  if (dot == std::string_view::npos) return std::unexpected(spec_refusal());
  // The length is stored rather than a view, so `dataset()` stays right when the item is copied or
  // moved. For `ae.X` the dot is at 2 and the dataset is `ae`.
  return OdmReadItem{std::string(*item), dot};
}

std::expected<std::vector<PreflightFinding>, SpecError> check_odm_reads(
    const Specification& specification) {
  std::vector<PreflightFinding> findings;
  auto walked = for_each_read(specification, [&](const ReadSite& site,
                                                 const TreeReference& reference,
                                                 const OdmReadItem& item) {
    const std::string path = render_node_spec_path(specification.tree, reference.node);
    const std::string_view dataset = item.dataset();
    if (!contract_internal::is_input_name(specification, dataset)) {
      findings.push_back(reported(binder::path_diagnostic(
          DiagnosticKind::SourceUnknownReference, path + ".item", {{"identifier", item.item}})));
      // The location and filter checks both compare against the dataset, so for an undeclared name
      // they would only add follow-on findings.
      return;
    }
    // A misplaced read does not return here: its filter is still checked, and one read can give
    // both kinds of finding.
    if (reference.inside_aggregate || !valid_location(specification, site, dataset)) {
      const OdmReadLocation location = read_location(site, reference.inside_aggregate);
      findings.emplace_back(preflight_finding::SourceProblem{binder::path_diagnostic(
          DiagnosticKind::OdmInvalidContext, path,
          {{"dataset", dataset}, {"location", odm_read_location_word(location)}})});
    }
    check_filter(specification,
                 *ast_node(specification.tree, reference.node).get_if<ast::OdmNode>(), dataset,
                 findings);
  });
  if (!walked) return std::unexpected(std::move(walked).error());
  return findings;
}

std::expected<OdmInputSet, SpecError> collect_odm_input_set(const Specification& specification) {
  OdmInputSet inputs;
  auto walked = for_each_read(specification,
                              [&](const ReadSite&, const TreeReference&, const OdmReadItem& item) {
                                // Names go in as written, without a check that they are declared
                                // inputs; `check_odm_reads` reports the undeclared ones.
                                inputs.emplace(item.dataset());
                              });
  if (!walked) return std::unexpected(std::move(walked).error());
  return inputs;
}

}  // namespace quelt

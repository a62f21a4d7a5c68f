/*
 * Turns an ODM item node of the syntax tree into a bound read in two steps. lower_odm_item copies
 * the node into a flat item and only notes a malformed name or a failed filter; bind_odm_item
 * later reports these and resolves the filter's names against the typing scope. Binding ends in
 * one of three ways: a read, no read with the reason appended to the findings, or a PlanError.
 */
#include "core/specification/binder/odm_item_binding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "core/ast/ast_access.h"
#include "core/ast/spec_path.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/bound_expression.h"
#include "core/expression/numeric_kinds.h"
#include "core/expression/typing_scope.h"
#include "core/expression/typing_scopes.h"
#include "core/internal_error.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/expression_completion.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/binder/tree_checks.h"
#include "core/specification/finding_cause.h"

namespace quelt::binder {
namespace {

// The coordinates below the study that can key a row, in canonical order.
constexpr std::array<std::uint64_t, 7> kRowKeyCoordinates = {
    static_cast<std::uint64_t>(MetadataCoordinate::SubjectKey),
    static_cast<std::uint64_t>(MetadataCoordinate::StudyEventOID),
    static_cast<std::uint64_t>(MetadataCoordinate::StudyEventRepeatKey),
    static_cast<std::uint64_t>(MetadataCoordinate::FormOID),
    static_cast<std::uint64_t>(MetadataCoordinate::FormRepeatKey),
    static_cast<std::uint64_t>(MetadataCoordinate::ItemGroupOID),
    static_cast<std::uint64_t>(MetadataCoordinate::ItemGroupRepeatKey)};

// Whether the name is qualified by the dataset at one of its dots.
bool qualified_by_dataset(std::string_view name, std::string_view dataset) {
  // Each dot is tried as the end of the qualifier: A.B.C is compared as A and then as A.B. A name
  // without a dot is never qualified.
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos;
       dot = name.find('.', dot + 1)) {
    if (name.substr(0, dot) == dataset) return true;
  }
  return false;
}

CoordinateSelection select_coordinates(const OdmRowScope& scope, std::string_view dataset,
                                       bool caller_flag) {
  // Only the lowest bit is tested, so modes 1 and 3 take the caller's flag, while 0 and 2 go on to
  // the names. Without names the mark is 1, whatever the flag says.
  if ((scope.mode & 1U) != 0) {
    return coordinate_selection::Mark{static_cast<std::uint8_t>(caller_flag ? 1 : 0)};
  }
  if (!scope.names) return coordinate_selection::Mark{1};
  std::vector<MetadataCoordinate> coordinates;
  for (const std::uint64_t position :
       referenced_coordinates(dataset, *scope.names, kRowKeyCoordinates)) {
    coordinates.push_back(static_cast<MetadataCoordinate>(position));
  }
  return coordinates;
}

// The bound filter, none when the item declares none, or failed (findings
// appended).
std::expected<std::optional<std::optional<OdmItemFilter>>, PlanError> bind_odm_filter(
    const LoweredOdmItem& item, const TypingScope& typing, std::vector<FindingCause>& findings) {
  const std::string filter_path = item.path + ".filter";
  if (std::holds_alternative<odm_filter::None>(item.filter)) {
    // The inner optional is the empty one here. An empty outer optional means the filter failed,
    // and bind_odm_item would then drop the item.
    return std::optional<std::optional<OdmItemFilter>>(std::optional<OdmItemFilter>());
  }
  if (const auto* failed = std::get_if<odm_filter::Failed>(&item.filter)) {
    QUELT_CHECK(failed->node != nullptr, "a failed odm filter keeps its expression");
    // An expression that broke a limit ends planning with an error; other failures become a
    // finding at the filter's path.
    if (const violation::Limit* limit = failed->node->limit_violation()) {
      return std::unexpected(PlanError(plan_error::ExpressionPolicy{*limit}));
    }
    findings.push_back(finding_cause::Predicate{
        failed_expression_diagnostic(*failed->node, filter_path)});
    return std::nullopt;
  }
  const auto& bound = std::get<odm_filter::Bound>(item.filter);
  QUELT_CHECK(bound.expression != nullptr, "a bound odm filter holds its expression");
  // The list may already hold findings of other items, so failure is judged by growth from this
  // size and not by whether the list is empty.
  const std::size_t start = findings.size();
  std::vector<BoundRead> reads;
  std::vector<std::string_view> seen;
  for (const std::string& name : bound.expression->identifiers) {
    // A name used twice in the filter gives one read or one finding, not two. The views in seen
    // point into the expression's identifiers, which outlive the loop.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    if (!qualified_by_dataset(name, item.dataset)) {
      findings.push_back(finding_cause::Source{SourceFinding{
          path_diagnostic(DiagnosticKind::SourceFilterReference, filter_path,
                          {{"identifier", name}, {"dataset", item.dataset}})}});
      // The loop goes on after a bad name, so one pass reports them all before the filter is given
      // up.
      continue;
    }
    const std::optional<DottedNameHit> hit = lookup_dotted_name(typing, name);
    if (!hit) {
      findings.push_back(finding_cause::UnknownReference{filter_path, name});
      continue;
    }
    reads.push_back(BoundRead{ReadKind::DeclaredColumn, hit->column.position, 0, name});
  }
  if (findings.size() != start) return std::nullopt;
  // The compiled expression is shared and const, so a copy for this typing scope is completed and
  // the original stays as it was.
  auto completed =
      finish_bound_expression(copy_for_scope(*bound.expression, DriverTypeScope(typing)), std::move(reads));
  if (!completed) {
    return std::unexpected(PlanError(plan_error::InvalidPredicateBinding{completed.error()}));
  }
  OdmItemFilter filter;
  filter.expression = std::shared_ptr<const BoundExpression>(std::move(completed->expression));
  filter.reads = std::move(completed->operands);
  return std::optional<std::optional<OdmItemFilter>>(std::move(filter));
}

}  // namespace

std::string_view odm_location_word(OdmLocation location) {
  switch (location) {
    case OdmLocation::Column: return "column";
    case OdmLocation::Row: return "row";
    case OdmLocation::Intermediate: return "intermediate";
    case OdmLocation::Derive: return "derive";
  }
  return "column";
}

std::optional<LoweredOdmItem> lower_odm_item(const AstTree& tree, AstNodeId node,
                                             OdmLocation location) {
  // A node out of range, one of another type and an item without name text all give none, with no
  // finding, so the caller has to treat none as not an ODM item.
  if (node >= tree.nodes.size()) return std::nullopt;
  const auto* odm = tree.nodes[node].get_if<ast::OdmNode>();
  if (odm == nullptr) return std::nullopt;
  const std::optional<std::string_view> text = node_name_text(tree, odm->item);
  if (!text) return std::nullopt;
  LoweredOdmItem item;
  item.item = std::string(*text);
  const std::size_t dot = text->find('.');
  // The split is at the first dot: AE.IT.X gives dataset AE and oid IT.X. Without a dot substr
  // takes the whole text, so AE gives dataset AE, an empty oid and an item that is not well
  // formed.
  item.dataset = std::string(text->substr(0, dot));
  if (dot != std::string_view::npos) item.oid = std::string(text->substr(dot + 1));
  item.item_well_formed = dot != std::string_view::npos && !item.dataset.empty() && !item.oid.empty();
  item.path = render_spec_path(tree.paths, tree.nodes[node].place.path);
  if (odm->filter && *odm->filter < tree.nodes.size()) {
    const AstNode& filter_node = tree.nodes[*odm->filter];
    if (const auto* filter = filter_node.get_if<ast::ExpressionNode>()) {
      if (filter->failed()) {
        // A failed filter is held by a pointer into the tree, so the tree must outlive the lowered
        // item. A compiled one shares ownership instead.
        item.filter = odm_filter::Failed{filter, filter_node.place.position};
      } else {
        item.filter = odm_filter::Bound{std::get<std::shared_ptr<const BoundExpression>>(filter->compiled)};
      }
    }
  }
  item.event = odm->events;
  item.form = odm->forms;
  item.item_group = odm->item_groups;
  item.location = location;
  return item;
}

bool validate_odm_item_read(const OdmItemRead& read) {
  if (read.dataset.empty() || read.item.empty() || read.oid.empty() || read.path.empty()) return false;
  return read.item == read.dataset + "." + read.oid;
}

std::expected<std::optional<OdmItemRead>, PlanError> bind_odm_item(
    const LoweredOdmItem& item, const TypingScope& typing, std::string_view own_dataset,
    const std::optional<std::string>& row, const OdmRowScope& scope, bool caller_flag,
    std::vector<FindingCause>& findings) {
  if (!item.item_well_formed) {
    findings.push_back(finding_cause::UnknownReference{item.path + ".item", item.item});
    return std::nullopt;
  }
  // Mode 0 allows only items of the row's own dataset. Under any other mode an item of another
  // dataset goes on to be bound.
  if (item.dataset != own_dataset && scope.mode == 0) {
    findings.push_back(finding_cause::Odm{
        path_diagnostic(DiagnosticKind::OdmInvalidContext, item.path,
                        {{"dataset", item.dataset}, {"location", odm_location_word(item.location)}})});
    return std::nullopt;
  }
  auto filter = bind_odm_filter(item, typing, findings);
  if (!filter) return std::unexpected(std::move(filter.error()));
  // The filter's findings are already in the list, so the item is dropped here without adding
  // another.
  if (!filter->has_value()) return std::nullopt;

  OdmItemRead read;
  read.dataset = item.dataset;
  read.item = item.item;
  read.oid = item.oid;
  read.path = item.path;
  read.row = row;
  read.selection = select_coordinates(scope, item.dataset, caller_flag);
  read.location = item.location;
  if (scope.mode != 0) {
    // A missing ItemOID column is an internal error and not a finding.
    const std::optional<DottedNameHit> column = lookup_dotted_name(typing, item.dataset + ".ItemOID");
    if (!column) return std::unexpected(PlanError(plan_error::Internal{}));
    // The stored column is one less than the position in the typing scope: position 3 is kept as
    // 2. Position 0 leaves the field unset, which also keeps the subtraction from wrapping.
    if (column->column.position != 0) read.item_oid_column = column->column.position - 1;
  }
  read.event = item.event;
  read.form = item.form;
  read.item_group = item.item_group;
  read.filter = std::move(**filter);
  // The last guard for items that were not built by lower_odm_item: an empty path, or an item text
  // that is not dataset, dot and oid joined, is refused as an invalid source.
  if (!validate_odm_item_read(read)) {
    return std::unexpected(PlanError(plan_error::InvalidPlan{PlanInvalidity::InvalidSource}));
  }
  return read;
}

}  // namespace quelt::binder

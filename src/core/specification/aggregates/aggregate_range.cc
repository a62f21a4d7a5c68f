#include "core/specification/aggregates/aggregate_range.h"

#include "core/specification/aggregates/aggregate_preparation.h"

namespace quelt {

namespace {

// The aggregate's relation has no name of its own to give a range
// diagnostic; its findings carry no owner.
constexpr ContextReference kAggregateRangeOwner{ContextReferenceKind::Unnamed, {}};

FindingCause aggregate_range_finding(Diagnostic diagnostic) {
  return finding_cause::AggregateDiagnostic{std::move(diagnostic)};
}

}  // namespace

std::expected<std::optional<BoundRange>, PlanError> bind_aggregate_between(
    const PreparedAggregate& aggregate, std::span<const CatalogName> relation_columns,
    const VariableScope& current_row, std::vector<FindingCause>& findings) {
  if (!aggregate.between) return std::nullopt;
  const RangeDeclaration& between = *aggregate.between;
  if (!between.lower && !between.upper) {
    findings.push_back(aggregate_range_finding(
        lookup_range_declaration_diagnostic(between.spec_path, kAggregateRangeOwner)));
    return std::nullopt;
  }
  std::vector<DonorField> fields;
  fields.reserve(relation_columns.size());
  for (const CatalogName& column : relation_columns) {
    fields.push_back(DonorField{column.name, true, column.type});
  }
  const DonorView relation{{}, fields, kAggregateRangeOwner.kind};
  // The lookup binder reports through Lookup findings; an aggregate's range
  // reports the same diagnostics as aggregate findings, in the same order.
  std::vector<FindingCause> range_findings;
  std::expected<RangeBinding, PlanError> bound =
      bind_range_lookup(between, relation, current_row, false, range_findings);
  for (FindingCause& finding : range_findings) {
    auto* lookup = std::get_if<finding_cause::Lookup>(&finding);
    findings.push_back(lookup != nullptr ? aggregate_range_finding(std::move(lookup->finding.diagnostic))
                                         : std::move(finding));
  }
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (auto* range = std::get_if<BoundRange>(&*bound)) return std::move(*range);
  return std::nullopt;
}

}  // namespace quelt

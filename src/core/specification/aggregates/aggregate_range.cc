#include "core/specification/aggregates/aggregate_range.h"

#include "core/specification/aggregates/aggregate_preparation.h"
#include "core/specification/finding_cause.h"

namespace quelt {

namespace {

// The aggregate's relation has no name of its own to give a range
// diagnostic; its findings carry no owner.
constexpr ContextReference kAggregateRangeOwner{ContextReferenceKind::Unnamed, {}};

FindingCause aggregate_range_finding(Diagnostic diagnostic) {
  return finding_cause::AggregateDiagnostic{std::move(diagnostic)};
}

// Whether the reducing row holds the value: one of its columns, or a field
// of the dataset its record comes from.
bool row_supplies_value(const VariableReference& value, const VariableScope& current_row,
                        std::string_view driver) {
  if (std::holds_alternative<variable_reference::Column>(value)) return true;
  const auto* field = std::get_if<variable_reference::SourceField>(&value);
  if (field == nullptr) return false;
  if (field->ordinal == 0) return true;
  return field->ordinal <= current_row.sources.size() &&
         current_row.sources[field->ordinal - 1].name == driver;
}

}  // namespace

std::expected<std::optional<BoundRange>, PlanError> bind_aggregate_between(
    const PreparedAggregate& aggregate, std::span<const CatalogName> relation_columns,
    const VariableScope& current_row, std::string_view driver, std::vector<FindingCause>& findings) {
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
  auto* range = std::get_if<BoundRange>(&*bound);
  if (range == nullptr) return std::nullopt;
  if (!row_supplies_value(range->value_reference, current_row, driver)) {
    findings.push_back(aggregate_range_finding(lookup_range_reference_diagnostic(
        between.spec_path + ".value", kAggregateRangeOwner, between.value)));
    return std::nullopt;
  }
  return std::move(*range);
}

}  // namespace quelt

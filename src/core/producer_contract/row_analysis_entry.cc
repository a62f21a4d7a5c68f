#include "core/producer_contract/row_analysis_entry.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/ast/specification.h"
#include "core/internal_error.h"
#include "core/producer_contract/declaration_lookup_internal.h"
#include "core/producer_contract/row_driver.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/specification/rows/finding_cause_diagnostics.h"
#include "core/specification/rows/rows_section.h"

namespace quelt {
namespace {

binder::DeclaredSource intermediate_declared_source(const Specification& specification,
                                                    const IntermediatePlan& plan) {
  binder::DeclaredSource source;
  source.name = plan.id;
  source.path = plan.spec_path;
  // An intermediate over the specification's own rows has them only once
  // prior row templates completed them; any other is read as a lookup.
  if (std::holds_alternative<PlannedSelfRows>(plan.source)) {
    source.reads = binder::DeclaredSource::Reads::CompletedRows;
  }
  if (plan.between) source.between_value = plan.between->value;
  if (const IntermediateDeclaration* declaration =
          contract_internal::find_intermediate(specification, plan.id)) {
    source.driver_fields = declared_lookup_options(*declaration);
  }
  return source;
}

// The call records as the rows section reads them: a call node names one
// call, the first the index lists under it.
rows::ProjectCallRecords project_call_records(const DonorCallIndex& index) {
  rows::ProjectCallRecords records;
  records.calls.reserve(index.calls.size());
  for (const DonorCall& call : index.calls) {
    rows::ProjectCallRecord record{call.spec_path, call.function, {}};
    for (const DonorCallArgument& argument : call.arguments) {
      record.arguments.push_back(rows::ProjectCallArgument{argument.name, argument.reference});
    }
    records.calls.push_back(std::move(record));
  }
  for (const auto& [node, calls] : index.calls_by_node) {
    if (!calls.empty()) records.by_node.emplace(node, static_cast<std::size_t>(calls.front()));
  }
  return records;
}

}  // namespace

std::vector<binder::DeclaredSource> specification_declared_sources(
    const Specification& specification, const IntermediatePlans& plans) {
  std::vector<binder::DeclaredSource> sources;
  sources.reserve(specification.inputs.size() + plans.plans.size());
  for (std::size_t position = 0; position < specification.inputs.size(); ++position) {
    const InputDeclaration& input = specification.inputs[position];
    binder::DeclaredSource source;
    source.name = input.name.text;
    source.reads = binder::DeclaredSource::Reads::Input;
    source.input_position = position;
    source.path = render_location(specification, input.location);
    sources.push_back(std::move(source));
  }
  for (const IntermediatePlan& plan : plans.plans) {
    sources.push_back(intermediate_declared_source(specification, plan));
  }
  return sources;
}

std::expected<std::optional<RowAnalysis>, rows::RowsSectionError> check_intermediate_driver_reads(
    const Specification& specification, std::span<const std::string> columns,
    std::string_view driver, const IntermediatePlans& order, const DonorCallIndex* calls) {
  if (specification.rows.empty()) return std::nullopt;
  // The rows section reads the catalogued names from the specification
  // itself; the contract's column list is made from them.
  QUELT_CHECK(std::ranges::equal(columns, specification.columns,
                                 [](const std::string& name, const ColumnDeclaration& column) {
                                   return name == column.name.text;
                                 }),
              "the contract's column list is the specification's");
  RowAnalysis analysis;
  analysis.declared_sources = specification_declared_sources(specification, order);
  std::optional<rows::ProjectCallRecords> records;
  if (calls != nullptr) records = project_call_records(*calls);
  std::expected<rows::RowsSection, rows::RowsSectionError> section = rows::build_row_templates(
      specification, driver, analysis.declared_sources, records ? &*records : nullptr);
  if (!section) return std::unexpected(std::move(section.error()));
  analysis.section = std::move(*section);
  return analysis;
}

std::vector<Diagnostic> check_grouped_row_aggregates(const FindingCause& problem) {
  if (std::holds_alternative<finding_cause::Withheld>(problem)) return {};
  return finding_cause_diagnostics(problem);
}

}  // namespace quelt

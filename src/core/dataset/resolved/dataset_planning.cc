/*
 * Turns decoded tables and a specification into a plan by running a fixed chain of steps, each
 * consuming the result of the one before. Column names and kinds are taken from the tables, but no
 * rows are read here. The first failing step ends the chain with a PlanError, while broken caller
 * guarantees trip QUELT_CHECK instead.
 */
#include "core/dataset/resolved/dataset_planning.h"

#include "core/ast/specification.h"
#include "core/column_table/column_table.h"
#include "core/dataset/resolved/aggregate_window_reads.h"
#include "core/dataset/resolved/plan_verification.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/dataset/resolved/stage_schedule.h"
#include "core/internal_error.h"
#include "core/specification/finding_cause.h"

namespace quelt::resolved {

RowsAnalysis::~RowsAnalysis() = default;

std::expected<ResolvedPlan, PlanError> plan_dataset(const Specification& specification,
                                                    std::span<const ColumnTable* const> tables,
                                                    std::uint64_t driver_input,
                                                    const RowsAnalysis& analysis) {
  // Schemas are matched to declared inputs by position, so two inputs with one table stop here.
  if (tables.size() != specification.inputs.size()) {
    return std::unexpected(PlanError{plan_error::SourceCount{}});
  }
  std::vector<TableSchema> schemas;
  schemas.reserve(tables.size());
  for (const ColumnTable* table : tables) {
    QUELT_CHECK(table != nullptr, "every decoded input table is handed over");
    std::vector<std::pair<std::string, ColumnType>> columns;
    columns.reserve(table->fields().size());
    for (const ColumnField& field : table->fields()) {
      // The cast relies on field kinds and ColumnType sharing the same numbering.
      columns.emplace_back(field.name, static_cast<ColumnType>(field.kind));
    }
    auto schema = table_schema_from_columns(columns);
    QUELT_CHECK(schema.has_value(), "a decoded table names each column once");
    schemas.push_back(*std::move(schema));
  }
  // The context holds views, so `schemas` must stay alive and unresized during the analysis.
  const PlanningContext context{specification.inputs, tables.size(), schemas, driver_input};
  auto analysed = analysis.analyze_row_declarations(specification, context);
  if (!analysed) return std::unexpected(std::move(analysed).error());
  QUELT_CHECK(*analysed != nullptr, "the row analysis answers a declaration");
  // This must precede scheduling, which takes over the analysed pointer.
  std::vector<FindingCause> window_reads = check_aggregate_window_reads(**analysed);
  if (!window_reads.empty()) {
    return std::unexpected(PlanError{plan_error::Invalid{std::move(window_reads)}});
  }
  auto plan = schedule_resolved_plan(std::move(*analysed));
  if (!plan) return std::unexpected(PlanError{plan_error::Resolution{std::move(plan).error()}});
  auto verified = verify_resolved_plan(*plan);
  if (!verified) {
    return std::unexpected(PlanError{plan_error::Resolution{std::move(verified).error()}});
  }
  // Verification yields no plan of its own; the scheduled one is moved out.
  return std::move(*plan);
}

}  // namespace quelt::resolved

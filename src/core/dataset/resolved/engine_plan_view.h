// A verified resolved plan as the columnar engine reads it. The plan's value
// nodes are lowered once into the engine's node payloads, sharing the bound
// expressions, flags and kernel operations the plan holds; regions,
// templates, bindings, handlers, order keys and the schedule's checkpoints
// and partition answers are read from the plan itself.
//
// The engine takes the output region with its inputs, templates, row and
// column bindings and the value nodes the plan build makes of literals,
// reads of the source and of output columns, formulas, predicates, flags,
// case, first_available, pass-through, the value and text functions,
// project function calls, windows over the output columns, aggregates (keyed
// over a source, or over the output rows grouped by columns, with their
// filters, ranges over a column and derive steps), and declared lookups and
// joins with the nodes that read through them (a lookup's derived fields
// completed in a region of their own over each donor record), pair
// relations (their derivations completed likewise over each joined record)
// with the lookups over them, and the plan's column and dataset
// verifications. A plan that holds anything else (another nested region,
// or a node the engine cannot evaluate) is refused with Unsupported naming
// it, before any data is read.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/dataset/columnar/plan/plan_view.h"
#include "core/plan/plan_records.h"

namespace quelt::resolved {

class ResolvedPlan;

class EnginePlanView final : public PlanView {
 public:
  static std::expected<EnginePlanView, ResolutionError> lower(
      std::shared_ptr<const ResolvedPlan> plan);

  EnginePlanView(EnginePlanView&&) noexcept;
  EnginePlanView& operator=(EnginePlanView&&) noexcept;
  ~EnginePlanView() override;

  const ResolvedPlan& plan() const;

  std::uint64_t template_count() const override;
  PlanTemplateRange template_range(std::uint64_t index) const override;
  PlanRegionRange region_range(std::uint64_t index) const override;
  ColumnId binding_column(std::uint64_t index) const override;
  std::uint64_t order_key_count() const override;
  PlanOrderKey order_key(std::uint64_t index) const override;
  std::uint64_t check_count() const override;
  PlanCheckRecord check_record(std::uint64_t index) const override;

  quelt::PlanRegion region(std::uint32_t id) const override;
  quelt::PlanTemplate row_template(TemplateId id) const override;
  quelt::PlanBinding binding(BindingId id) const override;
  const PlanValueNode& value_node(std::uint32_t id) const override;
  std::span<const BindingId> column_bindings(ColumnId column) const override;
  std::span<const ColumnId> output_key_columns() const override;
  std::span<const HandlerEntry> handlers() const override;
  std::span<const FieldDescriptor> driver_source_fields(std::uint32_t id) const override;
  std::span<const std::string> project_functions() const override;
  RelationSourceKind relation_source(std::uint32_t relation) const override;
  std::optional<HandlerLevel> stage_checkpoint(const RowStage& stage) const override;
  const quelt::PlanCheck& check(CheckId id) const override;
  std::optional<ColumnType> intermediate_field_type(std::uint64_t intermediate,
                                                    std::uint64_t field) const override;
  std::span<const ColumnId> key_grain_columns() const override;
  std::optional<RowStage> partition_check(std::uint64_t key_count) const override;
  std::optional<std::vector<std::uint64_t>> partition_keys(std::uint64_t key_count) const override;
  std::string stage_label(const RowStage& stage) const override;
  const PlanRelation& relation(std::uint32_t id) const override;
  std::span<const Diagnostic> deferred_intermediate_findings() const override;

  struct Tables;

 private:
  explicit EnginePlanView(std::unique_ptr<Tables> tables);
  std::unique_ptr<Tables> tables_;
};

}  // namespace quelt::resolved

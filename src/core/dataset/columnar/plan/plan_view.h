// What the columnar operations read of a resolved dataset plan: its
// templates with the columns and regions they own, the regions' bindings,
// the output order keys and the check records. The plan itself implements
// this view, so the columnar layer never depends on the plan's own types.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/check_kind.h"
#include "core/plan/plan_records.h"

namespace quelt {

// A template's columns [first_column, end_column) and regions
// [first_region, end_region).
struct PlanTemplateRange {
  ColumnId first_column;
  ColumnId end_column;
  std::uint64_t first_region = 0;
  std::uint64_t end_region = 0;
};

// A region's bindings [first_binding, end_binding).
struct PlanRegionRange {
  std::uint64_t first_binding = 0;
  std::uint64_t end_binding = 0;
};

struct PlanOrderKey {
  ColumnId column;
  std::uint8_t descending = 0;
  std::uint8_t missing_first = 0;
};

// Every kind but the key and intermediate uniqueness checks is a column or
// dataset check.
struct PlanCheckRecord {
  PlanCheckKind kind = PlanCheckKind::NotMissing;
  std::string_view name;
  std::uint8_t flag = 0;
};

enum class ColumnType : std::uint8_t;
struct Diagnostic;
struct PlanCheck;
struct PlanRegion;
struct PlanTemplate;
struct PlanBinding;
struct PlanValueNode;
struct HandlerEntry;
struct FieldDescriptor;
struct PlanRelation;

class PlanView {
 public:
  virtual ~PlanView();

  virtual std::uint64_t template_count() const = 0;
  virtual PlanTemplateRange template_range(std::uint64_t index) const = 0;
  virtual PlanRegionRange region_range(std::uint64_t index) const = 0;
  // The column the binding completes.
  virtual ColumnId binding_column(std::uint64_t index) const = 0;
  // The output order keys in declared order.
  virtual std::uint64_t order_key_count() const = 0;
  virtual PlanOrderKey order_key(std::uint64_t index) const = 0;
  virtual std::uint64_t check_count() const = 0;
  virtual PlanCheckRecord check_record(std::uint64_t index) const = 0;

  // The execution side. Every id outside its table is a broken plan
  // invariant, checked in every build.
  virtual PlanRegion region(std::uint32_t id) const = 0;
  virtual PlanTemplate row_template(TemplateId id) const = 0;
  virtual PlanBinding binding(BindingId id) const = 0;
  virtual const PlanValueNode& value_node(std::uint32_t id) const = 0;
  // The bindings that complete the column, in id order.
  virtual std::span<const BindingId> column_bindings(ColumnId column) const = 0;
  virtual std::span<const ColumnId> output_key_columns() const = 0;
  virtual std::span<const HandlerEntry> handlers() const = 0;
  virtual std::span<const FieldDescriptor> driver_source_fields(std::uint32_t id) const = 0;
  // The project functions the plan calls.
  virtual std::span<const std::string> project_functions() const = 0;
  virtual RelationSourceKind relation_source(std::uint32_t relation) const = 0;
  // The handler level of region 0's observed checkpoint for the stage; none
  // when the stage is not observed. Host calls ask for row-at-a-time
  // evaluation.
  virtual std::optional<HandlerLevel> stage_checkpoint(const RowStage& stage) const = 0;
  // The declaration of check `id` (below check_count()).
  virtual const PlanCheck& check(CheckId id) const = 0;
  // The type of field `field` of the declared intermediate numbered
  // `intermediate`, as a verification predicate reads it; none beyond the
  // intermediate's fields. A number that names no declared intermediate
  // holding a relation declaration is a broken plan invariant.
  virtual std::optional<ColumnType> intermediate_field_type(std::uint64_t intermediate,
                                                            std::uint64_t field) const = 0;
  // The key-grain columns of region 0, in order.
  virtual std::span<const ColumnId> key_grain_columns() const = 0;
  // Partitioned execution with `key_count` leading output keys: the first
  // step of region 0 that forbids it (none when the plan is ready), and the
  // label that names a step in a refusal.
  virtual std::optional<RowStage> partition_check(std::uint64_t key_count) const = 0;
  // The driver fields along which region 0's rows may be cut into chunks
  // with `key_count` leading output keys: none when they cannot be cut, an
  // empty list when any cut by size is safe.
  virtual std::optional<std::vector<std::uint64_t>> partition_keys(std::uint64_t key_count) const = 0;
  virtual std::string stage_label(const RowStage& stage) const = 0;
  // The relation's declaration with its regions; every relation holds one.
  virtual const PlanRelation& relation(std::uint32_t id) const = 0;
  // The findings that binding recorded for an intermediate of region 0 and
  // left to the run: those of the first intermediate, in id order, that
  // holds any; empty when none does.
  virtual std::span<const Diagnostic> deferred_intermediate_findings() const;
};

}  // namespace quelt

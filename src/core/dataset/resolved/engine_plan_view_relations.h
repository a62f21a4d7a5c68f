// The engine's form of a plan's named relations and joins: a declared
// lookup (over an input, the driver's own rows or the completed output
// rows) becomes a relation declaration with its key, range, nearest
// clause, filter, selection, absent answer and unique verifications; a pair relation the join of its two sides;
// a join record becomes a relation read
// through its join; and the value nodes that read through either get the
// engine's payloads. Only the engine plan view uses these.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/plan/plan_records.h"

namespace quelt {
struct CurrentField;
struct FieldDescriptor;
struct PlanRelation;
struct PlanValueNode;
}  // namespace quelt

namespace quelt::resolved {

class ResolvedPlan;
struct PlanIntermediate;

// Whether the intermediate is a declared lookup or a join record, which
// lower_engine_relation takes; aggregates and ODM reads are lowered apart.
bool is_engine_relation(const PlanIntermediate& intermediate);

// The relation of intermediate `id` of region 0. `source_fields` are the
// fields of every plan source by source id, `output_columns` region 0's
// columns. A pair relation joins two declared inputs and completes its
// derivations in its nested region. What the engine cannot read (another
// nested region, a key expression, a filter of a join that reads the
// current row) is refused by name.
std::expected<PlanRelation, ResolutionError> lower_engine_relation(
    const ResolvedPlan& plan, std::uint32_t id,
    std::span<const std::vector<FieldDescriptor>> source_fields,
    std::span<const FieldDescriptor> output_columns);

// A field of the record that drives the current row, `column` of the
// row's source rows, read under `label`; the label must outlive the plan
// view (the plan's shared names do).
CurrentField source_rows_field(std::string_view label, std::uint32_t column);

// Fills the payload of a node that reads through a relation (node kinds 26
// to 29); its reads are set by the caller.
std::expected<void, ResolutionError> lower_relation_read_node(const ResolvedPlan& plan,
                                                              std::uint32_t id,
                                                              PlanValueNode& lowered);

}  // namespace quelt::resolved

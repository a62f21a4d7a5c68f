// The aggregates of a resolved plan as the columnar engine takes them: a
// keyed aggregate reduces the records of a source matched by the current
// row's key (and range), a grouped aggregate the completed output rows that
// share the current row's group_by columns. Derive steps become per-record
// columns of the related rows; the reduction's options and STR_JOIN order
// come from the binder's record.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/plan/plan_records.h"

namespace quelt {
struct AggregatePlan;
struct FieldDescriptor;
struct NodeRead;
}  // namespace quelt

namespace quelt::resolved {

class ResolvedPlan;
struct PlanIntermediate;

// Whether the record is the relation of an aggregate.
bool aggregate_relation_record(const PlanIntermediate& intermediate);

// What of an aggregate's relation the engine cannot take, named; none when
// it can take it.
std::optional<std::string> unsupported_aggregate_relation(const PlanIntermediate& intermediate);

// The engine relation of aggregate record `id`: the source a keyed
// aggregate reads, matched by output columns or literals at the related key
// columns; the dataset's own rows for a grouped aggregate (whose rows the
// aggregate finds itself).
std::expected<PlanRelation, ResolutionError> aggregate_relation(
    const ResolvedPlan& plan, std::uint32_t id,
    std::span<const std::vector<FieldDescriptor>> source_fields,
    std::span<const FieldDescriptor> output_columns);

// For every node inside a derive step of an aggregate, the aggregate node:
// the step is evaluated once per related record, so its reads of the
// aggregate's relation read the record.
std::vector<std::optional<std::uint32_t>> derive_step_owners(const ResolvedPlan& plan);

// A read of a node inside a derive step of aggregate node `aggregate`, as
// the engine reads it at the related record: a field of the record, an
// earlier step's variable, or a value of the current row (a field of a
// joined lookup), the last two as the record's current values. An error
// names a read the engine cannot take there.
std::expected<NodeRead, std::string_view> derive_step_read(const ResolvedPlan& plan,
                                                           std::uint32_t aggregate,
                                                           const NodeRead& read);

// The engine's form of aggregate node `node`.
std::expected<std::shared_ptr<const AggregatePlan>, std::string_view> aggregate_node_plan(
    const ResolvedPlan& plan, std::uint32_t node);

}  // namespace quelt::resolved

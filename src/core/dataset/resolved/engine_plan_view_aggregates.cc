#include "core/dataset/resolved/engine_plan_view_aggregates.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/ast/ast_node.h"
#include "core/dataset/columnar/plan/aggregate_plan.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/engine_plan_view_relations.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/expression/bound_expression.h"
#include "core/internal_error.h"
#include "core/specification/aggregates/bound_aggregate.h"

namespace quelt::resolved {

namespace {

const analysed::AggregateRead* aggregate_read_of(const ValueNode& node) {
  const auto* bound = std::get_if<analysed::NodeRef>(&node.source);
  if (bound == nullptr || *bound == nullptr) return nullptr;
  const auto* aggregate = std::get_if<analysed::node::Aggregate>(&(*bound)->payload);
  return aggregate == nullptr ? nullptr : aggregate->read.get();
}

// The derive-binding nodes of an aggregate node, in binding order.
std::vector<std::uint32_t> derive_binding_nodes(const ResolvedPlan& plan, std::uint32_t node) {
  std::vector<std::uint32_t> bindings;
  for (const NodeOperand& operand : plan.node_operands(node)) {
    if (operand.role == kDeriveBinding) bindings.push_back(operand.node);
  }
  return bindings;
}

// Whether an aggregate's records are rows of a source: the rows matched in
// it, or the rows of it that drove the current row.
bool reduces_source_rows(const PlanIntermediate& intermediate) {
  return intermediate.source_kind == IntermediateSource::Source ||
         intermediate.source_kind == IntermediateSource::OwnRows;
}

// How many fields each record of an aggregate's relation has: those of its
// source, or the output columns of a grouped aggregate. The derive steps'
// variables are numbered after them.
std::uint64_t aggregate_relation_fields(const ResolvedPlan& plan,
                                        const PlanIntermediate& intermediate) {
  if (reduces_source_rows(intermediate)) return plan.source(intermediate.source_id).fields.size();
  return plan.region_columns(intermediate.region).size();
}

std::optional<ColumnType> derive_step_type(std::uint8_t code) {
  if (code > static_cast<std::uint8_t>(ColumnType::DateTime)) return std::nullopt;
  return static_cast<ColumnType>(code);
}

// Every node inside the derive steps of aggregate node `aggregate`, each
// once, in no particular order.
std::vector<std::uint32_t> derive_step_nodes(const ResolvedPlan& plan, std::uint32_t aggregate) {
  std::vector<std::uint32_t> found;
  std::vector<std::uint8_t> seen(plan.nodes.size(), 0);
  std::vector<std::uint32_t> pending = derive_binding_nodes(plan, aggregate);
  // Node ids are handed out in post-order, so a subtree holds no cycle;
  // the walk still visits each node once.
  while (!pending.empty()) {
    const std::uint32_t current = pending.back();
    pending.pop_back();
    QUELT_CHECK_LT(current, seen.size(), "an operand is a value node");
    if (seen[current] != 0) continue;
    seen[current] = 1;
    found.push_back(current);
    for (const NodeOperand& operand : plan.node_operands(current)) pending.push_back(operand.node);
  }
  return found;
}

// A derive step's read of its own record, as the engine reads it there: a
// field of the record (over output rows, a column of the related row), or
// a variable of an earlier step, which follows the relation's fields and is
// read as the record's current value. None for a read of anything else.
std::optional<NodeRead> derive_record_read(const ResolvedPlan& plan, std::uint32_t relation,
                                           const NodeRead& read) {
  const PlanIntermediate& intermediate = plan.intermediate(relation);
  if (read.kind == kFieldRead && read.first == relation) {
    const std::uint64_t fields = aggregate_relation_fields(plan, intermediate);
    if (read.second >= fields) {
      return NodeRead{ReadKind::CurrentValue, static_cast<std::uint32_t>(read.second - fields), 0};
    }
    return NodeRead{ReadKind::SourceField, read.second, 0};
  }
  if (read.kind == kColumnRead && intermediate.origin == IntermediateOrigin::GroupedAggregate) {
    const U32Range columns = plan.region_columns(intermediate.region);
    QUELT_CHECK(read.first >= columns.first && read.first < columns.end,
                "a derive step reads a column of its region");
    return NodeRead{ReadKind::SourceField, read.first - columns.first, 0};
  }
  return std::nullopt;
}

// How the engine reads, at the current row, a value a derive step reads
// besides its record: a field of a lookup joined to the current row.
std::expected<NodeRead, std::string_view> derive_current_form(const ResolvedPlan& plan,
                                                              const NodeRead& read) {
  if (read.kind == kFieldRead && read.first < plan.intermediates.size() &&
      is_engine_relation(plan.intermediate(read.first))) {
    return NodeRead{ReadKind::Relation, read.first, read.second};
  }
  return std::unexpected("a derive step reading the current row");
}

bool same_read(const NodeRead& a, const NodeRead& b) {
  return a.kind == b.kind && a.first == b.first && a.second == b.second;
}

// A value of the current row the derive steps read, with the name of the
// first node that reads it.
struct DeriveCurrentRead {
  NodeRead read;
  std::string name;
};

// The values of the current row that the derive steps of aggregate node
// `aggregate` read, each once, ordered by read: the order of the current
// values after the steps' variables.
std::vector<DeriveCurrentRead> derive_current_reads(const ResolvedPlan& plan,
                                                    std::uint32_t aggregate) {
  const std::uint32_t relation = plan.node(aggregate).subject;
  std::vector<std::uint32_t> nodes = derive_step_nodes(plan, aggregate);
  std::sort(nodes.begin(), nodes.end());
  std::vector<DeriveCurrentRead> currents;
  for (const std::uint32_t node : nodes) {
    for (const NodeRead& read : plan.node_reads(node)) {
      if (derive_record_read(plan, relation, read)) continue;
      const bool listed =
          std::any_of(currents.begin(), currents.end(),
                      [&](const DeriveCurrentRead& entry) { return same_read(entry.read, read); });
      if (!listed) currents.push_back(DeriveCurrentRead{read, std::string(plan.node(node).label)});
    }
  }
  std::stable_sort(currents.begin(), currents.end(),
                   [](const DeriveCurrentRead& a, const DeriveCurrentRead& b) {
                     return std::tie(a.read.kind, a.read.first, a.read.second) <
                            std::tie(b.read.kind, b.read.first, b.read.second);
                   });
  return currents;
}

}  // namespace

bool aggregate_relation_record(const PlanIntermediate& intermediate) {
  switch (intermediate.origin) {
    case IntermediateOrigin::KeyedAggregate:
    case IntermediateOrigin::GroupedAggregate:
    case IntermediateOrigin::UnkeyedAggregate:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> unsupported_aggregate_relation(const PlanIntermediate& intermediate) {
  const std::string name = *intermediate.name;
  switch (intermediate.origin) {
    case IntermediateOrigin::KeyedAggregate:
      if (intermediate.source_kind != IntermediateSource::Source) {
        return "a keyed aggregate over other rows than a source (" + name + ")";
      }
      if (intermediate.operand_flag) {
        return "an aggregate key expression reading the current row (" + name + ")";
      }
      break;
    case IntermediateOrigin::GroupedAggregate:
      // The grouped rows are the output region's own: a nested region's
      // rows are never completed as a dataset the engine can group.
      if (intermediate.region != 0) return "a grouped aggregate of a nested region (" + name + ")";
      if (intermediate.range) return "a grouped aggregate with a range (" + name + ")";
      break;
    case IntermediateOrigin::UnkeyedAggregate:
      // The rows that drove a grouped row template's row: its group.
      if (intermediate.source_kind != IntermediateSource::OwnRows) {
        return "an aggregate over other rows than the driving rows (" + name + ")";
      }
      if (intermediate.range)
        return "an aggregate over the driving rows with a range (" + name + ")";
      break;
    default:
      return "an aggregate over an unknown relation (" + name + ")";
  }
  if (intermediate.selection || intermediate.nearest.tag != MatchOperandTag::Absent ||
      intermediate.derivation_region || intermediate.pair_region) {
    return "an aggregate form the engine cannot take (" + name + ")";
  }
  return std::nullopt;
}

std::expected<PlanRelation, ResolutionError> aggregate_relation(
    const ResolvedPlan& plan, std::uint32_t id,
    std::span<const std::vector<FieldDescriptor>> source_fields,
    std::span<const FieldDescriptor> output_columns) {
  const PlanIntermediate& intermediate = plan.intermediate(id);
  const std::string name = *intermediate.name;
  const U32Range columns = plan.region_columns(0);
  PlanRelation relation;
  relation.owner_index = id - plan.region_intermediates(0).first;
  RelationDeclaration& declaration = relation.declaration;
  declaration.name = name;
  declaration.intermediate = name;
  if (intermediate.origin == IntermediateOrigin::GroupedAggregate) {
    // The aggregate groups the completed rows itself; the relation only
    // holds the aggregate's place among the region's relations.
    declaration.source = RelationSourceKind::SelfRows;
    declaration.fields.assign(output_columns.begin(), output_columns.end());
    return relation;
  }
  const U32Range sources = plan.region_sources(0);
  QUELT_CHECK(intermediate.source_id >= sources.first && intermediate.source_id < sources.end,
              "an aggregate reads a source of its region");
  if (intermediate.source_id == sources.first) {
    declaration.source = RelationSourceKind::PrimaryInput;
  } else {
    declaration.source = RelationSourceKind::Input;
    declaration.input = intermediate.source_id - sources.first - 1;
  }
  QUELT_CHECK_LT(intermediate.source_id, source_fields.size(), "a source of the plan");
  declaration.fields = source_fields[intermediate.source_id];
  for (const MatchOperand& operand : intermediate.key_operands) {
    SelectorPart part;
    part.key_column = operand.key_position;
    part.text = name;
    if ((operand.tag == MatchOperandTag::Column || operand.tag == MatchOperandTag::DataColumn) &&
        operand.column_kind == MatchColumnKind::OutputColumn) {
      QUELT_CHECK(operand.column >= columns.first && operand.column < columns.end,
                  "a key operand reads an output column");
      const std::uint64_t position = operand.column - columns.first;
      part.text = output_columns[position].name;
      part.form = selector_part::Plain{RelationVariable{part.text, false, position, 0, {}, {}}};
    } else if (operand.tag == MatchOperandTag::Literal) {
      part.form = selector_part::Literal{operand.literal};
    } else {
      return std::unexpected(
          resolution_error::Unsupported{"an aggregate key the engine cannot take (" + name + ")"});
    }
    declaration.key.push_back(std::move(part));
  }
  return relation;
}

std::vector<std::optional<std::uint32_t>> derive_step_owners(const ResolvedPlan& plan) {
  std::vector<std::optional<std::uint32_t>> owners(plan.nodes.size());
  for (std::uint32_t node = 0; node < plan.nodes.size(); ++node) {
    if (plan.node(node).kind != ValueNodeKind::Aggregate) continue;
    for (const std::uint32_t step_node : derive_step_nodes(plan, node)) owners[step_node] = node;
  }
  return owners;
}

std::expected<NodeRead, std::string_view> derive_step_read(const ResolvedPlan& plan,
                                                           std::uint32_t aggregate,
                                                           const NodeRead& read) {
  const std::uint32_t relation = plan.node(aggregate).subject;
  if (const std::optional<NodeRead> record = derive_record_read(plan, relation, read)) {
    return *record;
  }
  if (auto form = derive_current_form(plan, read); !form) return std::unexpected(form.error());
  const std::vector<DeriveCurrentRead> currents = derive_current_reads(plan, aggregate);
  const auto found =
      std::find_if(currents.begin(), currents.end(),
                   [&](const DeriveCurrentRead& entry) { return same_read(entry.read, read); });
  QUELT_CHECK(found != currents.end(), "a derive step's read of the current row is listed");
  const std::uint64_t variables = derive_binding_nodes(plan, aggregate).size();
  return NodeRead{ReadKind::CurrentValue,
                  static_cast<std::uint32_t>(variables + (found - currents.begin())), 0};
}

namespace {

using PlanStatus = std::expected<void, std::string_view>;

// The reducer's names, each at the related view's column its read names (a
// column past the relation's own fields is a derive step's variable); then
// every field of the relation under its bare name as well, which a
// reduction's column argument may carry. Sorted by name.
PlanStatus add_aggregate_fields(const ResolvedPlan& plan, const PlanIntermediate& intermediate,
                                const analysed::AggregateRead& read, AggregatePlan& built) {
  const std::vector<std::string>& names = read.reducer->identifiers;
  if (names.size() != read.reads.size()) {
    return std::unexpected("an aggregate whose names and reads differ in number");
  }
  const auto add_field = [&](const std::string& name, std::uint64_t column) {
    const bool known =
        std::any_of(built.fields.begin(), built.fields.end(),
                    [&](const AggregateFieldColumn& field) { return field.name == name; });
    if (!known) built.fields.push_back(AggregateFieldColumn{name, column});
  };
  for (std::size_t index = 0; index < names.size(); ++index)
    add_field(names[index], read.reads[index]);
  const std::uint64_t relation_fields = aggregate_relation_fields(plan, intermediate);
  for (std::uint64_t column = 0; column < relation_fields; ++column) {
    const std::string& name =
        reduces_source_rows(intermediate)
            ? plan.source(intermediate.source_id).fields[column].name
            : *plan.column(ColumnId{static_cast<std::uint32_t>(
                               plan.region_columns(intermediate.region).first + column)})
                   .name;
    add_field(name, column);
  }
  std::sort(
      built.fields.begin(), built.fields.end(),
      [](const AggregateFieldColumn& a, const AggregateFieldColumn& b) { return a.name < b.name; });
  return {};
}

// One binding per reduction: of a column, of the row count, or of an
// expression.
void add_reduction_bindings(const analysed::AggregateRead& read, AggregatePlan& built) {
  const std::vector<AdmittedReduction>& reductions = read.reducer->reductions;
  for (std::size_t entry = 0; entry < reductions.size(); ++entry) {
    AggregateBinding binding;
    binding.reducer = reductions[entry].reducer;
    binding.reduction = entry;
    if (const auto* column = std::get_if<reduction_argument::Column>(&reductions[entry].argument)) {
      binding.field = column->name;
    } else if (std::holds_alternative<reduction_argument::RecordStar>(reductions[entry].argument)) {
      binding.kind = AggregateBindingKind::RowCount;
    } else {
      binding.kind = AggregateBindingKind::Expression;
    }
    built.bindings.push_back(std::move(binding));
  }
}

// The current row's value of `between` is one of its columns, or a field of
// the record that drives the row, read through the row's source rows as a
// lookup's range reads it.
std::expected<AggregateRange, std::string_view> keyed_aggregate_range(
    const ResolvedPlan& plan, const PlanIntermediate& intermediate,
    const analysed::AggregateRead& read) {
  const PlanRead& value = intermediate.range->value;
  AggregateRange range;
  if (intermediate.range->lower) range.lower = *intermediate.range->lower;
  if (intermediate.range->upper) range.upper = *intermediate.range->upper;
  if (value.kind == kColumnRead) {
    const U32Range columns = plan.region_columns(intermediate.region);
    QUELT_CHECK(value.first >= columns.first && value.first < columns.end,
                "a range value reads a column of its region");
    range.operand = CurrentField{current_field::Column{value.first - columns.first}};
    range.operand_name = *plan.column(ColumnId{value.first}).name;
    return range;
  }
  if (value.kind == kValueRead && read.bound != nullptr && read.bound->range.has_value()) {
    // The label is the value as written, which the plan's shared aggregate
    // keeps for as long as the plan lives.
    const std::string_view label = read.bound->range->value;
    range.operand = source_rows_field(label, value.first);
    range.operand_name = std::string(label);
    return range;
  }
  return std::unexpected("an aggregate range over a value outside the current row");
}

// A keyed aggregate's key parts by related column, which a key type conflict
// names, and its range.
PlanStatus add_keyed_source(const ResolvedPlan& plan, std::uint32_t subject,
                            const PlanIntermediate& intermediate,
                            const analysed::AggregateRead& read, AggregatePlan& built) {
  built.source = aggregate_source::Keyed{subject};
  for (const MatchOperand& operand : intermediate.key_operands) {
    AggregateKeyBinding key{operand.key_position, read.name, 0};
    if (operand.tag == MatchOperandTag::Column || operand.tag == MatchOperandTag::DataColumn) {
      const U32Range columns = plan.region_columns(intermediate.region);
      if (operand.column_kind == MatchColumnKind::OutputColumn && operand.column >= columns.first &&
          operand.column < columns.end) {
        key.name = *plan.column(ColumnId{operand.column}).name;
        key.current_column = operand.column - columns.first;
      }
    }
    built.key_bindings.push_back(std::move(key));
  }
  if (intermediate.range) {
    std::expected<AggregateRange, std::string_view> range =
        keyed_aggregate_range(plan, intermediate, read);
    if (!range) return std::unexpected(range.error());
    built.range = *std::move(range);
  }
  return {};
}

PlanStatus add_aggregate_source(const ResolvedPlan& plan, std::uint32_t subject,
                                const PlanIntermediate& intermediate,
                                const analysed::AggregateRead& read, AggregatePlan& built) {
  switch (intermediate.origin) {
    case IntermediateOrigin::KeyedAggregate:
      return add_keyed_source(plan, subject, intermediate, read, built);
    case IntermediateOrigin::GroupedAggregate: {
      built.source = aggregate_source::Grouped{};
      const U32Range columns = plan.region_columns(intermediate.region);
      for (const MatchOperand& operand : intermediate.key_operands) {
        QUELT_CHECK(operand.column >= columns.first && operand.column < columns.end,
                    "a group_by column of the region");
        built.group_keys.push_back(operand.column - columns.first);
      }
      return {};
    }
    case IntermediateOrigin::UnkeyedAggregate:
      built.source = aggregate_source::Driver{};
      return {};
    default:
      return std::unexpected("an aggregate over an unknown relation");
  }
}

// The derive steps' columns, each with its declared type and conversion
// fallback, and their reads of the current row.
PlanStatus add_derive_steps(const ResolvedPlan& plan, std::uint32_t node, AggregatePlan& built) {
  for (const std::uint32_t binding_node : derive_binding_nodes(plan, node)) {
    const ValueNode& holder = plan.node(binding_node);
    const auto* binding =
        std::get_if<std::shared_ptr<const analysed::DeriveBinding>>(&holder.source);
    const std::span<const NodeOperand> operands = plan.node_operands(binding_node);
    if (binding == nullptr || *binding == nullptr || operands.size() != 1) {
      return std::unexpected("a derive step without its derivation");
    }
    const std::optional<ColumnType> type = derive_step_type((*binding)->type);
    if (!type) return std::unexpected("a derive step without a declared type");
    AggregateDerivedColumn column;
    column.node = operands.front().node;
    column.type = *type;
    column.label = (*binding)->name;
    if ((*binding)->conversion_handler) {
      column.fallback_handler = *(*binding)->conversion_handler;
      column.fallback = (*binding)->companion;
    }
    built.derived.push_back(std::move(column));
  }
  for (const DeriveCurrentRead& current : derive_current_reads(plan, node)) {
    auto form = derive_current_form(plan, current.read);
    if (!form) return std::unexpected(form.error());
    built.derive_current.push_back(AggregateCurrentRead{*form, current.name});
  }
  return {};
}

void add_reduction_options(const BoundAggregate& bound, AggregatePlan& built) {
  built.options.separator = bound.separator;
  built.options.distinct = bound.distinct;
  built.options.quantile = bound.quantile;
  for (const BoundAggregateOrderTerm& term : bound.order_by) {
    // Without a declared placement missing values sort first when ascending
    // and last when descending.
    const bool missing_first = term.nulls == NullsPlacement::First ||
                               (term.nulls == NullsPlacement::Unspecified && !term.descending);
    built.order_by.push_back(RelationOrderTerm{term.position, term.descending, missing_first});
  }
}

}  // namespace

std::expected<std::shared_ptr<const AggregatePlan>, std::string_view> aggregate_node_plan(
    const ResolvedPlan& plan, std::uint32_t node) {
  const ValueNode& value_node = plan.node(node);
  const analysed::AggregateRead* read = aggregate_read_of(value_node);
  if (read == nullptr || read->reducer == nullptr) {
    return std::unexpected("an aggregate without its reducer");
  }
  const PlanIntermediate& intermediate = plan.intermediate(value_node.subject);
  auto built = std::make_shared<AggregatePlan>();
  built->name = read->name;
  // The reduction's failures quote the expression as written.
  built->expression_text = read->bound != nullptr ? read->bound->expr_text : read->name;
  built->expression = read->reducer;
  if (PlanStatus fields = add_aggregate_fields(plan, intermediate, *read, *built); !fields) {
    return std::unexpected(fields.error());
  }
  add_reduction_bindings(*read, *built);
  built->variable = read->reducer->root_reduction;
  if (PlanStatus source =
          add_aggregate_source(plan, value_node.subject, intermediate, *read, *built);
      !source) {
    return std::unexpected(source.error());
  }
  built->filter = intermediate.donor_filter;
  if (PlanStatus steps = add_derive_steps(plan, node, *built); !steps) {
    return std::unexpected(steps.error());
  }
  if (read->bound != nullptr) add_reduction_options(*read->bound, *built);
  return built;
}

}  // namespace quelt::resolved

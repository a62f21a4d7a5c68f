// Reads that look up records of their own: an `odm` item read, which finds
// the ODM record the current row identifies, and an aggregate, which
// reduces the records of one relation. Each appends an intermediate record
// for its relation and fills the node that reads it.
#include <algorithm>
#include <array>
#include <string>

#include "core/dataset/resolved/plan_build_internal.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt::resolved {

namespace {

// Given to the read context as its output column count. No smaller column position reaches it, so
// a filter's columns are never taken for derive binding variables, which start at that count.
constexpr std::uint64_t kRelationFieldsOnly = ~std::uint64_t{0};
// StudyOID, SubjectKey, StudyEventOID, StudyEventRepeatKey, FormOID,
// FormRepeatKey, ItemGroupOID, ItemGroupRepeatKey.
constexpr std::array<std::uint32_t, 8> kStandardRecordIdentity{0, 2, 3, 4, 5, 6, 7, 8};
constexpr std::uint32_t kOdmValueField = 10;

// Numbers a declaration's sources with its own source first and the inputs after it: with
// first_source 3, input 0 is source 4 and input 1 is source 5. An input past the declared list is
// an error, so callers may index `inputs` with the same number once this succeeds.
std::expected<std::uint32_t, ResolutionError> input_source_id(const ReadScope& scope,
                                                              std::uint64_t input) {
  if (input >= scope.declaration->inputs.size()) {
    return std::unexpected(unsupported_at("source outside the plan", input + 1));
  }
  return checked_u32(scope.first_source + input + 1);
}

std::expected<std::uint32_t, ResolutionError> append_relation_record(PlanBuilder& builder,
                                                                     PlanIntermediate record) {
  // The size before the push is the index the record will get, so these two steps must stay in
  // this order.
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t id, checked_u32(builder.plan.intermediates.size()));
  builder.plan.intermediates.push_back(std::move(record));
  return id;
}

// The filter of a relation read over its records: operands are fields of
// the relation, columns those of the current row.
ResolutionStatus lower_relation_filter(PlanBuilder& builder, const ReadScope& scope,
                                       std::uint32_t id, const analysed::PredicateRef& filter) {
  // A null filter is valid and leaves donor_filter unset, which walk_tree reads as no filter tree
  // to visit.
  if (filter == nullptr) return {};
  QUELT_ASSIGN_OR_RETURN(
      const std::uint32_t node,
      lower_predicate_node(builder, scope, filter,
                           read_context::Intermediate{id, kRelationFieldsOnly, 0}));
  // Looked up by id only now, because lowering the predicate works on the same builder and a
  // reference taken earlier would dangle if it appended intermediates.
  builder.plan.intermediates[id].donor_filter = node;
  return {};
}

}  // namespace

// Builds the record in full, appends it, then lowers the filter, whose read context needs the new
// id. The node ends up with a single field read of that record.
ResolutionStatus lower_odm_item_read(PlanBuilder& builder, const ReadScope& scope,
                                     NodeDraft& draft, const analysed::OdmItemRead& read) {
  PlanIntermediate record;
  switch (read.source) {
    case analysed::OdmItemSource::OwnSource:
      record.source_kind = IntermediateSource::Source;
      record.source_id = scope.first_source;
      break;
    case analysed::OdmItemSource::Input: {
      record.source_kind = IntermediateSource::Source;
      QUELT_ASSIGN_OR_RETURN(record.source_id, input_source_id(scope, read.input));
      break;
    }
    case analysed::OdmItemSource::None:
      record.source_kind = IntermediateSource::None;
      break;
  }
  record.name = std::make_shared<const std::string>(read.name);
  switch (read.identity) {
    case analysed::OdmRecordIdentity::DatasetKeys: {
      // Dataset keys identify the record through output columns of the current row, hence column
      // reads. The standard identity and explicit coordinates use value reads of fields instead.
      for (const std::uint64_t key : scope.declaration->keys) {
        QUELT_ASSIGN_OR_RETURN(const ColumnId id, output_column_id(scope, key));
        record.current_reads.push_back(PlanRead{kColumnRead, id.value, 0});
      }
      break;
    }
    case analysed::OdmRecordIdentity::StandardIdentity:
      for (const std::uint32_t coordinate : kStandardRecordIdentity) {
        record.current_reads.push_back(PlanRead{kValueRead, coordinate, 0});
      }
      break;
    case analysed::OdmRecordIdentity::Coordinates: {
      for (const std::uint64_t coordinate : read.coordinates) {
        QUELT_ASSIGN_OR_RETURN(const std::uint32_t position, checked_u32(coordinate));
        record.current_reads.push_back(PlanRead{kValueRead, position, 0});
      }
      break;
    }
    case analysed::OdmRecordIdentity::None:
      break;
  }
  record.origin = IntermediateOrigin::OdmItem;
  record.region = scope.region;
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t id, append_relation_record(builder, std::move(record)));
  QUELT_RETURN_IF_ERROR(lower_relation_filter(builder, scope, id, read.filter));
  draft.node.kind = ValueNodeKind::OdmRead;
  draft.node.subject = id;
  draft.node.payload = kOdmReadPayload;
  // The id ties node and record together: walk_tree follows this read to the intermediate, and so
  // to its filter.
  draft.reads.push_back(PlanRead{kFieldRead, id, kOdmValueField});
  return {};
}

// The steps depend on each other: the record must be complete before it is moved into the plan,
// and its id must exist before the filter, the derive bindings and the field reads can refer to
// it.
ResolutionStatus lower_aggregate_read(PlanBuilder& builder, const ReadScope& scope,
                                      NodeDraft& draft, const analysed::AggregateRead& read) {
  using Relation = analysed::AggregateRead::Relation;
  const analysed::AnalyzedDeclaration& declaration = *scope.declaration;
  PlanIntermediate record;
  // The number of fields a record of the relation has. Each case that reads something other than
  // the own source must replace it, as the derive variables below are numbered from it.
  std::uint64_t relation_fields = declaration.own_fields.size();
  switch (read.relation) {
    case Relation::Keyed: {
      record.origin = IntermediateOrigin::KeyedAggregate;
      record.source_kind = IntermediateSource::Source;
      record.source_id = scope.first_source;
      if (!read.own_source) {
        QUELT_ASSIGN_OR_RETURN(record.source_id, input_source_id(scope, read.input));
        // Indexing is in range because input_source_id has already refused a number outside the
        // inputs.
        relation_fields = declaration.inputs[read.input].fields.size();
      }
      break;
    }
    case Relation::GroupedOutput:
      record.origin = IntermediateOrigin::GroupedAggregate;
      record.source_kind = IntermediateSource::GroupedOutput;
      // The records of this relation are output rows, so their fields are the output columns.
      relation_fields = scope.output_column_count;
      break;
    case Relation::Unkeyed:
      // The rows that drove the current row, read from the source that
      // drives its template.
      record.origin = IntermediateOrigin::UnkeyedAggregate;
      record.source_kind = IntermediateSource::OwnRows;
      record.source_id = scope.first_source;
      if (!read.own_source) {
        QUELT_ASSIGN_OR_RETURN(record.source_id, input_source_id(scope, read.input));
        relation_fields = declaration.inputs[read.input].fields.size();
      }
      break;
  }
  record.name = std::make_shared<const std::string>(read.name);
  record.region = scope.region;

  // Only these two relations get key operands. An unkeyed aggregate has none, and
  // intermediate_key_prefix works from the template's grouping for it.
  if (read.relation == Relation::Keyed) {
    QUELT_ASSIGN_OR_RETURN(LoweredMatchOperands key,
                           lower_match_operands(builder, scope, read.key));
    // When set, intermediate_key_prefix answers 0 whatever the operands are.
    record.operand_flag = key.flag;
    // Key expressions also become operands of the reading node. This has to run before the
    // operands are moved into the record below.
    for (const MatchOperand& operand : key.operands) {
      if (operand.tag == MatchOperandTag::Expression) {
        draft.operands.push_back(NodeOperand{operand.node, kAggregateKey, 0});
      }
    }
    record.key_operands = std::move(key.operands);
  } else if (read.relation == Relation::GroupedOutput) {
    for (const std::uint64_t position : read.group_by) {
      QUELT_ASSIGN_OR_RETURN(const ColumnId id, output_column_id(scope, position));
      MatchOperand operand;
      operand.tag = MatchOperandTag::Column;
      operand.column_kind = MatchColumnKind::OutputColumn;
      operand.column = id.value;
      // Keeps the position as the declaration states it, next to the column id: group_by 2, 0
      // gives two operands with key positions 2 and 0, in that order.
      QUELT_ASSIGN_OR_RETURN(operand.key_position, checked_u32(position));
      record.key_operands.push_back(std::move(operand));
      record.columns.push_back(id);
    }
    // The further columns the reducer reads travel with the group's rows.
    for (const auto* list : {&read.reads, &read.further_reads}) {
      for (const std::uint64_t position : *list) {
        QUELT_ASSIGN_OR_RETURN(const ColumnId id, output_column_id(scope, position));
        // Skips columns already carried: with group_by 0, reads 1, 0 and further reads 1, the
        // record carries columns 0 and 1.
        if (std::find(record.columns.begin(), record.columns.end(), id) == record.columns.end()) {
          record.columns.push_back(id);
        }
      }
    }
  }
  if (read.range.has_value()) {
    QUELT_ASSIGN_OR_RETURN(record.range, lower_range(scope, *read.range));
  }
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t id, append_relation_record(builder, std::move(record)));
  draft.node.kind = ValueNodeKind::Aggregate;
  draft.node.subject = id;
  draft.node.payload = kAggregatePayload;
  QUELT_RETURN_IF_ERROR(lower_relation_filter(builder, scope, id, read.filter));

  // A derivation reads the relation's fields by operand index; a column
  // position from the output column count on reads an earlier binding's
  // variable, numbered after the relation's own fields.
  const ReadContext per_record =
      read_context::Intermediate{id, scope.output_column_count, relation_fields};
  // The order of the bindings matters, as each may read the variables of earlier ones. With 12
  // output columns and 5 relation fields, position 12 stands for variable 5, the first binding,
  // and position 13 for variable 6.
  for (const std::shared_ptr<const analysed::DeriveBinding>& binding : read.derive) {
    QUELT_CHECK(binding != nullptr && binding->derivation != nullptr,
                "a derive binding holds its derivation");
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t derivation,
                           lower_plan_reads(builder, scope, binding->derivation, per_record));
    // Wraps the lowered derivation in a node of its own, which gives the binding's label and its
    // conversion handler a place apart from the expression. The node shares ownership of the
    // binding through `source`.
    NodeDraft held;
    held.node.kind = ValueNodeKind::Derivation;
    held.node.payload = kDeriveBindingPayload;
    held.node.source = binding;
    held.node.label = binding->name;
    held.operands.push_back(NodeOperand{derivation, kOrdinaryOperand, 0});
    if (binding->conversion_handler.has_value()) {
      add_handler(builder, held, *binding->conversion_handler, HandlerKind::Unconvertible);
    }
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t held_id, append_value_node(builder, std::move(held)));
    draft.operands.push_back(NodeOperand{held_id, kDeriveBinding, 0});
  }

  // These reads are kept one for one, repeats included.
  for (const std::uint64_t position : read.reads) {
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t field, checked_u32(position));
    draft.reads.push_back(PlanRead{kFieldRead, id, field});
  }
  for (const std::uint64_t position : read.further_reads) {
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t field, checked_u32(position));
    const PlanRead further{kFieldRead, id, field};
    // A further read is added only when no equal read is there: reads 3, 3 with further reads 3, 5
    // end as 3, 3, 5.
    const bool known = std::any_of(draft.reads.begin(), draft.reads.end(), [&](const PlanRead& r) {
      return r.kind == further.kind && r.first == further.first && r.second == further.second;
    });
    if (!known) draft.reads.push_back(further);
  }
  return {};
}

}  // namespace quelt::resolved

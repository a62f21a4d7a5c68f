// Reads through relations: a field of a named intermediate, and fields of
// the record a join finds (a joined record read, a declared relation read,
// an implicit join on an input's key). Every read through a join appends a
// join record of its own, so equal joins are never shared.
#include <string>

#include "core/dataset/resolved/plan_build_internal.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt::resolved {

namespace {

// The caller picks Payload from the bound node's kind. std::get_if answers null when the variant
// holds another alternative, and such a mismatch is an internal error, not a refusal.
template <class Payload>
const Payload& relation_payload(const analysed::BoundNode& bound) {
  const auto* payload = std::get_if<Payload>(&bound.payload);
  if (payload == nullptr) internal_error("a relation read's payload matches its kind");
  return *payload;
}

// All 64 bits set, so no field position that fits 32 bits can equal it. It fills the field slot of
// the read context when a join's filter is lowered.
constexpr std::uint64_t kNoOwnField = ~std::uint64_t{0};

// Source form 0 answers the scope's first source; any other form means an input, and input n sits
// n + 1 places after that source. With first_source 5, input 2 gives id 8. The input is checked
// against the declaration first, because a larger one would name a source that is not one of this
// scope's inputs.
std::expected<std::uint32_t, ResolutionError> join_source_id(const ReadScope& scope,
                                                             std::uint8_t source_form,
                                                             std::uint64_t input) {
  if (source_form == 0) return scope.first_source;
  if (input >= scope.declaration->inputs.size()) {
    return std::unexpected(unsupported_at("source outside the plan", input + 1));
  }
  return checked_u32(scope.first_source + input + 1);
}

// The handler's name is built from the draft's label, so the label must be set before this call:
// "price" gives "price.multiple_matches". Without a selection the draft gets no such handler.
void add_selection_handler(PlanBuilder& builder, NodeDraft& draft,
                           const analysed::node::RelationOptions& options) {
  if (!options.selection.has_value()) return;
  add_handler(builder, draft, std::string(draft.node.label) + ".multiple_matches",
              HandlerKind::MultipleMatches);
}

}  // namespace

// Entries keep the order of the pairs, and only the column half is translated, from an output
// column position to a plan column id. The first column that cannot be resolved ends the call with
// its error; no pairs give an empty list.
std::expected<std::vector<JoinKeyEntry>, ResolutionError> collect_join_keys(
    const ReadScope& scope, std::span<const std::pair<std::uint64_t, std::uint64_t>> key_pairs) {
  std::vector<JoinKeyEntry> entries;
  entries.reserve(key_pairs.size());
  for (const auto& [key_position, column] : key_pairs) {
    QUELT_ASSIGN_OR_RETURN(const ColumnId id, output_column_id(scope, column));
    entries.push_back(JoinKeyEntry{key_position, MatchColumnKind::OutputColumn, id.value});
  }
  return entries;
}

// Builds the whole record in a local first, so a refused key position, range or selection returns
// before the table of intermediates is touched. Only the filter is lowered after the record is in
// the table.
std::expected<std::uint32_t, ResolutionError> append_join_record(
    PlanBuilder& builder, const ReadScope& scope, std::string_view label, std::uint32_t source,
    std::span<const JoinKeyEntry> keys, const analysed::node::RelationOptions& options) {
  PlanIntermediate record;
  for (const JoinKeyEntry& entry : keys) {
    MatchOperand operand;
    operand.tag = MatchOperandTag::Column;
    operand.column_kind = entry.column_kind;
    operand.column = entry.column;
    QUELT_ASSIGN_OR_RETURN(operand.key_position, checked_u32(entry.key_position));
    record.key_operands.push_back(std::move(operand));
  }
  if (options.range.has_value()) {
    QUELT_ASSIGN_OR_RETURN(record.range, lower_range(scope, *options.range));
  }
  if (options.selection.has_value()) {
    QUELT_ASSIGN_OR_RETURN(record.selection, lower_selection(*options.selection));
  }
  record.origin = IntermediateOrigin::Join;
  record.source_kind = IntermediateSource::Source;
  record.source_id = source;
  record.name = std::make_shared<const std::string>(label);
  record.region = scope.region;
  // The size before the push is the index the record will get: with three intermediates present,
  // the new one has id 3. Nothing may be appended between this line and the push.
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t id, checked_u32(builder.plan.intermediates.size()));
  builder.plan.intermediates.push_back(std::move(record));
  // The filter comes after the push because its read context names the record by id.
  if (options.filter != nullptr) {
    // The filter's operands are fields of the joined record; its columns
    // stay the current row's.
    QUELT_ASSIGN_OR_RETURN(
        const std::uint32_t filter,
        lower_predicate_node(builder, scope, options.filter,
                             read_context::Intermediate{id, kNoOwnField, 0}));
    // The record is looked up by index again. Lowering the filter receives the builder and can
    // append further join records, which may move the table's storage, so a reference kept from
    // before would not be reliable.
    builder.plan.intermediates[id].donor_filter = filter;
  }
  return id;
}

// Each pair matches a key position against either an output column or, when record_keys is
// present, a field of the current source record. Pairs (0, 4) and (1, 6) with record keys 2 and 5
// become key 0 on source field 2 and key 1 on source field 5; columns 4 and 6 are never looked up.
std::expected<std::uint32_t, ResolutionError> lower_join(
    PlanBuilder& builder, const ReadScope& scope, std::string_view label,
    const analysed::Join& join, const analysed::node::RelationOptions& options) {
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t source,
                         join_source_id(scope, join.source_form, join.input));
  std::vector<JoinKeyEntry> entries;
  entries.reserve(join.key_pairs.size());
  for (std::size_t pair_idx = 0; pair_idx < join.key_pairs.size(); ++pair_idx) {
    const auto& [key_position, column] = join.key_pairs[pair_idx];
    if (!join.record_keys.has_value()) {
      QUELT_ASSIGN_OR_RETURN(const ColumnId id, output_column_id(scope, column));
      entries.push_back(JoinKeyEntry{key_position, MatchColumnKind::OutputColumn, id.value});
      continue;
    }
    // Matching on the current source record: the pair's output column is
    // not used.
    const std::vector<std::uint64_t>& record_keys = *join.record_keys;
    // The index grows by one from zero, so equality catches the first pair without a record key:
    // two pairs with one key are refused at index 1.
    if (pair_idx == record_keys.size()) {
      return std::unexpected(unsupported_at("record key outside the join", record_keys.size()));
    }
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t field, checked_u32(record_keys[pair_idx]));
    entries.push_back(JoinKeyEntry{key_position, MatchColumnKind::SourceField, field});
  }
  return append_join_record(builder, scope, label, source, entries, options);
}

// Fills the draft but leaves appending it to the caller. In each case the subject is the id of the
// intermediate read, the value is the field, and one read of that pair is added. An error can
// leave the draft partly filled, so it should not be appended then.
ResolutionStatus lower_relation_read(PlanBuilder& builder, const ReadScope& scope,
                                     const analysed::BoundNode& bound, NodeDraft& draft) {
  using analysed::NodeKind;
  const std::string_view label = draft.node.label;
  switch (bound.kind) {
    case NodeKind::IntermediateFieldRead: {
      const auto& read = relation_payload<analysed::node::IntermediateField>(bound);
      // The table of intermediates also holds join records, so a position past the declared ones
      // could land on one of those. With first_intermediate 10, position 2 gives id 12.
      if (read.position >= scope.declaration->intermediates.size()) {
        return std::unexpected(unsupported_at("intermediate outside the plan", read.position));
      }
      draft.node.kind = ValueNodeKind::RelationValue;
      draft.node.payload = kIntermediateFieldPayload;
      QUELT_ASSIGN_OR_RETURN(draft.node.subject,
                             checked_u32(scope.first_intermediate + read.position));
      draft.node.value = read.field;
      QUELT_ASSIGN_OR_RETURN(const std::uint32_t field, checked_u32(read.field));
      draft.reads.push_back(PlanRead{kFieldRead, draft.node.subject, field});
      return add_intermediate_handlers(builder, draft, read.position, label);
    }
    case NodeKind::JoinedRecordRead:
    case NodeKind::DeclaredRelationRead: {
      const auto& read = relation_payload<analysed::node::JoinRead>(bound);
      QUELT_CHECK(read.join != nullptr, "a join read holds its join");
      const bool declared = bound.kind == NodeKind::DeclaredRelationRead;
      // A plain joined record is lowered with empty options, so a filter, range or selection in
      // its payload has no effect. The empty set is a named local because the reference below
      // binds to it.
      const analysed::node::RelationOptions no_options{};
      const analysed::node::RelationOptions& options = declared ? read.options : no_options;
      // Any filter nodes of the join are appended in this call, while the draft is still outside
      // the plan, so their ids stay below the one the draft gets later.
      QUELT_ASSIGN_OR_RETURN(draft.node.subject,
                             lower_join(builder, scope, label, *read.join, options));
      draft.node.kind = declared ? ValueNodeKind::IntermediateJoin : ValueNodeKind::PlainJoin;
      draft.node.payload = declared ? kIntermediateJoinPayload : kPlainJoinPayload;
      draft.node.value = read.join->field;
      QUELT_ASSIGN_OR_RETURN(const std::uint32_t field, checked_u32(read.join->field));
      draft.reads.push_back(PlanRead{kFieldRead, draft.node.subject, field});
      // A plain join gets an absent handler every time, under the node's own label, and returns
      // before the handlers that depend on options.
      if (!declared) {
        add_absent_handler(builder, *scope.declaration, draft,
                           analysed::node::ReadRecord{std::string(label), std::nullopt, false},
                           read.join->input_name);
        return {};
      }
      add_selection_handler(builder, draft, options);
      // Here a missing record is handled only if the options say how; otherwise no absent handler
      // is added.
      if (options.record.has_value()) {
        add_absent_handler(builder, *scope.declaration, draft, *options.record,
                           read.join->input_name);
      }
      return {};
    }
    case NodeKind::ImplicitJoinRead: {
      const auto& read = relation_payload<analysed::node::ImplicitJoin>(bound);
      QUELT_ASSIGN_OR_RETURN(std::vector<JoinKeyEntry> keys,
                             collect_join_keys(scope, read.key_pairs));
      // The form is fixed at 1, so the source is an input. This call also refuses an input outside
      // the declaration, which is what allows inputs[read.input] to be indexed directly further
      // down.
      QUELT_ASSIGN_OR_RETURN(const std::uint32_t source, join_source_id(scope, 1, read.input));
      QUELT_ASSIGN_OR_RETURN(
          draft.node.subject,
          append_join_record(builder, scope, label, source, keys, read.options));
      draft.node.kind = ValueNodeKind::InputJoin;
      draft.node.payload = kInputJoinPayload;
      draft.node.value = read.field;
      QUELT_ASSIGN_OR_RETURN(const std::uint32_t field, checked_u32(read.field));
      draft.reads.push_back(PlanRead{kFieldRead, draft.node.subject, field});
      add_selection_handler(builder, draft, read.options);
      if (read.options.record.has_value()) {
        add_absent_handler(builder, *scope.declaration, draft, *read.options.record,
                           scope.declaration->inputs[read.input].name);
      }
      return {};
    }
    // Callers may pass only the four kinds above; a new kind of relation read needs its own case
    // here.
    default:
      internal_error("a relation read's bound kind");
  }
}

}  // namespace quelt::resolved

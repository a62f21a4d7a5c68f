// What the batch pass reads of a lookup: whether it can take the lookup at
// all, and the plan it follows over every chunk.
#include "core/dataset/columnar/relations/batch_lookup_internal.h"

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/relations/relations.h"
#include "core/dataset/columnar/relations/relations_internal.h"
#include "core/dataset/columnar/relations/row_records.h"
#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/expression/value_type.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>
#include <utility>

#include "core/ast/spec_path_keys.h"
#include "core/conversion/conversion_diagnostic.h"
#include "core/dataset/columnar/buffers/cell_order.h"
#include "core/dataset/columnar/evaluator/collection_filter.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/dataset/columnar/buffers/key_index.h"
#include "core/dataset/columnar/plan/node_field_reader.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/dataset/columnar/evaluator/scalar_kernels.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/intermediates.h"
#include "core/diagnostic/catalogue.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/row_access.h"
#include "core/internal_error.h"
#include "core/stop_poll/stop_poll.h"
#include "core/json/json_value.h"
#include "core/memory_advice.h"
#include "core/result.h"
#include "core/specification/aggregates/aggregate_diagnostic.h"
#include "core/text/text_pad.h"
#include "core/value/scalar_order.h"
#include "core/value/value_kinds.h"

namespace quelt {

// Whether the batch pass can take the lookup: keys read from frame columns,
// a range value read from a frame column, a filter that does not read the
// current row and no `nearest`, over an input's records. Other lookups are
// evaluated row by row.
bool batch_lookup_applies(const RelationDeclaration& declaration) {
  if (declaration.source != RelationSourceKind::Input &&
      declaration.source != RelationSourceKind::PrimaryInput) {
    return false;
  }
  if (declaration.derived || declaration.pair || declaration.nearest || declaration.key.empty()) {
    return false;
  }
  if (declaration.filter &&
      (declaration.filter->reads_current || !declaration.filter->findings.empty())) {
    return false;
  }
  if (declaration.range &&
      !std::holds_alternative<current_field::Column>(declaration.range->value.form)) {
    return false;
  }
  return std::all_of(declaration.key.begin(), declaration.key.end(), [](const SelectorPart& part) {
    const auto* plain = std::get_if<selector_part::Plain>(&part.form);
    return plain != nullptr && !plain->variable.collection;
  });
}

std::expected<BatchLookupPlan, ExecutionError> plan_batch_lookup(RunState& run,
                                                                 const ColumnEvaluationContext& context,
                                                                 std::uint32_t relation,
                                                                 std::uint64_t column) {
  const RelationDeclaration& declaration = relation_declaration_of(*run.plan, relation);
  const Frame& frame = *context.frame;
  BatchLookupPlan plan;
  plan.declaration = &declaration;
  RelationsState& relations = relations_state(run);
  plan.memo = &relations.memo;
  plan.view = relation_source_view(declaration, context);
  const FrameView& view = plan.view;
  plan.part_columns = selector_part_columns(declaration);
  const std::vector<std::uint64_t>& part_columns = plan.part_columns;
  // A declared input is the same table in every partition: its index is
  // built once for all of them.
  SlotIndex& slot = plan.memo->slot(relation).selection_index;
  SlotIndex* shared = nullptr;
  const std::shared_ptr<SharedRelationFrames>& shared_frames = relations.shared_frames;
  if (declaration.source == RelationSourceKind::Input && shared_frames != nullptr &&
      slot.state == SlotIndex::State::NotBuilt) {
    shared = &shared_frames->input_indexes[relation];
    slot = *shared;
  }
  // Lookups over one declared input keyed by the same columns probe the
  // same index: the first one built serves the others.
  if (declaration.source == RelationSourceKind::Input && context.region == 0 &&
      slot.state == SlotIndex::State::NotBuilt) {
    const PlanRegion output = run.plan->region(0);
    for (std::uint32_t other = output.first_relation; other < output.end_relation; ++other) {
      if (other == relation) continue;
      const RelationDeclaration& peer = relation_declaration_of(*run.plan, other);
      if (peer.source != RelationSourceKind::Input || peer.input != declaration.input) continue;
      const SlotIndex& built = plan.memo->slot(other).selection_index;
      if (built.state == SlotIndex::State::Built && selector_part_columns(peer) == part_columns) {
        slot = built;
        break;
      }
    }
  }
  QUELT_ASSIGN_OR_RETURN(
      const RelatedIndex* index,
      relation_slot_index(run.seed, slot, view, [&] { return part_columns; }, declaration.name));
  if (shared != nullptr && shared->state == SlotIndex::State::NotBuilt) *shared = slot;
  if (index == nullptr) return std::unexpected(relation_internal_failure());
  plan.index = index;

  const std::uint64_t parts = declaration.key.size();
  plan.parts = parts;
  std::vector<std::uint64_t>& part_frame_columns = plan.part_frame_columns;
  part_frame_columns.resize(parts);
  for (std::uint64_t part = 0; part < parts; ++part) {
    const auto& plain = std::get<selector_part::Plain>(declaration.key[part].form);
    QUELT_CHECK_LT(plain.variable.column, frame.column_count(), "a key variable's column");
    part_frame_columns[part] = plain.variable.column;
  }
  // The index is keyed by each part's column in part order; a column named
  // twice takes the value of its first part, as a single lookup does.
  std::vector<std::uint64_t>& encoded_parts = plan.encoded_parts;
  encoded_parts.resize(index->key_columns().size());
  for (std::uint64_t position = 0; position < encoded_parts.size(); ++position) {
    const auto first = std::find(part_columns.begin(), part_columns.end(),
                                 index->key_columns()[position]);
    QUELT_CHECK(first != part_columns.end(), "an index column is a key part's column");
    encoded_parts[position] = static_cast<std::uint64_t>(first - part_columns.begin());
  }
  // A word index with each part on a column of its own is probed by words;
  // its candidates then equal every part, so only the range is tested.
  plan.parts_apart = true;
  for (std::uint64_t part = 0; part < parts && plan.parts_apart; ++part) {
    plan.parts_apart = std::count(part_columns.begin(), part_columns.end(), part_columns[part]) == 1;
  }
  const bool by_words = index->word_kinds().size() == parts && plan.parts_apart;
  plan.by_words = by_words;
  plan.view_types = column_logical_types(view, part_columns);
  const std::vector<ValueKind>& view_types = plan.view_types;
  plan.key_types.assign(parts, ValueKind::Missing);
  for (std::uint64_t part = 0; part < parts; ++part) {
    if (part_columns[part] < declaration.fields.size())
      plan.key_types[part] = column_value_kind(declaration.fields[part_columns[part]].type);
  }
  // A key part read from a column of typed values of the index's word kind
  // fits the view's type whenever the view declares its kind (or none), so
  // its words are read without cells.
  std::vector<std::uint8_t>& typed_parts = plan.typed_parts;
  typed_parts.assign(parts, 0);
  if (by_words) {
    for (std::uint64_t part = 0; part < parts; ++part) {
      const ColumnBuffer& buffer = frame.columns[part_frame_columns[part]];
      const KeyWordKind kind = index->word_kinds()[part];
      const bool typed = kind == KeyWordKind::Int ? buffer.variant() == BufferVariant::Int
                                                  : buffer.variant() == BufferVariant::Date;
      const CellRef sample = kind == KeyWordKind::Int ? CellRef(std::int64_t{0}) : CellRef(CalendarDate{2000, 1, 1});
      typed_parts[part] = typed && value_kind_fits_logical_type(sample, view_types[part]) ? 1 : 0;
    }
  }
  const PlanRegion region = run.plan->region(context.region);
  plan.source_name = relation_source_name(declaration, region.inputs);
  std::optional<RangeBounds>& range = plan.range;
  if (declaration.range) {
    range = RangeBounds{declaration.range->lower, declaration.range->upper};
    plan.range_column = std::get<current_field::Column>(declaration.range->value.form).column;
    QUELT_CHECK_LT(plan.range_column, frame.column_count(), "a current field's column");
  }
  plan.filtered = declaration.filter.has_value();
  plan.view_rows = view_row_count(view);
  plan.absent = declaration.absent ? borrow_cell(*declaration.absent) : CellRef{};
  const CellRef& absent = plan.absent;
  // Without a range a record would hold only the looked-up value, which its
  // column's words already hold: no records are built.
  static const RelationRowRecords kNoRecords;
  plan.records = range ? &relation_row_records(*run.plan, relations, relation, declaration, view, range, column)
                       : &kNoRecords;
  // A range value read from a column of typed ints or dates is read as words.
  if (range) {
    const BufferVariant variant = frame.columns[plan.range_column].variant();
    if (variant == BufferVariant::Int || variant == BufferVariant::Date) {
      plan.typed_range = true;
      plan.range_kind = variant == BufferVariant::Int ? CellKind::Int : CellKind::Date;
    }
  }
  // The looked-up column is built from words when the source column has them
  // and the absent substitute is missing or of their kind.
  const ViewColumnWords* value_words =
      range ? plan.records->value
            : relation_column_words(*run.plan, relations, relation, declaration, view, column);
  if (value_words != nullptr &&
      (value_words->kind == CellKind::Missing ||
       (!std::holds_alternative<Missing>(absent) && cell_kind(absent) != value_words->kind))) {
    value_words = nullptr;
  }
  plan.value_words = value_words;
  if (declaration.keep && !declaration.keep->terms.empty()) {
    for (const RelationOrderTerm& term : declaration.keep->terms) {
      const ViewColumnWords* words = relation_column_words(*run.plan, relations, relation, declaration, view, term.column);
      if (words == nullptr || (words->kind != CellKind::Int && words->kind != CellKind::Date) ||
          words->present.size() < plan.view_rows) {
        plan.order_words.clear();
        break;
      }
      plan.order_words.push_back(words);
    }
  }
  return plan;
}

}  // namespace quelt

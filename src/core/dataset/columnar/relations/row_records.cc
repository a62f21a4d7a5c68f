/*
 * Reads columns of a relation's source into words and lays the words of up to three columns, the
 * two range bounds and the looked-up one, side by side in one record per row. Both results are
 * kept in the relation's memo slot, and for a declared input also in the frames that partitions
 * share. A request tries the slot first, then the shared frames, and reads the view last. The
 * records hold a raw pointer to their value column's words, so the slot must keep those words as
 * long as the records.
 */
#include "core/dataset/columnar/relations/row_records.h"

#include <memory>
#include <utility>

#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/dataset/columnar/relations/relation_memo.h"
#include "core/dataset/columnar/relations/relations_internal.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/memory_advice.h"

namespace quelt {
namespace {

// What the partitions of a run share of a relation over a declared input,
// which is the same table in every partition; null otherwise.
SharedRelationFrames* shared_input_state(RelationsState& state,
                                         const RelationDeclaration& declaration) {
  SharedRelationFrames* shared = state.shared_frames.get();
  if (shared == nullptr) return nullptr;
  if (declaration.source != RelationSourceKind::Input) return nullptr;
  return shared;
}

// The words of the column as another relation of the memo over the same
// source already read them: relations over one input, or over the primary
// input, read the same view.
const std::shared_ptr<const ViewColumnWords>* peer_column_words(
    const PlanView& plan, RelationMemo& memo, std::uint32_t relation,
    const RelationDeclaration& declaration, std::uint64_t column) {
  if (declaration.source != RelationSourceKind::Input &&
      declaration.source != RelationSourceKind::PrimaryInput) {
    return nullptr;
  }
  // Relations are numbered from the memo's base: with base 4 and 3 slots the loop visits 4, 5 and
  // 6.
  const std::uint32_t first = memo.base();
  const std::uint64_t end = first + memo.slot_count();
  for (std::uint32_t other = first; other < end; ++other) {
    if (other == relation) continue;
    const RelationDeclaration& peer = relation_declaration_of(plan, other);
    if (peer.source != declaration.source ||
        (declaration.source == RelationSourceKind::Input && peer.input != declaration.input)) {
      continue;
    }
    const RelationMemoSlot& held = memo.slot(other);
    // The entry found may itself hold null, which says that the column was read and has no words.
    // A null return from this function means instead that no peer has read it yet.
    if (const auto found = held.column_words.find(column); found != held.column_words.end()) {
      return &found->second;
    }
  }
  return nullptr;
}

}  // namespace

const ViewColumnWords* relation_column_words(const PlanView& plan, RelationsState& state,
                                             std::uint32_t relation,
                                             const RelationDeclaration& declaration,
                                             const FrameView& view, std::uint64_t column) {
  RelationMemo& memo = state.memo;
  RelationMemoSlot& slot = memo.slot(relation);
  auto found = slot.column_words.find(column);
  // An entry holding null counts as found, so a column without words is not read again.
  if (found == slot.column_words.end()) {
    SharedRelationFrames* shared = shared_input_state(state, declaration);
    std::shared_ptr<const ViewColumnWords> held;
    // Tells a shared entry that holds null from no shared entry at all; testing `held` alone would
    // read a wordless column again in each partition.
    bool known = false;
    if (shared != nullptr) {
      if (const auto made = shared->input_column_words.find({relation, column});
          made != shared->input_column_words.end()) {
        held = made->second;
        known = true;
      }
    }
    if (!known) {
      if (const std::shared_ptr<const ViewColumnWords>* peer =
              peer_column_words(plan, memo, relation, declaration, column)) {
        held = *peer;
      } else if (std::optional<ViewColumnWords> words = read_view_column_words(view, column)) {
        held = std::make_shared<const ViewColumnWords>(std::move(*words));
      }
      // Stored even when null, and before `held` is moved into the slot below; after that move the
      // shared entry would get an empty pointer.
      if (shared != nullptr) shared->input_column_words.emplace(std::pair{relation, column}, held);
    }
    found = slot.column_words.emplace(column, std::move(held)).first;
  }
  return found->second.get();
}

// The records of a relation for one looked-up column, built on first use and
// kept in the relation's slot.
const RelationRowRecords& relation_row_records(const PlanView& plan, RelationsState& state,
                                               std::uint32_t relation,
                                               const RelationDeclaration& declaration,
                                               const FrameView& view,
                                               const std::optional<RangeBounds>& range,
                                               std::uint64_t column) {
  RelationMemo& memo = state.memo;
  RelationMemoSlot& slot = memo.slot(relation);
  // The key is the column alone, so the range of the first call decides the bounds in the records.
  // Calls for one relation and column must therefore pass the same range.
  if (const auto found = slot.row_records.find(column); found != slot.row_records.end())
    return *found->second;
  SharedRelationFrames* shared = shared_input_state(state, declaration);
  if (shared != nullptr) {
    if (const auto made = shared->input_records.find({relation, column});
        made != shared->input_records.end()) {
      // The records point into the shared column words, which stay beside
      // them in this slot as well.
      if (range && range->lower)
        (void)relation_column_words(plan, state, relation, declaration, view, *range->lower);
      if (range && range->upper)
        (void)relation_column_words(plan, state, relation, declaration, view, *range->upper);
      (void)relation_column_words(plan, state, relation, declaration, view, column);
      return *slot.row_records.emplace(column, made->second).first->second;
    }
  }
  // Null when the range has no lower bound, and also when that bound's column has no words.
  const ViewColumnWords* lower =
      range && range->lower
          ? relation_column_words(plan, state, relation, declaration, view, *range->lower)
          : nullptr;
  const ViewColumnWords* upper =
      range && range->upper
          ? relation_column_words(plan, state, relation, declaration, view, *range->upper)
          : nullptr;
  auto built = std::make_shared<RelationRowRecords>();
  built->value = relation_column_words(plan, state, relation, declaration, view, column);
  // False sends `record_range_answer` back to the cell test if the range has this bound, whereas a
  // clear present bit in a record makes the candidate fall outside.
  built->lower_words = lower != nullptr;
  built->upper_words = upper != nullptr;
  if (lower != nullptr) built->lower_kind = lower->kind;
  if (upper != nullptr) built->upper_kind = upper->kind;
  const std::uint64_t rows = view_row_count(view);
  reserve_probed(built->records, rows);
  // New records start with no present bits, so a part that the loop skips stays missing.
  built->records.resize(rows);
  for (std::uint64_t row = 0; row < rows; ++row) {
    RelationRowRecords::Record& record = built->records[row];
    // A row past the end of the words counts as missing. With lower 10, no upper and value 7, the
    // record ends with present 1 | 4 = 5.
    if (lower != nullptr && row < lower->present.size() && lower->present[row] != 0) {
      record.lower = lower->words[row];
      record.present |= RelationRowRecords::kLowerPresent;
    }
    if (upper != nullptr && row < upper->present.size() && upper->present[row] != 0) {
      record.upper = upper->words[row];
      record.present |= RelationRowRecords::kUpperPresent;
    }
    if (built->value != nullptr && row < built->value->present.size() &&
        built->value->present[row] != 0) {
      // The word is copied as it is; its kind stays with the column words that `value` points to.
      record.value = built->value->words[row];
      record.present |= RelationRowRecords::kValuePresent;
    }
  }
  // The column words stay in the slot beside the records that point at them.
  if (shared != nullptr) shared->input_records.emplace(std::pair{relation, column}, built);
  // The slot takes over this pointer, while the shared frames, if there are any, already hold
  // their own copy of it.
  return *slot.row_records.emplace(column, std::move(built)).first->second;
}

}  // namespace quelt

#include "core/dataset/columnar/relations/joins.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/buffers/key_index.h"
#include "core/dataset/columnar/plan/node_field_reader.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/relations/relations.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/scalar_kernels.h"
#include "core/dataset/columnar/buffers/table_gather.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/evaluation_context.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification/aggregates/aggregate_diagnostic.h"
#include "core/stop_poll/stop_poll.h"
#include "core/value/value_kinds.h"

namespace quelt {

namespace {

inline constexpr std::uint8_t kJoinAbsentKind = 0;
inline constexpr std::uint8_t kJoinUntested = 2;
// A key cell missing, or a key no side row holds: the read's miss, marked
// as the table gather marks a missing entry.
inline constexpr std::uint64_t kNoSideRow = kMissingTableEntry;
// No single side row: the row is left to the general read.
inline constexpr std::uint64_t kNoSingleMatch = kMissingTableEntry - 1;

JoinMemos& join_memos(RunState& run) {
  RelationsState& state = relations_state(run);
  if (!state.joins) state.joins.emplace(run.seed);
  return *state.joins;
}

std::uint64_t join_row_source_identity(const RowSource* source) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(source));
}

// The join side: its view and its position (none: the primary input).
struct JoinSide {
  FrameView view;
  std::optional<std::uint64_t> position;
};

JoinSide join_side_of(const ColumnEvaluationContext& context, const JoinRead& read) {
  if (!read.side) return JoinSide{context.primary, std::nullopt};
  QUELT_CHECK_LT(*read.side, context.inputs.size(), "a join side is a declared input");
  return JoinSide{context.inputs[*read.side], *read.side};
}

std::expected<CellRef, ExecutionError> read_join_cell(const JoinSide& side, std::string_view name,
                                                      std::uint64_t row, std::uint64_t column) {
  auto cell = read_frame_cell(side.view, row, column);
  if (cell) return *cell;
  return std::unexpected(ExecutionError(
      execution_failure::FieldRead{std::string(name), cell.error(), side.position, row}));
}

// The names of a join filter, read at one candidate of the side.
class JoinFilterReader final : public NodeFieldReader<JoinFilterReader> {
 public:
  JoinFilterReader(const PlanValueNode& node, std::span<const std::string> names,
                   const JoinSide& side, std::string_view name)
      : NodeFieldReader(node, names, false), side_(side), name_(name) {}

 private:
  friend class NodeFieldReader<JoinFilterReader>;

  std::expected<CellRef, ExecutionError> read_node_cell(std::string_view, std::uint64_t row,
                                                        std::uint32_t column) const {
    return read_join_cell(side_, name_, row, column);
  }

  const JoinSide& side_;
  std::string_view name_;
};

std::expected<bool, ExecutionError> test_join_filter(RunState& run, std::uint32_t filter,
                                                     const JoinSide& side, std::string_view name,
                                                     std::uint64_t row) {
  const PlanValueNode& node = run.plan->value_node(filter);
  const BoundNamesPayload& predicate = node_predicate(node, "a join filter holds its predicate");
  JoinFilterReader reader(node, predicate.names, side, name);
  QUELT_ASSIGN_OR_RETURN(const TruthValue truth, evaluate_predicate_at(predicate, reader, row));
  return truth == TruthValue::True;
}

// The filter's answer for a candidate: memoised per (node, host table) when
// the owner is a node and the side a host table, tested every time else.
std::expected<bool, ExecutionError> join_filter_mask(RunState& run, const JoinReadOwner& owner,
                                                     std::uint32_t filter, const JoinSide& side,
                                                     std::uint64_t row) {
  const auto* source = std::get_if<frame_view::Source>(&side.view);
  if (!owner.has_node || source == nullptr) {
    return test_join_filter(run, filter, side, owner.name, row);
  }
  auto& filters = join_memos(run).filters;
  const auto key = std::make_pair(owner.node, join_row_source_identity(source->source));
  auto found = filters.find(key);
  if (found == filters.end()) {
    try {
      found = filters.emplace(key, std::vector<std::uint8_t>(source->source->row_count(), kJoinUntested))
                  .first;
    } catch (const std::bad_alloc&) {
      return std::unexpected(ExecutionError(execution_failure::Capacity{}));
    }
  }
  if (row < found->second.size() && found->second[row] != kJoinUntested) return found->second[row] == 1;
  QUELT_ASSIGN_OR_RETURN(const bool kept, test_join_filter(run, filter, side, owner.name, row));
  auto& answers = join_memos(run).filters.at(key);
  if (row < answers.size()) answers[row] = kept ? 1 : 0;
  return kept;
}

// The side's index over the key columns; null when the side is not a host
// table or its cells do not fit the columns' types.
std::expected<CachedIndex, ExecutionError> join_index_entry(
    RunState& run, const JoinSide& side, std::span<const std::uint64_t> key_columns,
    std::span<const ValueKind> types, std::string_view name) {
  const auto* source = std::get_if<frame_view::Source>(&side.view);
  if (source == nullptr) return CachedIndex{};
  JoinMemos& memos = join_memos(run);
  IndexCacheKey cache_key{join_row_source_identity(source->source),
                          std::vector<std::uint64_t>(key_columns.begin(), key_columns.end())};
  std::optional<CachedIndex> cached = memos.indexes.find(cache_key);
  if (!cached) {
    std::vector<std::uint64_t> rows;
    try {
      rows.resize(source->source->row_count());
    } catch (const std::bad_alloc&) {
      return std::unexpected(ExecutionError(execution_failure::Capacity{}));
    }
    for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
    auto built = build_key_index(side.view, name, key_columns, types, rows, run.seed);
    if (!built) {
      if (const auto* read = built.error().get_if<execution_failure::FieldRead>()) {
        execution_failure::FieldRead relabelled = *read;
        relabelled.input = side.position;
        return std::unexpected(ExecutionError(std::move(relabelled)));
      }
      return std::unexpected(std::move(built).error());
    }
    CachedIndex value =
        *built ? std::make_shared<const RelatedIndex>(std::move(**built)) : CachedIndex{};
    memos.indexes.store(std::move(cache_key), value);
    cached = std::move(value);
  }
  return *std::move(cached);
}

std::expected<const RelatedIndex*, ExecutionError> join_index_for(
    RunState& run, const JoinSide& side, std::span<const std::uint64_t> key_columns,
    std::span<const ValueKind> types, std::string_view name) {
  QUELT_ASSIGN_OR_RETURN(const CachedIndex index, join_index_entry(run, side, key_columns, types, name));
  return index.get();
}

std::vector<std::pair<std::string, OwnedCell>> join_key_pairs(
    const std::vector<std::pair<std::uint64_t, OwnedCell>>& keys, const JoinSide& side) {
  const std::span<const FieldDescriptor> fields = frame_view_fields(side.view);
  std::vector<std::pair<std::string, OwnedCell>> pairs;
  pairs.reserve(keys.size());
  for (const auto& [column, value] : keys) {
    pairs.emplace_back(column < fields.size() ? fields[column].name : std::string(), value);
  }
  return pairs;
}

ExecutionError join_match_failure(const JoinSide& side, std::string_view label,
                                  std::span<const std::uint64_t> key_columns,
                                  const std::optional<JoinRange>& range, MatchFailure failure) {
  if (auto* error = std::get_if<ExecutionError>(&failure)) return std::move(*error);
  if (const auto* key = std::get_if<match_failure::KeyType>(&failure)) {
    QUELT_CHECK_LT(key->term, key_columns.size(), "a conflicting key value");
    const std::span<const FieldDescriptor> fields = frame_view_fields(side.view);
    const std::uint64_t column = key_columns[key->term];
    const std::string column_name = column < fields.size() ? fields[column].name : std::string();
    const ValueKinds expected =
        key->value == ValueKind::Missing ? ValueKinds::all() : value_kinds_of(key->value);
    const ValueKinds actual =
        key->cell == ValueKind::Missing ? ValueKinds::all() : value_kinds_of(key->cell);
    const ContextReference reference{ContextReferenceKind::Intermediate, column_name};
    return ExecutionError(execution_failure::DiagnosticFailure{
        new_type_mismatch_diagnostic(label, reference, label, expected, actual)});
  }
  const auto& types = std::get<match_failure::RangeType>(failure);
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::LookupRangeTypes;
  diagnostic.with("value_type", json_string_value(value_kind_word(types.value)))
      .with("lower_type", json_string_value(value_kind_word(types.lower)))
      .with("upper_type", json_string_value(value_kind_word(types.upper)));
  if (range && range->value) diagnostic.with("intermediate", json_string_value(range->name));
  return ExecutionError(execution_failure::DiagnosticFailure{std::move(diagnostic)});
}

// Counts `times` misses of a join: every answer of a lookup's own under
// "<lookup>.absent", a miss of a read without one under its owner's miss
// handler.
std::expected<void, ExecutionError> count_join_absent(RunState& run, const JoinReadOwner& owner,
                                                      const JoinLookup* lookup,
                                                      std::uint64_t times = 1) {
  if (lookup == nullptr && owner.miss_handler) {
    std::string name(*owner.miss_handler);
    name += ".absent";
    if (auto refused =
            intern_handler_name(run.handlers, run.plan->handlers(), name, kJoinAbsentKind, times)) {
      return std::unexpected(unavailable_handler_failure(*refused));
    }
    return {};
  }
  if (lookup == nullptr || !owner.has_node) return {};
  return count_node_outcome_handler(run, run.plan->value_node(owner.node), kJoinAbsentKind,
                                    lookup->name, "absent", times);
}

// Whether a join without a match fails: its lookup requires a match, or the
// region requires one of the side.
bool join_match_required(const RunState& run, const ColumnEvaluationContext& context,
                         const JoinRead& read, const JoinLookup* lookup) {
  if (lookup != nullptr && lookup->require_match) return true;
  const std::string side_name = join_field_name(*run.plan, context, read);
  const std::span<const std::string> must_match = run.plan->region(context.region).must_match;
  return std::find(must_match.begin(), must_match.end(), side_name) != must_match.end();
}

// What a join without a match answers: the lookup's `absent` value, the
// unmatched failure when a match is required, Missing otherwise; each answer
// counted by count_join_absent.
std::expected<OwnedCell, ExecutionError> unmatched_join_read(
    RunState& run, const ColumnEvaluationContext& context, const JoinReadOwner& owner,
    const JoinRead& read, const JoinSide& side,
    const std::vector<std::pair<std::uint64_t, OwnedCell>>& keys, const JoinLookup* lookup,
    std::uint64_t row) {
  if (lookup != nullptr && lookup->absent) {
    QUELT_RETURN_IF_ERROR(count_join_absent(run, owner, lookup));
    return *lookup->absent;
  }
  if (!join_match_required(run, context, read, lookup)) {
    QUELT_RETURN_IF_ERROR(count_join_absent(run, owner, lookup));
    return OwnedCell(Missing{});
  }
  const std::string side_name = join_field_name(*run.plan, context, read);
  return std::unexpected(ExecutionError(execution_failure::Unmatched{
      std::string(owner.name), side_name, "intermediate(" + side_name + ")",
      join_key_pairs(keys, side), read_complete_row_key(*run.plan, context, row)}));
}

std::expected<OwnedCell, ExecutionError> evaluate_join_node(
    RunState& run, const ColumnEvaluationContext& context, const JoinReadOwner& owner,
    const JoinRead& read, const JoinSide& side, std::vector<std::pair<std::uint64_t, OwnedCell>> keys,
    const std::optional<OwnedCell>& range_value, std::uint64_t field, const JoinNode* node,
    std::uint64_t row) {
  const JoinLookup* lookup = node != nullptr && node->lookup ? &*node->lookup : nullptr;
  const auto unmatched = [&]() {
    return unmatched_join_read(run, context, owner, read, side, keys, lookup, row);
  };
  for (const auto& [column, value] : keys) {
    if (std::holds_alternative<Missing>(value)) return unmatched();
  }
  if (range_value && std::holds_alternative<Missing>(*range_value)) return unmatched();

  const auto [key_columns, bound, terms, types] = lookup_key_terms(side.view, keys);
  const RelatedIndex* index = nullptr;
  if (!keys.empty() && value_kinds_match_logical_types(bound, types)) {
    QUELT_ASSIGN_OR_RETURN(index, join_index_for(run, side, key_columns, types, owner.name));
  }
  std::vector<std::uint64_t> candidates;
  try {
    if (index != nullptr) {
      candidates = lookup_index_key(*index, bound);
    } else {
      candidates.resize(view_row_count(side.view));
      for (std::uint64_t candidate = 0; candidate < candidates.size(); ++candidate)
        candidates[candidate] = candidate;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }

  const std::optional<JoinRange>& range =
      node != nullptr ? node->range : std::optional<JoinRange>();
  std::optional<RangeBounds> bounds;
  if (range_value) {
    QUELT_CHECK(range.has_value(), "a join range value has its range");
    bounds = RangeBounds{range->lower, range->upper};
  }
  const CellRef range_cell = range_value ? borrow_cell(*range_value) : CellRef(Missing{});
  auto matched =
      match_rows_by_terms(candidates, terms, types, bounds, range_cell, side.view, owner.name);
  if (!matched) {
    return std::unexpected(
        join_match_failure(side, lookup != nullptr ? std::string_view(lookup->name) : owner.name,
                           key_columns, range, std::move(matched).error()));
  }
  std::vector<std::uint64_t> matches;
  for (const std::uint64_t candidate : matched->rows) {
    if (node != nullptr && node->filter) {
      QUELT_ASSIGN_OR_RETURN(const bool kept,
                             join_filter_mask(run, owner, *node->filter, side, candidate));
      if (!kept) continue;
    }
    matches.push_back(candidate);
  }

  if (matches.empty()) return unmatched();
  std::uint64_t chosen = matches.front();
  if (matches.size() > 1) {
    if (node == nullptr || !node->selection) {
      const std::string side_name = join_field_name(*run.plan, context, read);
      return std::unexpected(ExecutionError(execution_failure::MultipleMatches{
          std::string(owner.name), side_name, "intermediate(" + side_name + ")",
          join_key_pairs(keys, side), read_complete_row_key(*run.plan, context, row),
          matches.size()}));
    }
    // The declared selection chooses the record: no outcome to count.
    QUELT_ASSIGN_OR_RETURN(chosen,
                           pick_kept_relation_row(matches, *node->selection, side.view, owner.name));
  }
  QUELT_ASSIGN_OR_RETURN(const CellRef cell, read_join_cell(side, owner.name, chosen, field));
  return own_cell(cell);
}

// The key values of frame row `row` under the join read.
std::expected<std::vector<std::pair<std::uint64_t, OwnedCell>>, ExecutionError> join_key_values(
    const ColumnEvaluationContext& context, const JoinReadOwner& owner, const JoinRead& read,
    std::uint64_t row) {
  QUELT_CHECK(context.frame != nullptr, "a join reads the current frame");
  QUELT_CHECK_LT(row, context.frame->row_count(), "the current row lies in the frame");
  std::vector<std::pair<std::uint64_t, OwnedCell>> keys;
  keys.reserve(read.keys.size());
  if (read.key_source) {
    QUELT_CHECK_EQ(read.key_source->size(), read.keys.size(), "a key source column per key term");
    const RowSourceRows sources = row_source_rows(*context.frame, row);
    QUELT_CHECK(!sources.empty(), "an output row has a source row");
    for (std::size_t term = 0; term < read.keys.size(); ++term) {
      auto cell = read_frame_cell(context.source, sources.front(), (*read.key_source)[term]);
      if (!cell) {
        return std::unexpected(ExecutionError(execution_failure::FieldRead{
            std::string(owner.name), cell.error(), std::nullopt, sources.front()}));
      }
      keys.emplace_back(read.keys[term].side_column, own_cell(*cell));
    }
    return keys;
  }
  for (const JoinKeyTerm& term : read.keys) {
    QUELT_CHECK_LT(term.current_column, context.frame->column_count(), "a join key's frame column");
    keys.emplace_back(term.side_column,
                      read_builder_owned_cell(*context.frame, row, term.current_column));
  }
  return keys;
}

// A join read prepared for the rows of one chunk: the side, its key columns
// and their types, and the side's index once a row's keys call for it. It
// answers the rows whose key finds exactly one side row without allocating,
// and tells the rows whose key is missing or finds no side row, which the
// read answers as a miss; every other row (an ill-typed or unreadable key,
// several matches, a side without an index) is left to read_join_field,
// which also reports the failures, so both ways give the same cells, counts
// and failures.
class JoinChunkProbe {
 public:
  // None when no row of the read can take the short way: a range over a
  // current value or a filter decides per candidate, a side over frame rows
  // has no index, and a key column named twice lets the index find rows the
  // other term refuses.
  static std::optional<JoinChunkProbe> prepare(const ColumnEvaluationContext& context,
                                               const JoinRead& read, const JoinNode* node) {
    if (read.keys.empty() || context.frame == nullptr) return std::nullopt;
    if (read.side && *read.side >= context.inputs.size()) return std::nullopt;
    if (node != nullptr && (node->filter || (node->range && node->range->value))) {
      return std::nullopt;
    }
    JoinSide side = join_side_of(context, read);
    if (!std::holds_alternative<frame_view::Source>(side.view)) return std::nullopt;
    if (read.key_source && read.key_source->size() != read.keys.size()) return std::nullopt;
    std::vector<std::uint64_t> key_columns;
    key_columns.reserve(read.keys.size());
    for (const JoinKeyTerm& term : read.keys) {
      if (std::find(key_columns.begin(), key_columns.end(), term.side_column) != key_columns.end()) {
        return std::nullopt;
      }
      key_columns.push_back(term.side_column);
    }
    std::vector<ValueKind> types = column_logical_types(side.view, key_columns);
    JoinChunkProbe probe(read, std::move(side), std::move(key_columns), std::move(types));
    probe.one_frame_key_ = !read.key_source && read.keys.size() == 1;
    // Key values read from a decoded driving table are read from its
    // columns directly.
    const auto* driving = std::get_if<frame_view::Source>(&context.source);
    if (read.key_source && driving != nullptr) {
      for (const std::uint64_t column : *read.key_source) {
        const TableColumn* table_column = decoded_table_column(driving->source, column);
        if (table_column == nullptr) {
          probe.key_source_columns_.clear();
          break;
        }
        probe.key_source_columns_.push_back(table_column);
      }
    }
    return probe;
  }

  const JoinSide& side() const { return side_; }

  // The one side row frame row `row` matches; kNoSideRow for a miss,
  // kNoSingleMatch when the row is left to the general read.
  std::uint64_t single_match(RunState& run, const ColumnEvaluationContext& context,
                             std::string_view owner_name, std::uint64_t row) {
    if (one_frame_key_) {
      if (const std::optional<FrameKeyText> key = frame_key_text(context, row)) {
        return single_text_match(run, *key, owner_name);
      }
    }
    switch (read_key_cells(context, row)) {
      case KeyCells::Read:
        break;
      case KeyCells::Missing:
        return kNoSideRow;
      case KeyCells::Unread:
        return kNoSingleMatch;
    }
    for (std::size_t term = 0; term < cells_.size(); ++term) {
      if (!value_kind_fits_logical_type(cells_[term], types_[term])) return kNoSingleMatch;
    }
    if (!index_available(run, owner_name)) return kNoSingleMatch;
    // Rows of one key often come together: the previous row's answer holds
    // while the key cells are the same texts and integers.
    if (last_answered_ && same_as_last_key()) return last_match_;
    find_single_row();
    last_answered_ = remember_key();
    return last_match_;
  }

 private:
  // The one key of a row read from a text column of the frame: missing, or
  // its bytes in place.
  struct FrameKeyText {
    bool present = false;
    std::string_view bytes;
  };

  // The key of the row when the read's one key term is a text column of
  // the frame; none otherwise (the cell-by-cell reading applies).
  std::optional<FrameKeyText> frame_key_text(const ColumnEvaluationContext& context,
                                             std::uint64_t row) const {
    const Frame& frame = *context.frame;
    const std::uint64_t column = read_->keys.front().current_column;
    if (row >= frame.row_count() || column >= frame.column_count()) return std::nullopt;
    const auto* text = frame.columns[column].get_if<column_storage::Text>();
    if (text == nullptr || row >= text->validity.size() || row >= text->offsets.size()) {
      return std::nullopt;
    }
    if (!text->validity.get(row)) return FrameKeyText{};
    const column_storage::TextRange range = text->offsets[row];
    return FrameKeyText{true, std::string_view(text->bytes).substr(range.start, range.end - range.start)};
  }

  // single_match for a key read as text in place: a row whose key is the
  // last answered one costs one comparison, with no cell made.
  std::uint64_t single_text_match(RunState& run, const FrameKeyText& key,
                                  std::string_view owner_name) {
    if (!key.present) return kNoSideRow;
    if (last_text_answered_ && key.bytes == last_text_) return last_match_;
    cells_[0] = key.bytes;
    if (!value_kind_fits_logical_type(cells_[0], types_[0])) return kNoSingleMatch;
    if (!index_available(run, owner_name)) return kNoSingleMatch;
    find_single_row();
    // A copy: a later read may move the frame's texts.
    last_text_.assign(key.bytes);
    last_text_answered_ = true;
    return last_match_;
  }

  // Whether the side has a lookup index, built on first use. A failed build
  // is left to the general read, which builds again and reports the failure
  // at this same row.
  bool index_available(RunState& run, std::string_view owner_name) {
    if (!index_ready_) {
      auto index = join_index_entry(run, side_, key_columns_, types_, owner_name);
      if (!index) return false;
      index_ = *std::move(index);
      index_ready_ = true;
    }
    return index_ != nullptr;
  }

  // The answer for the key in cells_, kept as the last match; what either
  // way of reading remembered of an earlier key no longer holds.
  void find_single_row() {
    last_answered_ = false;
    last_text_answered_ = false;
    const std::optional<KeyRows> found = find_key_cells(*index_, cells_, words_, key_bytes_);
    if (!found) {
      last_match_ = kNoSideRow;
    } else {
      last_match_ = found->more.empty() ? found->first : kNoSingleMatch;
    }
  }

  JoinChunkProbe(const JoinRead& read, JoinSide side, std::vector<std::uint64_t> key_columns,
                 std::vector<ValueKind> types)
      : read_(&read),
        side_(std::move(side)),
        key_columns_(std::move(key_columns)),
        types_(std::move(types)),
        cells_(read.keys.size()),
        words_(read.keys.size()) {}

  // How a row's key cells were read: all present (borrowed into cells_),
  // one missing with every other read as the general read reads them, or
  // not read here, which the general read handles.
  enum class KeyCells : std::uint8_t { Read, Missing, Unread };

  KeyCells read_key_cells(const ColumnEvaluationContext& context, std::uint64_t row) {
    const Frame& frame = *context.frame;
    if (row >= frame.row_count()) return KeyCells::Unread;
    bool missing = false;
    if (read_->key_source) {
      const RowSourceRows sources = row_source_rows(frame, row);
      if (sources.empty()) return KeyCells::Unread;
      if (!key_source_columns_.empty()) {
        for (std::size_t term = 0; term < cells_.size(); ++term) {
          const TableColumn& column = *key_source_columns_[term];
          if (sources.front() >= column.size()) return KeyCells::Unread;
          cells_[term] = read_column_entry(column, sources.front());
          missing = missing || std::holds_alternative<Missing>(cells_[term]);
        }
        return missing ? KeyCells::Missing : KeyCells::Read;
      }
      for (std::size_t term = 0; term < cells_.size(); ++term) {
        auto cell = read_frame_cell(context.source, sources.front(), (*read_->key_source)[term]);
        if (!cell) return KeyCells::Unread;
        cells_[term] = *cell;
        missing = missing || std::holds_alternative<Missing>(*cell);
      }
      return missing ? KeyCells::Missing : KeyCells::Read;
    }
    for (std::size_t term = 0; term < cells_.size(); ++term) {
      const std::uint64_t column = read_->keys[term].current_column;
      if (column >= frame.column_count()) return KeyCells::Unread;
      cells_[term] = read_builder_cell(frame, row, column);
      missing = missing || std::holds_alternative<Missing>(cells_[term]);
    }
    return missing ? KeyCells::Missing : KeyCells::Read;
  }

  // Whether the key cells are those of the last answered lookup.
  bool same_as_last_key() const {
    for (std::size_t term = 0; term < cells_.size(); ++term) {
      const KeyCopy& last = last_key_[term];
      if (const auto* text = std::get_if<std::string_view>(&cells_[term])) {
        const auto* kept = std::get_if<std::string>(&last);
        if (kept == nullptr || *kept != *text) return false;
      } else {
        const auto* number = std::get_if<std::int64_t>(&cells_[term]);
        const auto* kept = std::get_if<std::int64_t>(&last);
        if (number == nullptr || kept == nullptr || *kept != *number) return false;
      }
    }
    return true;
  }

  // Copies the key cells of this lookup when they are texts and integers
  // only (copies, since a later read may move the cells read now); false
  // when the lookup cannot be reused.
  bool remember_key() {
    last_key_.resize(cells_.size());
    for (std::size_t term = 0; term < cells_.size(); ++term) {
      if (const auto* text = std::get_if<std::string_view>(&cells_[term])) {
        last_key_[term].emplace<std::string>(*text);
      } else if (const auto* number = std::get_if<std::int64_t>(&cells_[term])) {
        last_key_[term] = *number;
      } else {
        return false;
      }
    }
    return true;
  }

  const JoinRead* read_;
  JoinSide side_;
  // The driving table's column of each key source, when the driving source
  // is a decoded table; empty otherwise.
  std::vector<const TableColumn*> key_source_columns_;
  // Whether the read's one key term is read from the frame, which a text
  // column there answers in place.
  bool one_frame_key_ = false;
  bool last_text_answered_ = false;
  std::string last_text_;
  std::vector<std::uint64_t> key_columns_;
  std::vector<ValueKind> types_;
  bool index_ready_ = false;
  CachedIndex index_;
  std::vector<CellRef> cells_;
  std::vector<std::int64_t> words_;
  std::string key_bytes_;
  using KeyCopy = std::variant<std::string, std::int64_t>;
  bool last_answered_ = false;
  std::vector<KeyCopy> last_key_;
  std::uint64_t last_match_ = kNoSingleMatch;
};

// The side and key of a probe's read, as the shared matches name them.
std::vector<std::pair<std::uint64_t, std::uint64_t>> shared_match_keys(const JoinRead& read) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;
  keys.reserve(read.keys.size());
  for (const JoinKeyTerm& term : read.keys) keys.emplace_back(term.side_column, term.current_column);
  return keys;
}

// The one side row each requested row matches (kNoSideRow for a miss,
// kNoSingleMatch for a row left to the general read), worked out by the probe once for the rows of
// the frame as they are and shared with every later join of the same side
// and key over them; null when the memo cannot be made, which leaves each
// row to the probe.
std::expected<const SharedJoinMatches*, ExecutionError> shared_join_matches(
    RunState& run, const ColumnEvaluationContext& context, JoinChunkProbe& probe,
    const JoinRead& read, std::string_view owner_name, std::span<const std::uint64_t> rows) {
  const RowSource* side = std::get<frame_view::Source>(probe.side().view).source;
  const Frame& frame = *context.frame;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keys = shared_match_keys(read);
  std::deque<SharedJoinMatches>& shared = join_memos(run).shared;
  auto held = std::find_if(shared.begin(), shared.end(), [&](const SharedJoinMatches& entry) {
    return entry.side == side && entry.keys == keys;
  });
  if (held != shared.end() && held->frame_version == frame.rows_version() &&
      held->frame_rows == frame.row_count() && held->rows.size() == rows.size() &&
      std::equal(rows.begin(), rows.end(), held->rows.begin())) {
    return &*held;
  }
  SharedJoinMatches entry;
  try {
    entry.rows.assign(rows.begin(), rows.end());
    entry.matches.resize(rows.size());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  StopPollCountdown stop_poll;
  bool every_row_answered = true;
  std::uint64_t side_rows_end = 0;
  std::uint64_t misses = 0;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    if (stop_poll.tick()) {
      run.interrupted = true;
      return std::unexpected(ExecutionError(execution_failure::Stopped{}));
    }
    const std::uint64_t matched = probe.single_match(run, context, owner_name, rows[index]);
    entry.matches[index] = matched;
    if (matched == kNoSingleMatch) {
      every_row_answered = false;
    } else if (matched == kNoSideRow) {
      ++misses;
    } else {
      side_rows_end = std::max(side_rows_end, matched + 1);
    }
  }
  entry.every_row_answered = every_row_answered;
  entry.side_rows_end = side_rows_end;
  entry.misses = misses;
  entry.side = side;
  entry.keys = std::move(keys);
  entry.frame_version = frame.rows_version();
  entry.frame_rows = frame.row_count();
  try {
    if (held != shared.end()) {
      *held = std::move(entry);
      return &*held;
    }
    shared.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return &shared.back();
}

}  // namespace

std::string join_field_name(const PlanView& plan, const ColumnEvaluationContext& context,
                            const JoinRead& read) {
  if (read.own_name) return *read.own_name;
  const PlanRegion region = plan.region(context.region);
  const std::uint64_t entry = read.side ? *read.side + 1 : 0;
  if (entry < region.join_sides.size()) return region.join_sides[entry];
  if (read.side && *read.side < region.inputs.size()) return region.inputs[*read.side];
  return std::string();
}

std::expected<OwnedCell, ExecutionError> read_join_field(
    RunState& run, const ColumnEvaluationContext& context, const JoinReadOwner& owner,
    const JoinRead& read, std::uint64_t field, const JoinNode* node, std::uint64_t row) {
  std::optional<OwnedCell> range_value;
  if (node != nullptr && node->range && node->range->value) {
    const RelationReference reference{owner.has_node, owner.node, owner.name};
    QUELT_ASSIGN_OR_RETURN(range_value, read_current_field(run, context, reference,
                                                           *node->range->value, node->range->name,
                                                           true, row));
  }
  const JoinSide side = join_side_of(context, read);
  QUELT_ASSIGN_OR_RETURN(auto keys, join_key_values(context, owner, read, row));
  return evaluate_join_node(run, context, owner, read, side, std::move(keys), range_value, field,
                            node, row);
}

std::expected<ColumnBuffer, ExecutionError> evaluate_join_value_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node_id,
    std::span<const std::uint64_t> rows) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  const auto* payload = std::get_if<std::shared_ptr<const JoinNode>>(&node.payload);
  QUELT_CHECK(payload != nullptr && *payload != nullptr, "a join node holds its read");
  const JoinNode& join = **payload;
  const JoinReadOwner owner{true, node_id, node.display, std::nullopt};
  // A plain join reads without range, filter, selection or lookup; a join
  // over an input takes its key values from the frame.
  JoinNode adjusted;
  const JoinNode* used = &join;
  switch (node.kind) {
    case ValueNodeKind::PlainJoin:
      adjusted.read = join.read;
      used = &adjusted;
      break;
    case ValueNodeKind::IntermediateJoin:
      break;
    case ValueNodeKind::InputJoin:
      QUELT_CHECK(join.read.side.has_value(), "an input join names its input");
      adjusted = join;
      adjusted.read.key_source.reset();
      used = &adjusted;
      break;
    default:
      internal_error("a join node holds its read");
  }
  std::optional<JoinChunkProbe> probe = JoinChunkProbe::prepare(context, used->read, used);
  // While the rows of a batch each match one record of a decoded table,
  // only the records are listed; their cells are then taken from the
  // table's column at once, and the rows from the first other one on are
  // pushed cell by cell.
  const TableColumn* side_column = nullptr;
  if (probe && rows.size() > 1) {
    side_column = decoded_table_column(std::get<frame_view::Source>(probe->side().view).source,
                                       used->read.field);
  }
  LargeVector<std::uint64_t> records;
  if (side_column != nullptr) {
    try {
      records = run.buffers.take<std::uint64_t>(rows.size());
    } catch (const std::bad_alloc&) {
      return std::unexpected(ExecutionError(execution_failure::Capacity{}));
    }
  }
  // The rows' matches, shared with the other joins of the same side and
  // key over these rows.
  const SharedJoinMatches* shared = nullptr;
  if (probe && rows.size() > 1 && !used->read.key_source) {
    QUELT_ASSIGN_OR_RETURN(shared,
                           shared_join_matches(run, context, *probe, used->read, owner.name, rows));
  }
  // A miss the probe tells is answered here when it cannot fail: a
  // lookup's `absent` value, or Missing when no match is required.
  const JoinLookup* lookup = used->lookup ? &*used->lookup : nullptr;
  const bool answers_misses =
      probe && ((lookup != nullptr && lookup->absent) ||
                !join_match_required(run, context, used->read, lookup));
  // Where every row is a record of the table or a miss answered Missing,
  // the misses are counted at once and the shared matches are the records
  // the column is gathered from, as each row would list them.
  const bool misses_missing = lookup == nullptr || !lookup->absent ||
                              std::holds_alternative<Missing>(*lookup->absent);
  if (shared != nullptr && side_column != nullptr && misses_missing && answers_misses &&
      shared->every_row_answered && shared->side_rows_end <= side_column->size()) {
    if (shared->misses > 0) {
      QUELT_RETURN_IF_ERROR(count_join_absent(run, owner, lookup, shared->misses));
    }
    run.buffers.give_back(std::move(records));
    std::expected<ColumnBuffer, ExecutionError> gathered =
        gather_table_entries(*side_column, shared->matches);
    if (!gathered) return stopped_run(run);
    return std::move(*gathered);
  }
  ColumnBuffer column;
  // False when the gather stopped.
  const auto take_records = [&] {
    if (side_column == nullptr) return true;
    std::expected<ColumnBuffer, ExecutionError> gathered =
        gather_table_entries(*side_column, records);
    side_column = nullptr;
    if (!gathered) return false;
    column = std::move(*gathered);
    return true;
  };
  // The rows may be a whole table's: the thread's stop poll is asked
  // between blocks of them.
  StopPollCountdown stop_poll;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const std::uint64_t row = rows[index];
    if (stop_poll.tick()) {
      run.interrupted = true;
      return std::unexpected(ExecutionError(execution_failure::Stopped{}));
    }
    if (probe) {
      if (const std::uint64_t matched = shared != nullptr
                                            ? shared->matches[index]
                                            : probe->single_match(run, context, owner.name, row);
          matched != kNoSingleMatch && (matched != kNoSideRow || answers_misses)) {
        if (matched == kNoSideRow) {
          QUELT_RETURN_IF_ERROR(count_join_absent(run, owner, lookup));
          const OwnedCell* absent = lookup != nullptr && lookup->absent ? &*lookup->absent : nullptr;
          if (side_column != nullptr && (absent == nullptr || std::holds_alternative<Missing>(*absent))) {
            records.push_back(kMissingTableEntry);
            continue;
          }
          if (!take_records()) return stopped_run(run);
          push_owned_cell(column, absent != nullptr ? OwnedCell(*absent) : OwnedCell(Missing{}));
          continue;
        }
        if (side_column != nullptr && matched < side_column->size()) {
          records.push_back(matched);
          continue;
        }
        if (!take_records()) return stopped_run(run);
        QUELT_ASSIGN_OR_RETURN(const CellRef cell,
                               read_join_cell(probe->side(), owner.name, matched, used->read.field));
        push_column_cell(column, cell);
        continue;
      }
    }
    QUELT_ASSIGN_OR_RETURN(
        OwnedCell cell, read_join_field(run, context, owner, used->read, used->read.field, used, row));
    // A missing answer keeps the rows gathered from the table.
    if (side_column != nullptr && std::holds_alternative<Missing>(cell)) {
      records.push_back(kMissingTableEntry);
      continue;
    }
    if (!take_records()) return stopped_run(run);
    push_owned_cell(column, std::move(cell));
  }
  const bool gathered = take_records();
  run.buffers.give_back(std::move(records));
  if (!gathered) return stopped_run(run);
  return column;
}

}  // namespace quelt

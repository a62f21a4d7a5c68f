#include "core/dataset/columnar/relations/batch_lookup.h"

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

namespace {

void record_pending_results(RelationMemo& memo, std::uint32_t relation, BatchLookupState& state) {
  if (state.pending_numbers.empty()) return;
  memo.record_row_results(relation, state.pending_kind, state.pending_numbers, state.pending_results);
  state.pending_numbers.clear();
  state.pending_results.clear();
}

// Records the row's result, in the pending block when its number rises past
// the block's.
void record_row_result(RelationMemo& memo, std::uint32_t relation, const RelationMemoKey& key,
                       const RelationResult& result, BatchLookupState& state) {
  if (key.kind != RowOriginKind::DriverRow && key.kind != RowOriginKind::BuiltRow) {
    record_pending_results(memo, relation, state);
    memo.record_result(relation, key, result);
    return;
  }
  if (!state.pending_numbers.empty() &&
      (key.kind != state.pending_kind || key.value <= state.pending_numbers.back())) {
    record_pending_results(memo, relation, state);
  }
  state.pending_kind = key.kind;
  state.pending_numbers.push_back(key.value);
  state.pending_results.push_back(result);
}

}  // namespace

// The rows of a pass may be a whole table's: the thread's stop poll is asked
// before each stretch of kStopPollRows rows after the first. A stopped pass
// fails like any other; the caller rolls it back and the row-by-row
// evaluation, which polls the same stop, ends the run with it.
bool batch_lookup_stop_polled(std::uint64_t chunk) {
  return chunk != 0 && chunk % kStopPollRows < kBatchLookupChunk && stop_polled();
}

namespace {



// The candidate a keep rule keeps, its order terms compared by their words
// as compare_cells_for_order compares the cells: a missing cell before or
// after every present one as the term says, present ones by value, reversed
// when descending; ties by row.
std::uint64_t kept_row_by_words(std::span<const std::uint64_t> candidates, const RelationKeepRule& rule,
                                std::span<const ViewColumnWords* const> words) {
  std::uint64_t best = candidates.front();
  for (std::size_t position = 1; position < candidates.size(); ++position) {
    const std::uint64_t candidate = candidates[position];
    std::weak_ordering order = std::weak_ordering::equivalent;
    for (std::size_t index = 0; index < rule.terms.size() && order == 0; ++index) {
      const RelationOrderTerm& term = rule.terms[index];
      const ViewColumnWords& column = *words[index];
      const bool left_missing = column.present[candidate] == 0;
      const bool right_missing = column.present[best] == 0;
      if (left_missing || right_missing) {
        if (left_missing != right_missing) {
          order = left_missing == term.missing_first ? std::weak_ordering::less : std::weak_ordering::greater;
        }
        continue;
      }
      order = column.words[candidate] <=> column.words[best];
      if (term.descending) order = 0 <=> order;
    }
    if (order == 0) order = candidate <=> best;
    if (rule.keep_last ? order > 0 : order < 0) best = candidate;
  }
  return best;
}

// The byte keys of the chunk when every part is read from a text column:
// the bytes straight from the columns, as the cells would encode them (a
// missing part makes the key missing, else a text the view's type refuses
// leaves the row to the row-by-row selection). False, with nothing written,
// when a part's column holds other values.
bool encode_text_chunk_keys(const BatchLookupPlan& plan, const Frame& frame,
                            std::span<const std::uint64_t> chunk_rows, BatchLookupState& state) {
  const std::uint64_t parts = plan.parts;
  std::array<const column_storage::Text*, 4> texts{};
  if (parts > texts.size()) return false;
  bool fitting = true;
  for (std::uint64_t part = 0; part < parts; ++part) {
    texts[part] = frame.columns[plan.part_frame_columns[part]].get_if<column_storage::Text>();
    if (texts[part] == nullptr) return false;
    fitting = fitting && value_kind_fits_logical_type(CellRef(std::string_view()), plan.view_types[part]);
  }
  const std::uint64_t count = chunk_rows.size();
  // A byte index is probed by the bytes alone, so a row whose texts are the
  // last probed row's needs none of its own.
  state.repeats_known = plan.index->word_kinds().empty();
  state.repeats.assign(count, 0);
  std::array<std::string_view, 4> last{};
  bool last_known = false;
  for (std::uint64_t position = 0; position < count; ++position) {
    const std::uint64_t row = chunk_rows[position];
    QUELT_CHECK_LT(row, frame.row_count(), "the current row lies in the frame");
    BatchKeyForm form = fitting ? BatchKeyForm::Probed : BatchKeyForm::PerRow;
    for (std::uint64_t part = 0; part < parts; ++part) {
      const column_storage::Text& text = *texts[part];
      QUELT_CHECK_LT(row, text.offsets.size(), "the current row lies in the frame");
      if (!text.validity.get(row)) form = BatchKeyForm::MissingKey;
    }
    if (form == BatchKeyForm::Probed) {
      bool same = last_known && state.repeats_known;
      for (std::uint64_t part = 0; part < parts; ++part) {
        const column_storage::Text& text = *texts[part];
        const column_storage::TextRange range = text.offsets[row];
        const std::string_view value = std::string_view(text.bytes).substr(range.start, range.end - range.start);
        same = same && value == last[part];
        last[part] = value;
      }
      last_known = true;
      if (same) {
        state.repeats[position] = 1;
      } else {
        for (const std::uint64_t part : plan.encoded_parts) append_key_text(state.key_bytes, last[part]);
      }
    }
    state.forms[position] = form;
    state.key_ends[position] = state.key_bytes.size();
  }
  return true;
}

// One pass encoding the chunk's keys: typed parts column by column, the
// others cell by cell.
void encode_chunk_keys(const BatchLookupPlan& plan, const Frame& frame,
                       std::span<const std::uint64_t> chunk_rows, BatchLookupState& state) {
  const std::uint64_t count = chunk_rows.size();
  const std::uint64_t parts = plan.parts;
  const bool by_words = plan.by_words;
  const RelatedIndex* const index = plan.index;
  const std::vector<std::uint8_t>& typed_parts = plan.typed_parts;
  const std::vector<std::uint64_t>& part_frame_columns = plan.part_frame_columns;
  const std::vector<ValueKind>& view_types = plan.view_types;
  state.forms.assign(count, BatchKeyForm::Probed);
  state.key_ends.resize(count);
  state.key_bytes.clear();
  state.repeats_known = false;
  if (by_words) {
    state.key_words.resize(count * parts);
    for (std::uint64_t part = 0; part < parts; ++part) {
      if (typed_parts[part] != 0) {
        read_typed_key_words(frame, part_frame_columns[part], index->word_kinds()[part], chunk_rows,
                             state.forms, state.key_words, parts, part);
      }
    }
  }
  if (!by_words && encode_text_chunk_keys(plan, frame, chunk_rows, state)) return;
  for (std::uint64_t position = 0; position < count; ++position) {
    const std::uint64_t row = chunk_rows[position];
    QUELT_CHECK_LT(row, frame.row_count(), "the current row lies in the frame");
    BatchKeyForm& form = state.forms[position];
    for (std::uint64_t part = 0; part < parts; ++part) {
      if (typed_parts[part] != 0) continue;
      const CellRef cell = read_builder_cell(frame, row, part_frame_columns[part]);
      state.cells[part] = cell;
      if (std::holds_alternative<Missing>(cell)) {
        form = BatchKeyForm::MissingKey;
      } else if (form == BatchKeyForm::Probed && !value_kind_fits_logical_type(cell, view_types[part])) {
        form = BatchKeyForm::PerRow;
      }
    }
    if (form == BatchKeyForm::Probed && by_words) {
      // The index's columns are the parts' own, in part order.
      for (std::uint64_t part = 0; part < parts && form == BatchKeyForm::Probed; ++part) {
        if (typed_parts[part] != 0) continue;
        const std::optional<std::int64_t> word = probe_key_word(state.cells[part], index->word_kinds()[part]);
        if (word) {
          state.key_words[position * parts + part] = *word;
        } else {
          form = BatchKeyForm::NoKey;
        }
      }
    } else if (form == BatchKeyForm::Probed) {
      for (const std::uint64_t part : plan.encoded_parts) append_key_scalar(state.key_bytes, state.cells[part], false);
    }
    state.key_ends[position] = state.key_bytes.size();
  }
}

// One pass probing the index. The rows of the chunk are independent, so a
// key's place in the index and its first candidate's record are loaded a few
// rows before they are read.
void probe_chunk_keys(const BatchLookupPlan& plan, std::uint64_t count, BatchLookupState& state) {
  const std::uint64_t parts = plan.parts;
  const bool by_words = plan.by_words;
  const RelatedIndex* const index = plan.index;
  const RelationRowRecords& records = *plan.records;
  state.found.assign(count, std::nullopt);
  state.key_sources_known = false;
  std::uint64_t key_start = 0;
  const std::span<const std::int64_t> key_words(state.key_words);
  // Rows of one key often come together: a row whose key bytes are those of
  // the last row probed by bytes takes that row's answer.
  const std::string_view key_bytes(state.key_bytes);
  if (!by_words && index->word_kinds().empty()) {
    // An index of the byte form: the keys' hashes first, then the probes, each key's place in the index
    // loaded a few keys before its probe.
    state.key_hashes.resize(count);
    state.key_sources.resize(count);
    state.distinct_keys.clear();
    std::string_view last_key;
    std::optional<std::uint64_t> last_probed;
    for (std::uint64_t position = 0; position < count; ++position) {
      state.key_sources[position] = position;
      if (state.forms[position] == BatchKeyForm::Probed) {
        const std::string_view key = key_bytes.substr(key_start, state.key_ends[position] - key_start);
        if (state.repeats_known && state.repeats[position] != 0) {
          QUELT_CHECK(last_probed.has_value(), "a repeated key follows a probed one");
          state.key_sources[position] = *last_probed;
        } else if (last_probed && key == last_key) {
          state.key_sources[position] = *last_probed;
        } else {
          state.key_hashes[position] = index->key_bytes_hash(key);
          state.distinct_keys.push_back(position);
          last_key = key;
          last_probed = position;
        }
      }
      key_start = state.key_ends[position];
    }
    const std::span<const std::uint64_t> distinct(state.distinct_keys);
    for (std::uint64_t at = 0; at < distinct.size(); ++at) {
      if (at + kBatchProbeDistance < distinct.size()) {
        index->prefetch_key_bytes(state.key_hashes[distinct[at + kBatchProbeDistance]]);
      }
      const std::uint64_t position = distinct[at];
      const std::uint64_t start = position == 0 ? 0 : state.key_ends[position - 1];
      state.found[position] = index->find_hashed_rows(key_bytes.substr(start, state.key_ends[position] - start),
                                                      state.key_hashes[position]);
    }
    for (std::uint64_t position = 0; position < count; ++position) {
      if (state.key_sources[position] != position) state.found[position] = state.found[state.key_sources[position]];
    }
    state.key_sources_known = true;
    return;
  }
  // A word index probed by bytes (a column named by two parts) decodes them.
  std::string_view last_key;
  std::optional<std::uint64_t> last_probed;
  for (std::uint64_t position = 0; position < count; ++position) {
    if (by_words) {
      const std::uint64_t ahead = position + kBatchProbeDistance;
      if (ahead < count && state.forms[ahead] == BatchKeyForm::Probed) {
        index->prefetch_word_rows(key_words.subspan(ahead * parts, parts));
      }
    }
    if (state.forms[position] == BatchKeyForm::Probed && by_words) {
      state.found[position] = index->find_word_rows(key_words.subspan(position * parts, parts));
      if (const std::optional<KeyRows>& found = state.found[position]) {
        if (found->first < records.records.size()) __builtin_prefetch(&records.records[found->first]);
        if (!found->more.empty()) __builtin_prefetch(found->more.data());
      }
    } else if (state.forms[position] == BatchKeyForm::Probed) {
      const std::string_view key = key_bytes.substr(key_start, state.key_ends[position] - key_start);
      if (last_probed && key == last_key) {
        state.found[position] = state.found[*last_probed];
      } else {
        state.found[position] = index->find_rows(key);
        last_key = key;
        last_probed = position;
      }
    }
    key_start = state.key_ends[position];
  }
}

// The candidates of a row's key that the range holds and the filter keeps,
// into state.qualifying. The range value is read from its cell where the
// words do not decide.
std::expected<void, ExecutionError> collect_qualifying_rows(
    RunState& run, const ColumnEvaluationContext& context, const RelationReference& reference,
    std::uint32_t relation, const BatchLookupPlan& plan, std::uint64_t row, const KeyRows& keyed,
    CellRef& range_value, const std::optional<RangeWord>& range_word, BatchLookupState& state) {
  const RelationDeclaration& declaration = *plan.declaration;
  const Frame& frame = *context.frame;
  const FrameView& view = plan.view;
  const std::optional<RangeBounds>& range = plan.range;
  const RelationRowRecords& records = *plan.records;
  const bool typed_range = plan.typed_range;
  const std::uint64_t range_column = plan.range_column;
  state.matches.rows.clear();
  if (plan.by_words) {
    for (std::uint64_t at = 0; at <= keyed.more.size(); ++at) {
      const std::uint64_t candidate = at == 0 ? keyed.first : keyed.more[at - 1];
      if (range) {
        std::optional<RangeAnswer> answer;
        if (range_word) answer = record_range_answer(records, *range, *range_word, candidate);
        if (!answer) {
          if (typed_range) range_value = read_builder_cell(frame, row, range_column);
          auto tested = range_holds_at_row(*range, range_value, view, declaration.name, candidate);
          if (!tested) return std::unexpected(relation_internal_failure());
          answer = *tested;
        }
        if (*answer == RangeAnswer::Outside) continue;
      }
      state.matches.rows.push_back(candidate);
    }
  } else {
    if (typed_range) range_value = read_builder_cell(frame, row, range_column);
    state.candidates.clear();
    state.candidates.push_back(keyed.first);
    state.candidates.insert(state.candidates.end(), keyed.more.begin(), keyed.more.end());
    bool texts = plan.parts_apart && !range;
    for (std::uint64_t part = 0; part < plan.parts; ++part) {
      state.terms[part] =
          SelectionTerm{plan.part_columns[part], read_builder_cell(frame, row, plan.part_frame_columns[part])};
      texts = texts && std::holds_alternative<std::string_view>(state.terms[part].value);
    }
    if (texts) {
      // A text's bytes encode only that text, so every candidate found by
      // the bytes of a key of texts holds the row's key in every part.
      state.matches.rows.assign(state.candidates.begin(), state.candidates.end());
    } else {
      auto matched = match_rows_by_terms_into(state.candidates, state.terms, plan.key_types, range,
                                              range_value, view, declaration.name, state.matches);
      if (!matched) return std::unexpected(relation_internal_failure());
    }
  }
  for (const std::uint64_t candidate : state.matches.rows) {
    if (plan.filtered) {
      RelationMemoSlot& slot = plan.memo->slot(relation);
      if (!slot.filter_answers) slot.filter_answers.emplace(plan.view_rows, std::uint8_t{2});
      std::uint8_t answer =
          candidate < slot.filter_answers->size() ? (*slot.filter_answers)[candidate] : 2;
      if (answer == 2) {
        QUELT_ASSIGN_OR_RETURN(const TruthValue truth,
                               test_relation_filter(run, context, declaration, view, reference,
                                                    candidate, row));
        answer = truth == TruthValue::True ? 1 : 0;
        RelationMemoSlot& after = plan.memo->slot(relation);
        if (after.filter_answers && candidate < after.filter_answers->size())
          (*after.filter_answers)[candidate] = answer;
      }
      if (answer != 1) continue;
    }
    state.qualifying.push_back(candidate);
  }
  return {};
}

// The selection over each row's candidates, in row order, so that the memo
// and the filter's cached answers evolve as row by row.
std::expected<void, ExecutionError> select_chunk_rows(RunState& run,
                                                      const ColumnEvaluationContext& context,
                                                      const RelationReference& reference,
                                                      std::uint32_t relation,
                                                      const BatchLookupPlan& plan, std::uint64_t chunk,
                                                      std::span<const std::uint64_t> chunk_rows,
                                                      BatchLookupState& state) {
  const RelationDeclaration& declaration = *plan.declaration;
  const Frame& frame = *context.frame;
  const FrameView& view = plan.view;
  const bool by_words = plan.by_words;
  const std::optional<RangeBounds>& range = plan.range;
  const RelationRowRecords& records = *plan.records;
  const bool typed_range = plan.typed_range;
  const std::uint64_t range_column = plan.range_column;
  RelationMemo& memo = *plan.memo;
  const std::uint64_t count = chunk_rows.size();
  state.results.resize(count);
  // Positions name rows of this chunk only.
  state.last_by_source = false;
  for (std::uint64_t position = 0; position < count; ++position) {
    const std::uint64_t row = chunk_rows[position];
    if (by_words && position + kBatchProbeDistance < count) {
      // The records of a later row's candidates, loaded while this row is
      // selected.
      if (const std::optional<KeyRows>& later = state.found[position + kBatchProbeDistance]) {
        const std::uint64_t first = later->first;
        const std::uint64_t last = later->more.empty() ? first : later->more.back();
        if (first < records.records.size()) __builtin_prefetch(&records.records[first]);
        if (last < records.records.size()) __builtin_prefetch(&records.records[last]);
      }
    }
    const RelationMemoKey memo_key = row_origin(frame, row);
    if (!state.pending_numbers.empty() &&
        (memo_key.kind != state.pending_kind || memo_key.value <= state.pending_numbers.back())) {
      record_pending_results(memo, relation, state);
    }
    if (const std::optional<RelationResult> known = memo.find_result(relation, memo_key)) {
      state.results[position] = *known;
      continue;
    }
    if (state.forms[position] == BatchKeyForm::PerRow) {
      record_pending_results(memo, relation, state);
      const RelationSelectionRequest request{memo_key, reference, relation, plan.source_name, row};
      QUELT_ASSIGN_OR_RETURN(state.results[position],
                             choose_relation_row(run, context, request, view, nullptr, false));
      state.recorded[(chunk + position) / 64] |= std::uint64_t{1} << ((chunk + position) % 64);
      continue;
    }
    // Rows of one key often come together: without a range (whose value is
    // the row's own) and with a filter that reads only the records, the
    // candidates, what the filter keeps and the record chosen are those of
    // the last row of the same key cells.
    const bool reusable = !range && state.forms[position] == BatchKeyForm::Probed;
    // Within a chunk, a row whose key bytes are those of the last selected
    // row's source shares its key cells when those bytes encode texts only.
    const std::uint64_t source = state.key_sources_known ? state.key_sources[position] : position;
    if (reusable && state.last_selected) {
      bool same = state.last_by_source && source != position && source == state.last_source;
      if (!same) {
        same = true;
        for (std::uint64_t part = 0; part < plan.parts && same; ++part) {
          same = read_builder_cell(frame, row, plan.part_frame_columns[part]) == state.last_key[part];
        }
        // The bytes of this row's source now stand for the last key's cells.
        if (same) {
          state.last_by_source = state.last_texts && state.key_sources_known;
          state.last_source = source;
        }
      }
      if (same) {
        record_row_result(memo, relation, memo_key, state.last_result, state);
        state.recorded[(chunk + position) / 64] |= std::uint64_t{1} << ((chunk + position) % 64);
        state.results[position] = state.last_result;
        continue;
      }
    }
    // The range value: its word straight from a typed column, else its cell.
    CellRef range_value;
    std::optional<RangeWord> range_word;
    bool range_missing = false;
    if (range && typed_range) {
      if (state.range_present[position] == 0) {
        range_missing = true;
      } else {
        range_word = RangeWord{plan.range_kind, state.range_words[position]};
      }
    } else if (range) {
      range_value = read_builder_cell(frame, row, range_column);
      range_missing = std::holds_alternative<Missing>(range_value);
      range_word = range_value_word(range_value);
    }
    const std::optional<KeyRows>& keyed = state.found[position];
    state.qualifying.clear();
    if (keyed && !range_missing) {
      // The filter's evaluation may read the memo.
      if (plan.filtered) record_pending_results(memo, relation, state);
      QUELT_RETURN_IF_ERROR(collect_qualifying_rows(run, context, reference, relation, plan, row, *keyed,
                                                    range_value, range_word, state));
    }
    RelationResult result{RelationStatus::Selected, 0};
    if (state.qualifying.empty()) {
      // Unmatched under require_match: the row-by-row pass reports it.
      if (declaration.require_match) return std::unexpected(relation_internal_failure());
      result.status = RelationStatus::NoRow;
    } else if (state.qualifying.size() == 1) {
      result.row = state.qualifying.front();
    } else if (declaration.keep && !plan.order_words.empty()) {
      result.row = kept_row_by_words(state.qualifying, *declaration.keep, plan.order_words);
    } else if (declaration.keep) {
      QUELT_ASSIGN_OR_RETURN(result.row, pick_kept_relation_row(state.qualifying, *declaration.keep, view,
                                                                declaration.name));
    } else {
      return std::unexpected(relation_internal_failure());
    }
    record_row_result(memo, relation, memo_key, result, state);
    state.recorded[(chunk + position) / 64] |= std::uint64_t{1} << ((chunk + position) % 64);
    state.results[position] = result;
    state.last_selected = reusable;
    if (reusable) {
      state.last_key.resize(plan.parts);
      bool texts = state.key_sources_known && plan.parts_apart;
      for (std::uint64_t part = 0; part < plan.parts; ++part) {
        state.last_key[part] = read_builder_cell(frame, row, plan.part_frame_columns[part]);
        texts = texts && std::holds_alternative<std::string_view>(state.last_key[part]);
      }
      state.last_result = result;
      state.last_texts = texts;
      state.last_by_source = texts;
      state.last_source = source;
    }
  }
  record_pending_results(memo, relation, state);
  return {};
}

// The selected records' field, with the outcome handlers counted per row.
std::expected<void, ExecutionError> write_chunk_values(RunState& run, const RelationReference& reference,
                                                       const BatchLookupPlan& plan, std::uint64_t column,
                                                       bool report, std::uint64_t count,
                                                       const BatchLookupState& state,
                                                       WordOutput& word_output, ColumnBuffer& values) {
  const ViewColumnWords* const value_words = plan.value_words;
  const RelationRowRecords& records = *plan.records;
  const CellRef& absent = plan.absent;
  for (std::uint64_t position = 0; position < count; ++position) {
    const RelationResult& result = state.results[position];
    if (result.status == RelationStatus::NoRow) {
      if (value_words != nullptr) {
        word_output.push_cell(absent);
      } else {
        push_column_cell(values, absent);
      }
      if (report) {
        QUELT_RETURN_IF_ERROR(report_relation_outcome(run, reference, kRelationAbsentKind, "absent"));
      }
      continue;
    }
    if (value_words != nullptr && !plan.range) {
      if (result.row >= plan.view_rows) return std::unexpected(relation_internal_failure());
      const bool present = result.row < value_words->present.size() && value_words->present[result.row] != 0;
      word_output.push_word(present ? value_words->words[result.row] : 0, present);
    } else if (value_words != nullptr) {
      if (result.row >= records.records.size()) return std::unexpected(relation_internal_failure());
      word_output.push(records.records[result.row]);
    } else {
      auto cell = read_frame_cell(plan.view, result.row, column);
      if (!cell) return std::unexpected(relation_internal_failure());
      push_column_cell(values, *cell);
    }
  }
  return {};
}

// What a batch pass writes: the looked-up column from words, or its cells.
struct BatchOutput {
  WordOutput word_output;
  ColumnBuffer values;

  ColumnBuffer finish(const BatchLookupPlan& plan) {
    if (plan.value_words != nullptr) return word_output.finish();
    return std::move(values);
  }
};

// Readies the output and the memo for the pass over `rows`.
std::expected<void, ExecutionError> start_batch_output(const BatchLookupPlan& plan, const Frame& frame,
                                                       std::uint32_t relation,
                                                       std::span<const std::uint64_t> rows,
                                                       BatchLookupState& state, BatchOutput& output) {
  if (plan.value_words != nullptr) {
    output.word_output.kind = plan.value_words->kind;
    output.word_output.words.reserve(rows.size());
    output.word_output.validity.reserve(bit_list_words(rows.size()));
  } else if (auto reserved = reserve_column_rows(output.values, rows.size()); !reserved) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  state.recorded.assign(bit_list_words(rows.size()), 0);
  // The rows' memo places in one block when their numbers start a table.
  if (const RowOrigin first = row_origin(frame, rows.front());
      first.kind == RowOriginKind::DriverRow || first.kind == RowOriginKind::BuiltRow) {
    plan.memo->reserve_row_results(relation, first.kind, first.value, rows.size());
  }
  state.cells.resize(plan.parts);
  state.terms.resize(plan.parts);
  return {};
}

// The selection and the values of one chunk whose keys are probed.
std::expected<void, ExecutionError> finish_chunk(RunState& run, const ColumnEvaluationContext& context,
                                                 const RelationRowsRead& read, const BatchLookupPlan& plan,
                                                 std::uint64_t chunk, std::span<const std::uint64_t> chunk_rows,
                                                 BatchLookupState& state, BatchOutput& output) {
  QUELT_RETURN_IF_ERROR(
      select_chunk_rows(run, context, read.reference, read.relation, plan, chunk, chunk_rows, state));
  return write_chunk_values(run, read.reference, plan, read.column, read.report, chunk_rows.size(), state,
                            output.word_output, output.values);
}

// The batch pass proper. Any failure leaves the run for the caller to roll
// back: the row-by-row evaluation then reports it where it arises.
std::expected<ColumnBuffer, ExecutionError> run_batch_lookup(RunState& run,
                                                             const ColumnEvaluationContext& context,
                                                             const RelationRowsRead& read,
                                                             std::span<const std::uint64_t> rows,
                                                             BatchLookupState& state) {
  const Frame& frame = *context.frame;
  QUELT_ASSIGN_OR_RETURN(const BatchLookupPlan plan, plan_batch_lookup(run, context, read.relation, read.column));
  const ViewColumnWords* const value_words = plan.value_words;
  if (plan.by_words && plan.parts == 1 && plan.typed_parts[0] != 0 && plan.range && plan.typed_range &&
      value_words != nullptr && !plan.filtered) {
    const TypedLookupInputs inputs{plan.index,      plan.part_frame_columns[0], &*plan.range,
                                   plan.range_column, plan.range_kind,          plan.records,
                                   value_words->kind, plan.absent};
    if (auto typed = run_typed_lookup(run, read.reference, read.relation, plan.view, frame, rows, read.report,
                                      inputs, state)) {
      return std::move(*typed);
    }
  }
  BatchOutput output;
  QUELT_RETURN_IF_ERROR(start_batch_output(plan, frame, read.relation, rows, state, output));
  for (std::uint64_t chunk = 0; chunk < rows.size(); chunk += kBatchLookupChunk) {
    if (batch_lookup_stop_polled(chunk)) return std::unexpected(ExecutionError(execution_failure::Stopped{}));
    const std::span<const std::uint64_t> chunk_rows =
        rows.subspan(chunk, std::min<std::uint64_t>(kBatchLookupChunk, rows.size() - chunk));
    encode_chunk_keys(plan, frame, chunk_rows, state);
    probe_chunk_keys(plan, chunk_rows.size(), state);
    if (plan.typed_range) read_typed_range_words(frame.columns[plan.range_column], chunk_rows, state);
    QUELT_RETURN_IF_ERROR(finish_chunk(run, context, read, plan, chunk, chunk_rows, state, output));
  }
  return output.finish(plan);
}

// Whether two lookups find the same candidates for every row: one source,
// the same key columns read from the same frame columns, and neither a range
// nor a filter; they may differ in the record they keep and the field read.
bool lookups_share_matches(const RelationDeclaration& first, const RelationDeclaration& second) {
  if (first.source != second.source || first.input != second.input || first.dataset != second.dataset) return false;
  if (first.range || second.range || first.filter || second.filter) return false;
  if (first.key.size() != second.key.size() || selector_part_columns(first) != selector_part_columns(second)) {
    return false;
  }
  for (std::size_t part = 0; part < first.key.size(); ++part) {
    if (std::get<selector_part::Plain>(first.key[part].form).variable.column !=
        std::get<selector_part::Plain>(second.key[part].form).variable.column) {
      return false;
    }
  }
  return true;
}

// What the selection reads of a chunk's probe, handed from one lookup's
// state to the other's and back.
void swap_chunk_probe(BatchLookupState& first, BatchLookupState& second) {
  std::swap(first.forms, second.forms);
  std::swap(first.found, second.found);
  std::swap(first.key_sources, second.key_sources);
  std::swap(first.key_sources_known, second.key_sources_known);
}

// Two lookups that share their matches, chunk by chunk: the keys encoded and
// probed once, then each lookup's selection and values. None when their
// plans turn out to probe different indexes.
std::optional<std::expected<std::pair<ColumnBuffer, ColumnBuffer>, ExecutionError>> run_batch_lookup_pair(
    RunState& run, const ColumnEvaluationContext& context, const RelationRowsRead& first,
    const RelationRowsRead& second, std::span<const std::uint64_t> rows, BatchLookupState& first_state,
    BatchLookupState& second_state) {
  using Pair = std::expected<std::pair<ColumnBuffer, ColumnBuffer>, ExecutionError>;
  const Frame& frame = *context.frame;
  auto first_plan = plan_batch_lookup(run, context, first.relation, first.column);
  if (!first_plan) return Pair(std::unexpected(std::move(first_plan.error())));
  auto second_plan = plan_batch_lookup(run, context, second.relation, second.column);
  if (!second_plan) return Pair(std::unexpected(std::move(second_plan.error())));
  if (first_plan->index != second_plan->index || first_plan->view_rows != second_plan->view_rows) {
    return std::nullopt;
  }
  BatchOutput first_output;
  BatchOutput second_output;
  auto started = start_batch_output(*first_plan, frame, first.relation, rows, first_state, first_output);
  if (started) started = start_batch_output(*second_plan, frame, second.relation, rows, second_state, second_output);
  if (!started) return Pair(std::unexpected(std::move(started.error())));
  for (std::uint64_t chunk = 0; chunk < rows.size(); chunk += kBatchLookupChunk) {
    if (batch_lookup_stop_polled(chunk)) return Pair(std::unexpected(ExecutionError(execution_failure::Stopped{})));
    const std::span<const std::uint64_t> chunk_rows =
        rows.subspan(chunk, std::min<std::uint64_t>(kBatchLookupChunk, rows.size() - chunk));
    encode_chunk_keys(*first_plan, frame, chunk_rows, first_state);
    probe_chunk_keys(*first_plan, chunk_rows.size(), first_state);
    auto done = finish_chunk(run, context, first, *first_plan, chunk, chunk_rows, first_state, first_output);
    if (!done) return Pair(std::unexpected(std::move(done.error())));
    swap_chunk_probe(first_state, second_state);
    done = finish_chunk(run, context, second, *second_plan, chunk, chunk_rows, second_state, second_output);
    swap_chunk_probe(first_state, second_state);
    if (!done) return Pair(std::unexpected(std::move(done.error())));
  }
  return Pair(std::pair(first_output.finish(*first_plan), second_output.finish(*second_plan)));
}

// The memo entries a failed pass made, taken back.
void forget_recorded_results(RunState& run, const ColumnEvaluationContext& context, std::uint32_t relation,
                             std::span<const std::uint64_t> rows, const BatchLookupState& state) {
  RelationMemo& memo = relations_state(run).memo;
  for (std::uint64_t position = 0; position < rows.size() && position / 64 < state.recorded.size(); ++position) {
    if (word_bit(state.recorded, position)) {
      memo.forget_result(relation, row_origin(*context.frame, rows[position]));
    }
  }
}

bool batch_rows_apply(const RunState& run, const ColumnEvaluationContext& context, std::uint32_t relation,
                      std::span<const std::uint64_t> rows) {
  return rows.size() >= 2 && !run.row_at_a_time && context.derivation == nullptr && context.frame != nullptr &&
         batch_lookup_applies(relation_declaration_of(*run.plan, relation));
}

// What a failed pass takes back beside its memo entries: the handler counts,
// and when marking, the step and the snapshots.
struct RunRollback {
  HandlerUseCounts handlers;
  std::uint64_t step = 0;
  std::uint64_t snapshots = 0;

  explicit RunRollback(const RunState& run)
      : handlers(clone_handler_registry(run.handlers)), step(run.step), snapshots(run.marks.snapshots.size()) {}

  void apply(RunState& run) {
    assign_handler_registry(run.handlers, std::move(handlers));
    if (run.mode == RunMode::Marking) {
      run.step = step;
      run.marks.snapshots.resize(std::min<std::uint64_t>(snapshots, run.marks.snapshots.size()));
    }
  }
};

}  // namespace

std::optional<ColumnBuffer> evaluate_relation_rows_batch(RunState& run,
                                                         const ColumnEvaluationContext& context,
                                                         const RelationRowsRead& read,
                                                         std::span<const std::uint64_t> rows) {
  if (!batch_rows_apply(run, context, read.relation, rows)) return std::nullopt;
  // The pass takes back its own memo entries on failure (every entry it
  // makes is for a key without one), so it logs none of its own.
  RunRollback rollback(run);
  BatchLookupState state;
  std::expected<ColumnBuffer, ExecutionError> values;
  try {
    values = run_batch_lookup(run, context, read, rows, state);
  } catch (const std::bad_alloc&) {
    values = std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  if (values) return std::move(*values);
  forget_recorded_results(run, context, read.relation, rows, state);
  rollback.apply(run);
  return std::nullopt;
}

std::optional<std::pair<ColumnBuffer, ColumnBuffer>> evaluate_relation_rows_batch_pair(
    RunState& run, const ColumnEvaluationContext& context, const RelationRowsRead& first,
    const RelationRowsRead& second, std::span<const std::uint64_t> rows) {
  if (first.relation == second.relation || !batch_rows_apply(run, context, first.relation, rows) ||
      !batch_rows_apply(run, context, second.relation, rows) ||
      !lookups_share_matches(relation_declaration_of(*run.plan, first.relation),
                             relation_declaration_of(*run.plan, second.relation))) {
    return std::nullopt;
  }
  RunRollback rollback(run);
  BatchLookupState first_state;
  BatchLookupState second_state;
  std::optional<std::expected<std::pair<ColumnBuffer, ColumnBuffer>, ExecutionError>> values;
  try {
    values = run_batch_lookup_pair(run, context, first, second, rows, first_state, second_state);
  } catch (const std::bad_alloc&) {
    values = std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  if (values && *values) return std::move(**values);
  // A failed shared pass leaves the run as it was: each lookup then runs on
  // its own, which reports the failure as it does alone.
  forget_recorded_results(run, context, first.relation, rows, first_state);
  forget_recorded_results(run, context, second.relation, rows, second_state);
  rollback.apply(run);
  return std::nullopt;
}

}  // namespace quelt

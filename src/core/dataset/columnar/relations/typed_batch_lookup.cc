// The typed pass of the batch lookup, and the typed reads of keys and range
// values that the general pass shares.
#include "core/dataset/columnar/relations/batch_lookup_internal.h"

#include <algorithm>
#include <utility>

#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/relations/relations.h"
#include "core/dataset/columnar/relations/relations_internal.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/internal_error.h"
#include "core/memory_advice.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {

// The range values of the chunk's rows from a column of typed ints or dates,
// as the words the records' bounds hold.
void read_typed_range_words(const ColumnBuffer& buffer, std::span<const std::uint64_t> rows,
                            BatchLookupState& state) {
  state.range_words.resize(rows.size());
  state.range_present.resize(rows.size());
  const auto fill = [&](const auto& data, auto word_of) {
    const std::uint64_t* validity = data.validity.words().data();
    for (std::uint64_t position = 0; position < rows.size(); ++position) {
      const std::uint64_t row = rows[position];
      QUELT_CHECK_LT(row, data.values.size(), "the current row lies in the frame");
      const bool present = word_bit(validity, row);
      state.range_present[position] = present ? 1 : 0;
      state.range_words[position] = present ? word_of(data.values[row]) : 0;
    }
  };
  if (const auto* ints = buffer.get_if<column_storage::IntValues>()) {
    fill(*ints, [](std::int64_t value) { return value; });
  } else {
    const auto* dates = buffer.get_if<column_storage::DateValues>();
    QUELT_CHECK(dates != nullptr, "a typed range column holds ints or dates");
    fill(*dates, [](const CalendarDate& date) { return date_key_word(date); });
  }
}

// The words of one key part over the chunk's rows when its frame column
// holds typed values of the index's word kind; false when it does not, and
// the cells are read one by one.
bool read_typed_key_words(const Frame& frame, std::uint64_t column, KeyWordKind kind,
                          std::span<const std::uint64_t> rows, std::span<BatchKeyForm> forms,
                          std::span<std::int64_t> words, std::uint64_t stride, std::uint64_t part) {
  const ColumnBuffer& buffer = frame.columns[column];
  const auto fill = [&](const auto& data, auto word_of) {
    const std::uint64_t* validity = data.validity.words().data();
    for (std::uint64_t position = 0; position < rows.size(); ++position) {
      const std::uint64_t row = rows[position];
      QUELT_CHECK_LT(row, data.values.size(), "the current row lies in the frame");
      if (!word_bit(validity, row)) {
        forms[position] = BatchKeyForm::MissingKey;
      } else {
        words[position * stride + part] = word_of(data.values[row]);
      }
    }
  };
  if (kind == KeyWordKind::Int) {
    const auto* ints = buffer.get_if<column_storage::IntValues>();
    if (ints == nullptr) return false;
    fill(*ints, [](std::int64_t value) { return value; });
    return true;
  }
  const auto* dates = buffer.get_if<column_storage::DateValues>();
  if (dates == nullptr) return false;
  fill(*dates, [](const CalendarDate& date) { return date_key_word(date); });
  return true;
}

namespace {

// Sets bits [begin, end) of raw bit-list words, whole words at a time where
// they are covered.
void set_word_bits(std::span<std::uint64_t> words, std::uint64_t begin, std::uint64_t end) {
  for (; begin < end && begin % 64 != 0; ++begin) words[begin / 64] |= std::uint64_t{1} << (begin % 64);
  for (; begin + 64 <= end; begin += 64) words[begin / 64] = ~std::uint64_t{0};
  for (; begin < end; ++begin) words[begin / 64] |= std::uint64_t{1} << (begin % 64);
}

// The row of the key's candidates whose record's range holds `value`, as the
// typed pass selects it: the one candidate that qualifies, or the kept one
// among several. Answers how many qualify; with none, `result` is untouched.
std::expected<std::uint64_t, ExecutionError> select_typed_candidate(
    const RelationDeclaration& declaration, const FrameView& view, const RelationRowRecords& records,
    const RangeBounds& range, const KeyRows& keyed, std::int64_t value, BatchLookupState& state,
    RelationResult& result) {
  const bool has_lower = range.lower.has_value();
  const bool has_upper = range.upper.has_value();
  const RelationRowRecords::Record* const record_at = records.records.data();
  const std::uint64_t record_count = records.records.size();
  std::uint64_t qualifying = 0;
  bool held = true;
  const auto inside = [&](std::uint64_t candidate) {
    if (candidate >= record_count) {
      held = false;
      return false;
    }
    const RelationRowRecords::Record& record = record_at[candidate];
    if (has_lower && ((record.present & RelationRowRecords::kLowerPresent) == 0 || record.lower > value)) {
      return false;
    }
    return !has_upper || ((record.present & RelationRowRecords::kUpperPresent) != 0 && value <= record.upper);
  };
  if (inside(keyed.first)) {
    result.row = keyed.first;
    ++qualifying;
  }
  for (const std::uint64_t candidate : keyed.more) {
    if (!inside(candidate)) continue;
    if (qualifying == 0) result.row = candidate;
    ++qualifying;
  }
  if (!held) return std::unexpected(relation_internal_failure());
  if (qualifying > 1) {
    if (!declaration.keep) return std::unexpected(relation_internal_failure());
    state.qualifying.clear();
    if (inside(keyed.first)) state.qualifying.push_back(keyed.first);
    for (const std::uint64_t candidate : keyed.more) {
      if (inside(candidate)) state.qualifying.push_back(candidate);
    }
    QUELT_ASSIGN_OR_RETURN(result.row, pick_kept_relation_row(state.qualifying, *declaration.keep,
                                                              view, declaration.name));
  }
  return qualifying;
}

}  // namespace

std::optional<std::expected<ColumnBuffer, ExecutionError>> run_typed_lookup(
    RunState& run, const RelationReference& reference, std::uint32_t relation,
    const FrameView& view, const Frame& frame, std::span<const std::uint64_t> rows, bool report,
    const TypedLookupInputs& in, BatchLookupState& state) {
  const RelationDeclaration& declaration = relation_declaration_of(*run.plan, relation);
  const RelationMemoSlot& slot = relations_state(run).memo.slot(relation);
  if (slot.dense_results[0].held != 0 || slot.dense_results[1].held != 0 || !slot.results.empty()) {
    return std::nullopt;
  }
  const RelationRowRecords& records = *in.records;
  const RangeBounds& range = *in.range;
  const bool has_lower = range.lower.has_value();
  const bool has_upper = range.upper.has_value();
  if ((has_lower && (!records.lower_words || records.lower_kind != in.range_kind)) ||
      (has_upper && (!records.upper_words || records.upper_kind != in.range_kind))) {
    return std::nullopt;
  }
  // The memo keys must be row numbers of one kind, rising, so that no key
  // repeats and none is answered before the pass; they are read a chunk at
  // a time with the rows.
  const std::uint64_t count = rows.size();
  RowOriginKind key_kind = RowOriginKind::Absent;
  std::uint64_t last_number = 0;
  // The absent substitute as a word of the output's kind.
  std::int64_t absent_word = 0;
  bool absent_present = false;
  if (!std::holds_alternative<Missing>(in.absent)) {
    WordOutput probe;
    probe.push_cell(in.absent);
    absent_present = probe.any;
    absent_word = probe.words.front();
  }
  WordOutput output;
  output.kind = in.value_kind;
  reserve_offered(output.words, count);
  output.words.assign(count, 0);
  output.validity.assign(bit_list_words(count), 0);
  std::vector<std::uint64_t> numbers;
  std::vector<RelationResult> results;
  state.recorded.assign(bit_list_words(count), 0);
  const KeyWordKind word_kind = in.index->word_kinds()[0];
  const RelationRowRecords::Record* const record_at = records.records.data();
  const std::uint64_t record_count = records.records.size();
  for (std::uint64_t chunk = 0; chunk < count; chunk += kBatchLookupChunk) {
    if (batch_lookup_stop_polled(chunk)) return std::unexpected(ExecutionError(execution_failure::Stopped{}));
    const std::uint64_t length = std::min<std::uint64_t>(kBatchLookupChunk, count - chunk);
    const std::span<const std::uint64_t> chunk_rows = rows.subspan(chunk, length);
    numbers.resize(length);
    state.origins.resize(length);
    row_origins(frame, chunk_rows, state.origins);
    for (std::uint64_t position = 0; position < length; ++position) {
      const RowOrigin origin = state.origins[position];
      if (chunk == 0 && position == 0) key_kind = origin.kind;
      if ((origin.kind != RowOriginKind::DriverRow && origin.kind != RowOriginKind::BuiltRow) ||
          origin.kind != key_kind || (chunk + position > 0 && origin.value <= last_number)) {
        // Taken back by the caller, as the general pass's entries are.
        if (chunk == 0) return std::nullopt;
        return std::unexpected(relation_internal_failure());
      }
      last_number = origin.value;
      numbers[position] = origin.value;
    }
    // The rows' memo places in one block: the numbers rise from the first,
    // so each of the `count` places from it is reached or passed.
    if (chunk == 0) relations_state(run).memo.reserve_row_results(relation, key_kind, numbers[0], count);
    results.assign(length, RelationResult{});
    std::uint64_t absent_rows = 0;
    state.forms.assign(length, BatchKeyForm::Probed);
    state.key_words.resize(length);
    read_typed_key_words(frame, in.key_column, word_kind, chunk_rows, state.forms, state.key_words, 1, 0);
    read_typed_range_words(frame.columns[in.range_column], chunk_rows, state);
    state.found.resize(length);
    state.probes.resize(length);
    for (std::uint64_t position = 0; position < length; ++position) {
      state.probes[position] =
          state.forms[position] == BatchKeyForm::Probed && state.range_present[position] != 0 ? 1 : 0;
    }
    in.index->find_single_word_rows(state.key_words, state.probes, state.found);
    for (std::uint64_t position = 0; position < length; ++position) {
      if (position + 2 * kBatchProbeDistance < length) {
        // The record of a later row's first candidate and the list of its
        // other candidates, loaded while this row is selected.
        if (const std::optional<KeyRows>& later = state.found[position + 2 * kBatchProbeDistance]) {
          if (later->first < record_count) __builtin_prefetch(&record_at[later->first]);
          if (!later->more.empty()) __builtin_prefetch(later->more.data());
        }
      }
      if (position + kBatchProbeDistance < length) {
        // The record of a nearer row's next candidate, its list loaded by now.
        if (const std::optional<KeyRows>& nearer = state.found[position + kBatchProbeDistance]) {
          if (!nearer->more.empty() && nearer->more.front() < record_count) {
            __builtin_prefetch(&record_at[nearer->more.front()]);
          }
        }
      }
      const std::uint64_t at = chunk + position;
      const std::optional<KeyRows>& keyed = state.found[position];
      RelationResult& result = results[position];
      std::uint64_t qualifying = 0;
      if (keyed) {
        QUELT_ASSIGN_OR_RETURN(qualifying, select_typed_candidate(declaration, view, records, range, *keyed,
                                                                  state.range_words[position], state,
                                                                  result));
      }
      if (qualifying == 0) {
        // Unmatched under require_match: the row-by-row pass reports it.
        if (declaration.require_match) return std::unexpected(relation_internal_failure());
        result = RelationResult{RelationStatus::NoRow, 0};
        ++absent_rows;
        if (absent_present) {
          output.words[at] = absent_word;
          output.validity[at / 64] |= std::uint64_t{1} << (at % 64);
          output.any = true;
        }
        continue;
      }
      const RelationRowRecords::Record& record = record_at[result.row];
      if ((record.present & RelationRowRecords::kValuePresent) != 0) {
        output.words[at] = record.value;
        output.validity[at / 64] |= std::uint64_t{1} << (at % 64);
        output.any = true;
      }
    }
    // The chunk's memo entries in one block, then one count of the outcome
    // handler for all of its rows left without a row.
    relations_state(run).memo.record_row_results(relation, key_kind, numbers, results);
    set_word_bits(state.recorded, chunk, chunk + length);
    if (report && absent_rows > 0) {
      QUELT_RETURN_IF_ERROR(
          report_relation_outcome(run, reference, kRelationAbsentKind, "absent", absent_rows));
    }
  }
  return output.finish();
}

}  // namespace quelt

// The pieces of the batch lookup that its general pass shares with the typed
// pass of typed_batch_lookup.cc.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/buffers/key_index.h"
#include "core/dataset/columnar/relations/relation_memo.h"
#include "core/dataset/columnar/relations/row_records.h"
#include "core/value/value_kinds.h"

namespace quelt {

struct ColumnEvaluationContext;
struct RelationDeclaration;
struct RelationReference;
struct RunState;

// How the selection pass treats a row after the key pass: its key probed
// the index, holds a missing part, is left to the row-by-row selection, or
// (a word index) holds a part that can equal no key.
enum class BatchKeyForm : std::uint8_t { Probed, MissingKey, PerRow, NoKey };

// Rows are taken in chunks, so that the passes' working sets stay small.
inline constexpr std::uint64_t kBatchLookupChunk = 2048;
// How many rows ahead the probe pass loads a key's place in the index.
inline constexpr std::uint64_t kBatchProbeDistance = 16;

// What the batch pass keeps over its chunks: the memo entries it made,
// which a failure takes back, and the chunk's working vectors.
struct BatchLookupState {
  std::vector<std::uint64_t> recorded;  // a bit per position: the pass made its memo entry
  std::vector<BatchKeyForm> forms;
  std::vector<std::uint64_t> key_ends;
  std::vector<std::int64_t> key_words;
  std::vector<std::optional<KeyRows>> found;
  std::vector<RelationResult> results;
  std::vector<CellRef> cells;
  std::vector<SelectionTerm> terms;
  std::vector<std::uint64_t> candidates;
  std::vector<std::uint64_t> qualifying;
  std::string key_bytes;
  TermMatches matches;
  std::vector<std::int64_t> range_words;
  std::vector<std::uint8_t> range_present;
  std::vector<std::uint8_t> probes;
  // The byte probe: each row's key hash, the rows probed by their own key
  // and, for every row, the row whose answer it takes.
  std::vector<std::uint64_t> key_hashes;
  std::vector<std::uint64_t> distinct_keys;
  std::vector<std::uint64_t> key_sources;
  bool key_sources_known = false;  // the chunk's key_sources were filled
  // Set by the text encoding for the rows whose key cells are those of the
  // chunk's last probed row before them: no bytes are written for them.
  std::vector<std::uint8_t> repeats;
  bool repeats_known = false;
  std::vector<RowOrigin> origins;
  // The key cells of the last row whose record the selection chose, and its
  // result: without a range, a row of the same key has the same result.
  bool last_selected = false;
  std::vector<CellRef> last_key;
  RelationResult last_result;
  // Whether the last key's cells are texts on columns apart, whose bytes
  // encode nothing else; and, when they are and the key was seen in this
  // chunk, the chunk position whose key bytes it holds: a row that takes its
  // probe from that position has the same key cells.
  bool last_texts = false;
  bool last_by_source = false;
  std::uint64_t last_source = 0;
  // Results chosen and not yet in the memo: rising row numbers of one kind,
  // recorded in one block before the memo is asked anything else.
  RowOriginKind pending_kind = RowOriginKind::None;
  std::vector<std::uint64_t> pending_numbers;
  std::vector<RelationResult> pending_results;
};

// What the batch pass reads of a lookup, the same for every chunk: the
// relation's source and index, how each key part is read and encoded, the
// range and how its value is read, and whether the looked-up column is
// built from words.
struct BatchLookupPlan {
  const RelationDeclaration* declaration = nullptr;
  FrameView view;
  std::vector<std::uint64_t> part_columns;
  const RelatedIndex* index = nullptr;
  std::uint64_t parts = 0;
  std::vector<std::uint64_t> part_frame_columns;
  std::vector<std::uint64_t> encoded_parts;
  // Each part on a column of its own: the probed bytes then stand for every
  // part's value.
  bool parts_apart = false;
  bool by_words = false;
  std::vector<ValueKind> view_types;
  std::vector<ValueKind> key_types;
  std::vector<std::uint8_t> typed_parts;
  std::string_view source_name;
  std::optional<RangeBounds> range;
  std::uint64_t range_column = 0;
  bool filtered = false;
  std::uint64_t view_rows = 0;
  CellRef absent;
  const RelationRowRecords* records = nullptr;
  bool typed_range = false;
  CellKind range_kind = CellKind::Missing;
  const ViewColumnWords* value_words = nullptr;
  // The words of every order term of a keep rule, when each column holds
  // ints or dates only (whose words order as the cells); empty otherwise.
  std::vector<const ViewColumnWords*> order_words;
  // The run's relation memo, fetched once for the batch.
  RelationMemo* memo = nullptr;
};

// Whether the batch pass can take the lookup: keys read from frame columns,
// a range value read from a frame column, a filter that does not read the
// current row and no `nearest`, over an input's records. Other lookups are
// evaluated row by row.
bool batch_lookup_applies(const RelationDeclaration& declaration);

// What the batch pass of the lookup reads of `relation` for the looked-up
// column `column`, or the failure that leaves the lookup to the row-by-row
// evaluation.
std::expected<BatchLookupPlan, ExecutionError> plan_batch_lookup(RunState& run,
                                                                 const ColumnEvaluationContext& context,
                                                                 std::uint32_t relation,
                                                                 std::uint64_t column);

// The range values of the chunk's rows from a column of typed ints or dates,
// as the words the records' bounds hold.
void read_typed_range_words(const ColumnBuffer& buffer, std::span<const std::uint64_t> rows,
                            BatchLookupState& state);

// The words of one key part over the chunk's rows when its frame column
// holds typed values of the index's word kind; false when it does not.
bool read_typed_key_words(const Frame& frame, std::uint64_t column, KeyWordKind kind,
                          std::span<const std::uint64_t> rows, std::span<BatchKeyForm> forms,
                          std::span<std::int64_t> words, std::uint64_t stride, std::uint64_t part);

// Whether the thread's stop poll ends a pass before the chunk at `chunk`.
bool batch_lookup_stop_polled(std::uint64_t chunk);

// The typed pass of the commonest lookup: one key part read as words from
// a column of typed ints or dates, a range value read as words from a typed
// column whose bounds the records hold as words of the same kind, the
// looked-up column held as words, no filter, and a memo that holds nothing
// for the relation while the rows' keys are row numbers of one kind, rising.
// The looked-up values are written straight into the output's words, and
// the memo entries are recorded in one block once every row is selected.
// None when the lookup is not of that form: the general pass takes it.
struct TypedLookupInputs {
  const RelatedIndex* index = nullptr;
  std::uint64_t key_column = 0;  // the key part's frame column
  const RangeBounds* range = nullptr;
  std::uint64_t range_column = 0;
  CellKind range_kind = CellKind::Missing;
  const RelationRowRecords* records = nullptr;
  CellKind value_kind = CellKind::Missing;
  CellRef absent;
};

std::optional<std::expected<ColumnBuffer, ExecutionError>> run_typed_lookup(
    RunState& run, const RelationReference& reference, std::uint32_t relation,
    const FrameView& view, const Frame& frame, std::span<const std::uint64_t> rows, bool report,
    const TypedLookupInputs& in, BatchLookupState& state);

}  // namespace quelt

/*
 * Reads the operands of a plan node, one cell at a time or a column at a time, from the frame, the
 * driving source, the values of a running derivation or the bound record. Source reads go through
 * the first source row of each frame row. The column routes answer none when their conditions do
 * not hold, which leaves the caller to read some slower way, while a read that really failed comes
 * back as an error or a mark in a `failed` list. Typed routes turn ints, floats and dates into
 * doubles beside a presence byte. Row lists needed along the way are borrowed from the run's
 * buffers.
 */
#include "core/dataset/columnar/evaluator/node_names.h"

#include <algorithm>
#include <cmath>

#include "core/column_table/column_table.h"
#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/table_gather.h"
#include "core/dataset/columnar/buffers/typed_column_builder.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/input_holder_port.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

// The table column a source read names when the driving source is a
// decoded table holding that column; none otherwise.
const TableColumn* driving_table_column(const ColumnEvaluationContext& context,
                                        std::uint64_t column) {
  const auto* source = std::get_if<frame_view::Source>(&context.source);
  if (source == nullptr || source->source == nullptr) return nullptr;
  return decoded_table_column(source->source, column);
}

// The first source row of each frame row, read straight from the frame's
// source lists, when every one lies below `source_rows`; none otherwise (a
// row outside the source fails its read). The rows themselves when each row
// is its own source row, else the rows are written to `storage`.
std::optional<std::span<const std::uint64_t>> first_source_rows_below(
    const Frame& frame, std::span<const std::uint64_t> rows, std::uint64_t source_rows,
    LargeVector<std::uint64_t>& storage) {
  // On this route nothing is copied and the answer is a view of the caller's own `rows`, so
  // `storage` stays untouched. With 5 source rows, rows {0, 4} come back as they are, while {0, 5}
  // give none. Callers must keep both lists alive while they use the answer.
  if (frame.bookkeeping().rows_are_own_sources()) {
    const std::uint64_t frame_rows = frame.row_count();
    for (const std::uint64_t row : rows) {
      // A row beyond the frame is a broken invariant and stops here; a row in the frame but beyond
      // the source is an ordinary none.
      QUELT_CHECK_LT(row, frame_rows, "an evaluated row lies in the frame");
      if (row >= source_rows) return std::nullopt;
    }
    return rows;
  }
  storage.resize(rows.size());
  if (!frame.bookkeeping().first_sources_below(rows, source_rows, storage)) return std::nullopt;
  return std::span<const std::uint64_t>(storage);
}

}  // namespace

// Finds the span of frame columns that the reads' column ids are resolved in, once for a whole set
// of reads. The plan is not consulted when no read is a frame column, and the empty span returned
// then must not be used to resolve one.
RegionColumns region_columns(const PlanView& plan, const ColumnEvaluationContext& context,
                             std::span<const NodeRead> reads) {
  const bool reads_frame =
      std::any_of(reads.begin(), reads.end(),
                  [](const NodeRead& read) { return read.kind == ReadKind::Column; });
  if (!reads_frame) return RegionColumns{};
  const PlanRegion region = plan.region(context.region);
  return RegionColumns{region.first_column, region.end_column};
}

// Reads one cell of a read that lies in place. The source branch is the one that can return an
// error; a bad row or column position in the other branches fails a check instead. The answer may
// borrow from the frame, source, derivation or record, so it must not outlive them.
std::expected<CellRef, ExecutionError> read_placed_cell(const ColumnEvaluationContext& context,
                                                        RegionColumns region, const NodeRead& read,
                                                        std::string_view name, std::uint64_t row) {
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  const Frame& frame = *context.frame;
  switch (read.kind) {
    case ReadKind::Column: {
      // `read.first` is a column id, not an index into the frame's columns; the region turns it
      // into a position.
      const std::uint64_t column = frame_column_position(region, ColumnId{read.first});
      QUELT_CHECK_LT(row, frame.row_count(), "an evaluated row lies in the frame");
      QUELT_CHECK_LT(column, frame.column_count(), "a frame column");
      return read_builder_cell(frame, row, column);
    }
    case ReadKind::SourceField: {
      // The failure built below carries this source row, not the frame row the caller asked for.
      const std::uint64_t source = first_source_row(frame, row);
      auto cell = read_frame_cell(context.source, source, read.first);
      if (!cell) {
        return std::unexpected(ExecutionError(
            execution_failure::FieldRead{std::string(name), cell.error(), std::nullopt, source}));
      }
      return *cell;
    }
    case ReadKind::CurrentValue: {
      QUELT_CHECK(context.derivation != nullptr, "a current value is read inside a derivation");
      return read_aggregate_value(*context.derivation, read.first, row);
    }
    case ReadKind::KeyValue:
      // The record is bound for the whole evaluation, so `row` plays no part in this read.
      QUELT_CHECK_LT(read.first, context.record.size(), "a bound value of the key expression");
      return borrow_cell(context.record[read.first]);
    default:
      internal_error("a read in place is a frame, source, current-value or record read");
  }
}

namespace {

// The ascending source rows `entries` of column `column`, gathered piece by
// piece from the source's decoded partitions; none when a partition does not
// decode or holds no table column.
std::expected<std::optional<ColumnBuffer>, ExecutionError> gather_partition_entries(
    RunBuffers& buffers, const RowSource& source, std::uint64_t column,
    std::span<const std::uint64_t> entries) {
  ColumnBuffer whole;
  LargeVector<std::uint64_t> local = buffers.take<std::uint64_t>(0);
  std::size_t next = 0;
  bool first_piece = true;
  // The answer stays none until the last entry has been gathered, so leaving the loop early at a
  // partition without the column drops whatever was already appended to `whole`.
  std::expected<std::optional<ColumnBuffer>, ExecutionError> answer = std::nullopt;
  // Each turn takes the partition holding the next entry and consumes all the entries that follow
  // in it. With entries {2, 5, 9} and pieces ending at 6 and 12, the first turn takes 2 and 5 and
  // the second takes 9. The entries must ascend: `next` does not go back, and an entry below the
  // piece's start would pass the end test and wrap round in the subtraction.
  while (next < entries.size()) {
    const std::optional<PartitionPiece> piece = source.partition_at(entries[next]);
    const TableColumn* table = piece ? piece->rows->table_column(column) : nullptr;
    if (table == nullptr) break;
    local.clear();
    while (next < entries.size() && entries[next] < piece->end) {
      // Turns a source row into an entry of the partition's own table. Source row 105 in a piece
      // that starts at 100 with a skip of 3 is entry 105 - 100 + 3 = 8.
      local.push_back(entries[next] - piece->start + piece->skip);
      ++next;
    }
    std::expected<ColumnBuffer, ExecutionError> part = gather_table_entries(*table, local);
    // A failed gather is an error for the caller, unlike a partition without the column, which
    // merely gives none.
    if (!part) {
      answer = std::unexpected(std::move(part).error());
      break;
    }
    // When one partition holds all the entries, its column is handed on as it is, without being
    // appended to `whole`.
    if (first_piece && next == entries.size()) {
      answer = std::move(*part);
      break;
    }
    append_column_rows(whole, *part, 0, local.size());
    first_piece = false;
    if (next == entries.size()) answer = std::move(whole);
  }
  // The loop breaks and does not return, so that each way out of it passes here and gives the
  // scratch list back.
  buffers.give_back(std::move(local));
  return answer;
}

// A source column read for frame rows through the decoded partitions of a
// source read partition by partition, whole, when the rows' source rows
// ascend (each partition is then decoded once); none otherwise, or when a
// partition does not decode or a row lies outside the source, which the cell
// reads then report.
std::expected<std::optional<ColumnBuffer>, ExecutionError> read_driving_partitions_column(
    RunBuffers& buffers, const ColumnEvaluationContext& context, const NodeRead& read,
    std::span<const std::uint64_t> rows) {
  // The frame is dereferenced below without a check because the caller, read_driving_table_column,
  // has already made it.
  const auto* view = std::get_if<frame_view::Source>(&context.source);
  if (view == nullptr || view->source == nullptr || rows.empty()) return std::nullopt;
  const RowSource& source = *view->source;
  LargeVector<std::uint64_t> storage = buffers.take<std::uint64_t>(rows.size());
  const std::optional<std::span<const std::uint64_t>> entries =
      first_source_rows_below(*context.frame, rows, source.row_count(), storage);
  std::expected<std::optional<ColumnBuffer>, ExecutionError> gathered = std::nullopt;
  // Equal neighbours count as sorted, so several frame rows may share a source row: {3, 3, 7} is
  // gathered here, while {3, 7, 3} is left to the cell reads.
  if (entries && std::is_sorted(entries->begin(), entries->end())) {
    gathered = gather_partition_entries(buffers, source, read.first, *entries);
  }
  buffers.give_back(std::move(storage));
  return gathered;
}

}  // namespace

// A source column read for frame rows through its table, whole; none when
// the source is not a decoded table or a row lies outside it, which the
// cell reads then report.
std::expected<std::optional<ColumnBuffer>, ExecutionError> read_driving_table_column(
    RunBuffers& buffers, const ColumnEvaluationContext& context, const NodeRead& read,
    std::span<const std::uint64_t> rows) {
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  const TableColumn* column = driving_table_column(context, read.first);
  // Without one decoded table for the whole source, the column may still be reachable partition by
  // partition.
  if (column == nullptr) return read_driving_partitions_column(buffers, context, read, rows);
  LargeVector<std::uint64_t> storage = buffers.take<std::uint64_t>(rows.size());
  const std::optional<std::span<const std::uint64_t>> entries =
      first_source_rows_below(*context.frame, rows, column->size(), storage);
  std::expected<std::optional<ColumnBuffer>, ExecutionError> gathered = std::nullopt;
  // No ascending order is asked for here, unlike the partition route: the column is already
  // decoded, so going back to an earlier entry does not decode anything again.
  if (entries) gathered = gather_table_entries(*column, *entries);
  // `entries` may be a view of `storage`, so the list goes back only after the gather has read it.
  buffers.give_back(std::move(storage));
  return gathered;
}

// A source column read for frame rows that are its entries in order, every
// one of them, owned whole when the run hands the column over (its one
// reader reading it last); none otherwise, and the column is copied.
std::optional<ColumnBuffer> take_driving_table_column(RunState& run,
                                                      const ColumnEvaluationContext& context,
                                                      const NodeRead& read,
                                                      std::span<const std::uint64_t> rows) {
  // Refusing empty rows here also makes the later look at `rows.front()` valid.
  if (run.input_holder == nullptr || rows.empty()) return std::nullopt;
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  const auto* source = std::get_if<frame_view::Source>(&context.source);
  const TableColumn* column = driving_table_column(context, read.first);
  // The equal size, together with the tests below that the rows start at 0 and run in order, means
  // the rows are exactly 0 to size - 1. For a column of 4 entries that is {0, 1, 2, 3}. A partial
  // or reordered read must not take the column, since the caller would get cells that do not match
  // its rows.
  if (column == nullptr || rows.size() != column->size()) return std::nullopt;
  const ColumnKind kind = column->kind();
  if (kind != ColumnKind::Str && kind != ColumnKind::Int && kind != ColumnKind::Float) {
    return std::nullopt;
  }
  // Rows that are their own source rows read the entries of their numbers.
  if (!context.frame->bookkeeping().rows_are_own_sources() || rows.front() != 0 ||
      !entries_run_in_order(rows)) {
    return std::nullopt;
  }
  // The holder can still refuse, and the caller then copies. The kind was read out beforehand, and
  // `column` is not touched again once the take has been tried.
  TableColumn taken(kind);
  if (!run.input_holder->take_read_column(source->source, read.first, taken)) return std::nullopt;
  return table_column_buffer(std::move(taken), run.buffers);
}

// The batch form of read_placed_cell. A row that cannot be read gets a 1 in `failed` and its cell
// is left as it was; successful rows do not write to `failed`, so the caller must pass it zeroed.
// `cells` and `failed` need room for one entry per row.
void gather_placed_cells(const ColumnEvaluationContext& context, RegionColumns region,
                         const NodeRead& read, std::string_view name,
                         std::span<const std::uint64_t> rows, std::span<CellRef> cells,
                         std::span<std::uint8_t> failed) {
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  const Frame& frame = *context.frame;
  if (read.kind == ReadKind::SourceField) {
    // The table is looked up once for the batch, and each row then costs its first source row and
    // one entry. Without a decoded table, the read falls through to the loop over single cells at
    // the end.
    if (const TableColumn* column = driving_table_column(context, read.first)) {
      const std::uint64_t entries = column->size();
      for (std::size_t position = 0; position < rows.size(); ++position) {
        const std::uint64_t source = first_source_row(frame, rows[position]);
        if (source < entries) {
          cells[position] = read_column_entry(*column, source);
        } else {
          failed[position] = 1;
        }
      }
      return;
    }
  }
  if (read.kind == ReadKind::Column) {
    const std::uint64_t column = frame_column_position(region, ColumnId{read.first});
    QUELT_CHECK_LT(column, frame.column_count(), "a frame column");
    // All rows are checked before the gather starts, so this branch has no failures to mark: a bad
    // row is an internal error here.
    for (const std::uint64_t row : rows) {
      QUELT_CHECK_LT(row, frame.row_count(), "an evaluated row lies in the frame");
    }
    gather_column_buffer_cells(frame.columns[column], rows, cells);
    return;
  }
  // What is left is a source field without a decoded table, a current value or a key value. The
  // error itself is dropped and just the mark is kept, so a caller that wants the reason has to
  // read that cell again.
  for (std::size_t position = 0; position < rows.size(); ++position) {
    auto cell = read_placed_cell(context, region, read, name, rows[position]);
    if (cell) {
      cells[position] = *cell;
    } else {
      failed[position] = 1;
    }
  }
}

namespace {

// The ints of `count` entries as the floats a comparison orders them by,
// `entry_of(position)` naming each entry and `here(entry)` its presence;
// false when one lies beyond what a float holds exactly.
template <class Ints, class EntryOf, class Here>
bool gather_exact_ints(const Ints& ints, std::size_t count, EntryOf entry_of, Here here,
                       std::span<double> values, std::span<std::uint8_t> present) {
  // A double holds each integer up to 2^53 exactly. One past it, 9007199254740993 would round to
  // 9007199254740992 and compare equal to its neighbour. The bound itself is still exact and is
  // accepted on both sides.
  constexpr std::int64_t kExactInFloat = std::int64_t{1} << 53;
  for (std::size_t position = 0; position < count; ++position) {
    const std::uint64_t entry = entry_of(position);
    // The row is first written as missing, with 0.0 as filler, and the stored value is not looked
    // at unless the entry is present. What lies under a missing entry therefore cannot trip the
    // range test.
    present[position] = 0;
    values[position] = 0.0;
    if (!here(entry)) continue;
    const std::int64_t value = ints.values[entry];
    // Leaving here has already written the rows before this one, so after false the contents of
    // both spans must be discarded.
    if (value > kExactInFloat || value < -kExactInFloat) return false;
    present[position] = 1;
    values[position] = static_cast<double>(value);
  }
  return true;
}

}  // namespace

// Reads a read in place as typed values (see
// NameColumnSource::gather_typed_name): a frame column of floats or dates,
// or a float or date column of the driving table; none for any other read,
// or when a row's source row lies outside the table.
std::optional<TypedNameKind> gather_placed_typed(RunBuffers& buffers,
                                                 const ColumnEvaluationContext& context,
                                                 RegionColumns region, const NodeRead& read,
                                                 std::span<const std::uint64_t> rows,
                                                 std::span<double> values,
                                                 std::span<std::uint8_t> present) {
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  const Frame& frame = *context.frame;
  // A NaN is reported as missing, so whoever compares the values does not meet one among the
  // present rows.
  const auto put_float = [&](std::size_t position, std::optional<double> value) {
    const bool here = value.has_value() && !std::isnan(*value);
    present[position] = here ? 1 : 0;
    values[position] = here ? *value : 0.0;
  };
  // Dates are passed as their order key, which lets them be compared as plain doubles; the
  // result's Date kind tells the caller that these are keys, not numbers.
  const auto put_date = [&](std::size_t position, const std::optional<CalendarDate>& value) {
    present[position] = value ? 1 : 0;
    values[position] = value ? static_cast<double>(date_order_key(*value)) : 0.0;
  };
  if (read.kind == ReadKind::Column) {
    const std::uint64_t column = frame_column_position(region, ColumnId{read.first});
    QUELT_CHECK_LT(column, frame.column_count(), "a frame column");
    const ColumnBuffer& buffer = frame.columns[column];
    const auto* ints = buffer.get_if<column_storage::IntValues>();
    if (buffer.get_if<column_storage::FloatValues>() == nullptr &&
        buffer.get_if<column_storage::DateValues>() == nullptr && ints == nullptr) {
      return std::nullopt;
    }
    // One look at the highest row bounds them all: for rows {4, 9, 2}, checking 9 is enough. The
    // guard for empty rows is needed because there is no maximum to dereference then.
    if (!rows.empty()) {
      const std::uint64_t highest = *std::max_element(rows.begin(), rows.end());
      QUELT_CHECK_LT(highest, frame.row_count(), "an evaluated row lies in the frame");
      QUELT_CHECK_LT(highest, buffer.rows(), "a gathered row lies in its column");
    }
    if (ints != nullptr) {
      const std::uint64_t* words = ints->validity.words().data();
      const bool exact = gather_exact_ints(
          *ints, rows.size(), [&](std::size_t position) { return rows[position]; },
          [&](std::uint64_t entry) { return word_bit(words, entry); }, values, present);
      // `values` and `present` may be partly filled at this point; none tells the caller to ignore
      // them.
      if (!exact) return std::nullopt;
      return TypedNameKind::Int;
    }
    // Ints were answered above because gather_frame_typed does not handle them. The offset is 0
    // since the rows already number the buffer's own rows.
    return gather_frame_typed(buffer, 0, rows, values, present);
  }
  if (read.kind != ReadKind::SourceField) return std::nullopt;
  const TableColumn* column = driving_table_column(context, read.first);
  if (column == nullptr) return std::nullopt;
  const bool reals = column->kind() == ColumnKind::Float;
  if (!reals && column->kind() != ColumnKind::Date && column->kind() != ColumnKind::Int) return std::nullopt;
  LargeVector<std::uint64_t> storage = buffers.take<std::uint64_t>(rows.size());
  // Rows are resolved before any value is written, so a row outside the table gives none with the
  // output spans untouched.
  const std::optional<std::span<const std::uint64_t>> sources =
      first_source_rows_below(frame, rows, column->size(), storage);
  if (!sources) {
    buffers.give_back(std::move(storage));
    return std::nullopt;
  }
  if (column->kind() == ColumnKind::Int) {
    const IntValues& ints = column->ints();
    const bool exact = gather_exact_ints(
        ints, rows.size(), [&](std::size_t position) { return (*sources)[position]; },
        [&](std::uint64_t entry) { return is_present(ints.validity, entry); }, values, present);
    // The list goes back before the exactness test, so that both returns below it leave nothing
    // borrowed.
    buffers.give_back(std::move(storage));
    if (!exact) return std::nullopt;
    return TypedNameKind::Int;
  }
  if (reals) {
    const FloatValues& floats = column->floats();
    // A column without validity words has no missing entries, so a null pointer here means that
    // each entry is present. A NaN among them is still turned into a missing row by `put_float`.
    const std::uint64_t* words =
        floats.validity.has_words() ? floats.validity.words().data() : nullptr;
    for (std::size_t position = 0; position < rows.size(); ++position) {
      const std::uint64_t source = (*sources)[position];
      put_float(position, words == nullptr || word_bit(words, source)
                              ? std::optional<double>(floats.values[source])
                              : std::nullopt);
    }
  } else {
    const DateEntries& dates = column->dates();
    for (std::size_t position = 0; position < rows.size(); ++position) {
      put_date(position, dates[(*sources)[position]]);
    }
  }
  buffers.give_back(std::move(storage));
  return reals ? TypedNameKind::Float : TypedNameKind::Date;
}

// Lends a read in place as its typed column (see
// NameColumnSource::lend_name_column): a frame column of floats, dates or
// texts, or such a column of the driving table, whose rows read at their
// first source rows, listed into `sources` (taken from `scratch` on first
// use) and kept there for the node's other source reads of the same rows,
// which `sources_of` marks.
// None for any other read, or when a row's source row lies outside the
// table.
std::optional<LentColumn> lend_placed_column(const ColumnEvaluationContext& context,
                                             RegionColumns region, const NodeRead& read,
                                             std::span<const std::uint64_t> rows,
                                             RunBuffers& scratch,
                                             LargeVector<std::uint64_t>& sources,
                                             const std::uint64_t*& sources_of) {
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  const Frame& frame = *context.frame;
  // Besides having nothing to lend, empty rows would leave the search for the highest row below
  // without an element to dereference.
  if (rows.empty()) return std::nullopt;
  if (read.kind == ReadKind::Column) {
    const std::uint64_t column = frame_column_position(region, ColumnId{read.first});
    QUELT_CHECK_LT(column, frame.column_count(), "a frame column");
    const ColumnBuffer& buffer = frame.columns[column];
    // A frame column is indexed by the rows themselves, so `entries` is not set. The loan points
    // into the frame's buffer and is good only while that buffer stays in place. Nothing is
    // converted on the way: a NaN that the gathering reads would report as missing is still in the
    // lent floats. Int columns are not lent.
    LentColumn lent;
    if (const auto* floats = buffer.get_if<column_storage::FloatValues>()) {
      lent.column = floats;
    } else if (const auto* dates = buffer.get_if<column_storage::DateValues>()) {
      lent.column = dates;
    } else if (const auto* texts = buffer.get_if<column_storage::Text>()) {
      lent.column = texts;
    } else {
      return std::nullopt;
    }
    const std::uint64_t highest = *std::max_element(rows.begin(), rows.end());
    QUELT_CHECK_LT(highest, frame.row_count(), "an evaluated row lies in the frame");
    QUELT_CHECK_LT(highest, buffer.rows(), "a lent row lies in its column");
    return lent;
  }
  if (read.kind != ReadKind::SourceField) return std::nullopt;
  const TableColumn* column = driving_table_column(context, read.first);
  if (column == nullptr) return std::nullopt;
  LentColumn lent;
  switch (column->kind()) {
    case ColumnKind::Float:
      lent.column = &column->floats();
      break;
    case ColumnKind::Date:
      lent.column = &column->dates();
      break;
    case ColumnKind::Str:
      lent.column = &column->text();
      break;
    default:
      return std::nullopt;
  }
  const std::uint64_t entries = column->size();
  // The kept list is recognised by the address and length of `rows`, which requires the caller to
  // leave that list unchanged between the calls for one node. The entries are compared with this
  // column's size again because the list was made for another column: {0, 8}, found for one of 10
  // entries, would give none for one of 5.
  if (sources_of == rows.data() && sources.size() == rows.size()) {
    // The first source rows of these rows were looked up for another name.
    for (const std::uint64_t source : sources) {
      if (source >= entries) return std::nullopt;
    }
    // The loan views `sources` and does not copy it, so the list must not be refilled while the
    // loan is in use.
    lent.entries = sources;
    return lent;
  }
  // The buffer is taken once and refilled by later lookups. It is not given back here, because the
  // loan and the next source reads still need it; that is left to the owner of `sources`.
  if (sources.capacity() == 0) sources = scratch.take_filled<std::uint64_t>(rows.size(), 0);
  const auto firsts = first_source_rows_below(frame, rows, entries, sources);
  if (!firsts) return std::nullopt;
  // Rows that are their own source rows answer with the rows themselves.
  sources_of = firsts->data() == sources.data() ? rows.data() : nullptr;
  // This views either `sources` or the caller's `rows`, so both have to outlive the loan.
  lent.entries = *firsts;
  return lent;
}

// Reads the first `values.size()` cells of a column that is already laid out in row order. The
// spans may be shorter than the column but not longer. None means that the column is of another
// kind or holds an int too large to be exact, and in the latter case the spans may be partly
// written.
std::optional<TypedNameKind> gather_whole_typed(const ColumnBuffer& buffer, std::span<double> values,
                                                std::span<std::uint8_t> present) {
  QUELT_CHECK_EQ(values.size(), present.size(), "a presence per value");
  QUELT_CHECK_LE(values.size(), buffer.rows(), "a whole read holds a cell per row");
  if (const auto* ints = buffer.get_if<column_storage::IntValues>()) {
    const std::uint64_t* words = ints->validity.words().data();
    const bool exact = gather_exact_ints(
        *ints, values.size(), [](std::size_t position) { return position; },
        [&](std::uint64_t entry) { return word_bit(words, entry); }, values, present);
    if (!exact) return std::nullopt;
    return TypedNameKind::Int;
  }
  // gather_frame_typed works from a list of rows, so a whole read passes it 0, 1, 2 and so on.
  std::vector<std::uint64_t> rows(values.size());
  for (std::size_t position = 0; position < rows.size(); ++position) rows[position] = position;
  return gather_frame_typed(buffer, 0, rows, values, present);
}

// Gathers floats or dates at `first` plus each row: with `first` at 100, rows {0, 3} read 100 and
// 103. Nothing is checked against the column's size here, so callers must have bounded the rows
// already. An int column gives none, and the callers above deal with it before they get here.
std::optional<TypedNameKind> gather_frame_typed(const ColumnBuffer& buffer, std::uint64_t first,
                                                std::span<const std::uint64_t> rows,
                                                std::span<double> values,
                                                std::span<std::uint8_t> present) {
  if (const auto* reals = buffer.get_if<column_storage::FloatValues>()) {
    const std::uint64_t* words = reals->validity.words().data();
    for (std::size_t position = 0; position < rows.size(); ++position) {
      const std::uint64_t row = first + rows[position];
      // The stored value is read only when its validity bit is set, and a NaN then counts as
      // missing just like an unset bit.
      const bool here = word_bit(words, row) && !std::isnan(reals->values[row]);
      present[position] = here ? 1 : 0;
      values[position] = here ? reals->values[row] : 0.0;
    }
    return TypedNameKind::Float;
  }
  if (const auto* days = buffer.get_if<column_storage::DateValues>()) {
    const std::uint64_t* words = days->validity.words().data();
    for (std::size_t position = 0; position < rows.size(); ++position) {
      const std::uint64_t row = first + rows[position];
      const bool here = word_bit(words, row);
      present[position] = here ? 1 : 0;
      values[position] = here ? static_cast<double>(date_order_key(days->values[row])) : 0.0;
    }
    return TypedNameKind::Date;
  }
  return std::nullopt;
}

// Tries to read the node's relation lookups for all the rows at once and notes in `whole_ready_`
// whether each read that does not lie in place was answered. The old state is cleared first, so
// the early return for counted reads leaves the reader in row-by-row mode.
void NodeNameReader::read_relations_whole(std::span<const std::uint64_t> rows) {
  read_whole_.clear();
  whole_ready_ = false;
  // Read row by row, a counted read counts only the rows that reach it.
  if (outcomes_.counted) return;
  read_whole_.resize(node_.reads.size());
  // A slot still to be read: a relation that does not lie in place and has no column yet. The last
  // condition keeps a slot answered as half of a pair from being read twice.
  const auto relation_slot = [&](std::size_t slot) {
    return node_.reads[slot].kind == ReadKind::Relation && !read_lies_in_place(node_.reads[slot]) &&
           !read_whole_[slot];
  };
  // Two lookups that find the same candidates for every row are read together.
  for (std::size_t slot = 0; slot < node_.reads.size() && run_.reach->relation_rows_pair != nullptr; ++slot) {
    // The loop condition tests `slot` again, so the search for a partner ends as soon as one is
    // found. With three lookups where 0 pairs with 2, slot 1 finds no free partner and is read
    // alone in the next loop.
    for (std::size_t other = slot + 1; other < node_.reads.size() && relation_slot(slot); ++other) {
      if (!relation_slot(other)) continue;
      if (auto pair = run_.reach->relation_rows_pair(run_, context_, node_.reads[slot], names_[slot],
                                                     node_.reads[other], names_[other], rows, outcomes_)) {
        read_whole_[slot] = std::move(pair->first);
        read_whole_[other] = std::move(pair->second);
      }
    }
  }
  bool every = true;
  for (std::size_t slot = 0; slot < node_.reads.size(); ++slot) {
    const NodeRead& read = node_.reads[slot];
    // Reads in place are left out and do not count against readiness, so a node that has no others
    // ends up ready.
    if (read_lies_in_place(read)) continue;
    if (read.kind == ReadKind::Relation && !read_whole_[slot]) {
      read_whole_[slot] =
          run_.reach->relation_rows(run_, context_, read, names_[slot], rows, outcomes_);
    }
    // A lookup that gave no column clears the flag, and so does a read that is neither in place
    // nor a relation, since nothing fills its slot. Columns read for the other slots stay in
    // `read_whole_` even then, so `whole_ready_` is what tells whether the set is complete.
    every = every && read_whole_[slot].has_value();
  }
  whole_ready_ = every;
}

// Reads one reference of an expression binding for one row. A read in place is copied into an
// owned cell, so the result does not depend on the frame or source it came from; a relation is
// passed to the run's lookup along with how its outcomes are to be counted.
std::expected<OwnedCell, ExecutionError> read_bound_reference(
    RunState& run, const ColumnEvaluationContext& context, const NodeRead& read,
    std::string_view name, std::uint64_t row, LookupOutcomeCount outcomes) {
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  if (read_lies_in_place(read)) {
    const RegionColumns region = region_columns(*run.plan, context, std::span(&read, 1));
    QUELT_ASSIGN_OR_RETURN(const CellRef cell, read_placed_cell(context, region, read, name, row));
    return own_cell(cell);
  }
  if (read.kind != ReadKind::Relation) internal_error("an expression binding reads no window");
  return run.reach->relation_read(run, context, read, name, row, outcomes);
}

// Finds a current value in the derivation's flat list. With a chunk of 0 there is one set of
// values for all rows and `row` is ignored. Otherwise each row has its own run of `chunk` values:
// with a chunk of 3, value 1 of row 2 lies at 2 * 3 + 1 = 7. The cell is borrowed from the
// derivation.
CellRef read_aggregate_value(const DerivationContext& derivation, std::uint64_t value,
                             std::uint64_t row) {
  std::uint64_t position = value;
  if (derivation.chunk != 0) {
    // Without this check, a value index past the chunk would quietly read a value of the next row.
    QUELT_CHECK_LT(value, derivation.chunk, "a current value within its chunk");
    // The bound is rearranged as a division so that the test itself cannot overflow: it holds
    // exactly when row * chunk + value fits in 64 bits.
    QUELT_CHECK_LE(row, (UINT64_MAX - value) / derivation.chunk, "a current value's position");
    position += row * derivation.chunk;
  }
  QUELT_CHECK_LT(position, derivation.values.size(), "a current value of the derivation");
  return borrow_cell(derivation.values[position]);
}

}  // namespace quelt

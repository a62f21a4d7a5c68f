/*
 * Collects clinical-item rows column by column and cuts them into batches whose text stays within
 * a byte limit per column. The context columns are set apart from the rows: set_context ends the
 * runs of changed values, and append_row only counts rows against them. Context bytes are
 * therefore added to the batch counts late, by mark_context_rows, while find_context_room works
 * out ahead how many rows still fit. Finishing closes the last batch and writes the open runs,
 * giving either the runs themselves or, through clinical_items_table, a table with each run
 * repeated row by row.
 */
#include "adapters/odm_xml/items/clinical_item_builder.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "adapters/file_resolver/large_pages.h"
#include "core/internal_error.h"
#include "core/limit_exceeded.h"

namespace quelt {
namespace {

OdmReadError item_limit(OdmLimitResource resource, std::uint64_t limit, std::string name = {}) {
  return odm_read_error::ReadLimitExceeded{OdmReadLimit{resource, limit, std::move(name)}};
}

}  // namespace

std::string_view clinical_item_column_name(std::size_t column) {
  // The names are taken once, on first use, and the returned views point into this lasting vector.
  static const std::vector<ColumnField> columns = fixed_clinical_item_columns();
  QUELT_CHECK_LT(column, columns.size(), "the clinical-item table has 30 columns");
  return columns[column].name;
}

ClinicalItemTableBuilder::ClinicalItemTableBuilder(ClinicalItemLimits limits) : limits_(limits) {}

// The context is set before the row is checked, so it stays in force even when the row is refused.
std::expected<void, OdmReadError> ClinicalItemTableBuilder::append(const ClinicalItemTexts& texts,
                                                                   std::int64_t ordinal) {
  ClinicalItemContext context;
  std::copy_n(texts.begin(), kClinicalItemContextColumns, context.begin());
  ClinicalItemRow row;
  std::copy_n(texts.begin() + kClinicalItemContextColumns, kClinicalItemRowColumns, row.begin());
  set_context(context);
  return append_row(row, ordinal);
}

void ClinicalItemTableBuilder::set_context(const ClinicalItemContext& context) {
  // The rows counted so far had the old values, so their bytes must be added before a value is
  // replaced.
  mark_context_rows();
  context_bytes_ = 0;
  oversized_context_.reset();
  for (std::size_t column = 0; column < context.size(); ++column) {
    ContextColumn& current = context_[column];
    const std::optional<std::string_view>& value = context[column];
    // Presence is compared as well as text, because a null and an empty value both hold an empty
    // string.
    const bool same = value.has_value() == current.present && (!value || *value == current.value);
    if (!same) {
      // The run is written from the current value, so it has to end before that value is
      // overwritten.
      flush_context_run(column);
      current.present = value.has_value();
      current.value.assign(value ? *value : std::string_view());
    }
    const std::uint64_t n = current.value.size();
    // This method cannot fail, so an oversized value is only remembered here and refused by the
    // next append_row.
    if (n > limits_.column_batch_bytes && !oversized_context_) oversized_context_ = column;
    // Every value is at most the column limit here, so the sum cannot wrap.
    if (!oversized_context_) context_bytes_ += n;
  }
  find_context_room();
}

void ClinicalItemTableBuilder::mark_context_rows() {
  if (context_rows_ == 0) return;
  for (std::size_t column = 0; column < context_.size(); ++column) {
    // A value of 4 bytes held over 3 rows adds 12 to its column's count.
    batch_bytes_[column] += context_[column].value.size() * context_rows_;
  }
  context_rows_ = 0;
}

// The room is that of the tightest column: with a limit of 100, 40 bytes used and a value of 20,
// three more rows fit. Null and empty values take no bytes and set no bound. The counts must be up
// to date when this runs.
void ClinicalItemTableBuilder::find_context_room() {
  context_room_ = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t column = 0; column < context_.size(); ++column) {
    const std::uint64_t n = context_[column].value.size();
    if (n == 0) continue;
    if (n > limits_.column_batch_bytes) {
      context_room_ = 0;
      return;
    }
    context_room_ = std::min(context_room_, (limits_.column_batch_bytes - batch_bytes_[column]) / n);
  }
}

std::expected<void, OdmReadError> ClinicalItemTableBuilder::append_row(const ClinicalItemRow& texts,
                                                                       std::int64_t ordinal) {
  // The limits are all tested before anything is changed, so a refused row leaves the columns,
  // counts and batches alone.
  if (rows_ >= limits_.rows)
    return std::unexpected(item_limit(OdmLimitResource::Rows, limits_.rows));
  if (oversized_context_) {
    return std::unexpected(item_limit(OdmLimitResource::TextColumn, limits_.column_batch_bytes,
                                      std::string(clinical_item_column_name(*oversized_context_))));
  }
  // One pass over the row for its limits, a second one to copy it. The
  // context's columns fit the batch for context_room_ rows from the mark.
  std::uint64_t row_bytes = context_bytes_;
  bool batch_full = context_rows_ >= context_room_;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    const std::size_t column = kClinicalItemContextColumns + index;
    const std::uint64_t n = texts[index] ? texts[index]->size() : 0;
    if (n > limits_.column_batch_bytes) {
      return std::unexpected(item_limit(OdmLimitResource::TextColumn, limits_.column_batch_bytes,
                                        std::string(clinical_item_column_name(column))));
    }
    row_bytes += n;
    batch_full |= batch_bytes_[column] + n > limits_.column_batch_bytes;
  }
  // Every value is at most the column limit, so the sum of 29 cannot wrap.
  if (row_bytes > limits_.text_bytes - std::min(text_bytes_, limits_.text_bytes)) {
    return std::unexpected(item_limit(OdmLimitResource::ItemText, limits_.text_bytes));
  }
  // The batch is closed before the copy, so the row is counted in the new batch. Each value fits
  // the column limit by itself, so a fresh batch can hold the row.
  if (batch_full) close_batch();
  for (std::size_t index = 0; index < texts.size(); ++index) {
    Text& text = items_.row_texts[index];
    const std::optional<std::string_view>& value = texts[index];
    const bool present = value.has_value();
    if (present) {
      text.bytes.append(value->data(), value->size());
      batch_bytes_[kClinicalItemContextColumns + index] += value->size();
    }
    // The presence run goes on while it is alike (the usual case).
    if (present == run_present_[index]) {
      ++presence_run_[index];
    } else {
      push_presence(index, present);
    }
    // A null row gets an offset too, equal to the one before it. Only the presence run tells it
    // from an empty text.
    text.offsets.push_back(text.bytes.size());
  }
  ++context_rows_;
  items_.ordinals.values.push_back(ordinal);
  items_.ordinals.validity.push(true);
  text_bytes_ += row_bytes;
  ++rows_;
  if (++batch_rows_ >= limits_.batch_rows) close_batch();
  return {};
}

// For two present rows and then a null one, the null writes a run of 2 and starts a run of 1. The
// count is 0 before the first row, so a first value that is present writes nothing.
void ClinicalItemTableBuilder::push_presence(std::size_t row_column, bool present) {
  if (present != run_present_[row_column] && presence_run_[row_column] > 0) {
    items_.row_texts[row_column].validity.append_run(presence_run_[row_column],
                                                     run_present_[row_column]);
    presence_run_[row_column] = 0;
  }
  run_present_[row_column] = present;
  ++presence_run_[row_column];
}

void ClinicalItemTableBuilder::flush_context_run(std::size_t column) {
  ContextColumn& current = context_[column];
  // A value replaced before a row was appended under it leaves no run, so the ends rise strictly.
  if (rows_ == current.first_row) return;
  // A value in force from row 2 and replaced when there are 5 rows gets the end 5 and covers rows
  // 2 to 4; the next run starts at 5.
  current.first_row = rows_;
  ClinicalContextRuns& runs = items_.context[column];
  push_text_cell(runs.values, current.present ? std::optional<std::string_view>(current.value)
                                              : std::nullopt);
  runs.ends.push_back(rows_);
}

void ClinicalItemTableBuilder::flush_context_runs() {
  for (std::size_t column = 0; column < context_.size(); ++column) flush_context_run(column);
}

void ClinicalItemTableBuilder::reserve_rows(std::uint64_t expected) {
  expected = std::min(expected, limits_.rows);
  // Without rows there is no rate to go by, and the division below would be by zero.
  if (rows_ == 0 || expected <= rows_) return;
  const std::uint64_t text_room = limits_.text_bytes - std::min(text_bytes_, limits_.text_bytes);
  for (Text& text : items_.row_texts) {
    text.offsets.reserve(expected + 1);
    // The advice comes after the reserve, since reserving may move the buffer.
    advise_large_pages(text.offsets.data(), text.offsets.capacity() * sizeof(std::uint64_t));
    const std::uint64_t per_row = text.bytes.size() / rows_ + 1;
    // With 32768 rows of 327680 bytes the rate is 11, so 100000 expected rows ask for 1112500
    // bytes, unless the text budget leaves less.
    const std::uint64_t wanted = std::min(per_row * expected + expected / 8,
                                          text.bytes.size() + text_room);
    text.bytes.reserve(wanted);
    advise_large_pages(text.bytes.data(), text.bytes.capacity());
  }
  IntValues& ordinals = items_.ordinals;
  ordinals.values.reserve(expected);
  advise_large_pages(ordinals.values.data(), ordinals.values.capacity() * sizeof(std::int64_t));
}

void ClinicalItemTableBuilder::flush_presence_runs() {
  for (std::size_t index = 0; index < kClinicalItemRowColumns; ++index) {
    // The open run is not yet in the column, so without this step the last rows would lack their
    // presence.
    items_.row_texts[index].validity.append_run(presence_run_[index], run_present_[index]);
    presence_run_[index] = 0;
  }
}

void ClinicalItemTableBuilder::close_batch() {
  items_.batches.push_back(batch_rows_);
  batch_rows_ = 0;
  batch_bytes_.fill(0);
  // The context rows are dropped without being marked, since they belong to the batch just closed.
  // The counts must be zero before the room is worked out again.
  context_rows_ = 0;
  find_context_room();
}

std::expected<ClinicalItems, OdmReadError> ClinicalItemTableBuilder::finish_items() && {
  // An empty table still gets one batch, of 0 rows.
  if (batch_rows_ != 0 || items_.batches.empty()) close_batch();
  flush_context_runs();
  flush_presence_runs();
  items_.rows = rows_;
  // The table's own geometry check, which the rows' budget keeps from
  // failing; should it fail, the table words its failure.
  if (check_table_budgets(kClinicalItemColumnCount, rows_)) {
    auto table = clinical_items_table(std::move(items_));
    QUELT_CHECK(!table.has_value(), "a table past its budgets is refused");
    return std::unexpected(std::move(table).error());
  }
  return std::move(items_);
}

std::expected<PublicTable, OdmReadError> ClinicalItemTableBuilder::finish() && {
  auto items = std::move(*this).finish_items();
  if (!items) return std::unexpected(std::move(items).error());
  return clinical_items_table(std::move(*items));
}

namespace {

// The rows of a context column written out: each run's value repeated over
// its rows, the value once and then doubled in place.
Text written_out_runs(const ClinicalContextRuns& runs) {
  const Text& values = runs.values;
  const std::uint64_t run_count = values.size();
  Text text;
  std::uint64_t total = 0;
  std::uint64_t first = 0;
  // The exact byte total is added up first, so the text is reserved once and the appends below
  // find their room ready.
  for (std::uint64_t run = 0; run < run_count; ++run) {
    total += (values.offsets[run + 1] - values.offsets[run]) * (runs.ends[run] - first);
    first = runs.ends[run];
  }
  const std::uint64_t rows = first;
  text.bytes.reserve(total);
  advise_large_pages(text.bytes.data(), text.bytes.capacity());
  text.offsets.resize(rows + 1);
  advise_large_pages(text.offsets.data(), text.offsets.capacity() * sizeof(std::uint64_t));
  std::uint64_t* offsets = text.offsets.data();
  first = 0;
  for (std::uint64_t run = 0; run < run_count; ++run) {
    const std::uint64_t count = runs.ends[run] - first;
    const std::uint64_t value_start = values.offsets[run];
    const std::uint64_t n = values.offsets[run + 1] - value_start;
    const std::uint64_t start = text.bytes.size();
    if (n > 0) {
      text.bytes.append(values.bytes, value_start, n);
      std::uint64_t written = n;
      // For 2 bytes over 5 rows the text grows from 2 to 4, 8 and then 10 bytes, the last step
      // copying just what is left.
      while (written < n * count) {
        const std::uint64_t more = std::min(written, n * count - written);
        text.bytes.append(text.bytes, start, more);
        written += more;
      }
    }
    // With a start of 6, a value of 2 bytes and 3 rows, the offsets become 8, 10 and 12. An empty
    // or null value repeats the start.
    for (std::uint64_t row = 0; row < count; ++row) offsets[first + row + 1] = start + n * (row + 1);
    text.validity.append_run(count, is_present(values.validity, run));
    first = runs.ends[run];
  }
  return text;
}

}  // namespace

std::expected<PublicTable, OdmReadError> clinical_items_table(ClinicalItems items) {
  std::vector<NamedPublicColumn> columns;
  columns.reserve(kClinicalItemColumnCount);
  for (std::size_t column = 0; column < kClinicalItemContextColumns; ++column) {
    Text text = written_out_runs(items.context[column]);
    // Each column's runs are dropped once written out, so at most one column is held in both
    // forms.
    items.context[column] = {};
    columns.emplace_back(std::string(clinical_item_column_name(column)),
                         PublicColumn::str(std::move(text)));
  }
  // The columns are added in the order of their names: context, row texts, then the ordinal.
  for (std::size_t index = 0; index < kClinicalItemRowColumns; ++index) {
    columns.emplace_back(std::string(clinical_item_column_name(kClinicalItemContextColumns + index)),
                         PublicColumn::str(std::move(items.row_texts[index])));
  }
  columns.emplace_back(std::string(clinical_item_column_name(kClinicalItemTextColumns)),
                       PublicColumn::int64(std::move(items.ordinals)));
  auto table = public_table_from_batches(std::move(columns), std::move(items.batches));
  if (!table) {
    TableError error = table_error(table.error());
    return std::unexpected(
        odm_read_error::TableFailed{std::move(error.code), std::move(error.message)});
  }
  return std::move(*table);
}

}  // namespace quelt

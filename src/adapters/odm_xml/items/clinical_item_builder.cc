#include "adapters/odm_xml/items/clinical_item_builder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "adapters/file_resolver/large_pages.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

OdmReadError item_limit(OdmLimitResource resource, std::uint64_t limit, std::string name = {}) {
  return odm_read_error::ReadLimitExceeded{OdmReadLimit{resource, limit, std::move(name)}};
}

}  // namespace

std::string_view clinical_item_column_name(std::size_t column) {
  static const std::vector<ColumnField> columns = fixed_clinical_item_columns();
  QUELT_CHECK_LT(column, columns.size(), "the clinical-item table has 30 columns");
  return columns[column].name;
}

ClinicalItemTableBuilder::ClinicalItemTableBuilder(ClinicalItemLimits limits) : limits_(limits) {}

std::expected<void, OdmReadError> ClinicalItemTableBuilder::append(const ClinicalItemTexts& texts,
                                                                   std::int64_t ordinal) {
  if (rows_ >= limits_.rows)
    return std::unexpected(item_limit(OdmLimitResource::Rows, limits_.rows));
  // One pass over the row for its limits, a second one to copy it.
  std::uint64_t row_bytes = 0;
  bool batch_full = false;
  for (std::size_t column = 0; column < texts.size(); ++column) {
    const std::uint64_t n = texts[column] ? texts[column]->size() : 0;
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
  if (batch_full) close_batch();
  for (std::size_t column = 0; column < texts.size(); ++column) {
    Text& text = texts_[column];
    const std::optional<std::string_view>& value = texts[column];
    const bool present = value.has_value();
    if (present) {
      text.bytes.append(value->data(), value->size());
      batch_bytes_[column] += value->size();
    }
    if (present != run_present_[column] && presence_run_[column] > 0) {
      text.validity.append_run(presence_run_[column], run_present_[column]);
      presence_run_[column] = 0;
    }
    run_present_[column] = present;
    ++presence_run_[column];
    text.offsets.push_back(text.bytes.size());
  }
  ordinals_.values.push_back(ordinal);
  ordinals_.validity.push(true);
  text_bytes_ += row_bytes;
  ++rows_;
  if (++batch_rows_ >= limits_.batch_rows) close_batch();
  return {};
}

void ClinicalItemTableBuilder::reserve_rows(std::uint64_t expected) {
  expected = std::min(expected, limits_.rows);
  if (rows_ == 0 || expected <= rows_) return;
  const std::uint64_t text_room = limits_.text_bytes - std::min(text_bytes_, limits_.text_bytes);
  for (Text& text : texts_) {
    text.offsets.reserve(expected + 1);
    advise_large_pages(text.offsets.data(), text.offsets.capacity() * sizeof(std::uint64_t));
    const std::uint64_t per_row = text.bytes.size() / rows_ + 1;
    const std::uint64_t wanted = std::min(per_row * expected + expected / 8,
                                          text.bytes.size() + text_room);
    text.bytes.reserve(wanted);
    advise_large_pages(text.bytes.data(), text.bytes.capacity());
  }
  ordinals_.values.reserve(expected);
  advise_large_pages(ordinals_.values.data(), ordinals_.values.capacity() * sizeof(std::int64_t));
}

void ClinicalItemTableBuilder::flush_presence_runs() {
  for (std::size_t column = 0; column < texts_.size(); ++column) {
    texts_[column].validity.append_run(presence_run_[column], run_present_[column]);
    presence_run_[column] = 0;
  }
}

void ClinicalItemTableBuilder::close_batch() {
  batches_.push_back(batch_rows_);
  batch_rows_ = 0;
  batch_bytes_.fill(0);
}

std::expected<PublicTable, OdmReadError> ClinicalItemTableBuilder::finish() && {
  if (batch_rows_ != 0 || batches_.empty()) close_batch();
  flush_presence_runs();
  std::vector<NamedPublicColumn> columns;
  columns.reserve(kClinicalItemColumnCount);
  for (std::size_t column = 0; column < texts_.size(); ++column) {
    columns.emplace_back(std::string(clinical_item_column_name(column)),
                         PublicColumn::str(std::move(texts_[column])));
  }
  columns.emplace_back(std::string(clinical_item_column_name(kClinicalItemTextColumns)),
                       PublicColumn::int64(std::move(ordinals_)));
  auto table = public_table_from_batches(std::move(columns), std::move(batches_));
  if (!table) {
    TableError error = table_error(table.error());
    return std::unexpected(
        odm_read_error::TableFailed{std::move(error.code), std::move(error.message)});
  }
  return std::move(*table);
}

}  // namespace quelt

/*
 * Searches the vocabulary tables in both directions, text to position and position to text. A
 * member's value is its position in its table plus the table's first value, and readers and
 * writers both rely on that sum. An unknown text yields none or null, while a value outside its
 * table breaks a check.
 */
#include "core/submission_origin/submission_vocabulary.h"

#include "core/internal_error.h"
#include "core/value/owned_cell.h"

#include <algorithm>

#include "core/internal_error.h"

namespace quelt {

std::optional<std::size_t> vocabulary_position(std::span<const std::string_view> texts,
                                               std::string_view text) {
  const auto found = std::ranges::find(texts, text);
  if (found == texts.end()) return std::nullopt;
  return static_cast<std::size_t>(found - texts.begin());
}

std::string_view vocabulary_text_at(std::span<const std::string_view> texts, std::size_t position,
                                    std::size_t first) {
  // The lower bound is tested first because position - first would wrap below it. WhereComparator
  // starts at 1, so position 2 gives index 1, "NOTIN", and position 0 fails.
  QUELT_CHECK(position >= first && position - first < texts.size(), "vocabulary member");
  return texts[position - first];
}

const SubmissionSectionKey* find_submission_section_key(std::string_view key) {
  const auto found = std::ranges::find(kSubmissionSectionKeys, key, &SubmissionSectionKey::key);
  return found == kSubmissionSectionKeys.end() ? nullptr : &*found;
}

SubmissionModel submission_section_model(const SubmissionSectionKey& section) {
  const auto model = read_vocabulary<SubmissionModel>(section.model_text);
  // The entries of kSubmissionSectionKeys take this text from the SubmissionModel table itself, so
  // it always reads back for them.
  QUELT_CHECK(model.has_value(), "section model text");
  return *model;
}

std::optional<std::size_t> define_data_type_position(std::string_view text) {
  return vocabulary_position(VocabularyTable<DefineDataType>::kTexts, text);
}

DefineDataType column_define_data_type(ColumnType type) {
  switch (type) {
    case ColumnType::Str:
      return DefineDataType::Text;
    case ColumnType::Int:
      return DefineDataType::Integer;
    case ColumnType::Float:
      return DefineDataType::Float;
    case ColumnType::Date:
      return DefineDataType::Date;
    case ColumnType::DateTime:
      return DefineDataType::Datetime;
  }
  internal_error("a column type outside its enumeration");
}

}  // namespace quelt

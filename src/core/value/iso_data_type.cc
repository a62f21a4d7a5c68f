/*
 * Translates ISO data types to and from words through one table whose positions are the enumerator
 * values, so the two must be reordered together.
 */
#include "core/value/iso_data_type.h"

#include <array>

namespace quelt {
namespace {

constexpr std::array<std::string_view, kIsoDataTypeCount> kWords = {
    "date",
    "time",
    "datetime",
    "partialDate",
    "partialTime",
    "partialDatetime",
    "incompleteDate",
    "incompleteTime",
    "incompleteDatetime",
    "durationDatetime",
    "intervalDatetime",
};

}  // namespace

std::string_view iso_data_type_word(IsoDataType type) {
  // A value past the end of the table makes at() throw std::out_of_range.
  return kWords.at(static_cast<std::size_t>(type));
}

std::optional<IsoDataType> iso_data_type_from_word(std::string_view word) {
  for (std::size_t index = 0; index < kWords.size(); ++index) {
    if (kWords[index] == word) return static_cast<IsoDataType>(index);
  }
  return std::nullopt;
}

}  // namespace quelt

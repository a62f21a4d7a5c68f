// The ISO 8601 data types a submitted text column may declare.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt {

enum class IsoDataType : std::uint8_t {
  Date = 0,
  Time = 1,
  DateTime = 2,
  PartialDate = 3,
  PartialTime = 4,
  PartialDateTime = 5,
  IncompleteDate = 6,
  IncompleteTime = 7,
  IncompleteDateTime = 8,
  DurationDateTime = 9,
  IntervalDateTime = 10,
};
inline constexpr std::uint8_t kIsoDataTypeCount = 11;

// "date", "time", "datetime", "partialDate", "partialTime",
// "partialDatetime", "incompleteDate", "incompleteTime",
// "incompleteDatetime", "durationDatetime", "intervalDatetime".
std::string_view iso_data_type_word(IsoDataType type);
std::optional<IsoDataType> iso_data_type_from_word(std::string_view word);

}  // namespace quelt

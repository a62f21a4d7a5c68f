/*
 * Names a collected precision and limits one to day, both by the numeric order of the enumerators.
 */
#include "core/value/collected_precision.h"

#include <array>

namespace quelt {

std::string_view collected_precision_word(CollectedPrecision precision) {
  static constexpr std::array<std::string_view, 7> kWords = {"none", "year",   "month", "day",
                                                             "hour", "minute", "second"};
  // The remainder keeps the index inside the table, so a code of 7 would read "none".
  return kWords[static_cast<std::size_t>(precision) % kWords.size()];
}

CollectedPrecision cap_at_day(CollectedPrecision precision) {
  return precision > CollectedPrecision::Day ? CollectedPrecision::Day : precision;
}

}  // namespace quelt

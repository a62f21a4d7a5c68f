// The fixed numbers of the derivation operations of the `expressions`
// registry, shared by the dictionary resource walk, operation argument
// validation, lint and the lowering of derivations.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt {

enum class DerivationKind : std::uint8_t {
  Source = 0,
  FirstAvailable = 1,
  Greatest = 2,
  Least = 3,
  Case = 4,
  Flag = 5,
  Mapping = 6,
  Cut = 7,
  StrPad = 8,
  StrSubstr = 9,
  StrLength = 10,
  StrExtract = 11,
  StrReplace = 12,
  StrTemplate = 13,
  StrCase = 14,
  RoundHalfAwayFromZero = 15,
  StrDecimal = 16,
  Diff = 17,
  Impute = 18,
  Precision = 19,
  ImputationFlag = 20,
  ToDate = 21,
  DateText = 22,
  StudyDay = 23,
  ToEpochDay = 24,
  Dtc = 25,
  TimeOfDay = 26,
  Shift = 27,
  DurationValue = 28,
  DurationText = 29,
  RowNumber = 30,
  Rank = 31,
  RowValue = 32,
  Locf = 33,
  BaselineFlag = 34,
  Aggregate = 35,
  Odm = 36,
  Function = 37,
  None = 38,
};

// The kind of an operation key, compared byte for byte (case matters);
// None for any other text.
DerivationKind derivation_kind_from_name(std::string_view name);

// The operation key of a kind; the empty text for None.
std::string_view derivation_kind_name(DerivationKind kind);

// Diff through Shift (codes 17 to 27) are the temporal operations.
bool is_temporal_derivation(DerivationKind kind);

// The operation name of a temporal kind; nothing for any other kind.
std::optional<std::string_view> temporal_operation_name(DerivationKind kind);

}  // namespace quelt

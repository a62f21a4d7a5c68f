// The option words of built-in calls and row functions as the tree stores
// them (the records that hold them are in call_options.h).
#pragma once

#include <cstdint>

namespace quelt {

enum class TemporalType : std::uint8_t { Date, DateTime };
enum class TimeRule : std::uint8_t { First, Last, Absent };
enum class ImputationPart : std::uint8_t { Date, Time };
enum class ClosedSide : std::uint8_t { Right, Both, Neither };
enum class CaseMode : std::uint8_t { Upper, Lower, Sentence, Title, Proper };
// Unit words as stored on a call: "day", "week", "month", "year", "second",
// "minute", "hour"; Absent when none is written.
enum class DurationUnit : std::uint8_t { Day, Week, Month, Year, Second, Minute, Hour, Absent };

enum class RowFunctionKind : std::uint8_t { RowNumber, Rank, RowValue, Locf, BaselineFlag };
enum class RankMethod : std::uint8_t { Competition = 0, Dense = 1 };

}  // namespace quelt

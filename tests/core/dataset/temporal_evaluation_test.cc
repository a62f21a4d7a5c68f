/*
 * Evaluates temporal calls on single rows and compares each outcome, written as text, with the
 * expected one. A call is built for a verb, the row's cells are lent to the evaluator, and the
 * result variant is turned into a string, so values and diagnostics fit in one table. The calls
 * use their own argument keys as operand texts, which is why a diagnostic's source reads "days" or
 * "amount". The later tests cover declared substitutes for unreadable text and the entry point
 * that takes only dates.
 */
#include "core/dataset/temporal_evaluation.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/calls/resolved_call.h"
#include "core/calls/temporal_options.h"
#include "core/dataset/temporal_operation.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

TemporalVerbCall evaluation_call(const TemporalVerb& verb) {
  std::vector<std::string> texts;
  // One text for each key makes the argument count match the verb's arity, whatever the verb.
  for (std::string_view key : temporal_argument_keys(verb)) texts.emplace_back(key);
  auto call = new_temporal_operation(verb, std::move(texts), "columns.X.derivation");
  EXPECT_TRUE(call.has_value());
  return *call;
}

TemporalVerb calendar_verb(TemporalVerbCode code, CalendarUnit unit) {
  return TemporalVerb::with_calendar_unit(code, unit);
}
TemporalVerb elapsed_verb(TemporalVerbCode code, ElapsedUnit unit) {
  return TemporalVerb::with_elapsed_unit(code, unit);
}

// A row's outcome as text: the value's JSON-like form, "invalid", or the
// diagnostic kind's name with its context (keys in JSON order).
std::string outcome_text(const TemporalResult& result) {
  if (const auto* cell = std::get_if<OwnedCell>(&result)) {
    if (std::holds_alternative<Missing>(*cell)) return "missing";
    if (const auto* text = std::get_if<std::string>(cell)) return "\"" + *text + "\"";
    if (const auto* whole = std::get_if<std::int64_t>(cell)) return std::to_string(*whole);
    // std::to_string writes six decimals, so a double is recognisable in the table: 1.5 hours
    // reads "1.500000", while a difference in seconds is an int and reads "-30".
    if (const auto* number = std::get_if<double>(cell)) return std::to_string(*number);
    if (const auto* date = std::get_if<CalendarDate>(cell)) {
      // Nothing is padded, so March 1 reads 2024-3-1. The same holds for the datetime form below.
      return std::to_string(date->year) + "-" + std::to_string(date->month) + "-" +
             std::to_string(date->day);
    }
    if (const auto* datetime = std::get_if<DateTime>(cell)) {
      return std::to_string(datetime->date.year) + "-" + std::to_string(datetime->date.month) +
             "-" + std::to_string(datetime->date.day) + "T" + std::to_string(datetime->hour) + ":" +
             std::to_string(datetime->minute) + ":" + std::to_string(datetime->second);
    }
    // Reached only when none of the cell types tested above matched.
    return "<bool>";
  }
  if (std::holds_alternative<temporal_outcome::Invalid>(result)) return "invalid";
  if (std::holds_alternative<temporal_outcome::ArityMismatch>(result)) return "arity";
  // std::get throws if the result holds something other than a diagnostic, so an unexpected
  // alternative fails the test.
  const auto& diagnostic = std::get<Diagnostic>(result);
  return std::string(diagnostic_kind_name(diagnostic.code)) + " " +
         to_compact_json(JsonValue::object(diagnostic.context));
}

std::string apply_row(const TemporalVerbCall& call, std::vector<OwnedCell> arguments) {
  std::vector<CellRef> borrowed;
  // The loop variable must be a reference: a borrowed cell points into arguments, and borrowing
  // from a copy would leave it dangling after each pass.
  for (const OwnedCell& cell : arguments) borrowed.push_back(borrow_cell(cell));
  return outcome_text(apply_temporal_operation(call, borrowed));
}

TEST(TemporalOperations, RowTable) {
  using C = TemporalVerbCode;
  // February has no day 31, so a month from here is reached on February's last day: 2024-02-29
  // gives 1 and 2024-02-28 gives 0. Swapping the operands negates the count. Years and weeks also
  // count only what is complete: 2000-02-29 to 2024-02-28 is one day short of 24 years and gives
  // 23, and 13 days give 1 week.
  const CalendarDate jan31{2024, 1, 31};
  // A float shift is rounded to whole seconds, halves away from zero: 0.025 minutes is 1.5 seconds
  // and gives 12:00:02, and -0.025 gives 11:59:58. Going back 60 days crosses the leap February
  // and ends on January 1.
  const DateTime noon{{2024, 3, 1}, 12, 0, 0};
  struct Case {
    const char* name;
    // The closed mode in the verb decides which end days count. For one and the same day, closed
    // right gives 0, closed both gives 1, and closed neither gives 0 because it does not go below
    // 0. With the start three days after the end, closed both counts 4 days and negates them to
    // -4.
    TemporalVerb verb;
    // Integers are spelled std::int64_t and texts std::string so that each cell holds exactly the
    // intended type. The type matters more than the value: a day count of 1.0 is refused although
    // it is whole, and a bool is not taken as a number.
    std::vector<OwnedCell> arguments;
    // Study days have no 0: the reference day itself is 1 and the day before it is -1. Epoch days
    // do have one, at 1970-01-01, so 1970-01-02 gives 1 and 1969-12-31 gives -1.
    std::string outcome;
  };
  // The dtc rows build a text part by part and stop at the first missing one: 2021, 2 and a
  // missing day give 2021-02. Parts after that are not checked, so 1.5 following a missing month
  // raises nothing. Integers are padded, 5 becoming 0005, but a text must already have its full
  // width: "02" passes and "2" is refused. A day is checked against its month and year, so
  // February 29 fails in 2021 and passes in 2024.
  const std::vector<Case> cases = {
      {"a month reached on the last day of a leap February",
       calendar_verb(C::DiffDatesClosedRight, CalendarUnit::Month),
       {jan31, CalendarDate{2024, 2, 29}},
       "1"},
      {"a month not reached a day earlier",
       calendar_verb(C::DiffDatesClosedRight, CalendarUnit::Month),
       {jan31, CalendarDate{2024, 2, 28}},
       "0"},
      {"months backwards are negated",
       calendar_verb(C::DiffDatesClosedRight, CalendarUnit::Month),
       {CalendarDate{2024, 2, 29}, jan31},
       "-1"},
      {"years truncate",
       calendar_verb(C::DiffDatesClosedRight, CalendarUnit::Year),
       {CalendarDate{2000, 2, 29}, CalendarDate{2024, 2, 28}},
       "23"},
      {"weeks truncate",
       calendar_verb(C::DiffDatesClosedRight, CalendarUnit::Week),
       {CalendarDate{2024, 1, 1}, CalendarDate{2024, 1, 14}},
       "1"},
      {"same day closed right",
       calendar_verb(C::DiffDatesClosedRight, CalendarUnit::Day),
       {jan31, jan31},
       "0"},
      {"same day closed both",
       calendar_verb(C::DiffDatesClosedBoth, CalendarUnit::Day),
       {jan31, jan31},
       "1"},
      {"same day closed neither never below 0",
       calendar_verb(C::DiffDatesClosedNeither, CalendarUnit::Day),
       {jan31, jan31},
       "0"},
      {"start three days after end, closed both",
       calendar_verb(C::DiffDatesClosedBoth, CalendarUnit::Day),
       {CalendarDate{2024, 2, 3}, jan31},
       "-4"},
      {"a missing end",
       calendar_verb(C::DiffDatesClosedRight, CalendarUnit::Day),
       {jan31, Missing{}},
       "missing"},
      {"study day of the reference", TemporalVerb{C::StudyDay, 0}, {jan31, jan31}, "1"},
      {"study day before the reference",
       TemporalVerb{C::StudyDay, 0},
       {CalendarDate{2024, 1, 30}, jan31},
       "-1"},
      {"epoch day", TemporalVerb{C::ToEpochDay, 0}, {CalendarDate{1970, 1, 2}}, "1"},
      {"epoch day before 1970", TemporalVerb{C::ToEpochDay, 0}, {CalendarDate{1969, 12, 31}}, "-1"},
      {"shift across a leap day",
       TemporalVerb{C::ShiftDate, 0},
       {CalendarDate{2024, 2, 28}, std::int64_t{2}},
       "2024-3-1"},
      {"shift past 9999-12-31",
       TemporalVerb{C::ShiftDate, 0},
       {CalendarDate{9999, 12, 31}, std::int64_t{1}},
       "DateShiftRange {\"to\":\"date\"}"},
      {"shift by the largest int",
       TemporalVerb{C::ShiftDate, 0},
       {jan31, std::numeric_limits<std::int64_t>::max()},
       "DateShiftRange {\"to\":\"date\"}"},
      {"shift before year 1",
       TemporalVerb{C::ShiftDate, 0},
       {CalendarDate{1, 1, 1}, std::int64_t{-1}},
       "DateShiftRange {\"to\":\"date\"}"},
      {"a float day count is refused",
       TemporalVerb{C::ShiftDate, 0},
       {jan31, 1.0},
       "DateShiftInput {\"actual\":\"float\",\"expected\":\"int\",\"source\":\"days\"}"},
      {"datetime difference in seconds",
       elapsed_verb(C::DiffDateTimes, ElapsedUnit::Second),
       {noon, DateTime{{2024, 3, 1}, 11, 59, 30}},
       "-30"},
      {"datetime difference in hours",
       elapsed_verb(C::DiffDateTimes, ElapsedUnit::Hour),
       {noon, DateTime{{2024, 3, 1}, 13, 30, 0}},
       "1.500000"},
      {"1.5 seconds round away from zero",
       elapsed_verb(C::ShiftDateTime, ElapsedUnit::Minute),
       {noon, 0.025},
       "2024-3-1T12:0:2"},
      {"-1.5 seconds round away from zero",
       elapsed_verb(C::ShiftDateTime, ElapsedUnit::Minute),
       {noon, -0.025},
       "2024-3-1T11:59:58"},
      {"an int amount of days",
       elapsed_verb(C::ShiftDateTime, ElapsedUnit::Day),
       {noon, std::int64_t{-60}},
       "2024-1-1T12:0:0"},
      {"an int amount that overflows in seconds",
       elapsed_verb(C::ShiftDateTime, ElapsedUnit::Day),
       {noon, std::numeric_limits<std::int64_t>::max() / 2},
       "DatetimeShiftRange {\"to\":\"datetime\"}"},
      {"a float amount beyond the calendar",
       elapsed_verb(C::ShiftDateTime, ElapsedUnit::Hour),
       {noon, 1e300},
       "DatetimeShiftRange {\"to\":\"datetime\"}"},
      {"a float amount with unit second is refused",
       elapsed_verb(C::ShiftDateTime, ElapsedUnit::Second),
       {noon, 1.0},
       "DatetimeShiftInput {\"actual\":\"float\",\"expected\":\"int\",\"source\":\"amount\"}"},
      {"duration in minutes",
       elapsed_verb(C::DurationValue, ElapsedUnit::Minute),
       {std::string("PT1H30M")},
       "90.000000"},
      {"unreadable duration without invalid",
       elapsed_verb(C::DurationValue, ElapsedUnit::Minute),
       {std::string("soon")},
       "DurationInvalid {\"source\":\"source\",\"value\":\"soon\"}"},
      {"duration text of hours",
       elapsed_verb(C::DurationText, ElapsedUnit::Hour),
       {std::int64_t{-26}},
       "\"-P1DT2H\""},
      {"a bool is never admitted",
       elapsed_verb(C::DurationText, ElapsedUnit::Hour),
       {true},
       "DurationTextInput {\"actual\":\"bool\",\"expected\":\"numeric\",\"source\":\"source\"}"},
      {"time of day", TemporalVerb{C::TimeOfDay, 0}, {DateTime{{2024, 3, 1}, 1, 2, 3}}, "3723"},
      {"dtc stops at a missing day",
       TemporalVerb::dtc(DtcPrecision::Day),
       {std::string("2021"), std::int64_t{2}, Missing{}},
       "\"2021-02\""},
      {"dtc day beyond the month",
       TemporalVerb::dtc(DtcPrecision::Day),
       {std::string("2021"), std::int64_t{2}, std::int64_t{29}},
       "DateTextInvalid {\"operation\":\"dtc\",\"part\":\"day\",\"source\":\"day\",\"value\":29}"},
      {"dtc leap day",
       TemporalVerb::dtc(DtcPrecision::Day),
       {std::string("2024"), std::string("02"), std::string("29")},
       "\"2024-02-29\""},
      {"dtc missing year",
       TemporalVerb::dtc(DtcPrecision::Month),
       {Missing{}, std::int64_t{2}},
       "missing"},
      {"dtc pads a small year",
       TemporalVerb::dtc(DtcPrecision::Year),
       {std::int64_t{5}},
       "\"0005\""},
      {"dtc month text of one digit",
       TemporalVerb::dtc(DtcPrecision::Month),
       {std::string("2021"), std::string("2")},
       "DateTextInvalid {\"operation\":\"dtc\",\"part\":\"month\",\"source\":\"month\","
       "\"value\":\"2\"}"},
      {"dtc a part after a missing one is not checked",
       TemporalVerb::dtc(DtcPrecision::Day),
       {std::string("2021"), Missing{}, 1.5},
       "\"2021\""},
      {"dtc to the second",
       TemporalVerb::dtc(DtcPrecision::Second),
       {std::int64_t{2021}, std::int64_t{12}, std::int64_t{31}, std::int64_t{23}, std::string("59"),
        std::int64_t{0}},
       "\"2021-12-31T23:59:00\""},
      {"dtc hour 24",
       TemporalVerb::dtc(DtcPrecision::Hour),
       {std::int64_t{2021}, std::int64_t{12}, std::int64_t{31}, std::int64_t{24}},
       "DateTextInvalid "
       "{\"operation\":\"dtc\",\"part\":\"hour\",\"source\":\"hour\",\"value\":24}"},
      {"one argument short", TemporalVerb{C::StudyDay, 0}, {jan31}, "arity"},
  };
  // Extreme amounts must end in a range diagnostic and not in overflow. Adding the largest int64
  // to a day number would overflow, half of it does so once days become seconds, and 1e300 hours
  // does not fit an integer at all.
  for (const Case& entry : cases) {
    // The call is built with its full set of operands even when the row is short. A single cell
    // for the two operands of a study day therefore gives "arity" and no read past the row.
    EXPECT_EQ(apply_row(evaluation_call(entry.verb), entry.arguments), entry.outcome) << entry.name;
  }
}

TEST(TemporalOperations, DeclaredInvalidReplacesTextConditions) {
  TemporalVerbCall dtc = evaluation_call(TemporalVerb::dtc(DtcPrecision::Day));
  // The outcome reads "invalid" and not "bad": the evaluator reports that the text was invalid,
  // and the text form does not show the substitute.
  dtc.invalid = OwnedCell{std::string("bad")};
  // Without a substitute, this same row gives a DateTextInvalid diagnostic in the table above.
  EXPECT_EQ(apply_row(dtc, {std::string("2021"), std::int64_t{2}, std::int64_t{29}}), "invalid");
  TemporalVerbCall duration =
      evaluation_call(elapsed_verb(TemporalVerbCode::DurationValue, ElapsedUnit::Day));
  // A missing value is a declared substitute too, and differs from declaring none.
  duration.invalid = OwnedCell{Missing{}};
  // P1Y is a well-formed ISO 8601 duration, but a year has no fixed number of days, and it is
  // treated like unreadable text.
  EXPECT_EQ(apply_row(duration, {std::string("P1Y")}), "invalid");
  // A range failure has no substitute.
  TemporalVerbCall shift = evaluation_call(TemporalVerb{TemporalVerbCode::ShiftDate, 0});
  shift.invalid = OwnedCell{Missing{}};
  EXPECT_EQ(apply_row(shift, {CalendarDate{9999, 12, 31}, std::int64_t{1}}),
            "DateShiftRange {\"to\":\"date\"}");
}

TEST(TemporalOperations, DateOperationsAnswerOnlyForDates) {
  const TemporalVerbCall shift = evaluation_call(TemporalVerb{TemporalVerbCode::ShiftDate, 0});
  // Both verbs get the same values, so the verb alone explains the different outcomes.
  const std::vector<std::optional<CalendarDate>> dates = {CalendarDate{2024, 1, 1}, std::nullopt};
  // A date shift takes an int as its second argument, so a list made only of dates cannot serve
  // it.
  EXPECT_TRUE(std::holds_alternative<temporal_outcome::NotDateOperation>(
      evaluate_date_operation(shift, dates)));
  const TemporalVerbCall study = evaluation_call(TemporalVerb{TemporalVerbCode::StudyDay, 0});
  // A study day does take two dates; its missing reference makes the result missing.
  EXPECT_TRUE(std::holds_alternative<Missing>(evaluate_date_operation(study, dates)));
}

}  // namespace
}  // namespace quelt

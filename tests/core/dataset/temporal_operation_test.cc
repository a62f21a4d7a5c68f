/*
 * Checks how a temporal call is built and how its arguments are judged before anything is
 * computed. Construction tests its rules in a fixed order and returns either the call or the first
 * refusal. The finished call then supplies the argument keys and paths used in diagnostics. One
 * check judges cells at run time and another judges literal dates at binding time; both answer
 * with a variant that keeps accepted values, diagnostics and bad indexes apart.
 */
#include "core/dataset/temporal_operation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

std::string context_text(const Diagnostic& diagnostic, std::string_view key) {
  const JsonValue* value = diagnostic.context.find(key);
  return value == nullptr ? std::string("<none>") : to_compact_json(*value);
}

TemporalVerbCall temporal_record_of(const TemporalVerb& verb, std::vector<std::string> texts) {
  // The fixed path is the prefix of the argument paths expected in the tests below.
  auto call = new_temporal_operation(verb, std::move(texts), "columns.X.derivation");
  EXPECT_TRUE(call.has_value());
  return *call;
}

TEST(TemporalOperation, RefusalsInTheirOrder) {
  const TemporalVerb shift =
      TemporalVerb::with_calendar_unit(TemporalVerbCode::ShiftDate, CalendarUnit::Day);
  struct Case {
    const char* name;
    TemporalVerb verb;
    std::vector<std::string> texts;
    std::string path;
    TemporalOperationRefusal refusal;
  };
  // Early rows break later rules as well, which makes the order visible. The first has an empty
  // path, an empty argument and one argument where two are needed, yet only the path is reported.
  // The last row has the right number of arguments, so the closed mode is all that is left to
  // refuse.
  const std::vector<Case> cases = {
      {"an empty path comes first", shift, {""}, "", TemporalOperationRefusal::EmptyPath},
      {"an empty argument before the arity", shift, {""}, "p",
       TemporalOperationRefusal::EmptyArgument},
      {"a dtc part count outside 1 to 6", TemporalVerb{TemporalVerbCode::Dtc, 7}, {"Y"}, "p",
       TemporalOperationRefusal::PartCount},
      {"an argument count other than the arity", shift, {"A"}, "p",
       TemporalOperationRefusal::Arity},
      {"a diff of dates closed on both sides in months",
       TemporalVerb::with_calendar_unit(TemporalVerbCode::DiffDatesClosedBoth, CalendarUnit::Month),
       {"A", "B"}, "p", TemporalOperationRefusal::ClosedMode},
  };
  for (const Case& entry : cases) {
    const auto refused = new_temporal_operation(entry.verb, entry.texts, entry.path);
    // This has to stop the test on an unexpected success, because error() may only be read from a
    // refused result.
    ASSERT_FALSE(refused.has_value()) << entry.name;
    EXPECT_EQ(refused.error(), entry.refusal) << entry.name;
  }
  // With days as the unit, a mode other than closed right is accepted.
  EXPECT_TRUE(new_temporal_operation(TemporalVerb::with_calendar_unit(
                                         TemporalVerbCode::DiffDatesClosedNeither, CalendarUnit::Day),
                                     {"A", "B"}, "p")
                  .has_value());
}

TEST(TemporalOperation, KeysAndPaths) {
  const TemporalVerbCall shift = temporal_record_of(
      TemporalVerb::with_calendar_unit(TemporalVerbCode::ShiftDate, CalendarUnit::Day),
      {"ADT", "OFFSET"});
  // Argument 1 of a date shift has the key days, which is appended to the call path. Index 2 is
  // past the last argument and gives nullopt instead of throwing.
  EXPECT_EQ(temporal_argument_path(shift, 1), "columns.X.derivation.days");
  EXPECT_EQ(temporal_argument_path(shift, 2), std::nullopt);
  // The precision sets the number of parts: Minute takes the five from year down to minute.
  EXPECT_EQ(temporal_argument_keys(TemporalVerb::dtc(DtcPrecision::Minute)),
            (std::vector<std::string_view>{"year", "month", "day", "hour", "minute"}));
  EXPECT_EQ(temporal_argument_keys(TemporalVerb{TemporalVerbCode::StudyDay, 0}),
            (std::vector<std::string_view>{"date", "reference"}));
  // The value goes into a returned copy; shift is const and keeps its operand as it was.
  const TemporalVerbCall valued = set_temporal_argument_value(shift, 1, std::int64_t{3});
  EXPECT_EQ(valued.operands[1].literal, OwnedCell(std::int64_t{3}));
}

TEST(TemporalOperation, RunTimeArgumentChecks) {
  // This call and the next differ only in their unit, so the cases can show that the unit alone
  // decides whether 1.5 is admitted.
  const TemporalVerbCall minutes = temporal_record_of(
      TemporalVerb::with_elapsed_unit(TemporalVerbCode::ShiftDateTime, ElapsedUnit::Minute),
      {"ADTM", "AMOUNT"});
  const TemporalVerbCall seconds = temporal_record_of(
      TemporalVerb::with_elapsed_unit(TemporalVerbCode::ShiftDateTime, ElapsedUnit::Second),
      {"ADTM", "AMOUNT"});
  const TemporalVerbCall dtc = temporal_record_of(TemporalVerb::dtc(DtcPrecision::Day), {"Y", "M", "D"});
  const TemporalVerbCall diff = temporal_record_of(
      TemporalVerb::with_calendar_unit(TemporalVerbCode::DiffDatesClosedRight, CalendarUnit::Day),
      {"A", "B"});
  struct Case {
    const char* name;
    // Points at one of the calls built above, which outlive the table.
    const TemporalVerbCall* call;
    std::uint64_t index;
    CellRef value;
    std::optional<DiagnosticKind> refused;  // none: admitted
    const char* expected;
    const char* actual;
  };
  // Types are matched strictly: a bool does not pass as an int, and a datetime is refused where a
  // date is expected even when its time is midnight.
  const std::vector<Case> cases = {
      {"a minute shift takes a float amount", &minutes, 1, 1.5, std::nullopt, "", ""},
      {"a second shift takes only an int amount", &seconds, 1, 1.5,
       DiagnosticKind::DatetimeShiftInput, "\"int\"", "\"float\""},
      {"a dtc part never takes a bool", &dtc, 1, true, DiagnosticKind::DateTextInput,
       "\"str or int\"", "\"bool\""},
      {"a dtc part takes text", &dtc, 0, std::string_view("2024"), std::nullopt, "", ""},
      {"a missing value is always admitted", &diff, 0, Missing{}, std::nullopt, "", ""},
      {"a diff of dates refuses a datetime", &diff, 1,
       DateTime{CalendarDate{2024, 1, 1}, 0, 0, 0}, DiagnosticKind::TemporalOperand, "\"date\"",
       "\"datetime\""},
  };
  for (const Case& entry : cases) {
    const TemporalArgumentCheck checked = check_temporal_argument(*entry.call, entry.index, entry.value);
    if (!entry.refused) {
      EXPECT_TRUE(std::holds_alternative<temporal_argument::Admitted>(checked)) << entry.name;
      // An admitted value carries no diagnostic, so the comparisons below do not apply to it.
      continue;
    }
    const auto* diagnostic = std::get_if<Diagnostic>(&checked);
    // Ends the test before the pointer is used if the check gave anything other than a diagnostic.
    ASSERT_NE(diagnostic, nullptr) << entry.name;
    EXPECT_EQ(diagnostic->code, *entry.refused) << entry.name;
    EXPECT_EQ(context_text(*diagnostic, "expected"), entry.expected) << entry.name;
    EXPECT_EQ(context_text(*diagnostic, "actual"), entry.actual) << entry.name;
  }
  // The call has operands 0 and 1. Index 2 gets its own answer and no diagnostic, although an int
  // would also have the wrong type.
  EXPECT_TRUE(std::holds_alternative<temporal_argument::IndexNotAdmitted>(
      check_temporal_argument(diff, 2, std::int64_t{1})));
}

TEST(TemporalOperation, BindingTimeLiteralDates) {
  const TemporalVerbCall diff = temporal_record_of(
      TemporalVerb::with_calendar_unit(TemporalVerbCode::DiffDatesClosedRight, CalendarUnit::Day),
      {"A", "2024-01-01"});
  // An accepted literal comes back as the date itself. std::get throws if the variant holds
  // anything else.
  EXPECT_EQ(std::get<CalendarDate>(check_temporal_operand_type(diff, 1, CalendarDate{2024, 1, 1})),
            (CalendarDate{2024, 1, 1}));
  // A missing value has its own outcome here, whereas the run-time check simply admits it.
  EXPECT_TRUE(std::holds_alternative<temporal_argument::MissingValue>(
      check_temporal_operand_type(diff, 0, Missing{})));
  const auto refused = check_temporal_operand_type(diff, 1, std::int64_t{5});
  const auto* diagnostic = std::get_if<Diagnostic>(&refused);
  ASSERT_NE(diagnostic, nullptr);
  EXPECT_EQ(diagnostic->code, DiagnosticKind::TemporalOperand);
  // Operand 1 has the key end, so the path leads to that argument, while the source below repeats
  // its text as written in the call.
  EXPECT_EQ(diagnostic->spec_paths, (std::vector<std::string>{"columns.X.derivation.end"}));
  EXPECT_EQ(context_text(*diagnostic, "source"), "\"2024-01-01\"");
  // The index is judged before the value: a missing value at index 2 gives IndexNotAdmitted and
  // not MissingValue.
  EXPECT_TRUE(std::holds_alternative<temporal_argument::IndexNotAdmitted>(
      check_temporal_operand_type(diff, 2, Missing{})));
}

}  // namespace
}  // namespace quelt

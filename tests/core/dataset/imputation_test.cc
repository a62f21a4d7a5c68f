/*
 * Checks imputation row by row: an operation is set up, a source cell is evaluated against it, and
 * the outcome is turned into one line of text that a case table compares. When the operation names
 * bounds, evaluation yields an interval instead, and a second call applies the bound cells to it.
 * Fallback values and completion without settings are tested by calling their functions directly.
 * Diagnostics are compared by number, path and context, so renumbering DiagnosticKind changes the
 * expected texts.
 */
#include "core/dataset/imputation.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/value/date_forms.h"
#include "core/value/iso_date.h"
#include "core/value/partial_date.h"
#include "support/call_fixture.h"

namespace quelt {
namespace {

using testing::Finding;
using testing::findings_of;
using K = DiagnosticKind;
using P = CollectedPrecision;
namespace outcome = imputation_outcome;

// Base of the paths in the diagnostics. A problem with one cell adds that cell's role, such as
// ".source", ".not_after" or ".fallback", while a problem with the text's content reports this
// path itself.
const std::string kPath = "columns.ADT.derive";

// Sets what the operations share; other options keep their defaults until a test changes them.
ImputationOperation operation_of(TemporalOperation kind) {
  ImputationOperation operation;
  operation.call.options.operation = kind;
  operation.call.source = "AESTDTC";
  operation.call.call_path = kPath;
  return operation;
}

// Sets no month, so a test that completes a bare year has to add one itself.
ImputationOperation impute(bool datetime, DayKind day_kind, TimeRule time_rule = TimeRule::First) {
  ImputationOperation operation =
      operation_of(datetime ? TemporalOperation::ImputeDateTime : TemporalOperation::ImputeDate);
  operation.call.options.day_kind = day_kind;
  operation.call.options.time_rule = time_rule;
  return operation;
}

// The casts narrow without a range check, so callers must pass values that fit. Precision keeps
// the default of CalendarDate.
CalendarDate calendar_day(int y, int m, int d) {
  return CalendarDate{static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(m),
                      static_cast<std::uint8_t>(d)};
}

// A value outcome as text: "2021-06-01 year", "missing", a text in quotes;
// a condition as its kind, path and context.
std::string describe(const ImputationRowOutcome& result) {
  if (const auto* value = std::get_if<outcome::Value>(&result)) {
    if (std::holds_alternative<Missing>(*value)) return "missing";
    if (const auto* text = std::get_if<std::string>(value)) return "'" + *text + "'";
    if (const auto* date = std::get_if<CollectedDateValue>(value)) {
      return format_iso_date(date->date) + " " +
             std::string(collected_precision_word(date->precision));
    }
    // The last possibility is taken with get instead of get_if, so an alternative not handled
    // above throws and fails the test.
    const auto& moment = std::get<CollectedDateTimeValue>(*value);
    return format_iso_datetime(moment.datetime) + " " +
           std::string(collected_precision_word(moment.precision));
  }
  // These outcomes carry no text of their own. "source missing" stays distinct from the plain
  // value "missing", because some operations answer a missing cell with one and some with the
  // other.
  if (std::holds_alternative<outcome::Substitute>(result)) return "substitute";
  if (std::holds_alternative<outcome::SourceMissing>(result)) return "source missing";
  if (std::holds_alternative<outcome::NoCompleteDate>(result)) return "no complete date";
  if (std::holds_alternative<ImputationInterval>(result)) return "interval";
  // at(0) throws for a diagnostic without a path. The text reads like "59 columns.ADT.derive
  // {...}", with the code as a number.
  const Diagnostic& d = std::get<Diagnostic>(result);
  return std::to_string(static_cast<int>(d.code)) + " " + d.spec_paths.at(0) + " " +
         testing::context_json(d);
}

// One row of a case table. `stored` replaces the precision of a date or datetime cell; when it is
// empty, the cell keeps the default.
struct RowCase {
  const char* name;
  ImputationOperation operation;
  CellRef source;
  std::string expected;
  std::optional<CollectedPrecision> stored = std::nullopt;
};

void run_rows(std::span<const RowCase> cases) {
  for (const RowCase& c : cases) {
    // The cases are const, so the cell is copied before its precision changes.
    CellRef source = c.source;
    if (c.stored) {
      // get_if gives null for another kind of cell, so `stored` has an effect only on dates and
      // datetimes.
      if (auto* date = std::get_if<CalendarDate>(&source)) date->precision = *c.stored;
      if (auto* datetime = std::get_if<DateTime>(&source)) datetime->precision = *c.stored;
    }
    EXPECT_EQ(describe(evaluate_imputation_row(c.operation, source)), c.expected) << c.name;
  }
}

TEST(Imputation, CompletionOfCollectedText) {
  ImputationOperation first_june = impute(false, DayKind::First);
  // Used only where the text lacks a month: "2021" becomes 2021-06-01. The precision still says
  // "year", since it tells what was collected and not what was filled in.
  first_june.call.options.month = 6;
  ImputationOperation day31 = impute(false, DayKind::Number);
  // A fixed day is not pulled back to the end of the month: with "2021-04" it gives 2021-04-31,
  // which is reported as code 59. DayKind::Last picks a day that exists, 28 or 29 in February.
  day31.call.options.day = 31;
  ImputationOperation needs_month = impute(false, DayKind::First);
  // "2021" is collected only to the year, below the required month, so the result is missing
  // although month 6 could complete it.
  needs_month.minimum_precision = P::Month;
  needs_month.call.options.month = 6;
  // The time rule fills only what the text leaves open: with TimeRule::Last, "2021-03-15T10" keeps
  // its hour and becomes 10:59:59. A date impute takes text or a date and a datetime impute takes
  // text or a datetime, so a date cell is refused for the latter. An interval (58) is told apart
  // from text that can't be read at all (57).
  const RowCase cases[] = {
      {"year and a declared month", first_june, std::string_view("2021"), "2021-06-01 year"},
      {"last day of February", impute(false, DayKind::Last), std::string_view("2021-02"),
       "2021-02-28 month"},
      {"leap February", impute(false, DayKind::Last), std::string_view("2020-02"),
       "2020-02-29 month"},
      {"no calendar date", day31, std::string_view("2021-04"),
       "59 columns.ADT.derive {\"completed\":\"2021-04-31\",\"value\":\"2021-04\"}"},
      {"below the minimum precision", needs_month, std::string_view("2021"), "missing"},
      {"a collected date drops the time", impute(false, DayKind::First),
       std::string_view("2021-03-15T10:20"), "2021-03-15 day"},
      {"datetime, first rules", impute(true, DayKind::First), std::string_view("2021-03"),
       "2021-03-01T00:00:00 month"},
      {"datetime, last time rule", impute(true, DayKind::First, TimeRule::Last),
       std::string_view("2021-03-15T10"), "2021-03-15T10:59:59 hour"},
      {"datetime collected to the second", impute(true, DayKind::First),
       std::string_view("2021-03-15T10:20:30"), "2021-03-15T10:20:30 second"},
      {"placeholder year", impute(false, DayKind::First), std::string_view("--03-15"), "missing"},
      {"missing source", impute(false, DayKind::First), Missing{}, "source missing"},
      {"a date cell keeps its precision", impute(false, DayKind::First), calendar_day(2021, 3, 1),
       "2021-03-01 month", P::Month},
      {"a date cell for a datetime impute", impute(true, DayKind::First), calendar_day(2021, 3, 1),
       "60 columns.ADT.derive.source "
       "{\"actual\":\"date\",\"expected\":\"str or datetime\",\"source\":\"AESTDTC\"}"},
      {"an int cell", impute(false, DayKind::First), std::int64_t{3},
       "36 columns.ADT.derive.source "
       "{\"actual\":\"int\",\"expected\":\"str or date\",\"source\":\"AESTDTC\"}"},
      {"interval text", impute(false, DayKind::First), std::string_view("2021-03-15/2021-03-20"),
       "58 columns.ADT.derive {\"operation\":\"impute\",\"source\":\"AESTDTC\",\"value\":"
       "\"2021-03-15/2021-03-20\"}"},
      {"unreadable text", impute(false, DayKind::First), std::string_view("soon"),
       "57 columns.ADT.derive {\"operation\":\"impute\",\"source\":\"AESTDTC\",\"value\":"
       "\"soon\"}"},
  };
  run_rows(cases);
  ImputationOperation with_invalid = impute(false, DayKind::First);
  // With a replacement for invalid text set, the interval text that gave diagnostic 58 above
  // yields the substitute outcome instead.
  with_invalid.call.invalid = OwnedCell{std::string("?")};
  EXPECT_EQ(
      describe(evaluate_imputation_row(with_invalid, std::string_view("2021-03-15/2021-03-20"))),
      "substitute");
}

TEST(Imputation, EveryDateFormThroughDateText) {
  const std::pair<DateForm, const char*> forms[] = {
      {DateForm::Iso, "2021-03-15"},      {DateForm::DdMonYyyy, "15MAR2021"},
      {DateForm::MdySlash, "03/15/2021"}, {DateForm::DmySlash, "15/03/2021"},
      {DateForm::YyyyMmDd, "20210315"},   {DateForm::MonYyyy, "MAR2021"},
  };
  for (const auto& [form, text] : forms) {
    ImputationOperation operation = operation_of(TemporalOperation::DateText);
    // Only the first slot is filled, so the text is tried against the form under test.
    operation.call.options.date_forms[0] = date_form_code(form);
    // MAR2021 has no day, and date text doesn't invent one: the result stays the partial ISO date
    // 2021-03.
    const std::string expected = form == DateForm::MonYyyy ? "'2021-03'" : "'2021-03-15'";
    EXPECT_EQ(describe(evaluate_imputation_row(operation, std::string_view(text))), expected)
        << text;
    // Each text, completed as a collected date, gives the same day.
    if (form == DateForm::Iso) continue;
    // Kept in a local variable because the cell below holds only a view of this text.
    const auto iso = read_date_form(form, text).value();
    // Here the first-day rule does fill the gap, so MAR2021 becomes 2021-03-01 with precision
    // month.
    ImputationOperation completion = impute(false, DayKind::First);
    EXPECT_EQ(describe(evaluate_imputation_row(completion, std::string_view(iso))),
              form == DateForm::MonYyyy ? "2021-03-01 month" : "2021-03-15 day");
  }
  // Accepts day/month/year text only, so "xyz" is a failure of content (68), while an int cell is
  // a failure of kind (66). A missing cell gives a missing value here, not the "source missing"
  // outcome of an impute.
  ImputationOperation dmy = operation_of(TemporalOperation::DateText);
  dmy.call.options.date_forms[0] = date_form_code(DateForm::DmySlash);
  const RowCase cases[] = {
      {"no form reads it", dmy, std::string_view("xyz"),
       "68 columns.ADT.derive {\"operation\":\"date_text\",\"source\":\"AESTDTC\",\"value\":"
       "\"xyz\"}"},
      {"an int cell", dmy, std::int64_t{3},
       "66 columns.ADT.derive.source {\"actual\":\"int\",\"expected\":\"str\",\"source\":"
       "\"AESTDTC\"}"},
      {"missing", dmy, Missing{}, "missing"},
  };
  run_rows(cases);
}

TEST(Imputation, PrecisionFlagAndToDate) {
  // Left at the default declared type, which treats the column as a date: precision stops at day
  // even for text with a time, and a datetime cell is refused.
  ImputationOperation as_date = operation_of(TemporalOperation::Precision);
  ImputationOperation as_datetime = operation_of(TemporalOperation::Precision);
  as_datetime.call.options.declared_type = TemporalType::DateTime;
  ImputationOperation date_flag = operation_of(TemporalOperation::ImputationFlag);
  ImputationOperation time_flag = operation_of(TemporalOperation::ImputationFlag);
  // A time flag needs a datetime cell; a date has no time that could have been imputed.
  time_flag.call.options.part = ImputationPart::Time;
  ImputationOperation time_flag_seconds = time_flag;
  // Changes the answer for minute precision: without it the absent seconds raise no flag, with it
  // they give 'S'.
  time_flag_seconds.call.options.seconds_collected = true;
  const ImputationOperation to_date = operation_of(TemporalOperation::ToDate);
  const DateTime moment{calendar_day(2021, 3, 15), 10, 20, 30};
  // A flag names the largest part that was filled in: year precision gives 'M', none gives 'Y',
  // and day precision gives the time flag 'H'. A cell with nothing filled in gets a missing flag.
  // Text with a placeholder year has precision 'none', but a lone hyphen is unreadable. to_date
  // never completes: "2021-03" has no complete date, and a duration (65) is told apart from text
  // of no known form (64).
  const RowCase cases[] = {
      {"precision of 2021-03", as_date, std::string_view("2021-03"), "'month'"},
      {"precision capped at day", as_date, std::string_view("2021-03-15T10:20"), "'day'"},
      {"precision of a datetime text", as_datetime, std::string_view("2021-03-15T10:20"),
       "'minute'"},
      {"precision of a placeholder year", as_date, std::string_view("--03-15"), "'none'"},
      {"precision of a lone hyphen", as_date, std::string_view("-"),
       "57 columns.ADT.derive {\"operation\":\"precision\",\"source\":\"AESTDTC\",\"value\":"
       "\"-\"}"},
      {"precision of a missing source", as_date, Missing{}, "source missing"},
      {"precision of a stored datetime", as_datetime, moment, "'hour'", P::Hour},
      {"precision of a date as datetime", as_datetime, calendar_day(2021, 1, 1),
       "61 columns.ADT.derive.source {\"actual\":\"date\",\"expected\":\"str or datetime\","
       "\"source\":\"AESTDTC\"}"},
      {"precision of a datetime as date", as_date, moment,
       "36 columns.ADT.derive.source {\"actual\":\"datetime\",\"expected\":\"str or date\","
       "\"source\":\"AESTDTC\"}"},
      {"date flag of precision year", date_flag, moment, "'M'", P::Year},
      {"date flag of precision none", date_flag, calendar_day(2021, 1, 1), "'Y'", P::None},
      {"date flag of a full date", date_flag, calendar_day(2021, 1, 1), "missing"},
      {"time flag of precision minute", time_flag, moment, "missing", P::Minute},
      {"time flag with seconds collected", time_flag_seconds, moment, "'S'", P::Minute},
      {"time flag of precision day", time_flag, moment, "'H'", P::Day},
      {"time flag of a date", time_flag, calendar_day(2021, 1, 1),
       "62 columns.ADT.derive.source {\"actual\":\"date\",\"expected\":\"datetime\","
       "\"source\":\"AESTDTC\"}"},
      {"flag of a text", date_flag, std::string_view("2021"),
       "62 columns.ADT.derive.source {\"actual\":\"str\",\"expected\":\"date or datetime\","
       "\"source\":\"AESTDTC\"}"},
      {"to_date of datetime text", to_date, std::string_view("2021-03-15T10:20:30"),
       "2021-03-15 day"},
      {"to_date of a month", to_date, std::string_view("2021-03"), "no complete date"},
      {"to_date of a duration", to_date, std::string_view("P1D"),
       "65 columns.ADT.derive {\"operation\":\"to_date\",\"source\":\"AESTDTC\",\"value\":"
       "\"P1D\"}"},
      {"to_date of abc", to_date, std::string_view("abc"),
       "64 columns.ADT.derive {\"operation\":\"to_date\",\"value\":\"abc\"}"},
      {"to_date of a datetime cell", to_date, moment, "2021-03-15 day", P::Minute},
      {"to_date of a date cell", to_date, calendar_day(2021, 1, 1),
       "63 columns.ADT.derive.source {\"actual\":\"date\",\"expected\":\"datetime, ISO date "
       "text, or ISO 8601 datetime text\",\"source\":\"AESTDTC\"}"},
  };
  run_rows(cases);
}

TEST(Imputation, BoundsWithinTheCollectedInterval) {
  ImputationOperation operation = impute(false, DayKind::First);
  // Naming a bound changes the first step: evaluation returns an ImputationInterval instead of a
  // finished value, since the bound cells are still to come.
  operation.call.not_before = "RFSTDT";
  operation.call.not_after = "RFENDT";
  const auto interval =
      std::get<ImputationInterval>(evaluate_imputation_row(operation, std::string_view("2021-03")));
  // Works for date operations only, because it takes the result as a CollectedDateValue; the
  // datetime case further down reads its result itself.
  const auto bounded = [&](const CellRef& low, const CellRef& high) {
    auto result = apply_imputation_bounds(operation, interval, low, high);
    if (!result) return describe(result.error());
    const auto& date = std::get<CollectedDateValue>(result->value);
    return format_iso_date(date.date) + (result->crossed ? " crossed" : "");
  };
  // Completion alone gives 2021-03-01, and the lower bound inside March raises it to the 10th.
  EXPECT_EQ(bounded(calendar_day(2021, 3, 10), Missing{}), "2021-03-10");
  // The bound lies before the completed day, so it changes nothing.
  EXPECT_EQ(bounded(calendar_day(2021, 2, 20), Missing{}), "2021-03-01");
  // The lower bound is later than the upper one. The upper bound decides the date, and `crossed`
  // reports the conflict without turning it into an error.
  EXPECT_EQ(bounded(calendar_day(2021, 3, 20), calendar_day(2021, 3, 10)), "2021-03-10 crossed");
  // Bounds must be date cells; a text is refused even when it reads as a valid date. The
  // diagnostic names the bound's own column, not the source.
  EXPECT_EQ(bounded(Missing{}, std::string_view("2021-03-02")),
            "36 columns.ADT.derive.not_after {\"actual\":\"str\",\"expected\":\"date\","
            "\"source\":\"RFENDT\"}");
  // Missing bounds are allowed and leave the completed value alone, including its collected
  // precision.
  EXPECT_EQ(std::get<CollectedDateValue>(
                apply_imputation_bounds(operation, interval, Missing{}, Missing{})->value)
                .precision,
            P::Month);

  // Date-time bounds compare the clock as well.
  ImputationOperation timed = impute(true, DayKind::First);
  timed.call.not_before = "RFSTDTM";
  const auto timed_interval = std::get<ImputationInterval>(
      evaluate_imputation_row(timed, std::string_view("2021-03-15T10")));
  // The text gives 10:00:00 under the first-time rule, and the bound moves it to 10:45:00 within
  // the collected hour. Comparing dates alone would see two equal days and leave the time at
  // 10:00:00. Precision stays at hour.
  const auto result = apply_imputation_bounds(
      timed, timed_interval, DateTime{calendar_day(2021, 3, 15), 10, 45, 0}, Missing{});
  EXPECT_EQ(std::get<CollectedDateTimeValue>(result->value),
            (CollectedDateTimeValue{DateTime{calendar_day(2021, 3, 15), 10, 45, 0}, P::Hour}));
}

TEST(Imputation, Fallback) {
  ImputationOperation timed = impute(true, DayKind::First);
  timed.call.fallback = "RFICDTM";
  // A fallback must match the type being imputed, so a date isn't widened to midnight for a
  // datetime operation.
  EXPECT_EQ(describe(fallback_value(timed, calendar_day(2021, 1, 1)).error()),
            "36 columns.ADT.derive.fallback {\"actual\":\"date\",\"expected\":\"datetime\","
            "\"source\":\"RFICDTM\"}");
  const ImputationOperation dated = impute(false, DayKind::First);
  // The date comes from another column, so nothing of it was collected from the source and its
  // precision is none, even for a full date.
  EXPECT_EQ(std::get<CollectedDateValue>(*fallback_value(dated, calendar_day(2021, 1, 1))),
            (CollectedDateValue{calendar_day(2021, 1, 1), P::None}));
  // A missing fallback cell is no error; the result is a missing value.
  EXPECT_TRUE(std::holds_alternative<Missing>(*fallback_value(dated, Missing{})));
}

TEST(Imputation, CompletionWithoutSettingsIsABrokenInvariant) {
  CollectedDate year_only;
  year_only.year = 2021;
  // A year alone needs a month and a day from the options. Having neither is treated as a caller's
  // mistake and throws, unlike bad row data, which comes back as a diagnostic.
  EXPECT_THROW((void)complete_collected_date(TemporalCallOptions{}, year_only, P::Year, kPath),
               InternalError);
  TemporalCallOptions month_only;
  // A month alone isn't enough either, because the rule for the day is still absent.
  month_only.month = 3;
  EXPECT_THROW((void)complete_collected_date(month_only, year_only, P::Year, kPath), InternalError);
}

}  // namespace
}  // namespace quelt

/*
 * Exercises the helpers behind temporal calls: option checks that yield diagnostics, the assembly
 * of a call from its options, integer text parsing, and the mappings between names, codes and
 * enums. The checks take a call path such as "c" and report at that path or at a field below it,
 * so most expectations compare a code, a path and a context. Assembly is stricter in form: it
 * returns an empty result for inconsistent options and gives no diagnostic. Larger rule sets are
 * tables of cases run through one loop.
 */
#include "core/calls/temporal_options.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/calls/operand_kind.h"
#include "core/calls/operand_reports.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/date_text_gaps.h"
#include "core/json/json_value.h"
#include "core/value/date_forms.h"

namespace quelt {
namespace {

// Flattens the whole context into one string, so a comparison covers keys, values and JSON types
// at once: a month given as text "13" must appear as the number 13. The expected literals list
// their keys in alphabetical order.
std::string temporal_context_json(const Diagnostic& diagnostic) {
  return to_compact_json(JsonValue::object(diagnostic.context));
}

// A day keeps its text together with the form it was written in. The number form is therefore
// still unparsed, which lets a test pass "007" as well as "31".
ImputeDay word(std::string text) { return ImputeDay{ImputeDay::Form::Word, std::move(text)}; }
ImputeDay number(std::string text) { return ImputeDay{ImputeDay::Form::Number, std::move(text)}; }

TEST(ImputeMonthAndDayTest, FindingsByMonthAndDay) {
  struct Case {
    const char* name;
    std::optional<std::string_view> month;
    ImputeDay day;
    // Each tuple holds the code, the one expected spec path and the compact context JSON; the
    // order of the tuples is the order of the findings.
    std::vector<std::tuple<DiagnosticKind, std::string, std::string>> findings;
  };
  // The path depends on the kind of finding: a bad day word is reported at "c.day", but a day
  // number out of range at "c" itself, with the field named in the context. A month without a day
  // is also reported at "c", since there is no day to point to. "300" must be reported as 300; cut
  // to a byte it would read 44. The last case shows that a bad month does not stop the day check,
  // and that the month comes first.
  const Case cases[] = {
      {"month 13",
       "13",
       word("first"),
       {{DiagnosticKind::ImputationMonthRange, "c.month", R"({"month":13})"}}},
      {"month 0",
       "0",
       word("first"),
       {{DiagnosticKind::ImputationMonthRange, "c.month", R"({"month":0})"}}},
      {"month -1",
       "-1",
       word("last"),
       {{DiagnosticKind::ImputationMonthRange, "c.month", R"({"month":-1})"}}},
      {"month overflowing a byte",
       "300",
       number("1"),
       {{DiagnosticKind::ImputationMonthRange, "c.month", R"({"month":300})"}}},
      {"month without day",
       "6",
       ImputeDay{},
       {{DiagnosticKind::ImputeMonthWithoutDay, "c", R"({"field":"day"})"}}},
      {"day word",
       std::nullopt,
       word("middle"),
       {{DiagnosticKind::ImputationDayRule, "c.day",
         R"({"permitted":["first","last"],"value":"middle"})"}}},
      {"day 32 at the call's own path",
       std::nullopt,
       number("32"),
       {{DiagnosticKind::ImputationDayRange, "c",
         R"({"field":"day","permitted":"1 to 31","value":32})"}}},
      {"day 0",
       std::nullopt,
       number("0"),
       {{DiagnosticKind::ImputationDayRange, "c",
         R"({"field":"day","permitted":"1 to 31","value":0})"}}},
      {"month then day",
       "13",
       word("mid"),
       {{DiagnosticKind::ImputationMonthRange, "c.month", R"({"month":13})"},
        {DiagnosticKind::ImputationDayRule, "c.day",
         R"({"permitted":["first","last"],"value":"mid"})"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The leading false selects the date form, which agrees with TimeRule::Absent. If the two
    // disagreed, the check would return NothingToCheck and no row could produce its findings.
    ImputeMonthDayCheck checked =
        check_impute_month_and_day(false, c.month, c.day, TimeRule::Absent, "c");
    const auto* found = std::get_if<std::vector<Diagnostic>>(&checked);
    ASSERT_NE(found, nullptr);
    // The sizes must match before the loop, because the same index is used on both vectors.
    ASSERT_EQ(found->size(), c.findings.size());
    for (std::size_t index = 0; index < found->size(); ++index) {
      const auto& [kind, path, context] = c.findings[index];
      EXPECT_EQ((*found)[index].code, kind);
      EXPECT_EQ((*found)[index].spec_paths, std::vector<std::string>{path});
      EXPECT_EQ(temporal_context_json((*found)[index]), context);
    }
  }
}

TEST(ImputeMonthAndDayTest, DecodesOrSkips) {
  // Here the flag is true and a time rule is given, so the pair agrees and both texts are in
  // range: the result is decoded values instead of findings.
  ImputeMonthDayCheck decoded =
      check_impute_month_and_day(true, "12", number("31"), TimeRule::Last, "c");
  // The last member carries the day only for DayKind::Number; for the word "last" below it stays
  // 0, and the absent month stays empty.
  EXPECT_EQ(std::get<ImputeMonthDay>(decoded), (ImputeMonthDay{12, DayKind::Number, 31}));
  EXPECT_EQ(std::get<ImputeMonthDay>(check_impute_month_and_day(false, std::nullopt, word("last"),
                                                                TimeRule::Absent, "c")),
            (ImputeMonthDay{std::nullopt, DayKind::Last, 0}));
  // Texts that are no canonical integers, an empty path, and a type that
  // disagrees with the time rule are not checked here.
  for (std::string_view month : {"01", "+1", "-0", ""}) {
    SCOPED_TRACE(month);
    EXPECT_TRUE(std::holds_alternative<NothingToCheck>(
        check_impute_month_and_day(false, month, word("first"), TimeRule::Absent, "c")));
  }
  // "007" is within 1 to 31 as a number, but its leading zeros keep it from being checked at all.
  EXPECT_TRUE(std::holds_alternative<NothingToCheck>(
      check_impute_month_and_day(false, std::nullopt, number("007"), TimeRule::Absent, "c")));
  // Month 13 is a finding under path "c"; with an empty path the same input yields neither
  // findings nor decoded values.
  EXPECT_TRUE(std::holds_alternative<NothingToCheck>(
      check_impute_month_and_day(false, "13", word("first"), TimeRule::Absent, "")));
  // The flag asks for a time but the rule is absent, and this mismatch comes before the month
  // range, so 13 goes unreported.
  EXPECT_TRUE(std::holds_alternative<NothingToCheck>(
      check_impute_month_and_day(true, "13", word("first"), TimeRule::Absent, "c")));
}

TEST(TemporalDiagnosticsTest, FieldBoundsAndArgumentType) {
  // The first argument picks between the two codes: true for a field that is required, false for
  // one that is not permitted. The refused variant also adds an "identifier" entry to its context.
  const Diagnostic required = temporal_field_diagnostic(true, "c", "time", "datetime");
  EXPECT_EQ(required.code, DiagnosticKind::TemporalFieldRequired);
  EXPECT_EQ(required.spec_paths[0], "c.time");
  EXPECT_EQ(temporal_context_json(required), R"({"field":"time","type":"datetime"})");
  const Diagnostic refused = temporal_field_diagnostic(false, "c", "time", "date");
  EXPECT_EQ(refused.code, DiagnosticKind::TemporalFieldNotPermitted);
  EXPECT_EQ(temporal_context_json(refused),
            R"({"field":"time","identifier":"time","type":"date"})");
  const Diagnostic bounds = temporal_bounds_diagnostic("c", "closed", "neither", "right");
  EXPECT_EQ(bounds.spec_paths[0], "c.closed");
  EXPECT_EQ(temporal_context_json(bounds), R"({"permitted":["right"],"value":"neither"})");
  // The field name goes into the path, while the operand's own name appears as "source" in the
  // context, next to the expected and actual types.
  const Diagnostic argument =
      date_argument_type_diagnostic("c", TemporalType::Date, "not_after", "AENDTM", "datetime");
  EXPECT_EQ(argument.code, DiagnosticKind::TemporalOperand);
  EXPECT_EQ(argument.spec_paths[0], "c.not_after");
  EXPECT_EQ(temporal_context_json(argument),
            R"({"actual":"datetime","expected":"date","source":"AENDTM"})");
  // ClosedSide::Right is the permitted side, so no diagnostic results; Both yields one at the
  // "closed" field.
  EXPECT_FALSE(report_closed_bound("c", ClosedSide::Right).has_value());
  EXPECT_EQ(report_closed_bound("c", ClosedSide::Both)->spec_paths[0], "c.closed");
}

TEST(AssembleTemporalCallTest, RefusesInconsistentOptions) {
  TemporalCallOptions impute;
  impute.operation = TemporalOperation::ImputeDate;
  // The smallest accepted impute call: a source, one bound and no time rule, month or day. Each
  // refusal below changes this shape in one respect or uses another operation.
  EXPECT_TRUE(assemble_temporal_call(impute, "X", {"LO", std::nullopt, std::nullopt}, "c", {}));
  EXPECT_FALSE(assemble_temporal_call(impute, "", {}, "c", {}));
  // A bound that is present but empty is refused, unlike an absent one, which the first call shows
  // to be fine.
  EXPECT_FALSE(assemble_temporal_call(impute, "X", {"", std::nullopt, std::nullopt}, "c", {}));
  // Copying the accepted options leaves the operation as the only option changed, and imputing a
  // datetime needs a time rule.
  TemporalCallOptions datetime_without_time = impute;
  datetime_without_time.operation = TemporalOperation::ImputeDateTime;
  EXPECT_FALSE(assemble_temporal_call(datetime_without_time, "X", {}, "c", {}));
  TemporalCallOptions month_without_day = impute;
  month_without_day.month = 3;
  EXPECT_FALSE(assemble_temporal_call(month_without_day, "X", {}, "c", {}));
  TemporalCallOptions to_date;
  to_date.operation = TemporalOperation::ToDate;
  // ToDate takes neither a bound nor, as the next line shows, a Missing cell as the last argument.
  // Precision accepts that same cell.
  EXPECT_FALSE(assemble_temporal_call(to_date, "X", {"LO", {}, {}}, "c", {}));
  EXPECT_FALSE(assemble_temporal_call(to_date, "X", {}, "c", OwnedCell{Missing{}}));
  TemporalCallOptions precision;
  precision.operation = TemporalOperation::Precision;
  auto call = assemble_temporal_call(precision, "X", {}, "c", OwnedCell{Missing{}});
  ASSERT_TRUE(call);
  EXPECT_FALSE(temporal_call_has_bounds(*call));
}

TEST(SaturatingIntegerTextTest, ReadsAndSaturates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Twenty nines are one digit longer than the 19-digit limits, so the result is clamped to the
  // limit on the side of the sign.
  EXPECT_EQ(parse_saturating_integer_text(std::string(20, '9')), kMax);
  EXPECT_EQ(parse_saturating_integer_text("-" + std::string(20, '9')), kMin);
  // Both limits parse exactly. One above the maximum gives the same kMax, so a caller can't tell a
  // clamped result from an exact one.
  EXPECT_EQ(parse_saturating_integer_text("9223372036854775807"), kMax);
  EXPECT_EQ(parse_saturating_integer_text("-9223372036854775808"), kMin);
  EXPECT_EQ(parse_saturating_integer_text("9223372036854775808"), kMax);
  // A plus sign and leading zeros are accepted here, although the month and day check skips texts
  // such as "+1" and "01".
  EXPECT_EQ(parse_saturating_integer_text("+7"), 7);
  EXPECT_EQ(parse_saturating_integer_text("-02"), -2);
  // At least one digit is required, and nothing but digits may follow the sign: no spaces, letters
  // or decimal point.
  for (std::string_view refused : {"", "+", "-", "12a", " 1", "1.0"}) {
    EXPECT_FALSE(parse_saturating_integer_text(refused).has_value()) << refused;
  }
}

TEST(TemporalEncodingsTest, ConversionsBetweenCodes) {
  // The source operand goes by the field name "date", so names and enumerators don't match one to
  // one in spelling.
  EXPECT_EQ(temporal_field_from_name("date"), ArgumentRole::Source);
  EXPECT_EQ(temporal_field_from_name("not_after"), ArgumentRole::NotAfter);
  EXPECT_EQ(temporal_field_code(ArgumentRole::Amount), 16);
  EXPECT_FALSE(temporal_field_from_name("bogus"));
  // Codes 0 to 16 must each decode, since the result is dereferenced directly, and the name must
  // lead back to the same field. Two fields sharing a name would break this loop.
  for (std::uint8_t code = 0; code < 17; ++code) {
    const ArgumentRole field = *temporal_field_from_code(code);
    EXPECT_EQ(temporal_field_from_name(temporal_field_name(field)), field);
  }
  const std::uint8_t roles[] = {1, 9, 11};
  EXPECT_TRUE(temporal_field_present("day", roles));
  EXPECT_FALSE(temporal_field_present("month", roles));

  EXPECT_EQ(duration_unit_from_word("hour"), DurationUnit::Hour);
  EXPECT_EQ(duration_unit_code(DurationUnit::Absent), 7);
  // Units split into two families that overlap: a week is a calendar unit, an hour only an elapsed
  // one, and a month has no elapsed unit because its length varies. A day converts to an elapsed
  // unit as well.
  EXPECT_EQ(calendar_unit_of(DurationUnit::Week), CalendarUnit::Week);
  EXPECT_FALSE(calendar_unit_of(DurationUnit::Hour));
  EXPECT_EQ(elapsed_unit_of(DurationUnit::Day), ElapsedUnit::Day);
  EXPECT_EQ(elapsed_unit_of(DurationUnit::Second), ElapsedUnit::Second);
  EXPECT_FALSE(elapsed_unit_of(DurationUnit::Month));
  for (ElapsedUnit unit :
       {ElapsedUnit::Second, ElapsedUnit::Minute, ElapsedUnit::Hour, ElapsedUnit::Day}) {
    EXPECT_EQ(elapsed_unit_of(duration_unit_of(unit)), unit);
  }
  EXPECT_EQ(duration_unit_of(CalendarUnit::Year), DurationUnit::Year);

  EXPECT_EQ(date_form_code(DateForm::MonYyyy), 5);
  EXPECT_EQ(date_form_of_code(2), DateForm::MdySlash);
  // The padding code is a reserved value, not a form, so it decodes to nothing.
  EXPECT_FALSE(date_form_of_code(kDateFormPadding));

  EXPECT_EQ(operand_kind_of_column_type(ColumnType::DateTime), OperandKind::DateTime);
  EXPECT_EQ(operand_kind_of_value_kind(ValueKind::Date), OperandKind::Date);
  // A value kind without a temporal operand kind maps to Unknown and not to an empty result; only
  // an undefined code such as 6 gives that.
  EXPECT_EQ(operand_kind_of_value_kind(ValueKind::Bool), OperandKind::Unknown);
  EXPECT_EQ(operand_kind_from_code(4), OperandKind::DateTime);
  EXPECT_FALSE(operand_kind_from_code(6));
  EXPECT_EQ(closed_side_from_word("neither"), ClosedSide::Neither);

  // The verb carries its unit along with its code. Asking for the calendar unit of a verb built
  // with an elapsed one yields nothing, not a converted unit.
  const TemporalVerb verb =
      TemporalVerb::with_elapsed_unit(TemporalVerbCode::ShiftDateTime, ElapsedUnit::Hour);
  EXPECT_EQ(verb.elapsed_unit(), ElapsedUnit::Hour);
  EXPECT_FALSE(verb.calendar_unit());
  EXPECT_EQ(TemporalVerb::dtc(DtcPrecision::Minute).dtc_precision(), DtcPrecision::Minute);
}

TEST(TemporalVerbOperandTest, AcceptedKinds) {
  using K = OperandKind;
  // Operand 0 is the date being shifted and operand 1 the amount, which must be whole for dates.
  const TemporalVerb shift_date{TemporalVerbCode::ShiftDate, 0};
  EXPECT_TRUE(temporal_verb_operand_accepted(shift_date, 0, K::Date));
  EXPECT_TRUE(temporal_verb_operand_accepted(shift_date, 1, K::Int));
  EXPECT_FALSE(temporal_verb_operand_accepted(shift_date, 1, K::Float));
  const TemporalVerb shift_seconds =
      TemporalVerb::with_elapsed_unit(TemporalVerbCode::ShiftDateTime, ElapsedUnit::Second);
  const TemporalVerb shift_hours =
      TemporalVerb::with_elapsed_unit(TemporalVerbCode::ShiftDateTime, ElapsedUnit::Hour);
  // The unit decides whether a fractional amount is accepted: hours take a Float, seconds don't.
  // The verb's code alone is not enough to judge an operand.
  EXPECT_FALSE(temporal_verb_operand_accepted(shift_seconds, 1, K::Float));
  EXPECT_TRUE(temporal_verb_operand_accepted(shift_hours, 1, K::Float));
  EXPECT_TRUE(temporal_verb_operand_accepted(shift_hours, 0, K::DateTime));
  EXPECT_TRUE(temporal_verb_operand_accepted({TemporalVerbCode::Dtc, 3}, 0, K::Int));
  EXPECT_FALSE(temporal_verb_operand_accepted({TemporalVerbCode::Dtc, 3}, 0, K::Float));
  EXPECT_TRUE(temporal_verb_operand_accepted({TemporalVerbCode::DurationText, 0}, 0, K::Float));
  EXPECT_FALSE(temporal_verb_operand_accepted({TemporalVerbCode::StudyDay, 0}, 1, K::DateTime));
}

TEST(DtcFieldChainTest, GapsBelowTheFinestComponent) {
  // The flags run year, month, day, hour, minute, second. A chain may stop early, so year to day
  // and year alone are both complete.
  EXPECT_TRUE(check_dtc_field_chain("c", {true, true, true, false, false, false}).empty());
  EXPECT_TRUE(check_dtc_field_chain("c", {true, false, false, false, false, false}).empty());
  // Day is the finest component given, and of the coarser ones only month is missing, which makes
  // one gap.
  const auto gap = check_dtc_field_chain("c", {true, false, true, false, false, false});
  ASSERT_EQ(gap.size(), 1u);
  EXPECT_EQ(gap[0].code, DiagnosticKind::DateTextGap);
  EXPECT_EQ(gap[0].spec_paths[0], "c.month");
  EXPECT_EQ(temporal_context_json(gap[0]), R"({"field":"month","finer":"day"})");
  // Minute is the finest, so year, day and hour are gaps, listed from coarse to fine; month is
  // given and second lies below the finest.
  const auto three = check_dtc_field_chain("c", {false, true, false, false, true, false});
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].spec_paths[0], "c.year");
  EXPECT_EQ(three[1].spec_paths[0], "c.day");
  EXPECT_EQ(three[2].spec_paths[0], "c.hour");
  EXPECT_EQ(check_dtc_field_chain("c", {false, false, false, false, false, true}).size(), 5u);
}

TEST(DtcFieldChainTest, EachGapNamesTheMissingAndTheFinestComponent) {
  struct Case {
    DtcComponents given;
    std::vector<std::string> gaps;  // "path field finer"
  };
  // With no component given there is no finest one, hence no gaps. In the row with year, hour and
  // second, all gaps name second as the finer component, even month and day, which also sit above
  // the given hour.
  const Case cases[] = {
      {{false, false, false, false, false, false}, {}},
      {{false, true, false, false, false, false}, {"c.year year month"}},
      {{false, true, false, false, true, false},
       {"c.year year minute", "c.day day minute", "c.hour hour minute"}},
      {{true, false, false, true, false, true},
       {"c.month month second", "c.day day second", "c.minute minute second"}},
      {{false, false, false, false, false, true},
       {"c.year year second", "c.month month second", "c.day day second", "c.hour hour second",
        "c.minute minute second"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> gaps;
    for (const Diagnostic& gap : check_dtc_field_chain("c", c.given)) {
      EXPECT_EQ(gap.code, DiagnosticKind::DateTextGap);
      EXPECT_EQ(gap.spec_paths.size(), 1u);
      // These diagnostics are located by their spec path alone, without a source span or operand
      // route.
      EXPECT_EQ(gap.source_span, std::nullopt);
      EXPECT_EQ(gap.operand_route, std::nullopt);
      EXPECT_EQ(gap.context.size(), 2u);
      gaps.push_back(gap.spec_paths[0] + " " + gap.context.find("field")->as_string() + " " +
                     gap.context.find("finer")->as_string());
    }
    EXPECT_EQ(gaps, c.gaps) << ::testing::PrintToString(c.given);
  }
}

}  // namespace
}  // namespace quelt

/*
 * Turns option words, codes and number texts of the temporal calls into enums and small integers,
 * and back, and builds the diagnostics for those that do not fit. Two word tables are indexed by
 * enum code, so most conversions are a search or a checked cast. For impute, the month and day are
 * checked as texts first; assembling a call then tests the decoded options again and yields
 * nothing instead of a diagnostic. Verbs are a code with one parameter byte, which the accessors
 * read as a unit or precision only when the code calls for it. The functions share no mutable
 * state.
 */
#include "core/calls/temporal_options.h"

#include <iterator>
#include <limits>

#include "core/calls/operand_kind.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/value/date_forms.h"

namespace quelt {

namespace {

// Indexed by ArgumentRole code, so the order must follow the enum: not_before is at index 5 and
// NotBefore is 5. None (18) has no entry.
constexpr std::string_view kTemporalFieldNames[] = {
    "sources",   "source",   "template",  "start", "end",    "not_before",
    "not_after", "fallback", "reference", "year",  "month",  "day",
    "hour",      "minute",   "second",    "days",  "amount", "date",
};

// Indexed by DurationUnit code. The first four words also follow the order of CalendarUnit, while
// ElapsedUnit numbers its units differently.
constexpr std::string_view kDurationUnitWords[] = {"day",    "week",   "month", "year",
                                                   "second", "minute", "hour"};

// A canonical integer text: an optional "-", digits without a leading zero
// ("0" itself is canonical, "-0" is not).
bool is_canonical_option_integer(std::string_view value) {
  std::string_view digits = value;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  if (digits.size() > 1 && digits.front() == '0') return false;
  if (negative && digits == "0") return false;
  return true;
}

// The value of a canonical integer text when it lies in [low, high].
std::optional<std::uint8_t> small_value_in(std::string_view value, int low, int high) {
  // Expects text that already passed is_canonical_option_integer, since the loop does not test for
  // digits. The length limit keeps the sum at 999 or less, so int cannot overflow; a high above
  // 255 would not survive the cast below.
  if (value.empty() || value.front() == '-' || value.size() > 3) return std::nullopt;
  int number = 0;
  for (char c : value) number = number * 10 + (c - '0');
  if (number < low || number > high) return std::nullopt;
  return static_cast<std::uint8_t>(number);
}

// Reports the number as it was written, even one too long for small_value_in, such as a month of
// 99999. Text that is not canonical can break the check, so callers test it first.
JsonValue integer_text_json(std::string_view value) {
  std::optional<Number> number = Number::parse(value);
  QUELT_CHECK(number.has_value(), "a canonical integer text is a JSON number");
  return JsonValue::number(*std::move(number));
}

// A date-time needs a time rule and a date must have none; both mismatches give false.
bool type_agrees_with_time_rule(bool is_datetime, TimeRule time_rule) {
  return is_datetime == (time_rule != TimeRule::Absent);
}

}  // namespace

std::optional<ArgumentRole> temporal_field_from_name(std::string_view name) {
  if (name == "date") return ArgumentRole::Source;
  // Stops at 17, before the "date" entry, because that name has already been answered as Source
  // above.
  for (std::uint8_t code = 0; code < 17; ++code) {
    if (kTemporalFieldNames[code] == name) return static_cast<ArgumentRole>(code);
  }
  return std::nullopt;
}

std::string_view temporal_field_name(ArgumentRole field) {
  const auto code = static_cast<std::uint8_t>(field);
  QUELT_CHECK_LT(code, std::size(kTemporalFieldNames), "an argument role with a key");
  return kTemporalFieldNames[code];
}

// Searches the whole table, unlike temporal_field_from_name, so "date" gives Date (17) here and
// Source (1) there. Swapping the two functions changes the role of that key.
ArgumentRole argument_role_of_key(std::string_view key) {
  for (std::uint8_t code = 0; code < std::size(kTemporalFieldNames); ++code) {
    if (kTemporalFieldNames[code] == key) return static_cast<ArgumentRole>(code);
  }
  return ArgumentRole::None;
}

std::uint8_t temporal_field_code(ArgumentRole field) { return static_cast<std::uint8_t>(field); }

std::optional<ArgumentRole> temporal_field_from_code(std::uint8_t code) {
  // Date (17) is the last code accepted; None (18) is refused, so a key without a role does not
  // come back as a field.
  if (code > 17) return std::nullopt;
  return static_cast<ArgumentRole>(code);
}

// The name goes through temporal_field_from_name, so "date" looks for role 1, not 17. An unknown
// name counts as not present.
bool temporal_field_present(std::string_view field_name, std::span<const std::uint8_t> roles) {
  const std::optional<ArgumentRole> field = temporal_field_from_name(field_name);
  if (!field.has_value()) return false;
  for (std::uint8_t role : roles) {
    if (role == temporal_field_code(*field)) return true;
  }
  return false;
}

std::string_view temporal_type_word(TemporalType type) {
  return type == TemporalType::Date ? "date" : "datetime";
}

std::uint8_t date_form_code(DateForm form) { return static_cast<std::uint8_t>(form); }

// Codes from kDateFormCount up give nothing, so the cast only sees codes below the count.
std::optional<DateForm> date_form_of_code(std::uint8_t code) {
  if (code >= kDateFormCount) return std::nullopt;
  return static_cast<DateForm>(code);
}

ImputeMonthDayCheck check_impute_month_and_day(bool is_datetime,
                                               std::optional<std::string_view> month,
                                               const ImputeDay& day, TimeRule time_rule,
                                               std::string_view call_path) {
  // All the tests that end in NothingToCheck come before the first diagnostic, so a malformed text
  // such as "012" or "-0" silences the whole check, even when the other field is out of range.
  if (call_path.empty() || !type_agrees_with_time_rule(is_datetime, time_rule)) {
    return NothingToCheck{};
  }
  if (month.has_value() && !is_canonical_option_integer(*month)) return NothingToCheck{};
  if (day.form == ImputeDay::Form::Number && !is_canonical_option_integer(day.text)) {
    return NothingToCheck{};
  }

  std::vector<Diagnostic> diagnostics;
  ImputeMonthDay decoded;
  if (month.has_value()) {
    // A month of "13" leaves decoded.month empty and adds a diagnostic, which keeps the
    // half-filled result from being returned at the end.
    decoded.month = small_value_in(*month, 1, 12);
    if (!decoded.month.has_value()) {
      diagnostics.push_back(month_day_diagnostic(DiagnosticKind::ImputationMonthRange,
                                                 std::string(call_path) + ".month",
                                                 {{"month", integer_text_json(*month)}}));
    }
  }
  if (day.form == ImputeDay::Form::Absent) {
    // Tests whether a month was written, not whether it was decoded, so a month of 13 with no day
    // yields both the range diagnostic and this one.
    if (month.has_value()) {
      diagnostics.push_back(month_day_diagnostic(DiagnosticKind::ImputeMonthWithoutDay, call_path,
                                                 {{"field", json_string_value("day")}}));
    }
  } else if (day.form == ImputeDay::Form::Word) {
    // The words are matched exactly, so "First" is refused along with any other text.
    if (day.text == "first") {
      decoded.day_kind = DayKind::First;
    } else if (day.text == "last") {
      decoded.day_kind = DayKind::Last;
    } else {
      diagnostics.push_back(month_day_diagnostic(
          DiagnosticKind::ImputationDayRule, std::string(call_path) + ".day",
          {{"value", json_string_value(day.text)},
           {"permitted", JsonValue::array(json_string_array_from_texts({"first", "last"}))}}));
    }
  } else {
    const std::string_view number = day.text;
    // The number is canonical by now, so a failure here means out of range: "31" gives 31, while
    // "0", "32" and "-1" are reported.
    const std::optional<std::uint8_t> value = small_value_in(number, 1, 31);
    if (value.has_value()) {
      decoded.day_kind = DayKind::Number;
      decoded.day = *value;
    } else {
      diagnostics.push_back(month_day_diagnostic(DiagnosticKind::ImputationDayRange, call_path,
                                                 {{"field", json_string_value("day")},
                                                  {"value", integer_text_json(number)},
                                                  {"permitted", json_string_value("1 to 31")}}));
    }
  }
  // One diagnostic is enough to withhold the decoded values; a caller gets either the list or the
  // pair, not both.
  if (!diagnostics.empty()) return diagnostics;
  return decoded;
}

Diagnostic month_day_diagnostic(DiagnosticKind kind, std::string_view path,
                                std::vector<std::pair<std::string_view, JsonValue>> entries) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  // The entries were taken by value, so their JSON values can be moved out.
  for (auto& [key, value] : entries) diagnostic.with(std::string(key), std::move(value));
  return diagnostic;
}

Diagnostic temporal_field_diagnostic(bool required, std::string_view call_path,
                                     std::string_view field, std::string_view type_word) {
  Diagnostic diagnostic = new_diagnostic_at_path(
      required ? DiagnosticKind::TemporalFieldRequired : DiagnosticKind::TemporalFieldNotPermitted,
      std::string(call_path) + "." + std::string(field));
  diagnostic.with("field", json_string_value(field)).with("type", json_string_value(type_word));
  // Only the not-permitted form carries the field name a second time, under "identifier".
  if (!required) diagnostic.with("identifier", json_string_value(field));
  return diagnostic;
}

Diagnostic date_argument_type_diagnostic(std::string_view call_path, TemporalType declared_type,
                                         std::string_view role_name, std::string_view operand,
                                         std::string_view actual_word) {
  Diagnostic diagnostic = new_diagnostic_at_path(
      DiagnosticKind::TemporalOperand, std::string(call_path) + "." + std::string(role_name));
  diagnostic.with("source", json_string_value(operand))
      .with("expected", json_string_value(temporal_type_word(declared_type)))
      .with("actual", json_string_value(actual_word));
  return diagnostic;
}

Diagnostic temporal_bounds_diagnostic(std::string_view call_path, std::string_view field,
                                      std::string_view value, std::string_view permitted) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::TemporalBounds,
                                                 std::string(call_path) + "." + std::string(field));
  diagnostic.with("value", json_string_value(value))
      .with("permitted", JsonValue::array(json_string_array_from_texts({permitted})));
  return diagnostic;
}

CollectedPrecision impute_minimum_precision(const TemporalCallOptions& options) {
  // A declared month always comes with a declared day, so a missing day
  // rule is the stricter requirement.
  if (options.day_kind == DayKind::Absent) return CollectedPrecision::Day;
  if (!options.month.has_value()) return CollectedPrecision::Month;
  return CollectedPrecision::Year;
}

// Each operation limits what may accompany the source: the impute operations take bounds and an
// invalid literal, precision and date_text only the literal, and imputation_flag and to_date
// neither. An empty source, path or written bound gives nothing for every operation.
std::optional<TemporalCall> assemble_temporal_call(const TemporalCallOptions& options,
                                                   std::string_view source,
                                                   const TemporalBoundNames& bounds,
                                                   std::string_view call_path,
                                                   std::optional<OwnedCell> invalid) {
  const auto& [not_before, not_after, fallback] = bounds;
  if (source.empty() || call_path.empty()) return std::nullopt;
  for (const auto& bound : {not_before, not_after, fallback}) {
    if (bound.has_value() && bound->empty()) return std::nullopt;
  }
  const bool any_bound = not_before.has_value() || not_after.has_value() || fallback.has_value();
  switch (options.operation) {
    case TemporalOperation::ImputeDate:
    case TemporalOperation::ImputeDateTime: {
      const bool is_datetime = options.operation == TemporalOperation::ImputeDateTime;
      if (!type_agrees_with_time_rule(is_datetime, options.time_rule)) return std::nullopt;
      if (options.month.has_value()) {
        if (*options.month < 1 || *options.month > 12) return std::nullopt;
        // Upholds the rule impute_minimum_precision builds on: a month does not occur without a
        // day rule.
        if (options.day_kind == DayKind::Absent) return std::nullopt;
      }
      // The day value is looked at only for DayKind::Number; for the other kinds it is copied into
      // the call unread.
      if (options.day_kind == DayKind::Number && (options.day < 1 || options.day > 31)) {
        return std::nullopt;
      }
      break;
    }
    case TemporalOperation::Precision:
    case TemporalOperation::DateText:
      if (any_bound) return std::nullopt;
      break;
    case TemporalOperation::ImputationFlag:
    case TemporalOperation::ToDate:
      if (any_bound || invalid.has_value()) return std::nullopt;
      break;
  }
  // The names arrive as views, so the call makes its own strings and does not depend on the
  // caller's text staying alive.
  TemporalCall call;
  call.options = options;
  call.source = std::string(source);
  if (not_before.has_value()) call.not_before = std::string(*not_before);
  if (not_after.has_value()) call.not_after = std::string(*not_after);
  if (fallback.has_value()) call.fallback = std::string(*fallback);
  call.call_path = std::string(call_path);
  call.invalid = std::move(invalid);
  return call;
}

bool temporal_call_has_bounds(const TemporalCall& call) {
  return call.not_before.has_value() || call.not_after.has_value() || call.fallback.has_value();
}

std::string_view duration_unit_word(DurationUnit unit) {
  // Absent has no word in the table, so it must be answered before indexing.
  if (unit == DurationUnit::Absent) return {};
  return kDurationUnitWords[static_cast<std::uint8_t>(unit)];
}

std::optional<DurationUnit> duration_unit_from_word(std::string_view word) {
  // The index found is the unit's code: "second" is at index 4, so it gives code 4.
  for (std::uint8_t code = 0; code < 7; ++code) {
    if (kDurationUnitWords[code] == word) return static_cast<DurationUnit>(code);
  }
  return std::nullopt;
}

std::optional<DurationUnit> duration_unit_from_code(std::uint8_t code) {
  // Admits one code more than the word table has entries, so 7 is accepted here although no word
  // maps to it.
  if (code > 7) return std::nullopt;
  return static_cast<DurationUnit>(code);
}

std::uint8_t duration_unit_code(DurationUnit unit) { return static_cast<std::uint8_t>(unit); }

// Day is the one unit that both this function and elapsed_unit_of accept; a week has no elapsed
// form, and a second, minute or hour no calendar form.
std::optional<CalendarUnit> calendar_unit_of(DurationUnit unit) {
  switch (unit) {
    case DurationUnit::Day:
      return CalendarUnit::Day;
    case DurationUnit::Week:
      return CalendarUnit::Week;
    case DurationUnit::Month:
      return CalendarUnit::Month;
    case DurationUnit::Year:
      return CalendarUnit::Year;
    default:
      return std::nullopt;
  }
}

std::optional<ElapsedUnit> elapsed_unit_of(DurationUnit unit) {
  switch (unit) {
    case DurationUnit::Second:
      return ElapsedUnit::Second;
    case DurationUnit::Minute:
      return ElapsedUnit::Minute;
    case DurationUnit::Hour:
      return ElapsedUnit::Hour;
    case DurationUnit::Day:
      return ElapsedUnit::Day;
    default:
      return std::nullopt;
  }
}

DurationUnit duration_unit_of(CalendarUnit unit) {
  // The cast holds because calendar units share their codes with the first four duration units:
  // Year is 3 in both. Renumbering either enum breaks it.
  return static_cast<DurationUnit>(static_cast<std::uint8_t>(unit));
}

// Needs a switch, not a cast: ElapsedUnit::Second is 0, which as a duration code stands for "day".
DurationUnit duration_unit_of(ElapsedUnit unit) {
  switch (unit) {
    case ElapsedUnit::Second:
      return DurationUnit::Second;
    case ElapsedUnit::Minute:
      return DurationUnit::Minute;
    case ElapsedUnit::Hour:
      return DurationUnit::Hour;
    case ElapsedUnit::Day:
      return DurationUnit::Day;
  }
  internal_error("an elapsed unit is one of four");
}

// The code is stored without checking that it takes a calendar unit; calendar_unit() gives nothing
// later when it does not.
TemporalVerb TemporalVerb::with_calendar_unit(TemporalVerbCode code, CalendarUnit unit) {
  return TemporalVerb{code, static_cast<std::uint8_t>(unit)};
}

TemporalVerb TemporalVerb::with_elapsed_unit(TemporalVerbCode code, ElapsedUnit unit) {
  return TemporalVerb{code, static_cast<std::uint8_t>(unit)};
}

TemporalVerb TemporalVerb::dtc(DtcPrecision precision) {
  return TemporalVerb{TemporalVerbCode::Dtc, static_cast<std::uint8_t>(precision)};
}

std::optional<CalendarUnit> TemporalVerb::calendar_unit() const {
  // The same byte means different things by code: parameter 3 is Year for codes 0 to 2 and Day for
  // codes 6 to 9. Testing the code first keeps one from being read as the other.
  if (static_cast<std::uint8_t>(code) > 2 || parameter > 3) return std::nullopt;
  return static_cast<CalendarUnit>(parameter);
}

std::optional<ElapsedUnit> TemporalVerb::elapsed_unit() const {
  const std::uint8_t value = static_cast<std::uint8_t>(code);
  if (value < 6 || value > 9 || parameter > 3) return std::nullopt;
  return static_cast<ElapsedUnit>(parameter);
}

std::optional<DtcPrecision> TemporalVerb::dtc_precision() const {
  // Parameter 0 is refused, so a Dtc verb left with the default parameter has no precision.
  if (code != TemporalVerbCode::Dtc || parameter < 1 || parameter > 6) return std::nullopt;
  return static_cast<DtcPrecision>(parameter);
}

// Position matters only for the two shift verbs, whose position 1 is the amount; the other verbs
// apply one rule to all their operands.
bool temporal_verb_operand_accepted(const TemporalVerb& verb, std::uint32_t position,
                                    OperandKind kind) {
  switch (verb.code) {
    case TemporalVerbCode::DiffDatesClosedRight:
    case TemporalVerbCode::DiffDatesClosedBoth:
    case TemporalVerbCode::DiffDatesClosedNeither:
    case TemporalVerbCode::StudyDay:
    case TemporalVerbCode::ToEpochDay:
      return kind == OperandKind::Date;
    case TemporalVerbCode::ShiftDate:
      return position == 1 ? kind == OperandKind::Int : kind == OperandKind::Date;
    case TemporalVerbCode::DiffDateTimes:
      return kind == OperandKind::DateTime;
    case TemporalVerbCode::ShiftDateTime:
      if (position == 1) {
        // Seconds must be shifted by a whole number, while minutes, hours and days may be
        // fractional, such as 1.5 hours.
        if (verb.elapsed_unit() == ElapsedUnit::Second) return kind == OperandKind::Int;
        return kind == OperandKind::Int || kind == OperandKind::Float;
      }
      return kind == OperandKind::DateTime;
    case TemporalVerbCode::DurationValue:
      return kind == OperandKind::Str;
    case TemporalVerbCode::DurationText:
      return kind == OperandKind::Int || kind == OperandKind::Float;
    case TemporalVerbCode::Dtc:
      return kind == OperandKind::Str || kind == OperandKind::Int;
    case TemporalVerbCode::TimeOfDay:
      return kind == OperandKind::DateTime;
  }
  internal_error("a temporal verb code is one of twelve");
}

std::optional<std::int64_t> parse_saturating_integer_text(std::string_view value) {
  std::string_view digits = value;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // The whole text is validated before any arithmetic, because saturation returns early: a long
  // run of digits ending in a letter must give nothing, not the maximum.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t result = 0;
  // Negative texts accumulate downwards so that the smallest value is exact.
  for (char c : digits) {
    const std::int64_t digit = c - '0';
    if (negative) {
      // Tests before multiplying, so the arithmetic cannot overflow. For a last digit of 8 the
      // limit is -922337203685477580, so -9223372036854775808 is still computed exactly and a last
      // digit of 9 saturates.
      if (result < (kMin + digit) / 10) return kMin;
      result = result * 10 - digit;
    } else {
      if (result > (kMax - digit) / 10) return kMax;
      result = result * 10 + digit;
    }
  }
  return result;
}

}  // namespace quelt

/*
 * Evaluates one row of the imputation operations: completing partial dates, naming their
 * precision, flagging what was filled in, and reducing sources to dates or ISO text.
 * evaluate_imputation_row picks a row function by operation, and text sources of most operations
 * pass through read_collected_date first. Completion ends in a value, or, when the call has
 * bounds, in an interval that apply_imputation_bounds must finish with the bound cells. The
 * precision stored with a completed value records what was collected, and the flag and precision
 * operations later read it back. Data problems come back as diagnostics, while broken
 * preconditions are internal errors.
 */
#include "core/dataset/imputation.h"

#include "core/calls/operand_reports.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/value/calendar.h"
#include "core/value/date_forms.h"
#include "core/value/iso_text_form.h"
#include "core/value/partial_date.h"

namespace quelt {
namespace {

using ImputedRowValue = imputation_outcome::Value;

// Pads but does not cut: 5 at width 2 gives "05", and a value longer than the width is kept whole.
std::string zero_padded(unsigned value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}


// Precision is the one operation that serves both types, so its declared type decides; the flag,
// to_date and date_text operations count as date operations here.
bool is_datetime_operation(const TemporalCall& call) {
  switch (call.options.operation) {
    case TemporalOperation::ImputeDateTime:
      return true;
    case TemporalOperation::Precision:
      return call.options.declared_type == TemporalType::DateTime;
    default:
      return false;
  }
}

TemporalType declared_type_of(const TemporalCall& call) {
  return is_datetime_operation(call) ? TemporalType::DateTime : TemporalType::Date;
}

// The call holds only the labels of its bounds. Their values arrive later as cells, which is why a
// bounded call gets an interval from impute_collected_date and not a finished value.
bool has_bounds(const TemporalCall& call) {
  return call.not_before.has_value() || call.not_after.has_value();
}

// Precondition: the three parts name a day that exists. A failure is treated as an internal error,
// so a day filled in from settings must not come through here; complete_collected_date checks that
// one itself.
CalendarDate checked_collected_date(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  const auto date = new_calendar_date(year, month, day);
  if (!date) internal_error("collected date");
  return *date;
}

// The precision word of a date-time or date flag, by the flag table.
std::optional<std::string_view> imputation_flag_letter(ImputationPart part,
                                                       CollectedPrecision precision,
                                                       bool seconds_collected) {
  using P = CollectedPrecision;
  // The letter stands for the largest part that was not collected. A value collected to the month
  // gives "D" for the date part and, through the default case below, "H" for the time part. A date
  // collected to the day or finer has no flag.
  if (part == ImputationPart::Date) {
    switch (precision) {
      case P::None:
        return "Y";
      case P::Year:
        return "M";
      case P::Month:
        return "D";
      default:
        return std::nullopt;
    }
  }
  switch (precision) {
    case P::Hour:
      return "M";
    case P::Minute:
      // With only the minute collected, the filled seconds are flagged just when the call says
      // seconds are collected at all.
      if (seconds_collected) return "S";
      return std::nullopt;
    case P::Second:
      return std::nullopt;
    default:
      return "H";
  }
}

ImputedRowValue precision_text(CollectedPrecision precision) {
  return std::string(collected_precision_word(precision));
}

Diagnostic imputation_source_mismatch(const ImputationOperation& operation, const CellRef& cell) {
  return report_temporal_operand_mismatch(operation.call, value_kind_word(value_kind_of(cell)));
}

// Widens the two-way result of unreadable_imputation_source to a row outcome; the diagnostic has
// to be moved out of the one variant into the other.
ImputationRowOutcome from_unreadable(const ImputationOperation& operation, std::string_view text,
                                     bool interval_or_duration) {
  auto unreadable = unreadable_imputation_source(operation, text, interval_or_duration);
  if (auto* diagnostic = std::get_if<Diagnostic>(&unreadable)) return std::move(*diagnostic);
  return imputation_outcome::Substitute{};
}

// A missing source cell and a text without a year end differently: the first is SourceMissing,
// which the caller can tell apart, the second is a plain Missing value. Sources that are already
// dates or date-times skip completion, the minimum precision and the bounds.
ImputationRowOutcome impute_row(const ImputationOperation& operation, const CellRef& source,
                                CollectedPrecision stored) {
  const bool datetime = is_datetime_operation(operation.call);
  if (std::holds_alternative<Missing>(source)) return imputation_outcome::SourceMissing{};
  if (const auto* date = std::get_if<CalendarDate>(&source)) {
    if (datetime) return imputation_source_mismatch(operation, source);
    // The value is passed on with the precision it already carries, so imputing a completed date
    // again does not make it look fully collected.
    return ImputedRowValue{CollectedDateValue{*date, stored}};
  }
  if (const auto* moment = std::get_if<DateTime>(&source)) {
    if (!datetime) return imputation_source_mismatch(operation, source);
    return ImputedRowValue{CollectedDateTimeValue{*moment, stored}};
  }
  const auto* text = std::get_if<std::string_view>(&source);
  if (text == nullptr) return imputation_source_mismatch(operation, source);
  const CollectedDateReading reading = read_collected_date(*text);
  if (std::holds_alternative<NoCollectedComponent>(reading)) return ImputedRowValue{Missing{}};
  if (const auto* unreadable = std::get_if<UncollectedDateText>(&reading)) {
    return from_unreadable(operation, *text, unreadable->interval_or_duration);
  }
  ImputationResult result = impute_collected_date(operation, std::get<CollectedDate>(reading));
  if (auto* diagnostic = std::get_if<Diagnostic>(&result)) return std::move(*diagnostic);
  // The row is not finished at this point: the interval still needs apply_imputation_bounds.
  if (auto* interval = std::get_if<ImputationInterval>(&result)) return *interval;
  // Each alternative of the temporal value is rewrapped in the wider row value type.
  return std::visit(
      [](const auto& value) -> ImputationRowOutcome { return ImputedRowValue{value}; },
      std::get<TemporalValue>(result));
}

// Dates and date-times answer with their stored precision, text with the precision of its
// components. Text without a year gives the word for None, unlike a missing cell, which gives
// SourceMissing.
ImputationRowOutcome precision_row(const ImputationOperation& operation, const CellRef& source,
                                   CollectedPrecision stored) {
  const bool datetime = is_datetime_operation(operation.call);
  if (std::holds_alternative<Missing>(source)) return imputation_outcome::SourceMissing{};
  if (std::holds_alternative<CalendarDate>(source)) {
    if (datetime) return imputation_source_mismatch(operation, source);
    return precision_text(stored);
  }
  if (std::holds_alternative<DateTime>(source)) {
    if (!datetime) return imputation_source_mismatch(operation, source);
    return precision_text(stored);
  }
  const auto* text = std::get_if<std::string_view>(&source);
  if (text == nullptr) return imputation_source_mismatch(operation, source);
  const CollectedDateReading reading = read_collected_date(*text);
  if (std::holds_alternative<NoCollectedComponent>(reading)) {
    return precision_text(CollectedPrecision::None);
  }
  if (const auto* unreadable = std::get_if<UncollectedDateText>(&reading)) {
    return from_unreadable(operation, *text, unreadable->interval_or_duration);
  }
  const CollectedPrecision precision = std::get<CollectedDate>(reading).precision();
  // For a date operation "2024-03-05T10:30" counts as collected to the day; for a date-time
  // operation it counts to the minute.
  return precision_text(datetime ? precision : cap_at_day(precision));
}

// Works only on typed values, since the flag comes from the precision stored with them; text is a
// mismatch. A missing source gives a missing flag.
ImputationRowOutcome flag_row(const ImputationOperation& operation, const CellRef& source,
                              CollectedPrecision stored) {
  const TemporalCallOptions& options = operation.call.options;
  if (std::holds_alternative<Missing>(source)) return ImputedRowValue{Missing{}};
  const bool is_date = std::holds_alternative<CalendarDate>(source);
  const bool is_datetime = std::holds_alternative<DateTime>(source);
  if (!is_date && !is_datetime) return imputation_source_mismatch(operation, source);
  // A date has no time of day to flag, so asking for the time part of one is a mismatch and not an
  // empty flag.
  if (is_date && options.part == ImputationPart::Time)
    return imputation_source_mismatch(operation, source);
  const auto letter = imputation_flag_letter(options.part, stored, options.seconds_collected);
  if (!letter) return ImputedRowValue{Missing{}};
  return ImputedRowValue{std::string(*letter)};
}

// Takes a date-time or text; a source that is already a date falls through to the mismatch below.
// Unreadable text is a diagnostic here whatever the call's invalid setting is, unlike in the
// impute and precision rows.
ImputationRowOutcome to_date_row(const ImputationOperation& operation, const CellRef& source,
                                 CollectedPrecision stored) {
  if (std::holds_alternative<Missing>(source)) return ImputedRowValue{Missing{}};
  if (const auto* moment = std::get_if<DateTime>(&source)) {
    // The time of day is dropped, and cap_at_day keeps the stored precision from claiming more
    // than a date can hold.
    return ImputedRowValue{CollectedDateValue{moment->date, cap_at_day(stored)}};
  }
  const auto* text = std::get_if<std::string_view>(&source);
  if (text == nullptr) return imputation_source_mismatch(operation, source);
  const CollectedDateReading reading = read_collected_date(*text);
  const std::string& path = operation.call.call_path;
  if (const auto* unreadable = std::get_if<UncollectedDateText>(&reading)) {
    if (unreadable->interval_or_duration) {
      return imputation_diagnostic(
          DiagnosticKind::ToDateIntervalText, path,
          {{"operation", "to_date"}, {"source", operation.call.source}, {"value", *text}});
    }
    return imputation_diagnostic(DiagnosticKind::ToDateInvalid, path,
                                 {{"operation", "to_date"}, {"value", *text}});
  }
  // Nothing is filled in here: text without a year, such as one with no collected component, and
  // text that stops at the year or month both give NoCompleteDate. "2024-03" is refused in this
  // way, while "2024-03-05T10" gives 2024-03-05.
  const auto* collected = std::get_if<CollectedDate>(&reading);
  if (collected == nullptr || !collected->month || !collected->day)
    return imputation_outcome::NoCompleteDate{};
  return ImputedRowValue{CollectedDateValue{
      checked_collected_date(collected->year, *collected->month, *collected->day),
      CollectedPrecision::Day}};
}

ImputationRowOutcome date_text_row(const ImputationOperation& operation, const CellRef& source) {
  if (std::holds_alternative<Missing>(source)) return ImputedRowValue{Missing{}};
  const auto* text = std::get_if<std::string_view>(&source);
  if (text == nullptr) return imputation_source_mismatch(operation, source);
  std::vector<DateForm> forms;
  for (const std::uint8_t code : operation.call.options.date_forms) {
    const std::optional<DateForm> form = date_form_of_code(code);
    // The list of forms ends at the first code that has no form; codes after it are not looked at.
    if (!form) break;
    forms.push_back(*form);
  }
  if (auto iso = read_date_text(forms, *text)) return ImputedRowValue{std::move(*iso)};
  // Text that fits none of the forms is replaced if the call has an invalid setting, and reported
  // otherwise.
  if (operation.call.invalid) return imputation_outcome::Substitute{};
  return imputation_diagnostic(
      DiagnosticKind::DateFormsInvalid, operation.call.call_path,
      {{"operation", "date_text"}, {"source", operation.call.source}, {"value", *text}});
}

}  // namespace

// Tests the finest component first. This is right only because read_collected_date fills
// components without gaps. The year has no test, so the result is at least Year; None comes from
// elsewhere.
CollectedPrecision CollectedDate::precision() const {
  if (second) return CollectedPrecision::Second;
  if (minute) return CollectedPrecision::Minute;
  if (hour) return CollectedPrecision::Hour;
  if (day) return CollectedPrecision::Day;
  if (month) return CollectedPrecision::Month;
  return CollectedPrecision::Year;
}

// Text that does not parse is also tested as an ISO duration or interval, only so that the
// diagnostic can say which mistake was made.
CollectedDateReading read_collected_date(std::string_view text) {
  const std::optional<PartialComponents> read = read_partial_datetime(text);
  if (!read) return UncollectedDateText{is_iso_duration(text) || is_iso_interval(text)};
  const std::span<const PartialComponent> components = read->view();
  if (!components[0].present) return NoCollectedComponent{};
  CollectedDate collected;
  collected.year = components[0].value;
  std::optional<std::uint8_t>* fields[] = {&collected.month, &collected.day, &collected.hour,
                                           &collected.minute, &collected.second};
  // Stops at the first absent component, so a part after a gap is dropped: a year and a day
  // without a month keep just the year. Later code relies on this when it reads month, day, hour
  // and minute after testing only second. Entry 0 is the year, hence the shifted index into
  // fields.
  for (std::size_t index = 1; index < components.size(); ++index) {
    if (!components[index].present) break;
    *fields[index - 1] = static_cast<std::uint8_t>(components[index].value);
  }
  return collected;
}

// Each entry is added under its key as a JSON string, so callers must turn numbers into text
// first.
Diagnostic imputation_diagnostic(
    DiagnosticKind kind, std::string_view path,
    std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  for (const auto& [key, text] : entries)
    diagnostic.with(std::string(key), json_string_value(text));
  return diagnostic;
}

// Fills the month, then the day. The precision it returns is the one passed in, capped at the day,
// and does not rise with the filled parts. Failure means that the filled day does not exist in its
// month.
std::expected<CollectedDateValue, Diagnostic> complete_collected_date(
    const TemporalCallOptions& settings, const CollectedDate& collected,
    CollectedPrecision precision, std::string_view path) {
  const CollectedPrecision capped = cap_at_day(precision);
  if (collected.month && collected.day) {
    return CollectedDateValue{
        checked_collected_date(collected.year, *collected.month, *collected.day), capped};
  }
  // A collected month wins over the setting. With neither, the call should not have been admitted,
  // so this is an internal error and not a diagnostic.
  const std::optional<std::uint8_t> month = collected.month ? collected.month : settings.month;
  if (!month) internal_error("admitted completion month");
  unsigned day = 0;
  switch (settings.day_kind) {
    case DayKind::First:
      day = 1;
      break;
    case DayKind::Last:
      // Depends on the collected year: the last day of February is 29 for 2024 and 28 for 2023.
      day = days_in_month(collected.year, *month);
      break;
    case DayKind::Number:
      day = settings.day;
      break;
    case DayKind::Absent:
      internal_error("admitted completion day");
  }
  const auto date = new_calendar_date(collected.year, *month, static_cast<std::uint8_t>(day));
  // Reached when a fixed day does not fit the month. Text "2023-02" with day 30 reports value
  // "2023-02" and completed "2023-02-30"; if only the year was collected, value is just "2023".
  if (!date) {
    std::string value = zero_padded(collected.year, 4);
    if (collected.month) value.append("-").append(zero_padded(*collected.month, 2));
    const std::string completed =
        zero_padded(collected.year, 4) + "-" + zero_padded(*month, 2) + "-" + zero_padded(day, 2);
    return std::unexpected(imputation_diagnostic(DiagnosticKind::ImputeCalendar, path,
                                                 {{"value", value}, {"completed", completed}}));
  }
  return CollectedDateValue{*date, capped};
}

// Fully collected input returns first and so ignores the minimum precision and the bounds. The
// rest is checked against the minimum, completed, and returned either as a value or as an interval
// if the call has bounds.
ImputationResult impute_collected_date(const ImputationOperation& operation,
                                       const CollectedDate& collected) {
  const TemporalCall& call = operation.call;
  const bool datetime = is_datetime_operation(call);
  const CollectedPrecision precision = collected.precision();
  // A collected second implies all coarser components, so the dereferences below hold.
  if (datetime && collected.second) {
    const CalendarDate date =
        checked_collected_date(collected.year, *collected.month, *collected.day);
    return TemporalValue{CollectedDateTimeValue{
        DateTime{date, *collected.hour, *collected.minute, *collected.second},
        CollectedPrecision::Second}};
  }
  if (!datetime && collected.month && collected.day) {
    return TemporalValue{
        CollectedDateValue{checked_collected_date(collected.year, *collected.month, *collected.day),
                           CollectedPrecision::Day}};
  }
  // Too little was collected to impute: with a minimum of Month, the text "2024" gives Missing.
  // This comes before completion, so such a row cannot raise the calendar diagnostic.
  if (precision < operation.minimum_precision) return TemporalValue{Missing{}};
  auto completed = complete_collected_date(call.options, collected, precision, call.call_path);
  if (!completed) return std::move(completed.error());

  // The earliest and latest dates the collected components admit.
  const std::uint8_t first_month = collected.month.value_or(1);
  // The last month has to be settled before the last day, whose default is the length of that
  // month. "2024-02" spans 2024-02-01 to 2024-02-29, and "2024" spans 2024-01-01 to 2024-12-31.
  const std::uint8_t last_month = collected.month.value_or(12);
  const CalendarDate earliest_date{collected.year, first_month, collected.day.value_or(1)};
  const CalendarDate latest_date{collected.year, last_month,
                                 collected.day.value_or(days_in_month(collected.year, last_month))};

  if (!datetime) {
    if (!has_bounds(call)) return TemporalValue{*completed};
    // Dates travel as midnight date-times so that one interval type and one comparison serve both
    // cases.
    return ImputationInterval{false, DateTime{completed->date, 0, 0, 0}, completed->precision,
                              DateTime{earliest_date, 0, 0, 0}, DateTime{latest_date, 0, 0, 0}};
  }
  // Seconds are filled unconditionally, since input with a collected second has already returned.
  // "2024-03-05T10" becomes 10:59:59 under the Last rule and 10:00:00 otherwise; its interval runs
  // from 10:00:00 to 10:59:59 under both.
  const bool last = call.options.time_rule == TimeRule::Last;
  const DateTime moment{completed->date, collected.hour.value_or(last ? 23 : 0),
                        collected.minute.value_or(last ? 59 : 0),
                        static_cast<std::uint8_t>(last ? 59 : 0)};
  if (!has_bounds(call)) return TemporalValue{CollectedDateTimeValue{moment, precision}};
  return ImputationInterval{
      true, moment, precision,
      DateTime{earliest_date, collected.hour.value_or(0), collected.minute.value_or(0), 0},
      DateTime{latest_date, collected.hour.value_or(23), collected.minute.value_or(59), 59}};
}

// Moves the completed value into the bounds, but only by bounds that lie inside the interval the
// collected parts admit. The result therefore does not contradict a collected component. The
// precision stays that of the collected text.
std::expected<BoundedValue, Diagnostic> apply_imputation_bounds(
    const ImputationOperation& operation, const ImputationInterval& interval,
    const CellRef& not_before, const CellRef& not_after) {
  const TemporalCall& call = operation.call;
  // A bound as a date-time (a date at midnight), absent when missing.
  const auto read_bound = [&](const CellRef& cell, std::string_view role,
                              const std::optional<std::string>& label)
      -> std::expected<std::optional<DateTime>, Diagnostic> {
    // Missing becomes an empty optional inside a successful result, so the bound is skipped
    // without an error.
    if (std::holds_alternative<Missing>(cell)) return std::nullopt;
    // A bound must have the type of the operation: a date is not accepted for a date-time call,
    // nor a date-time for a date call.
    if (!interval.is_datetime) {
      if (const auto* date = std::get_if<CalendarDate>(&cell)) return DateTime{*date, 0, 0, 0};
    } else if (const auto* moment = std::get_if<DateTime>(&cell)) {
      return *moment;
    }
    return std::unexpected(date_argument_type_diagnostic(call.call_path, declared_type_of(call),
                                                         role, label.value_or(std::string()),
                                                         value_kind_word(value_kind_of(cell))));
  };
  auto lower = read_bound(not_before, "not_before", call.not_before);
  if (!lower) return std::unexpected(std::move(lower.error()));
  auto upper = read_bound(not_after, "not_after", call.not_after);
  if (!upper) return std::unexpected(std::move(upper.error()));
  // Both ends count as inside. For "2024-03", a not_before of 2024-03-10 applies and lifts a
  // completed 2024-03-01 to the 10th, while one of 2024-04-02 is ignored because it would leave
  // March.
  const auto within = [&interval](const std::optional<DateTime>& bound) {
    return bound && interval.earliest <= *bound && *bound <= interval.latest;
  };
  const bool use_lower = within(*lower);
  const bool use_upper = within(*upper);
  DateTime value = interval.completed;
  // The double dereference goes through the expected and then the optional; use_lower and
  // use_upper guarantee that the optional holds a bound.
  if (use_lower && value < **lower) value = **lower;
  // Applied last, so the upper bound wins if the two cross: with not_before on the 20th and
  // not_after on the 10th, the value ends on the 10th.
  if (use_upper && value > **upper) value = **upper;
  BoundedValue bounded;
  // Set only if both bounds were in use; a bound that was missing or outside the interval cannot
  // cross the other.
  bounded.crossed = use_lower && use_upper && **lower > **upper;
  if (interval.is_datetime) {
    bounded.value = CollectedDateTimeValue{value, interval.precision};
  } else {
    bounded.value = CollectedDateValue{value.date, cap_at_day(interval.precision)};
  }
  return bounded;
}

// A fallback carries precision None, since nothing of it was collected. flag_row then gives "Y"
// for its date part and "H" for its time part. Its kind must match the operation, as with the
// bounds.
std::expected<TemporalValue, Diagnostic> fallback_value(const ImputationOperation& operation,
                                                        const CellRef& fallback) {
  const TemporalCall& call = operation.call;
  if (std::holds_alternative<Missing>(fallback)) return TemporalValue{Missing{}};
  const bool datetime = is_datetime_operation(call);
  if (const auto* date = std::get_if<CalendarDate>(&fallback); date && !datetime) {
    return TemporalValue{CollectedDateValue{*date, CollectedPrecision::None}};
  }
  if (const auto* moment = std::get_if<DateTime>(&fallback); moment && datetime) {
    return TemporalValue{CollectedDateTimeValue{*moment, CollectedPrecision::None}};
  }
  return std::unexpected(date_argument_type_diagnostic(
      call.call_path, declared_type_of(call), "fallback", call.fallback.value_or(std::string()),
      value_kind_word(value_kind_of(fallback))));
}

// Both impute operations share one name, so a diagnostic's operation entry does not tell dates
// from date-times.
std::string_view imputation_operation_name(TemporalOperation operation) {
  switch (operation) {
    case TemporalOperation::ImputeDate:
    case TemporalOperation::ImputeDateTime:
      return "impute";
    case TemporalOperation::Precision:
      return "precision";
    case TemporalOperation::ImputationFlag:
      return "imputation_flag";
    case TemporalOperation::ToDate:
      return "to_date";
    case TemporalOperation::DateText:
      return "date_text";
  }
  return "impute";
}

// The call's invalid setting turns unreadable text into a substitution and suppresses the
// diagnostic. Without it, the kind depends on whether the text was a duration or interval.
std::variant<imputation_outcome::Substitute, Diagnostic> unreadable_imputation_source(
    const ImputationOperation& operation, std::string_view text, bool interval_or_duration) {
  if (operation.call.invalid) return imputation_outcome::Substitute{};
  return imputation_diagnostic(
      interval_or_duration ? DiagnosticKind::ImputeIntervalText : DiagnosticKind::ImputeInvalid,
      operation.call.call_path,
      {{"operation", imputation_operation_name(operation.call.options.operation)},
       {"source", operation.call.source},
       {"value", text}});
}

ImputationRowOutcome evaluate_imputation_row(const ImputationOperation& operation,
                                             const CellRef& source) {
  // The initial Day is replaced by the cell's own precision for dates and date-times. Text and
  // missing sources keep it, but their branches in the row functions do not read it.
  CollectedPrecision stored = CollectedPrecision::Day;
  if (const auto* date = std::get_if<CalendarDate>(&source)) stored = date->precision;
  if (const auto* datetime = std::get_if<DateTime>(&source)) stored = datetime->precision;
  switch (operation.call.options.operation) {
    case TemporalOperation::ImputeDate:
    case TemporalOperation::ImputeDateTime:
      return impute_row(operation, source, stored);
    case TemporalOperation::Precision:
      return precision_row(operation, source, stored);
    case TemporalOperation::ImputationFlag:
      return flag_row(operation, source, stored);
    case TemporalOperation::ToDate:
      return to_date_row(operation, source, stored);
    case TemporalOperation::DateText:
      return date_text_row(operation, source);
  }
  // The cases above return, so only an operation value outside them gets here.
  internal_error("an operation of the imputation family");
}

}  // namespace quelt

// Options of the temporal built-in calls: the impute family (impute,
// precision, imputation_flag, to_date, date_text), the temporal-arithmetic
// verbs (diff, study_day, to_epoch_day, shift, duration_value,
// duration_text, dtc, time_of_day), their option checks and diagnostics.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/call_option_kinds.h"
#include "core/ast/call_options.h"
#include "core/diagnostic/diagnostic.h"
#include "core/value/owned_cell.h"
#include "core/value/value_enums.h"

namespace quelt {

enum class DateForm : std::uint8_t;
enum class OperandKind : std::uint8_t;

// The role the argument tables of the operations give an argument key: the
// field an operand was declared under. None: a key with no role.
enum class ArgumentRole : std::uint8_t {
  Sources = 0,
  Source = 1,
  Template = 2,
  Start = 3,
  End = 4,
  NotBefore = 5,
  NotAfter = 6,
  Fallback = 7,
  Reference = 8,
  Year = 9,
  Month = 10,
  Day = 11,
  Hour = 12,
  Minute = 13,
  Second = 14,
  Days = 15,
  Amount = 16,
  Date = 17,  // baseline_flag's date field, lowered into an order term
  None = 18,
};
// The field of a name; "date" reads as Source, so Date never comes from text.
std::optional<ArgumentRole> temporal_field_from_name(std::string_view name);
std::string_view temporal_field_name(ArgumentRole field);
// The role of a key text ("date" is Date here); None for any other key.
ArgumentRole argument_role_of_key(std::string_view key);
std::uint8_t temporal_field_code(ArgumentRole field);
std::optional<ArgumentRole> temporal_field_from_code(std::uint8_t code);
// Whether an argument with that field's role is among the roles given.
bool temporal_field_present(std::string_view field_name, std::span<const std::uint8_t> roles);

// ---------------------------------------------------------------------------
// The impute family.

enum class TemporalOperation : std::uint8_t {
  ImputeDate = 0,
  ImputeDateTime = 1,
  Precision = 2,
  ImputationFlag = 3,
  ToDate = 4,
  DateText = 5,
};
enum class DayKind : std::uint8_t { First = 0, Last = 1, Number = 2, Absent = 3 };

std::string_view temporal_type_word(TemporalType type);  // "date", "datetime"

// The code a date form has in the options; 6 pads the list.
inline constexpr std::uint8_t kDateFormPadding = 6;
std::uint8_t date_form_code(DateForm form);
std::optional<DateForm> date_form_of_code(std::uint8_t code);

struct TemporalCallOptions {
  TemporalOperation operation = TemporalOperation::ImputeDate;
  // precision: the declared type.
  TemporalType declared_type = TemporalType::Date;
  // imputation_flag: the part flagged.
  ImputationPart part = ImputationPart::Date;
  std::optional<std::uint8_t> month;  // 1 to 12
  TimeRule time_rule = TimeRule::Absent;
  DayKind day_kind = DayKind::Absent;
  std::uint8_t day = 0;  // 1 to 31 for DayKind::Number
  bool seconds_collected = false;
  std::array<std::uint8_t, 6> date_forms = {kDateFormPadding, kDateFormPadding, kDateFormPadding,
                                            kDateFormPadding, kDateFormPadding, kDateFormPadding};
  friend bool operator==(const TemporalCallOptions&, const TemporalCallOptions&) = default;
};

struct ImputeMonthDay {
  std::optional<std::uint8_t> month;
  DayKind day_kind = DayKind::Absent;
  std::uint8_t day = 0;
  friend bool operator==(const ImputeMonthDay&, const ImputeMonthDay&) = default;
};
// Nothing to check (an empty path, type and time rule that disagree, or a
// month or day text that is no canonical integer); the month and day
// diagnostics, month first; or the decoded month and day.
struct NothingToCheck {};
using ImputeMonthDayCheck = std::variant<NothingToCheck, std::vector<Diagnostic>, ImputeMonthDay>;
ImputeMonthDayCheck check_impute_month_and_day(bool is_datetime,
                                               std::optional<std::string_view> month,
                                               const ImputeDay& day, TimeRule time_rule,
                                               std::string_view call_path);

Diagnostic month_day_diagnostic(DiagnosticKind kind, std::string_view path,
                                std::vector<std::pair<std::string_view, JsonValue>> entries);
// TemporalFieldRequired (required) or TemporalFieldNotPermitted at
// call path + "." + field.
Diagnostic temporal_field_diagnostic(bool required, std::string_view call_path,
                                     std::string_view field, std::string_view type_word);
// TemporalOperand for a bound of impute (not_before, not_after, fallback)
// whose kind is not the declared type.
Diagnostic date_argument_type_diagnostic(std::string_view call_path, TemporalType declared_type,
                                         std::string_view role_name, std::string_view operand,
                                         std::string_view actual_word);
Diagnostic temporal_bounds_diagnostic(std::string_view call_path, std::string_view field,
                                      std::string_view value, std::string_view permitted);

// A resolved call of the impute family.
struct TemporalCall {
  TemporalCallOptions options;
  std::string source;
  std::optional<std::string> not_before;
  std::optional<std::string> not_after;
  std::optional<std::string> fallback;
  std::string call_path;
  std::optional<OwnedCell> invalid;
  friend bool operator==(const TemporalCall&, const TemporalCall&) = default;
};

// The names an impute call's bounds read, each absent when not written.
struct TemporalBoundNames {
  std::optional<std::string_view> not_before;
  std::optional<std::string_view> not_after;
  std::optional<std::string_view> fallback;
};

// Nothing when the options or names do not make a call (see the checks in
// the definition).
std::optional<TemporalCall> assemble_temporal_call(const TemporalCallOptions& options,
                                                   std::string_view source,
                                                   const TemporalBoundNames& bounds,
                                                   std::string_view call_path,
                                                   std::optional<OwnedCell> invalid);
bool temporal_call_has_bounds(const TemporalCall& call);

// The least precision a source must have been collected to for impute to
// complete it under these options: a day when no day is declared, a month
// when no month is, else a year. A source collected to less gives missing.
CollectedPrecision impute_minimum_precision(const TemporalCallOptions& options);

// ---------------------------------------------------------------------------
// Temporal-arithmetic verbs.

// The words of the units a call node stores ("day" … "hour"); Absent has no
// word and gives the empty text.
std::string_view duration_unit_word(DurationUnit unit);
std::optional<DurationUnit> duration_unit_from_word(std::string_view word);
std::optional<DurationUnit> duration_unit_from_code(std::uint8_t code);
std::uint8_t duration_unit_code(DurationUnit unit);

enum class CalendarUnit : std::uint8_t { Day = 0, Week = 1, Month = 2, Year = 3 };
enum class ElapsedUnit : std::uint8_t { Second = 0, Minute = 1, Hour = 2, Day = 3 };
// Day, week, month and year are calendar units; second, minute, hour and
// day are elapsed units.
std::optional<CalendarUnit> calendar_unit_of(DurationUnit unit);
std::optional<ElapsedUnit> elapsed_unit_of(DurationUnit unit);
DurationUnit duration_unit_of(CalendarUnit unit);
DurationUnit duration_unit_of(ElapsedUnit unit);

// The finest component a dtc call gives, Year to Second (never None).
using DtcPrecision = CollectedPrecision;

enum class TemporalVerbCode : std::uint8_t {
  DiffDatesClosedRight = 0,
  DiffDatesClosedBoth = 1,
  DiffDatesClosedNeither = 2,
  StudyDay = 3,
  ToEpochDay = 4,
  ShiftDate = 5,
  DiffDateTimes = 6,
  ShiftDateTime = 7,
  DurationValue = 8,
  DurationText = 9,
  Dtc = 10,
  TimeOfDay = 11,
};

// A verb and its parameter byte: a calendar unit (codes 0-2), an elapsed
// unit (6-9) or a dtc precision (10); 0 otherwise.
struct TemporalVerb {
  TemporalVerbCode code = TemporalVerbCode::StudyDay;
  std::uint8_t parameter = 0;
  friend bool operator==(const TemporalVerb&, const TemporalVerb&) = default;

  static TemporalVerb with_calendar_unit(TemporalVerbCode code, CalendarUnit unit);
  static TemporalVerb with_elapsed_unit(TemporalVerbCode code, ElapsedUnit unit);
  static TemporalVerb dtc(DtcPrecision precision);
  std::optional<CalendarUnit> calendar_unit() const;
  std::optional<ElapsedUnit> elapsed_unit() const;
  std::optional<DtcPrecision> dtc_precision() const;
};

// Whether an operand of that kind is accepted at that position (1 is the
// second operand, such as end, days or amount). Callers skip Unknown.
bool temporal_verb_operand_accepted(const TemporalVerb& verb, std::uint32_t position,
                                    OperandKind kind);

// An optional sign and one or more digits, saturating at the 64-bit bounds;
// nothing for any other text.
std::optional<std::int64_t> parse_saturating_integer_text(std::string_view text);

}  // namespace quelt

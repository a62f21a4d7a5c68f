/*
 * Decides which temporal verb a call node stands for, with its unit or precision, from the options
 * and argument fields alone; operand kinds play no part. decode_temporal_verb_call finds the node,
 * renders its path for the diagnostics, and hands diff, dtc and shift to helpers, while the other
 * operations are settled in its switch. In the helpers a diagnostic takes the place of a verb.
 * attach_invalid_literal works on a call built later, because it needs the decoded verb code.
 */
#include "core/calls/temporal_verb.h"

#include <variant>

#include "core/ast/ast_access.h"
#include "core/calls/call_site.h"
#include "core/calls/mapping_call.h"
#include "core/calls/operand_reports.h"
#include "core/expression/date_text_gaps.h"

namespace quelt {

namespace {

// The two unit lists only fill the report of a refused unit; acceptance is decided by
// elapsed_unit_of and calendar_unit_of, so lists and functions have to change together. Day is in
// both lists.
constexpr std::array<DurationUnit, 4> kElapsedUnits = {DurationUnit::Second, DurationUnit::Minute,
                                                       DurationUnit::Hour, DurationUnit::Day};
constexpr std::array<DurationUnit, 4> kCalendarUnits = {DurationUnit::Day, DurationUnit::Week,
                                                        DurationUnit::Month, DurationUnit::Year};

// Whether an argument of the call sits at a path whose last key is `key`.
bool has_argument_keyed(const AstTree& tree, const ast::CallNode& call, std::string_view key) {
  for (const TaggedNodeId& argument : call.arguments) {
    const SpecPathKey& last =
        spec_path_segment_key(tree.paths, ast_node(tree, argument.id).place.path);
    if (const auto* field = std::get_if<FieldKey>(&last); field && field->name == key) return true;
    if (const auto* text = std::get_if<TextKey>(&last); text && text->text == key) return true;
  }
  return false;
}

TemporalVerbDecoding decode_diff(const ast::CallNode& call, const std::string& path) {
  const CallOptions& options = call.options;
  if (options.unit == DurationUnit::Absent) return CallNotApplicable{};
  if (options.type == TemporalType::DateTime) {
    if (std::optional<ElapsedUnit> elapsed = elapsed_unit_of(options.unit)) {
      // The bound is looked at only once the unit is accepted, so a datetime diff with a refused
      // unit and a refused bound reports the unit alone.
      if (std::optional<Diagnostic> bounds = report_closed_bound(path, options.closed)) {
        return std::vector<Diagnostic>{*std::move(bounds)};
      }
      return TemporalVerb::with_elapsed_unit(TemporalVerbCode::DiffDateTimes, *elapsed);
    }
    return std::vector<Diagnostic>{
        report_duration_unit_not_permitted(path + ".unit", options.unit, kElapsedUnits)};
  }
  if (std::optional<CalendarUnit> calendar = calendar_unit_of(options.unit)) {
    // Closed right is the fallback for whatever is neither Both nor Neither. Both with a week unit
    // still decodes here as DiffDatesClosedBoth; resolve_temporal_verb_call applies the days-only
    // rule.
    TemporalVerbCode code = TemporalVerbCode::DiffDatesClosedRight;
    if (options.closed == ClosedSide::Both) code = TemporalVerbCode::DiffDatesClosedBoth;
    if (options.closed == ClosedSide::Neither) code = TemporalVerbCode::DiffDatesClosedNeither;
    return TemporalVerb::with_calendar_unit(code, *calendar);
  }
  return std::vector<Diagnostic>{
      report_duration_unit_not_permitted(path + ".unit", options.unit, kCalendarUnits)};
}

TemporalVerbDecoding decode_dtc(const ast::CallNode& call, const std::string& path) {
  std::vector<std::uint8_t> roles;
  for (const TaggedNodeId& argument : call.arguments) roles.push_back(argument.tag);
  const DtcComponents given = {
      temporal_field_present("year", roles),   temporal_field_present("month", roles),
      temporal_field_present("day", roles),    temporal_field_present("hour", roles),
      temporal_field_present("minute", roles), temporal_field_present("second", roles)};
  // Counts down to the finest component given, as a 1-based position: year, month and day give 3.
  // Year and hour alone give 4, and the holes between them are left to check_dtc_field_chain,
  // whose findings are returned instead of a verb.
  std::size_t finest = given.size();
  while (finest > 0 && !given[finest - 1]) --finest;
  if (finest == 0) return CallNotApplicable{};
  std::vector<Diagnostic> gaps = check_dtc_field_chain(path, given);
  if (!gaps.empty()) return gaps;
  // The cast needs DtcPrecision values to run from 1 for year to 6 for second, in the order of
  // `given`.
  return TemporalVerb::dtc(static_cast<DtcPrecision>(finest));
}

TemporalVerbDecoding decode_shift(const AstTree& tree, const ast::CallNode& call,
                                  const std::string& path) {
  const CallOptions& options = call.options;
  const bool is_datetime = options.type == TemporalType::DateTime;
  const std::string_view type_word = temporal_type_word(options.type);
  const bool present[] = {has_argument_keyed(tree, call, "days"),
                          has_argument_keyed(tree, call, "amount"),
                          options.unit != DurationUnit::Absent};
  // Parallel to `present` and kFields, so the three must keep one order. A date shift given days
  // and unit has present {1,0,1} against wanted {1,0,0}, which yields one diagnostic, for unit,
  // with wanted false.
  const bool wanted[] = {!is_datetime, is_datetime, is_datetime};
  static constexpr std::string_view kFields[] = {"days", "amount", "unit"};
  std::vector<Diagnostic> diagnostics;
  for (std::size_t index = 0; index < 3; ++index) {
    if (present[index] == wanted[index]) continue;
    diagnostics.push_back(
        temporal_field_diagnostic(wanted[index], path, kFields[index], type_word));
  }
  if (!diagnostics.empty()) return diagnostics;
  if (!is_datetime) return TemporalVerb{TemporalVerbCode::ShiftDate, 0};
  std::optional<ElapsedUnit> elapsed = elapsed_unit_of(options.unit);
  if (!elapsed) return CallNotApplicable{};
  return TemporalVerb::with_elapsed_unit(TemporalVerbCode::ShiftDateTime, *elapsed);
}

}  // namespace

TemporalVerbDecoding decode_temporal_verb_call(const AstTree& tree, AstNodeId id) {
  const ast::CallNode* call =
      call_node_of(tree, id,
                   {CallOperation::Diff, CallOperation::StudyDay, CallOperation::ToEpochDay,
                    CallOperation::Dtc, CallOperation::TimeOfDay, CallOperation::Shift,
                    CallOperation::DurationValue, CallOperation::DurationText});
  if (call == nullptr) return CallNotApplicable{};
  const std::string path = render_node_spec_path(tree, id);
  switch (call->operation) {
    case CallOperation::Diff:
      return decode_diff(*call, path);
    case CallOperation::StudyDay:
      return TemporalVerb{TemporalVerbCode::StudyDay, 0};
    case CallOperation::ToEpochDay:
      return TemporalVerb{TemporalVerbCode::ToEpochDay, 0};
    case CallOperation::TimeOfDay:
      return TemporalVerb{TemporalVerbCode::TimeOfDay, 0};
    case CallOperation::Dtc:
      return decode_dtc(*call, path);
    case CallOperation::Shift:
      return decode_shift(tree, *call, path);
    // Only DurationValue and DurationText get here, because of the operation list above. An
    // operation added to that list without its own case would be decoded as DurationText.
    default: {
      std::optional<ElapsedUnit> elapsed = elapsed_unit_of(call->options.unit);
      if (!elapsed) return CallNotApplicable{};
      const TemporalVerbCode code = call->operation == CallOperation::DurationValue
                                        ? TemporalVerbCode::DurationValue
                                        : TemporalVerbCode::DurationText;
      return TemporalVerb::with_elapsed_unit(code, *elapsed);
    }
  }
}

// A refusal leaves `call` unchanged, but the literal is taken by value, so a caller that moved it
// in has given it up either way.
bool attach_invalid_literal(TemporalVerbCall& call, OwnedCell invalid) {
  if (call.verb.code != TemporalVerbCode::DurationValue &&
      call.verb.code != TemporalVerbCode::Dtc) {
    return false;
  }
  call.invalid = std::move(invalid);
  return true;
}

}  // namespace quelt

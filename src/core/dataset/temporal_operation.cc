/*
 * Builds the record of a temporal operation and checks arguments against it, both for literals at
 * binding time and for cells at run time. The arity and key tables are the common base:
 * new_temporal_operation validates the argument count and names the operands from them, and the
 * later checks use them to bound an index or form an argument's path. A new verb code must
 * therefore be entered in both tables with matching lengths. Wrong input comes back as a refusal,
 * an outcome or a diagnostic, while a broken invariant is an internal error.
 */
#include "core/dataset/temporal_operation.h"

#include <algorithm>
#include <array>

#include "core/calls/operand_kind.h"
#include "core/calls/temporal_verb_check.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// In the order of the dtc arguments, since a dtc with n parts uses the first n keys. The views
// point at literals, so the lists returned from here stay valid after the call.
constexpr std::array<std::string_view, 6> kDtcPartKeys = {"year", "month", "day",
                                                          "hour", "minute", "second"};

// The operand kind a present, non-bool cell has for the operation tables.
OperandKind temporal_cell_operand_kind(const CellRef& value) {
  return operand_kind_of_value_kind(value_kind_of(value));
}

}  // namespace

std::uint64_t temporal_operation_arity(const TemporalVerb& verb) {
  switch (verb.code) {
    case TemporalVerbCode::DiffDatesClosedRight:
    case TemporalVerbCode::DiffDatesClosedBoth:
    case TemporalVerbCode::DiffDatesClosedNeither:
    case TemporalVerbCode::StudyDay:
    case TemporalVerbCode::ShiftDate:
    case TemporalVerbCode::DiffDateTimes:
    case TemporalVerbCode::ShiftDateTime:
      return 2;
    case TemporalVerbCode::ToEpochDay:
    case TemporalVerbCode::DurationValue:
    case TemporalVerbCode::DurationText:
    case TemporalVerbCode::TimeOfDay:
      return 1;
    case TemporalVerbCode::Dtc: {
      const auto parts = verb.dtc_precision();
      // A dtc without a part count gets 0 instead of an error, which makes its key list empty and
      // every argument index out of range.
      return parts ? static_cast<std::uint64_t>(*parts) : 0;
    }
  }
  internal_error("a temporal verb code is one of twelve");
}

std::vector<std::string_view> temporal_argument_keys(const TemporalVerb& verb) {
  switch (verb.code) {
    case TemporalVerbCode::DiffDatesClosedRight:
    case TemporalVerbCode::DiffDatesClosedBoth:
    case TemporalVerbCode::DiffDatesClosedNeither:
    case TemporalVerbCode::DiffDateTimes:
      return {"start", "end"};
    case TemporalVerbCode::StudyDay:
      return {"date", "reference"};
    case TemporalVerbCode::ShiftDate:
      return {"source", "days"};
    case TemporalVerbCode::ShiftDateTime:
      return {"source", "amount"};
    case TemporalVerbCode::ToEpochDay:
    case TemporalVerbCode::DurationValue:
    case TemporalVerbCode::DurationText:
    case TemporalVerbCode::TimeOfDay:
      return {"source"};
    case TemporalVerbCode::Dtc:
      // The arity is the length of the prefix: 3 parts give "year", "month", "day".
      return {kDtcPartKeys.begin(),
              kDtcPartKeys.begin() + static_cast<std::ptrdiff_t>(temporal_operation_arity(verb))};
  }
  internal_error("a temporal verb code is one of twelve");
}

std::expected<TemporalVerbCall, TemporalOperationRefusal> new_temporal_operation(
    const TemporalVerb& verb, std::vector<std::string> argument_texts, std::string spec_path) {
  if (spec_path.empty()) return std::unexpected(TemporalOperationRefusal::EmptyPath);
  if (std::ranges::any_of(argument_texts, [](const std::string& text) { return text.empty(); })) {
    return std::unexpected(TemporalOperationRefusal::EmptyArgument);
  }
  // Must come before the arity test: the arity of such a dtc is 0, so an empty argument list would
  // otherwise pass.
  if (verb.code == TemporalVerbCode::Dtc && !verb.dtc_precision()) {
    return std::unexpected(TemporalOperationRefusal::PartCount);
  }
  if (argument_texts.size() != temporal_operation_arity(verb)) {
    return std::unexpected(TemporalOperationRefusal::Arity);
  }
  const bool closed_both_or_neither = verb.code == TemporalVerbCode::DiffDatesClosedBoth ||
                                      verb.code == TemporalVerbCode::DiffDatesClosedNeither;
  // A verb with no calendar unit is refused here too, as an empty optional differs from Day. A
  // difference closed on the right is not restricted.
  if (closed_both_or_neither && verb.calendar_unit() != CalendarUnit::Day) {
    return std::unexpected(TemporalOperationRefusal::ClosedMode);
  }
  // There is one key per argument from here on, because the count was matched against the arity;
  // the loop can index the keys without a further test.
  const std::vector<std::string_view> keys = temporal_argument_keys(verb);
  TemporalVerbCall call;
  call.verb = verb;
  call.call_path = std::move(spec_path);
  for (std::size_t index = 0; index < argument_texts.size(); ++index) {
    // study_day's "date" is read as the source field, as its declarations name it.
    const std::optional<ArgumentRole> role = temporal_field_from_name(keys[index]);
    TemporalVerbOperand operand;
    // A key that names no known field is recorded as the role None rather than refused.
    operand.role = temporal_field_code(role.value_or(ArgumentRole::None));
    operand.name = std::move(argument_texts[index]);
    call.operands.push_back(std::move(operand));
  }
  return call;
}

std::optional<std::string> temporal_argument_path(const TemporalVerbCall& call,
                                                  std::uint64_t index) {
  const std::vector<std::string_view> keys = temporal_argument_keys(call.verb);
  if (index >= keys.size()) return std::nullopt;
  // For a call at "x.y", argument 0 of a difference has the path "x.y.start".
  return call.call_path + "." + std::string(keys[index]);
}

// The record is taken by value, so a caller that passes a copy keeps its own unchanged and must
// use the returned one.
TemporalVerbCall set_temporal_argument_value(TemporalVerbCall call, std::uint64_t index,
                                             OwnedCell value) {
  QUELT_CHECK_LT(index, call.operands.size(), "a temporal argument within the arity");
  call.operands[index].literal = std::move(value);
  return call;
}

TemporalArgumentCheck check_temporal_argument(const TemporalVerbCall& call, std::uint64_t index,
                                              const CellRef& value) {
  // Both bounds are needed: the arity comes from the verb, the operands from the record, and a
  // record put together elsewhere may hold fewer operands than its verb takes.
  if (index >= temporal_operation_arity(call.verb) || index >= call.operands.size()) {
    return temporal_argument::IndexNotAdmitted{};
  }
  const CellKind kind = cell_kind(value);
  // Answered first, since a missing cell has no operand kind to look up.
  if (kind == CellKind::Missing) return temporal_argument::Admitted{};
  // Bool is ruled out before the table lookup, whose kind conversion is meant for present cells
  // other than bool. It goes straight to the mismatch diagnostic.
  if (kind != CellKind::Bool &&
      temporal_verb_operand_accepted(call.verb, static_cast<std::uint32_t>(index),
                                     temporal_cell_operand_kind(value))) {
    return temporal_argument::Admitted{};
  }
  return report_date_arithmetic_mismatch(call, index, value_kind_word(value_kind_of(value)));
}

TemporalOperandTypeCheck check_temporal_operand_type(const TemporalVerbCall& call,
                                                     std::uint64_t index, const OwnedCell& value) {
  const std::optional<std::string> path = temporal_argument_path(call, index);
  // The path is empty when the index has no key, so this covers the verb's arity as well as the
  // operands actually held.
  if (!path || index >= call.operands.size()) return temporal_argument::IndexNotAdmitted{};
  if (std::holds_alternative<Missing>(value)) return temporal_argument::MissingValue{};
  if (const auto* date = std::get_if<CalendarDate>(&value)) return *date;
  const TemporalVerbOperand& operand = call.operands[index];
  // Reported at the argument's own path, so that it points to the literal and not to the whole
  // call.
  return new_temporal_diagnostic(
      *path, DiagnosticKind::TemporalOperand,
      {{"source", json_string_value(operand.name.value_or(std::string()))},
       {"expected", json_string_value("date")},
       {"actual", json_string_value(value_kind_word(value_kind_of(value)))}});
}

Diagnostic new_temporal_diagnostic(std::string_view spec_path, DiagnosticKind kind,
                                   std::vector<std::pair<std::string, JsonValue>> entries) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, spec_path);
  // Entries are added in list order, which lets the last of two equal keys win. The list is owned
  // by this function, so its strings and values can be moved out.
  for (auto& [key, value] : entries) diagnostic.with(std::move(key), std::move(value));
  return diagnostic;
}

}  // namespace quelt

/*
 * Resolves a temporal call into its verb, operands and reads, and compares the kinds of named
 * operands with what the verb takes. Both public checks run resolve_temporal_verb_call, which
 * starts from decode_temporal_verb_call; they differ in whether a closure finding ends the call or
 * is collected beside the kind mismatches. Operands keep the order of the call's arguments, so one
 * position serves the acceptance test, the expected text and the operand's path in the report.
 */
#include "core/calls/temporal_verb_check.h"

#include "core/ast/ast_access.h"
#include "core/calls/call_site.h"
#include "core/calls/operand_kind.h"
#include "core/calls/operand_reports.h"
#include "core/calls/temporal_verb.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/result.h"

namespace quelt {

namespace {

// A role code with no field falls back to "source", so the path still ends in a field name.
std::string operand_path(const TemporalVerbCall& call, std::uint8_t role) {
  std::optional<ArgumentRole> field = temporal_field_from_code(role);
  return call.call_path + "." +
         std::string(field ? temporal_field_name(*field) : std::string_view("source"));
}

// A day count of dates may include both endpoints or neither only in days:
// any other unit gives the closure finding. With `closure_findings` the
// finding is collected there and the call is read as closed right, so that
// its operands are still checked.
CallResolution resolve_temporal_verb_call(const AstTree& tree, AstNodeId id,
                                          std::vector<Diagnostic>* closure_findings) {
  TemporalVerbDecoding decoded = decode_temporal_verb_call(tree, id);
  if (auto* diagnostics = std::get_if<std::vector<Diagnostic>>(&decoded)) {
    return CallFailure{std::move(*diagnostics)};
  }
  if (std::holds_alternative<CallNotApplicable>(decoded)) return CallNotApplicable{};
  // Decoding gave a verb, which it does only for a call node, so the pointer is not null.
  const auto& call_node = *ast_node(tree, id).get_if<ast::CallNode>();

  TemporalVerbCall call;
  call.verb = std::get<TemporalVerb>(decoded);
  call.call_path = render_node_spec_path(tree, id);
  const bool closed_both_or_neither = call.verb.code == TemporalVerbCode::DiffDatesClosedBoth ||
                                      call.verb.code == TemporalVerbCode::DiffDatesClosedNeither;
  // decode_diff sets a calendar unit with these two codes, so the dereference below holds. For
  // Both with weeks and a collector, the finding is stored and the verb becomes
  // DiffDatesClosedRight with weeks; without a collector the same call fails.
  if (closed_both_or_neither && call.verb.calendar_unit() != CalendarUnit::Day) {
    std::optional<Diagnostic> closure =
        report_closed_bound(call.call_path, call_node.options.closed);
    if (!closure) return CallNotApplicable{};
    if (closure_findings == nullptr) {
      return CallFailure{std::vector<Diagnostic>{*std::move(closure)}};
    }
    closure_findings->push_back(*std::move(closure));
    call.verb = TemporalVerb::with_calendar_unit(TemporalVerbCode::DiffDatesClosedRight,
                                                 *call.verb.calendar_unit());
  }
  std::vector<OperandRead> reads;
  for (const TaggedNodeId& argument : call_node.arguments) {
    // An argument that is neither a name nor a literal node is still pushed with both fields
    // empty, which keeps operand positions equal to argument positions. Only names add a read.
    TemporalVerbOperand operand{argument.tag, std::nullopt, std::nullopt};
    if (std::optional<std::string_view> name = node_source_name(tree, argument.id)) {
      operand.name = std::string(*name);
      reads.push_back(OperandRead{operand_path(call, argument.tag), 0, *operand.name});
    } else if (const auto* node = ast_node(tree, argument.id).get_if<ast::LiteralNode>()) {
      QUELT_ASSIGN_OR_RETURN_WITH(
          LiteralArgument value,
          literal_call_argument(node->literal, render_spec_path(tree.paths, node->literal.path)),
          CallFailure);
      operand.literal = std::move(value.value);
    }
    call.operands.push_back(std::move(operand));
  }
  // This comes after the verb is final because attach_invalid_literal tests its code. The literal
  // is decoded first, so one that fails to decode ends as a CallFailure even for a verb that
  // refuses `invalid`.
  if (call_node.options.invalid.present()) {
    QUELT_ASSIGN_OR_RETURN_WITH(
        LiteralArgument invalid,
        literal_call_argument(call_node.options.invalid,
                              render_spec_path(tree.paths, call_node.options.invalid.path)),
        CallFailure);
    if (!attach_invalid_literal(call, std::move(invalid.value))) return CallNotApplicable{};
  }
  return ResolvedCall{std::move(call), std::move(reads)};
}

}  // namespace

CallResolution check_temporal_verb_call(const AstTree& tree, AstNodeId id) {
  return resolve_temporal_verb_call(tree, id, nullptr);
}

OperandCheck check_temporal_verb_operands(const AstTree& tree, AstNodeId id,
                                          const CallOperandKinds& kinds, bool qualified_only) {
  std::vector<Diagnostic> diagnostics;
  // Passing the vector lets a closure finding and the operand mismatches come back in one list,
  // closure first.
  CallResolution resolution = resolve_temporal_verb_call(tree, id, &diagnostics);
  if (auto* failure = std::get_if<CallFailure>(&resolution)) return std::move(*failure);
  if (std::holds_alternative<CallNotApplicable>(resolution)) return CallNotApplicable{};
  const auto& call = std::get<TemporalVerbCall>(std::get<ResolvedCall>(resolution).form);
  for (std::size_t position = 0; position < call.operands.size(); ++position) {
    const TemporalVerbOperand& operand = call.operands[position];
    // Literals are not compared here, and neither is a name for which checked_operand_kind gives
    // no kind.
    if (!operand.name) continue;
    std::optional<OperandKind> kind = checked_operand_kind(kinds, *operand.name, qualified_only);
    if (!kind) continue;
    if (temporal_verb_operand_accepted(call.verb, static_cast<std::uint32_t>(position), *kind)) {
      continue;
    }
    diagnostics.push_back(
        report_date_arithmetic_mismatch(call, position, operand_kind_word(*kind)));
  }
  return diagnostics;
}

Diagnostic report_date_arithmetic_mismatch(const TemporalVerbCall& call, std::size_t position,
                                           std::string_view actual_word) {
  DiagnosticKind kind = DiagnosticKind::TemporalOperand;
  // Starting values, kept by the date differences, StudyDay and ToEpochDay; the remaining cases
  // override the kind, and the text where it is not "date".
  std::string_view expected = "date";
  switch (call.verb.code) {
    case TemporalVerbCode::DiffDatesClosedRight:
    case TemporalVerbCode::DiffDatesClosedBoth:
    case TemporalVerbCode::DiffDatesClosedNeither:
    case TemporalVerbCode::StudyDay:
    case TemporalVerbCode::ToEpochDay:
      break;
    case TemporalVerbCode::ShiftDate:
      kind = DiagnosticKind::DateShiftInput;
      // Position 1 holds the distance of the shift, so a number is expected there rather than a
      // date.
      expected = position == 1 ? "int" : "date";
      break;
    case TemporalVerbCode::DiffDateTimes:
      kind = DiagnosticKind::DatetimeDifferenceInput;
      expected = "datetime";
      break;
    case TemporalVerbCode::ShiftDateTime:
      kind = DiagnosticKind::DatetimeShiftInput;
      if (position != 1) {
        expected = "datetime";
      } else {
        // The expected text follows the unit: a str at position 1 is reported against "int" for a
        // shift in seconds and against "numeric" for a shift in hours.
        expected = call.verb.elapsed_unit() == ElapsedUnit::Second ? "int" : "numeric";
      }
      break;
    case TemporalVerbCode::DurationValue:
      kind = DiagnosticKind::DurationValueInput;
      expected = "str";
      break;
    case TemporalVerbCode::DurationText:
      kind = DiagnosticKind::DurationTextInput;
      expected = "numeric";
      break;
    case TemporalVerbCode::Dtc:
      kind = DiagnosticKind::DateTextInput;
      expected = "str or int";
      break;
    case TemporalVerbCode::TimeOfDay:
      kind = DiagnosticKind::TimeOfDayInput;
      expected = "datetime";
      break;
  }
  // A literal operand is labelled by the field it was declared under.
  std::string source;
  std::string path = call.call_path;
  // With a position past the last operand, the report falls back to the call's own path and an
  // empty source.
  if (position < call.operands.size()) {
    const TemporalVerbOperand& operand = call.operands[position];
    path = operand_path(call, operand.role);
    std::optional<ArgumentRole> field = temporal_field_from_code(operand.role);
    source = operand.name ? *operand.name
                          : std::string(field ? temporal_field_name(*field) : std::string_view());
  }
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  diagnostic.with("source", json_string_value(source))
      .with("expected", json_string_value(expected))
      .with("actual", json_string_value(actual_word));
  return diagnostic;
}

}  // namespace quelt

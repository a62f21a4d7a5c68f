/*
 * Decodes the impute, precision, imputation flag, to-date and date text calls into one temporal
 * call form and checks the kinds of the names they read. Control runs in layers: decoding
 * validates the options and assembles the call, resolution adds the list of operand reads, and the
 * operand check resolves again before it asks for kinds. A failure or a call that is not
 * applicable passes up through each layer unchanged. The three bound fields are handled by index
 * throughout, so their order has to agree wherever they are listed.
 */
#include "core/calls/temporal_call.h"

#include <algorithm>

#include "core/ast/ast_access.h"
#include "core/calls/call_site.h"
#include "core/calls/date_forms_diagnostic.h"
#include "core/calls/operand_kind.h"
#include "core/calls/operand_reports.h"
#include "core/result.h"
#include "core/value/date_forms.h"

namespace quelt {

namespace {

// The operations that decoding accepts. An operation added here also needs a case in operation_of,
// whose default would otherwise turn it into DateText.
constexpr std::initializer_list<CallOperation> kImputeFamily = {
    CallOperation::Impute, CallOperation::Precision, CallOperation::ImputationFlag,
    CallOperation::ToDate, CallOperation::DateText};

// The arrays of bounds in resolution and in the operand check follow this order, and so do the
// names passed to assembling; a change in one place alone would report a bound under another
// field's name.
constexpr ArgumentRole kBoundFields[] = {ArgumentRole::NotBefore, ArgumentRole::NotAfter,
                                          ArgumentRole::Fallback};

std::optional<std::string_view> bound_name(const AstTree& tree, const ast::CallNode& call,
                                           ArgumentRole field) {
  return first_tagged_name_text(tree, call.arguments, temporal_field_code(field));
}

TemporalOperation operation_of(const ast::CallNode& call) {
  switch (call.operation) {
    case CallOperation::Impute:
      return call.options.type == TemporalType::DateTime ? TemporalOperation::ImputeDateTime
                                                         : TemporalOperation::ImputeDate;
    case CallOperation::Precision:
      return TemporalOperation::Precision;
    case CallOperation::ImputationFlag:
      return TemporalOperation::ImputationFlag;
    case CallOperation::ToDate:
      return TemporalOperation::ToDate;
    // Stands for DateText, the one member of the accepted family without a case of its own.
    default:
      return TemporalOperation::DateText;
  }
}

}  // namespace

// Text is accepted by each operation except the imputation flag. An unknown kind is accepted by
// none, so a caller that wants to let it pass must filter it out beforehand.
bool temporal_source_kind_accepted(const TemporalCall& call, OperandKind kind) {
  const TemporalCallOptions& options = call.options;
  switch (options.operation) {
    case TemporalOperation::ImputeDate:
      return kind == OperandKind::Str || kind == OperandKind::Date;
    case TemporalOperation::ImputeDateTime:
      return kind == OperandKind::Str || kind == OperandKind::DateTime;
    case TemporalOperation::Precision:
      // The kind beside text follows the declared type: a precision call declared as datetime
      // takes DateTime and refuses Date.
      return kind == OperandKind::Str ||
             kind == (options.declared_type == TemporalType::DateTime ? OperandKind::DateTime
                                                                      : OperandKind::Date);
    case TemporalOperation::ImputationFlag:
      // The time part needs a datetime, as a date holds no time; other parts can be read from
      // either.
      if (options.part == ImputationPart::Time) return kind == OperandKind::DateTime;
      return kind == OperandKind::Date || kind == OperandKind::DateTime;
    case TemporalOperation::ToDate:
      return kind == OperandKind::Str || kind == OperandKind::DateTime;
    case TemporalOperation::DateText:
      return kind == OperandKind::Str;
  }
  return false;
}

TemporalDecoding decode_temporal_call(const AstTree& tree, AstNodeId id) {
  std::optional<CallSite> site = read_call_site(tree, id, kImputeFamily);
  if (!site) return CallNotApplicable{};
  const ast::CallNode& call = *site->call;
  const CallOptions& declared = call.options;

  TemporalCallOptions options;
  options.operation = operation_of(call);
  std::vector<Diagnostic> diagnostics;
  if (call.operation == CallOperation::Impute) {
    const bool is_datetime = declared.type == TemporalType::DateTime;
    const std::string_view type_word = temporal_type_word(declared.type);
    // The time rule goes with the type: a datetime must have one and a date must not. The first
    // argument of the diagnostic tells the two cases apart, true for the missing rule and false
    // for the surplus one.
    if (is_datetime && declared.time == TimeRule::Absent) {
      diagnostics.push_back(temporal_field_diagnostic(true, site->path, "time", type_word));
    } else if (!is_datetime && declared.time != TimeRule::Absent) {
      diagnostics.push_back(temporal_field_diagnostic(false, site->path, "time", type_word));
    }
    std::optional<std::string_view> month;
    if (declared.month) month = *declared.month;
    // Runs even after a time finding, so that one pass reports time, month and day problems
    // together.
    ImputeMonthDayCheck checked =
        check_impute_month_and_day(is_datetime, month, declared.day, declared.time, site->path);
    if (auto* found = std::get_if<std::vector<Diagnostic>>(&checked)) {
      for (Diagnostic& diagnostic : *found) diagnostics.push_back(std::move(diagnostic));
    }
    // From here on the list stays empty, since the code below adds nothing to it and the other
    // operations never fill it.
    if (!diagnostics.empty()) return CallFailure{std::move(diagnostics)};
    options.time_rule = declared.time;
    if (auto* decoded = std::get_if<ImputeMonthDay>(&checked)) {
      options.month = decoded->month;
      options.day_kind = decoded->day_kind;
      options.day = decoded->day;
    } else if (declared.month || declared.day.form != ImputeDay::Form::Absent) {
      // Texts that are no canonical integers: the document checks report
      // them, and assembling refuses the call without a finding here.
      options.month = 0;
    }
  } else if (call.operation == CallOperation::Precision) {
    options.declared_type = declared.type;
  } else if (call.operation == CallOperation::ImputationFlag) {
    options.part = declared.part;
    options.seconds_collected = declared.seconds_collected;
  } else if (call.operation == CallOperation::DateText) {
    // All problems of the forms are collected and reported at once; only a list without problems
    // is turned into codes.
    std::vector<DateFormProblem> problems = check_date_form_components(declared.forms);
    if (!problems.empty()) {
      return CallFailure{report_date_form_problems(site->path, problems)};
    }
    // The cap keeps the index at 5 or below; with two forms, slots 0 and 1 are set and the rest
    // keep their initial value.
    const std::size_t count = std::min<std::size_t>(declared.forms.size(), 6);
    for (std::size_t index = 0; index < count; ++index) {
      options.date_forms[index] = date_form_code(declared.forms[index]);
    }
  }

  // Read for every operation of the family, not just for impute; whether they fit is left to
  // assembling.
  const TemporalBoundNames bounds{bound_name(tree, call, kBoundFields[0]),
                                  bound_name(tree, call, kBoundFields[1]),
                                  bound_name(tree, call, kBoundFields[2])};
  QUELT_ASSIGN_OR_RETURN_WITH(std::optional<OwnedCell> invalid,
                              decode_optional_slot(tree, declared.invalid), CallFailure);

  std::optional<TemporalCall> assembled =
      assemble_temporal_call(options, site->source, bounds, site->path, std::move(invalid));
  // The list is empty at this point, so a refusal by assembling is a failure without a finding.
  if (!assembled) return CallFailure{std::move(diagnostics)};
  return *std::move(assembled);
}

CallResolution resolve_temporal_call(const AstTree& tree, AstNodeId id) {
  TemporalDecoding decoded = decode_temporal_call(tree, id);
  if (auto* failure = std::get_if<CallFailure>(&decoded)) return std::move(*failure);
  if (std::holds_alternative<CallNotApplicable>(decoded)) return CallNotApplicable{};
  TemporalCall call = std::get<TemporalCall>(std::move(decoded));
  std::vector<OperandRead> reads;
  reads.push_back(OperandRead{call.call_path + ".source", 0, call.source});
  // Pointers into the call, so the loop must finish before the call is moved into the result. The
  // source read comes first, then the bounds that are present.
  const std::optional<std::string>* bounds[] = {&call.not_before, &call.not_after, &call.fallback};
  for (std::size_t index = 0; index < 3; ++index) {
    if (!bounds[index]->has_value()) continue;
    reads.push_back(
        OperandRead{call.call_path + "." + std::string(temporal_field_name(kBoundFields[index])), 0,
                    **bounds[index]});
  }
  return ResolvedCall{std::move(call), std::move(reads)};
}

// Resolves the call first, so a failure in its arguments is returned in place of any operand
// finding.
OperandCheck check_temporal_call_operands(const AstTree& tree, AstNodeId id,
                                          const CallOperandKinds& kinds, bool qualified_only) {
  CallResolution resolution = resolve_temporal_call(tree, id);
  if (auto* failure = std::get_if<CallFailure>(&resolution)) return std::move(*failure);
  if (std::holds_alternative<CallNotApplicable>(resolution)) return CallNotApplicable{};
  const auto& call = std::get<TemporalCall>(std::get<ResolvedCall>(resolution).form);

  std::vector<Diagnostic> diagnostics;
  // No kind means that the name is not to be judged, and it gives no finding.
  if (std::optional<OperandKind> kind = checked_operand_kind(kinds, call.source, qualified_only);
      kind && !temporal_source_kind_accepted(call, *kind)) {
    diagnostics.push_back(report_temporal_operand_mismatch(call, operand_kind_word(*kind)));
  }
  const TemporalOperation operation = call.options.operation;
  // Bounds have their kinds tested for the two impute operations only.
  if (operation == TemporalOperation::ImputeDate ||
      operation == TemporalOperation::ImputeDateTime) {
    const TemporalType type = operation == TemporalOperation::ImputeDateTime
                                  ? TemporalType::DateTime
                                  : TemporalType::Date;
    const OperandKind wanted =
        type == TemporalType::DateTime ? OperandKind::DateTime : OperandKind::Date;
    const std::optional<std::string>* bounds[] = {&call.not_before, &call.not_after,
                                                  &call.fallback};
    for (std::size_t index = 0; index < 3; ++index) {
      if (!bounds[index]->has_value()) continue;
      const std::string& name = **bounds[index];
      std::optional<OperandKind> kind = checked_operand_kind(kinds, name, qualified_only);
      // Stricter than the test of the source: a bound must have exactly the imputed type. With
      // ImputeDate, a text source passes but a text bound is reported, as is a DateTime one.
      if (kind && *kind != wanted) {
        diagnostics.push_back(date_argument_type_diagnostic(
            call.call_path, type, temporal_field_name(kBoundFields[index]), name,
            operand_kind_word(*kind)));
      }
    }
  }
  return diagnostics;
}

}  // namespace quelt

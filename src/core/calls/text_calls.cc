/*
 * Resolves the text calls into prepared operations and checks that the source of pattern and case
 * calls is text. Each resolver reads the call site, decodes the options and returns a ResolvedCall
 * that also records the read of the source. The operand checks resolve the call again from the
 * tree, pass on a failure or CallNotApplicable unchanged, and only then look up the source's kind,
 * so no state is kept between calls.
 */
#include "core/calls/text_calls.h"

#include "core/ast/ast_node.h"
#include "core/calls/call_site.h"
#include "core/calls/operand_kind.h"
#include "core/calls/operand_reports.h"
#include "core/result.h"
#include "core/text/text_operand_diagnostic.h"

namespace quelt {

namespace {

CallLimitResource limit_resource_of(PortableRegexResource resource) {
  return resource == PortableRegexResource::Regex ? CallLimitResource::RegexSize
                                                  : CallLimitResource::SemanticDepth;
}

// Resolves a call, then runs `check` on the source's kind when it is to be
// compared.
template <typename Accepts, typename Report>
OperandCheck check_source_kind(CallResolution resolution, const CallOperandKinds& kinds,
                               std::string_view source, bool qualified_only, Accepts accepts,
                               Report report) {
  if (auto* failure = std::get_if<CallFailure>(&resolution)) return std::move(*failure);
  if (std::holds_alternative<CallNotApplicable>(resolution)) return CallNotApplicable{};
  std::vector<Diagnostic> diagnostics;
  std::optional<OperandKind> kind = checked_operand_kind(kinds, source, qualified_only);
  if (kind && !accepts(*kind)) diagnostics.push_back(report(operand_kind_word(*kind)));
  return diagnostics;
}

bool is_text(OperandKind kind) { return kind == OperandKind::Str; }

}  // namespace

CallResolution resolve_str_pad_call(const AstTree& tree, AstNodeId id) {
  std::optional<CallSite> site = read_call_site(tree, id, {CallOperation::StrPad});
  if (!site) return CallNotApplicable{};
  auto operation = check_pad_width_text(site->source, site->path, site->call->options.width);
  if (operation) return resolved_with_source_read(PadCall{*std::move(operation), {}}, *site);
  // A refusal splits three ways: NotCanonical makes the call not applicable, a refusal with a
  // diagnostic resolves with it pending, and one without a diagnostic fails with an empty list.
  if (operation.error() == PadWidthRefusal::NotCanonical) return CallNotApplicable{};
  std::optional<Diagnostic> pending = pad_width_diagnostic(operation.error(), site->path);
  if (!pending) return CallFailure{std::vector<Diagnostic>{}};
  // The operation slot stays empty, so users of a PadCall have to look at the pending diagnostic
  // before the operation; the source read is recorded all the same.
  return resolved_with_source_read(PadCall{std::nullopt, std::move(pending)}, *site);
}

CallResolution resolve_pattern_call(const AstTree& tree, AstNodeId id) {
  std::optional<CallSite> site =
      read_call_site(tree, id, {CallOperation::StrExtract, CallOperation::StrReplace});
  if (!site) return CallNotApplicable{};
  const CallOptions& options = site->call->options;
  // `missing` serves both operations and is decoded before the pattern, so a `missing` literal
  // that fails to decode is the failure returned even if the pattern would be refused too.
  QUELT_ASSIGN_OR_RETURN_WITH(std::optional<OwnedCell> missing,
                              decode_optional_slot(tree, options.missing), CallFailure);

  // Shared by both prepare calls below. Only a limit error becomes a failure, since it carries the
  // resource and limit to report.
  auto refused = [&](const ExtractRefusal& refusal) -> CallResolution {
    if (const auto* limit = std::get_if<PortableRegexLimitError>(&refusal)) {
      return CallFailure{CallLimitOverrun{limit_resource_of(limit->resource), limit->limit,
                                          site->path + ".pattern"}};
    }
    return CallNotApplicable{};
  };
  if (site->call->operation == CallOperation::StrExtract) {
    QUELT_ASSIGN_OR_RETURN_WITH(std::optional<OwnedCell> no_match,
                                decode_optional_slot(tree, options.no_match), CallFailure);
    // Without a group, "0" is used, by regex convention the whole match.
    QUELT_ASSIGN_OR_RETURN_WITH(ExtractOperation operation,
                                prepare_extract_operation(site->source, site->path, options.pattern,
                                                          options.group.value_or("0"),
                                                          std::move(missing), std::move(no_match)),
                                refused);
    return resolved_with_source_read(std::move(operation), *site);
  }
  // The extract branch has returned by now, so `missing` has not been moved from.
  QUELT_ASSIGN_OR_RETURN_WITH(ReplaceOperation operation,
                              prepare_replace_operation(site->source, site->path, options.pattern,
                                                        std::move(missing), options.replacement),
                              refused);
  return resolved_with_source_read(std::move(operation), *site);
}

OperandCheck check_pattern_call_operands(const AstTree& tree, AstNodeId id,
                                         const CallOperandKinds& kinds, bool qualified_only) {
  // Resolving comes before the qualified_only test so that failures of the call are still returned
  // in that mode.
  CallResolution resolution = resolve_pattern_call(tree, id);
  if (auto* failure = std::get_if<CallFailure>(&resolution)) return std::move(*failure);
  if (std::holds_alternative<CallNotApplicable>(resolution)) return CallNotApplicable{};
  std::vector<Diagnostic> diagnostics;
  // Unlike the other calls, a pattern call looks up no name at all while
  // only qualified names are looked up.
  if (qualified_only) return diagnostics;
  const ResolvedCallForm& form = std::get<ResolvedCall>(resolution).form;
  // A replace wraps an ExtractOperation, so source and path are read from the same type for both.
  // The std::get on ReplaceOperation relies on resolve_pattern_call yielding just these two forms.
  const ExtractOperation& operation = std::holds_alternative<ExtractOperation>(form)
                                          ? std::get<ExtractOperation>(form)
                                          : std::get<ReplaceOperation>(form).extract;
  const OperandKind kind = kinds.operand_kind(operation.source);
  if (kind != OperandKind::Unknown && kind != OperandKind::Str) {
    diagnostics.push_back(
        expected_string_diagnostic(operation.source, operation.spec_path, operand_kind_word(kind)));
  }
  return diagnostics;
}

StrCaseDecoding decode_str_case_call(const AstTree& tree, AstNodeId id) {
  std::optional<CallSite> site = read_call_site(tree, id, {CallOperation::StrCase});
  if (!site) return CallNotApplicable{};
  const CallOptions& options = site->call->options;
  AsciiSet delimiters;
  // Delimiters belong to Proper mode alone. Other modes fail if the option is given and otherwise
  // go on with a default-constructed set; Proper parses a given option and takes
  // default_case_delimiters() when there is none.
  if (options.case_mode != CaseMode::Proper) {
    if (options.delimiters) {
      return CallFailure{std::vector<Diagnostic>{
          delimiters_not_taken_diagnostic(site->path, case_mode_word(options.case_mode))}};
    }
  } else if (options.delimiters) {
    std::optional<AsciiSet> parsed = parse_case_delimiters(*options.delimiters);
    if (!parsed)
      return CallFailure{std::vector<Diagnostic>{case_delimiters_diagnostic(site->path)}};
    delimiters = *parsed;
  } else {
    delimiters = default_case_delimiters();
  }
  QUELT_ASSIGN_OR_RETURN_WITH(std::optional<OwnedCell> missing,
                              decode_optional_slot(tree, options.missing), CallFailure);
  std::optional<StrCaseCall> call = new_str_case_arguments(
      site->source, site->path, options.case_mode, delimiters, std::move(missing));
  if (!call) return CallNotApplicable{};
  return *std::move(call);
}

CallResolution resolve_str_case_call(const AstTree& tree, AstNodeId id) {
  StrCaseDecoding decoded = decode_str_case_call(tree, id);
  if (auto* failure = std::get_if<CallFailure>(&decoded)) return std::move(*failure);
  if (std::holds_alternative<CallNotApplicable>(decoded)) return CallNotApplicable{};
  StrCaseCall call = std::get<StrCaseCall>(std::move(decoded));
  // Built before the return statement moves `call`, because it is made from call_path and source.
  OperandRead read{call.call_path + ".source", 0, call.source};
  return ResolvedCall{std::move(call), {std::move(read)}};
}

OperandCheck check_str_case_operands(const AstTree& tree, AstNodeId id,
                                     const CallOperandKinds& kinds, bool qualified_only) {
  CallResolution resolution = resolve_str_case_call(tree, id);
  // Copies are needed because the resolution is moved into check_source_kind while the source goes
  // in as a view and the report uses the path. For a failed or not applicable call both stay
  // empty, and check_source_kind returns before using them.
  std::string source;
  std::string call_path;
  if (const auto* resolved = std::get_if<ResolvedCall>(&resolution)) {
    const auto& call = std::get<StrCaseCall>(resolved->form);
    source = call.source;
    call_path = call.call_path;
  }
  return check_source_kind(std::move(resolution), kinds, source, qualified_only, is_text,
                           [&](std::string_view actual) {
                             return report_text_operand_mismatch(source, call_path, actual);
                           });
}

}  // namespace quelt

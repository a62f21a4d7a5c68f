/*
 * Turns a call node of the syntax tree into a checked record, and later into the node the
 * evaluator runs, without binding a name itself. check_call_node runs the family check and lists
 * the arguments; its caller binds them, asks the finding helpers for the call's own diagnostics,
 * and hands the bound operands to assemble_builtin_call. Both stages share the family's record
 * through a pointer to const, so neither changes it. The helpers return nothing for families they
 * do not concern, so a caller may ask them about any resolved call.
 */
#include "core/specification/binder/builtin_call_binding.h"

#include <string_view>
#include <utility>
#include <variant>

#include "core/ast/ast_access.h"
#include "core/ast/call_operation.h"
#include "core/ast/literal_decoding.h"
#include "core/ast/spec_path.h"
#include "core/calls/builtin_argument_types.h"
#include "core/calls/builtin_call_check.h"
#include "core/calls/greatest_least_call.h"
#include "core/calls/operand_kind.h"
#include "core/calls/operand_reports.h"
#include "core/calls/resolved_call.h"
#include "core/calls/temporal_call.h"
#include "core/calls/temporal_verb_check.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/mapping_cut/mapping_cut.h"
#include "core/text/text_operand_diagnostic.h"
#include "core/text/text_position.h"

namespace quelt::binder {
namespace {

// The diagnostic a family record carries in place of its operation: a pad
// width that is not positive, a refused substring declaration, a template
// that does not parse, a pattern that does not compile or a group past the
// pattern's groups.
std::optional<Diagnostic> pending_call_refusal(const ResolvedCallForm& form) {
  // The record types are alternatives of one variant, so at most one of these tests matches and
  // their order is free.
  if (const auto* pad = std::get_if<PadCall>(&form)) return pad->pending;
  if (const auto* extract = std::get_if<ExtractOperation>(&form)) return extract->held_diagnostic;
  if (const auto* replace = std::get_if<ReplaceOperation>(&form)) {
    return replace->extract.held_diagnostic;
  }
  if (const auto* substring = std::get_if<SubstringCall>(&form)) {
    // The operation is either a diagnostic or a usable declaration, so finding no diagnostic here
    // means nothing is refused.
    if (const auto* refusal = std::get_if<Diagnostic>(&substring->operation)) return *refusal;
    return std::nullopt;
  }
  if (const auto* text_template = std::get_if<TemplateCall>(&form)) {
    // The has_value test guards the dereference below; a template in another state gives no
    // refusal.
    if (text_template->text_template.state() == TemplateState::Invalid &&
        text_template->text_template.problem().has_value()) {
      return text_template->text_template.problem()->diagnostic;
    }
  }
  return std::nullopt;
}

}  // namespace

// Arguments are listed even for a refused call, so the caller can still bind them and report their
// findings beside the refusal.
std::optional<CheckedCall> check_call_node(const AstTree& tree, AstNodeId node) {
  if (node >= tree.nodes.size()) return std::nullopt;
  const auto* call = tree.nodes[node].get_if<ast::CallNode>();
  if (call == nullptr) return std::nullopt;
  CheckedCall checked;
  checked.operation = call->operation;
  checked.family = builtin_family_of(call->operation);

  CallResolution resolution = quelt::check_builtin_call(tree, node);
  if (auto* failure = std::get_if<CallFailure>(&resolution)) {
    // A failure without diagnostics gives none, because a CheckedCall with neither failures nor a
    // record would tell the caller nothing.
    auto* diagnostics = std::get_if<std::vector<Diagnostic>>(failure);
    if (diagnostics == nullptr || diagnostics->empty()) return std::nullopt;
    checked.failures = std::move(*diagnostics);
  } else if (auto* resolved = std::get_if<ResolvedCall>(&resolution)) {
    // A check can succeed and still carry a refusal inside its record. Moving it to failures here
    // keeps the outcomes apart: resolved stays null whenever failures has an entry.
    if (std::optional<Diagnostic> refusal = pending_call_refusal(resolved->form)) {
      checked.failures.push_back(*std::move(refusal));
    } else {
      checked.resolved = std::make_shared<const ResolvedCall>(std::move(*resolved));
    }
  } else {
    return std::nullopt;
  }

  checked.arguments.reserve(call->arguments.size());
  // Call order is kept because the caller uses the index as the operand position in later checks.
  for (const TaggedNodeId& argument : call->arguments) {
    if (argument.id >= tree.nodes.size()) return std::nullopt;
    const AstNode& operand = tree.nodes[argument.id];
    CheckedArgument entry;
    entry.node = argument.id;
    entry.path = render_spec_path(tree.paths, operand.place.path);
    // An operand that is neither a name nor a literal keeps the default kind Node, and the caller
    // decodes it from its node id.
    if (const auto* name = operand.get_if<ast::NameNode>()) {
      entry.kind = ArgumentKind::Name;
      entry.name = name->text;
    } else if (const auto* literal = operand.get_if<ast::LiteralNode>()) {
      entry.kind = ArgumentKind::Literal;
      entry.literal = decode_literal_value(literal->literal);
      if (!entry.literal) return std::nullopt;
    }
    checked.arguments.push_back(std::move(entry));
  }
  return checked;
}

std::optional<Diagnostic> unknown_call_source_diagnostic(const ResolvedCall& call,
                                                         std::size_t position) {
  const ExtractOperation* pattern = std::get_if<ExtractOperation>(&call.form);
  // A replace call embeds an extract, so both families share the diagnostic below; position
  // matters only to templates.
  if (const auto* replace = std::get_if<ReplaceOperation>(&call.form)) pattern = &replace->extract;
  if (pattern != nullptr) {
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::ExtractUnknown, pattern->spec_path + ".source");
    diagnostic.with("identifier", json_string_value(pattern->source));
    return diagnostic;
  }
  if (const auto* text_template = std::get_if<TemplateCall>(&call.form)) {
    return unknown_template_variable_diagnostic(text_template->text_template, position);
  }
  return std::nullopt;
}

// The caller passes one kind for each argument, Unknown for one that did not bind, so the kinds
// stay in argument order.
std::optional<Diagnostic> check_extreme_call_kinds(const ResolvedCall& call,
                                                   std::span<const OperandKind> kinds) {
  const auto* extreme = std::get_if<GreatestLeastCall>(&call.form);
  if (extreme == nullptr) return std::nullopt;
  return check_extreme_kind_list(extreme->names, kinds, extreme->call_path);
}

// The answer comes from the record alone and does not depend on how the arguments were bound.
std::vector<Diagnostic> check_temporal_integer_literals(const ResolvedCall& call) {
  const auto* verb = std::get_if<TemporalVerbCall>(&call.form);
  if (verb == nullptr) return {};
  return check_builtin_argument_types(*verb);
}

std::optional<AssembledCall> assemble_builtin_call(const CheckedCall& call,
                                                   std::vector<BoundArgument> operands) {
  if (!call.resolved) return std::nullopt;
  // There is no default case: a family without its own case would be assembled with no operand
  // test.
  switch (call.family) {
    case BuiltinFamily::Temporal:
    case BuiltinFamily::Imputation:
    case BuiltinFamily::Template:
    case BuiltinFamily::Extreme:
      break;
    case BuiltinFamily::StrPad: {
      const auto* pad = std::get_if<PadCall>(&call.resolved->form);
      // The width sits in the record, so the text to pad is the single operand.
      if (pad == nullptr || !pad->operation || operands.size() != 1) return std::nullopt;
      break;
    }
    case BuiltinFamily::Substring: {
      const auto* substring = std::get_if<SubstringCall>(&call.resolved->form);
      // check_call_node already turns a held diagnostic into a failure; this test makes sure the
      // evaluator gets a real operation.
      if (substring == nullptr || !std::holds_alternative<SubstringOperation>(substring->operation) ||
          operands.size() != 1) {
        return std::nullopt;
      }
      break;
    }
    case BuiltinFamily::Rounding:
    case BuiltinFamily::StrCase:
    case BuiltinFamily::StrLength:
    case BuiltinFamily::StrDecimal:
    case BuiltinFamily::Extract:
    case BuiltinFamily::Replace:
    case BuiltinFamily::MappingOrCut:
      // A family of one operand.
      if (operands.size() != 1) return std::nullopt;
      break;
  }
  return AssembledCall{call.operation, call.family, call.resolved, std::move(operands)};
}

}  // namespace quelt::binder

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
#include "core/mapping_cut/mapping_cut.h"
#include "core/text/text_operand_diagnostic.h"
#include "core/text/text_position.h"

namespace quelt::binder {
namespace {

bool is_numeric_operand(OperandKind kind) {
  return kind == OperandKind::Int || kind == OperandKind::Float;
}

// The diagnostic a family record carries in place of its operation: a pad
// width that is not positive, a refused substring declaration, a template
// that does not parse, a pattern that does not compile or a group past the
// pattern's groups.
std::optional<Diagnostic> pending_call_refusal(const ResolvedCallForm& form) {
  if (const auto* pad = std::get_if<PadCall>(&form)) return pad->pending;
  if (const auto* extract = std::get_if<ExtractOperation>(&form)) return extract->held_diagnostic;
  if (const auto* replace = std::get_if<ReplaceOperation>(&form)) {
    return replace->extract.held_diagnostic;
  }
  if (const auto* substring = std::get_if<SubstringCall>(&form)) {
    if (const auto* refusal = std::get_if<Diagnostic>(&substring->operation)) return *refusal;
    return std::nullopt;
  }
  if (const auto* text_template = std::get_if<TemplateCall>(&form)) {
    if (text_template->text_template.state() == TemplateState::Invalid &&
        text_template->text_template.problem().has_value()) {
      return text_template->text_template.problem()->diagnostic;
    }
  }
  return std::nullopt;
}

// The present bounds of an impute call, in the order not_before, not_after,
// fallback: the operands after the source.
struct ImputeBound {
  std::string_view role;
  const std::string* name = nullptr;
};
std::vector<ImputeBound> present_impute_bounds(const TemporalCall& call) {
  std::vector<ImputeBound> bounds;
  if (call.not_before) bounds.push_back({"not_before", &*call.not_before});
  if (call.not_after) bounds.push_back({"not_after", &*call.not_after});
  if (call.fallback) bounds.push_back({"fallback", &*call.fallback});
  return bounds;
}

std::optional<Diagnostic> imputation_operand_kind(const TemporalCall& call, std::size_t position,
                                                  OperandKind kind) {
  const std::string_view word = operand_kind_word(kind);
  if (position == 0) {
    if (temporal_source_kind_accepted(call, kind)) return std::nullopt;
    return report_temporal_operand_mismatch(call, word);
  }
  const std::vector<ImputeBound> bounds = present_impute_bounds(call);
  if (position - 1 >= bounds.size()) return std::nullopt;
  const TemporalType type = call.options.operation == TemporalOperation::ImputeDateTime
                                ? TemporalType::DateTime
                                : TemporalType::Date;
  const OperandKind wanted =
      type == TemporalType::DateTime ? OperandKind::DateTime : OperandKind::Date;
  if (kind == wanted) return std::nullopt;
  const ImputeBound& bound = bounds[position - 1];
  return date_argument_type_diagnostic(call.call_path, type, bound.role, *bound.name, word);
}

}  // namespace

std::optional<CheckedCall> check_call_node(const AstTree& tree, AstNodeId node) {
  if (node >= tree.nodes.size()) return std::nullopt;
  const auto* call = tree.nodes[node].get_if<ast::CallNode>();
  if (call == nullptr) return std::nullopt;
  CheckedCall checked;
  checked.operation = call->operation;
  checked.family = builtin_family_of(call->operation);

  CallResolution resolution = quelt::check_builtin_call(tree, node);
  if (auto* failure = std::get_if<CallFailure>(&resolution)) {
    auto* diagnostics = std::get_if<std::vector<Diagnostic>>(failure);
    if (diagnostics == nullptr || diagnostics->empty()) return std::nullopt;
    checked.failures = std::move(*diagnostics);
  } else if (auto* resolved = std::get_if<ResolvedCall>(&resolution)) {
    if (std::optional<Diagnostic> refusal = pending_call_refusal(resolved->form)) {
      checked.failures.push_back(*std::move(refusal));
    } else {
      checked.resolved = std::make_shared<const ResolvedCall>(std::move(*resolved));
    }
  } else {
    return std::nullopt;
  }

  checked.arguments.reserve(call->arguments.size());
  for (const TaggedNodeId& argument : call->arguments) {
    if (argument.id >= tree.nodes.size()) return std::nullopt;
    const AstNode& operand = tree.nodes[argument.id];
    CheckedArgument entry;
    entry.node = argument.id;
    entry.path = render_spec_path(tree.paths, operand.place.path);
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

std::optional<Diagnostic> check_builtin_operand_kind(const ResolvedCall& call,
                                                     std::size_t position, OperandKind kind) {
  if (kind == OperandKind::Unknown) return std::nullopt;
  const std::string_view word = operand_kind_word(kind);
  const bool text = kind == OperandKind::Str;
  const ResolvedCallForm& form = call.form;
  if (const auto* rounding = std::get_if<RoundingCall>(&form)) {
    if (is_numeric_operand(kind)) return std::nullopt;
    return report_numeric_operand_mismatch(rounding->source, rounding->call_path, word);
  }
  if (const auto* decimal = std::get_if<StrDecimalCall>(&form)) {
    if (is_numeric_operand(kind)) return std::nullopt;
    return report_amount_operand_mismatch(decimal->source, decimal->call_path, word);
  }
  if (const auto* str_case = std::get_if<StrCaseCall>(&form)) {
    if (text) return std::nullopt;
    return report_text_operand_mismatch(str_case->source, str_case->call_path, word);
  }
  if (const auto* substring = std::get_if<SubstringCall>(&form)) {
    const auto* operation = std::get_if<SubstringOperation>(&substring->operation);
    if (text || operation == nullptr) return std::nullopt;
    return text_argument_type_diagnostic(operation->source, operation->spec_path, word);
  }
  if (const auto* length = std::get_if<TextLengthOperation>(&form)) {
    if (text) return std::nullopt;
    return text_argument_type_diagnostic(length->source, length->spec_path, word);
  }
  const ExtractOperation* pattern = std::get_if<ExtractOperation>(&form);
  if (const auto* replace = std::get_if<ReplaceOperation>(&form)) pattern = &replace->extract;
  if (pattern != nullptr) {
    if (text) return std::nullopt;
    return expected_string_diagnostic(pattern->source, pattern->spec_path, word);
  }
  if (const auto* text_template = std::get_if<TemplateCall>(&form)) {
    if (text) return std::nullopt;
    return check_text_operand_type(text_template->text_template, position, word);
  }
  if (const auto* mapping = std::get_if<MappingCall>(&form)) {
    if (text) return std::nullopt;
    return report_mapping_text_mismatch(mapping->source, mapping->call_path, word);
  }
  if (const auto* cut = std::get_if<CutCall>(&form)) {
    if (is_numeric_operand(kind)) return std::nullopt;
    return report_mapping_numeric_mismatch(cut->source, cut->call_path, word);
  }
  if (const auto* verb = std::get_if<TemporalVerbCall>(&form)) {
    if (temporal_verb_operand_accepted(verb->verb, static_cast<std::uint32_t>(position), kind)) {
      return std::nullopt;
    }
    return report_date_arithmetic_mismatch(*verb, position, word);
  }
  if (const auto* imputation = std::get_if<TemporalCall>(&form)) {
    return imputation_operand_kind(*imputation, position, kind);
  }
  // str_pad, greatest and least take values of any kind here.
  return std::nullopt;
}

std::optional<Diagnostic> unknown_call_source_diagnostic(const ResolvedCall& call,
                                                         std::size_t position) {
  const ExtractOperation* pattern = std::get_if<ExtractOperation>(&call.form);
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

std::optional<Diagnostic> check_extreme_call_kinds(const ResolvedCall& call,
                                                   std::span<const OperandKind> kinds) {
  const auto* extreme = std::get_if<GreatestLeastCall>(&call.form);
  if (extreme == nullptr) return std::nullopt;
  return check_extreme_kind_list(extreme->names, kinds, extreme->call_path);
}

std::vector<Diagnostic> check_temporal_integer_literals(const ResolvedCall& call) {
  const auto* verb = std::get_if<TemporalVerbCall>(&call.form);
  if (verb == nullptr) return {};
  return check_builtin_argument_types(*verb);
}

std::optional<AssembledCall> assemble_builtin_call(const CheckedCall& call,
                                                   std::vector<BoundArgument> operands) {
  if (!call.resolved) return std::nullopt;
  switch (call.family) {
    case BuiltinFamily::Temporal:
    case BuiltinFamily::Imputation:
    case BuiltinFamily::Template:
    case BuiltinFamily::Extreme:
      break;
    case BuiltinFamily::StrPad: {
      const auto* pad = std::get_if<PadCall>(&call.resolved->form);
      if (pad == nullptr || !pad->operation || operands.size() != 1) return std::nullopt;
      break;
    }
    case BuiltinFamily::Substring: {
      const auto* substring = std::get_if<SubstringCall>(&call.resolved->form);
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
      if (operands.size() != 1) return std::nullopt;
      break;
  }
  return AssembledCall{call.operation, call.family, call.resolved, std::move(operands)};
}

}  // namespace quelt::binder

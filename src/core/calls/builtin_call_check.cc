/*
 * Sends a built-in call to the checks of its operation's family. One switch resolves the arguments
 * into a typed record, the other compares operand kinds, and both answer not applicable for a node
 * that is no call. The checks behind the second switch take the node id rather than a resolved
 * record, so the two entry points can be called independently.
 */
#include "core/calls/builtin_call_check.h"

#include "core/ast/ast_access.h"
#include "core/calls/builtin_family.h"
#include "core/calls/mapping_or_cut_call.h"
#include "core/calls/numeric_calls.h"
#include "core/calls/substring_call.h"
#include "core/calls/template_call.h"
#include "core/calls/temporal_call.h"
#include "core/calls/text_calls.h"
#include "core/calls/temporal_verb_check.h"
#include "core/calls/greatest_least_call.h"
#include "core/ast/specification.h"

namespace quelt {

CallResolution check_builtin_call(const AstTree& tree, AstNodeId id) {
  const auto* call = ast_node(tree, id).get_if<ast::CallNode>();
  if (call == nullptr) return CallNotApplicable{};
  // The switch has no default, so a compiler that warns about unhandled enumerators points here
  // when a family is added. Both switches need the new case.
  switch (builtin_family_of(call->operation)) {
    case BuiltinFamily::Extreme:
      return check_greatest_least_call(tree, id);
    case BuiltinFamily::MappingOrCut:
      return resolve_mapping_or_cut_call(tree, id);
    case BuiltinFamily::StrPad:
      return resolve_str_pad_call(tree, id);
    case BuiltinFamily::Substring:
    case BuiltinFamily::StrLength:
      return resolve_substring_call(tree, id);
    case BuiltinFamily::Extract:
    case BuiltinFamily::Replace:
      return resolve_pattern_call(tree, id);
    case BuiltinFamily::Template:
      return check_template_call_arguments(tree, id);
    case BuiltinFamily::StrCase:
      return resolve_str_case_call(tree, id);
    case BuiltinFamily::Rounding:
      return resolve_rounding_call(tree, id);
    case BuiltinFamily::StrDecimal:
      return resolve_str_decimal_call(tree, id);
    case BuiltinFamily::Imputation:
      return resolve_temporal_call(tree, id);
    case BuiltinFamily::Temporal:
      return check_temporal_verb_call(tree, id);
  }
  // Reached only for a family value without a case above.
  return CallNotApplicable{};
}

// The whole specification is a parameter because the template and rounding checks take it; the
// other families get by with its tree.
OperandCheck check_builtin_call_operands(const Specification& specification, AstNodeId id,
                                         const CallOperandKinds& kinds, bool qualified_only) {
  const AstTree& tree = specification.tree;
  const auto* call = ast_node(tree, id).get_if<ast::CallNode>();
  if (call == nullptr) return CallNotApplicable{};
  switch (builtin_family_of(call->operation)) {
    case BuiltinFamily::Extreme:
      return check_greatest_least_operands(tree, id, kinds, qualified_only);
    case BuiltinFamily::MappingOrCut:
    case BuiltinFamily::StrPad:
      // An empty list means the call applies and has nothing to report, which callers can tell
      // apart from not applicable.
      return std::vector<Diagnostic>{};
    case BuiltinFamily::Substring:
    case BuiltinFamily::StrLength:
      return check_substring_operands(tree, id, kinds, qualified_only);
    case BuiltinFamily::Extract:
    case BuiltinFamily::Replace:
      return check_pattern_call_operands(tree, id, kinds, qualified_only);
    case BuiltinFamily::Template:
      return check_template_call_operands(specification, id, kinds, qualified_only);
    case BuiltinFamily::StrCase:
      return check_str_case_operands(tree, id, kinds, qualified_only);
    case BuiltinFamily::Rounding:
      // Rounding gets neither the kinds nor the qualified-only switch, so that switch has no
      // effect on this family.
      return check_rounding_operands(specification, id);
    case BuiltinFamily::StrDecimal:
      return check_str_decimal_operands(tree, id, kinds, qualified_only);
    case BuiltinFamily::Imputation:
      return check_temporal_call_operands(tree, id, kinds, qualified_only);
    case BuiltinFamily::Temporal:
      return check_temporal_verb_operands(tree, id, kinds, qualified_only);
  }
  return CallNotApplicable{};
}

// Turns the three outcomes of the argument check into two: a failure of either sort, or nothing
// for a resolved call, whose record is dropped here.
std::optional<CallCheckFailure> builtin_call_failure(const AstTree& tree, AstNodeId id) {
  CallResolution resolution = check_builtin_call(tree, id);
  if (auto* failure = std::get_if<CallFailure>(&resolution)) return std::move(*failure);
  if (std::holds_alternative<CallNotApplicable>(resolution)) return CallNotApplicable{};
  return std::nullopt;
}

}  // namespace quelt

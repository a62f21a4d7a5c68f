/*
 * Resolves greatest and least calls and checks that their operands can be compared. The operand
 * check first repeats the argument check, then gathers one kind per name and hands both lists to
 * the kind comparison, which yields at most one diagnostic per call.
 */
#include "core/calls/greatest_least_call.h"

#include "core/ast/ast_access.h"
#include "core/calls/call_site.h"
#include "core/calls/operand_kind.h"
#include "core/calls/name_lists.h"
#include "core/diagnostic/diagnostic_kind.h"

namespace quelt {

namespace {

// Int and float compare with each other; every other kind only with itself.
bool comparable(OperandKind first, OperandKind other) {
  auto numeric = [](OperandKind kind) {
    return kind == OperandKind::Int || kind == OperandKind::Float;
  };
  return first == other || (numeric(first) && numeric(other));
}

}  // namespace

std::optional<Diagnostic> check_extreme_kind_list(std::span<const std::string> names,
                                                  std::span<const OperandKind> kinds,
                                                  std::string_view call_path) {
  // The lists are parallel and indexed together below, so differing lengths are not judged, and
  // front() needs at least one kind.
  if (kinds.empty() || names.size() != kinds.size()) return std::nullopt;
  // Unknown kinds are ruled out in a pass of their own, so that one late in the list also prevents
  // a report about an earlier pair.
  for (const OperandKind kind : kinds) {
    if (kind == OperandKind::Unknown) return std::nullopt;
  }
  for (const OperandKind kind : kinds) {
    // Comparing with the first kind is enough, because comparability carries over between kinds.
    // Int, Float, Str passes the second and fails on the third, and the one diagnostic then lists
    // all three operands.
    if (comparable(kinds.front(), kind)) continue;
    JsonArray sources;
    JsonArray types;
    for (std::size_t index = 0; index < kinds.size(); ++index) {
      sources.push_back(json_string_value(names[index]));
      types.push_back(json_string_value(operand_kind_word(kinds[index])));
    }
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ExtremeIncomparable, call_path);
    diagnostic.with("sources", JsonValue::array(std::move(sources)))
        .with("types", JsonValue::array(std::move(types)));
    return diagnostic;
  }
  return std::nullopt;
}

CallResolution check_greatest_least_call(const AstTree& tree, AstNodeId id) {
  const ast::CallNode* call =
      call_node_of(tree, id, {CallOperation::Greatest, CallOperation::Least});
  if (call == nullptr) return CallNotApplicable{};
  GreatestLeastCall resolved;
  resolved.greatest = call->operation == CallOperation::Greatest;
  for (std::optional<std::string>& name : call_argument_names(tree, call->arguments)) {
    // A single argument that is no name makes the whole call not applicable, even when names
    // before it were already collected.
    if (!name) return CallNotApplicable{};
    resolved.names.push_back(*std::move(name));
  }
  resolved.call_path = render_node_spec_path(tree, id);
  // The reads are built from the path and names, so this must come before the record is moved into
  // the result.
  std::vector<OperandRead> reads = greatest_least_reads(resolved.call_path, 0, resolved.names);
  return ResolvedCall{std::move(resolved), std::move(reads)};
}

OperandCheck check_greatest_least_operands(const AstTree& tree, AstNodeId id,
                                           const CallOperandKinds& kinds, bool qualified_only) {
  CallResolution resolution = check_greatest_least_call(tree, id);
  if (auto* failure = std::get_if<CallFailure>(&resolution)) return std::move(*failure);
  if (std::holds_alternative<CallNotApplicable>(resolution)) return CallNotApplicable{};
  const auto& call = std::get<GreatestLeastCall>(std::get<ResolvedCall>(resolution).form);
  std::vector<OperandKind> found;
  for (const std::string& name : call.names) {
    std::optional<OperandKind> kind = checked_operand_kind(kinds, name, qualified_only);
    // One skipped or unknown name ends the check without a report; the remaining operands are not
    // compared among themselves.
    if (!kind) return std::vector<Diagnostic>{};
    found.push_back(*kind);
  }
  std::vector<Diagnostic> diagnostics;
  if (std::optional<Diagnostic> incomparable =
          check_extreme_kind_list(call.names, found, call.call_path)) {
    diagnostics.push_back(*std::move(incomparable));
  }
  return diagnostics;
}

}  // namespace quelt

// Binding of the derivations that hold lists: built-in operation calls with
// their arguments, project function calls, and the candidates of
// first_available.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ast/ast_fwd.h"
#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/calls/builtin_family.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/plan_error.h"

namespace quelt::binder {

// How an argument's value kind is found for the argument-kind check.
enum class KindRule : std::uint8_t {
  None,       // no check
  Declared,   // the name tables' type of the argument's name
  RowOnly,    // as Declared in a row scope, none in a column scope
  Source,     // a read column's kind through its source, else as Declared
  Dotted,     // dotted_name_kind
  WholeCall,  // as Source, the kinds checked together after the last argument
};

KindRule kind_rule_of(BuiltinFamily family);

// A built-in call: its family check, then each argument bound and its kind
// checked against what the family takes, the call's own finding for a source
// name that does not resolve, the whole-call checks (greatest and least, float
// literals of temporal verbs); the call is assembled only when nothing was
// found wrong with it, and is Unbound otherwise.
std::expected<BoundDerivation, PlanError> bind_call_node(DerivationBindingContext& scope, AstNodeId node,
                                                         std::uint64_t owner);
std::expected<BoundDerivation, PlanError> bind_function_node(DerivationBindingContext& scope,
                                                             const ast::FunctionNode& call);

// The sources of a first_available with its `missing` value.
struct DecodedCandidates {
  std::vector<SourceExpression> sources;
  std::optional<OwnedCell> missing;
};
// None when a source cannot be decoded or `missing` is no literal.
std::optional<DecodedCandidates> decode_candidate_list(const AstTree& tree,
                                                       const ast::FirstAvailableNode& node);

// Row scopes: any finding makes the whole list Unbound.
std::expected<BoundDerivation, PlanError> bind_candidates_row_aware(
    DerivationBindingContext& scope, const DecodedCandidates& candidates, std::string_view path,
    std::uint64_t owner);
// Column scopes: Unbound candidates are dropped and the rest kept; a
// NameText candidate stays a name unless `box_name_candidates`.
std::expected<BoundDerivation, PlanError> bind_candidates(DerivationBindingContext& scope,
                                                          bool box_name_candidates,
                                                          const DecodedCandidates& candidates,
                                                          std::string_view path,
                                                          std::uint64_t owner);

}  // namespace quelt::binder

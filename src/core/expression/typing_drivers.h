// The typing drivers: one per kind of scope a binder types expressions in.
// Each runs the same check over one bound expression and returns its
// findings in the order they were raised; none changes the expression or
// the scope.
//
// In Predicate mode the expression is walked as a truth value, in Value mode
// as a value outside any numeric position. In Aggregate mode the reductions
// and the names read outside them are checked instead (the binder has
// already refused every literal and truth-valued form that the walks would
// look at). The qualified-names flag, which only the aggregate binder sets,
// leaves a reduction of a dotted column name untyped.
#pragma once

#include <vector>

#include "core/expression/type_finding.h"
#include "core/expression/typing_scopes.h"

namespace quelt {

struct BoundExpression;
struct TypingScope;
struct RelationScope;

// The check itself, over any scope that answers types.
std::vector<TypeFinding> collect_scope_type_findings(const BoundExpression& bound,
                                                     const ValueTypeScope& scope,
                                                     bool qualified_names);

std::vector<TypeFinding> collect_type_findings_for_drivers(const BoundExpression& bound,
                                                           const TypingScope& scope,
                                                           bool qualified_names);
std::vector<TypeFinding> collect_type_findings_for_relations(const BoundExpression& bound,
                                                             const RelationScope& scope,
                                                             bool qualified_names);
std::vector<TypeFinding> collect_type_findings(const BoundExpression& bound,
                                               const BaseRowScope& scope, bool qualified_names);
std::vector<TypeFinding> collect_type_findings_for_pairs(const BoundExpression& bound,
                                                         const PairScope& scope,
                                                         bool qualified_names);
std::vector<TypeFinding> collect_type_findings_for_aggregates(const BoundExpression& bound,
                                                              const AggregateScope& scope,
                                                              bool qualified_names);

}  // namespace quelt

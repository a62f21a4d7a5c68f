// The `when` predicates of case derivations: every name a predicate reads is
// resolved in the derivation's context, an unknown name becomes a predicate
// finding, and a predicate whose names all resolve is typed and bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/specification/plan_error.h"

namespace quelt {
struct BoundExpression;
struct FindingCause;
struct TypingScope;
}  // namespace quelt

namespace quelt::binder {

struct BoundCondition;
struct DerivationBindingContext;

// Binds the predicate of the expression node `when`. Null when a finding
// was recorded instead: in a row scope any finding since `case_mark` (where
// the whole case began) counts, so a later branch yields no bound predicate
// once an earlier one failed; in a column scope only the predicate's own.
std::expected<std::shared_ptr<const BoundCondition>, PlanError> bind_case_predicate(
    DerivationBindingContext& scope, AstNodeId when, std::size_t case_mark);

// Rewrites, from `start` on, the findings that name resolution recorded for
// a predicate's names into predicate findings (a withheld finding stays
// withheld): an unknown reference, an output reference to no column and a
// qualified reference to an unknown field become PredicateUnknownField; an
// output reference to a name a dataset declares becomes
// PredicateUnresolvableName, suggesting that dataset's qualifier. Internal
// when the scope has no qualifier for that dataset; every other finding is
// kept.
std::expected<void, PlanError> rewrite_predicate_findings(std::vector<FindingCause>& findings,
                                                          std::size_t start,
                                                          const TypingScope& scope);

// The one qualifier a bare name may be written with in the context: the
// qualified name, or else the joined input with a declared key, whose
// columns hold it. None when none does or more than one does.
std::optional<std::string_view> unique_qualifier_for_name(const DerivationBindingContext& context,
                                                          std::string_view name);

// The qualifier of the scope's dataset at position `id`; none when the scope
// has none there.
std::optional<std::string_view> find_qualifier_by_id(const TypingScope& scope, std::uint64_t id);

// A copy of the predicate for the context that reads it, whose float NULLIF
// calls are those the kinds of the names it reads there make float.
BoundExpression prepare_predicate(const DerivationBindingContext& context,
                                  const BoundExpression& predicate);

}  // namespace quelt::binder

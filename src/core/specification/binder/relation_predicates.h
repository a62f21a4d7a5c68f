// The predicates of named intermediates that relate one dataset's rows to
// another's (relation predicates) and the predicates of pair lookups over
// their left and right records. Both resolve every name the compiled
// expression reads, record a finding for each name they cannot resolve, type
// the expression in their context and finish it into the predicate the plan
// evaluates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/plan_error.h"

namespace quelt {
struct BoundExpression;
struct PairScope;
}  // namespace quelt

namespace quelt::binder {

// What the caller states about a relation predicate: the intermediate that
// owns it and the dataset whose columns it reads as its own, with the
// columns' kinds and which of them may be read.
struct RelationContext {
  std::string intermediate;
  std::string own_dataset;
  std::vector<std::string> own_columns;
  std::vector<KindIndex> own_column_kinds;
  std::function<bool(std::size_t)> column_filter;
};

enum class PredicateReferenceKind : std::uint8_t { OwnColumn = 0, OtherColumn = 1 };

// One resolved name: an own column by position, or an entry of the other
// columns list (for pair predicates, the pair scope's column position).
struct PredicateReference {
  PredicateReferenceKind kind = PredicateReferenceKind::OwnColumn;
  std::uint64_t position = 0;
  std::string name;
};

// A column of another dataset the predicate reads. The dataset number is 0
// for the column kind table's base entry; the other entries count from 1 in
// table order with the base entry skipped.
struct OtherColumn {
  std::uint64_t dataset = 0;
  std::uint64_t column = 0;
  std::string name;
  friend bool operator==(const OtherColumn&, const OtherColumn&) = default;
};

struct BoundPredicate {
  std::shared_ptr<const BoundExpression> expression;
  // One per name, sorted by name; the read's kind is the reference's kind
  // and its target the reference's position.
  std::vector<BoundRead> reads;
  std::vector<OtherColumn> other_columns;
  // The checker's diagnostics when they travel with the predicate.
  std::vector<Diagnostic> diagnostics;
};

// None when the predicate failed (its findings were recorded).
using PredicateOutcome = std::optional<BoundPredicate>;

// Names are own columns (qualified by the own dataset, or bare when
// `bare_names_are_own`), then columns of another dataset of the table.
// Unresolved names are LookupSelectionReference findings, withheld when the
// table declines to report the column. Type findings never fail a relation
// predicate: they are recorded when `report_type_findings`, else they travel
// with the predicate.
std::expected<PredicateOutcome, PlanError> bind_relation_predicate(
    const BoundExpression& expression, const RelationContext& context, bool bare_names_are_own,
    const ColumnKindTable& table, bool report_type_findings, std::vector<FindingCause>& findings);

// Names resolve in the pair scope; an unknown one is LookupPairReference.
// Every type finding is recorded and fails the predicate.
std::expected<PredicateOutcome, PlanError> bind_pair_predicate(const BoundExpression& expression,
                                                               std::string_view intermediate,
                                                               const PairScope& scope,
                                                               std::vector<FindingCause>& findings);

// Every read of an other column must name an entry of `others` by position
// and carry its name (else UnavailableColumn), and every entry must be named
// and read (else UnusedName). On success the predicate holds `others` and no
// diagnostics.
std::expected<BoundPredicate, SourceNameFailure> check_other_column_reads(
    BoundPredicate predicate, std::vector<OtherColumn> others);

BoundPredicate attach_type_diagnostics(BoundPredicate predicate,
                                       std::vector<Diagnostic> diagnostics);

}  // namespace quelt::binder

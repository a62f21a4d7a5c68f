// The expressions of a pair relation: its key expressions over the left
// side and its derivations over the pair record, each bound through the
// binder in the pair's catalog, and the derived relation they form with the
// stored columns they read.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/pairs/pair_catalog.h"
#include "core/specification/pairs/pair_sides.h"
#include "core/specification/plan_error.h"
#include "core/value/owned_cell.h"

namespace quelt::binder {
struct BoundDerivation;
}  // namespace quelt::binder

namespace quelt {

// One expression the binder is asked to bind: at `column` of the record,
// seeing the `visible` positions, with the left side as its driver.
struct PairExpressionRequest {
  AstNodeId node = 0;
  std::uint64_t column = 0;
  std::span<const std::uint64_t> visible;
  const PairCatalog& catalog;
  std::span<const IntermediateField> outputs;
  std::string_view driver;
};

// The binder as a pair relation reaches it: its recursive step in a child
// context over the pair record, the binding of a pair's filter, and the
// diagnostic of an expression that did not compile. A null answer means
// the binder reported (its findings are in the list).
class PairExpressionBinder {
 public:
  virtual ~PairExpressionBinder() = default;
  virtual std::expected<std::shared_ptr<const binder::BoundDerivation>, PlanError> bind_derivation(
      const PairExpressionRequest& request, std::vector<FindingCause>& findings) = 0;
  virtual std::expected<std::shared_ptr<const BoundExpression>, PlanError> bind_pair_filter(
      const std::shared_ptr<const BoundExpression>& predicate, std::string_view pair_id,
      const PairRecordScope& scope, std::vector<FindingCause>& findings) = 0;
  virtual Diagnostic expression_failure_diagnostic(const ExpressionPolicyViolation& violation,
                                                   std::string_view spec_path,
                                                   std::string_view text) = 0;
};

struct BoundPairExpression {
  std::shared_ptr<const binder::BoundDerivation> derivation;
  std::string spec_path;
  std::uint64_t column = 0;
};

struct UnconvertibleSubstitute {
  std::string spec_path;
  OwnedCell value;
};

// What the run evaluates over donor records: the stored columns read from
// the donor ("donor." and the position), then the bound expressions.
struct DerivedRelation {
  std::vector<std::uint64_t> typed_positions;
  std::vector<IntermediateField> outputs;
  std::vector<std::uint8_t> column_types;
  std::vector<std::string> donor_columns;
  std::vector<BoundPairExpression> expressions;
  std::vector<UnconvertibleSubstitute> substitutes;
  std::uint64_t stored_columns = 0;
};

// Binds one expression; the binder's unknown-name findings appended during
// the call (unwrapped from Withheld) become LookupPairReference for the pair.
std::expected<std::shared_ptr<const binder::BoundDerivation>, PlanError> bind_pair_expression(
    PairExpressionBinder& binder, const PairExpressionRequest& request, std::string_view pair_id,
    std::vector<FindingCause>& findings);

DerivedRelation build_derived_relation(std::uint64_t stored_columns,
                                       std::span<const IntermediateField> outputs,
                                       std::span<const std::uint8_t> column_types,
                                       std::vector<BoundPairExpression> expressions,
                                       std::vector<UnconvertibleSubstitute> substitutes,
                                       std::vector<std::uint64_t> typed_positions);

// LookupPairReference: a name the pair scope does not know.
Diagnostic pair_reference_diagnostic(std::string_view path, std::string_view intermediate,
                                     std::string_view identifier);
Diagnostic pair_key_reference_diagnostic(std::string_view path, std::string_view intermediate,
                                         std::string_view identifier);

}  // namespace quelt

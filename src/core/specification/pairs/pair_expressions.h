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

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/specification/finding_cause_fwd.h"
#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/pairs/pair_catalog.h"
#include "core/specification/pairs/pair_sides.h"
#include "core/specification/plan_error.h"
#include "core/value/owned_cell.h"

namespace quelt::binder {
class BinderServices;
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

struct BoundPairExpression {
  std::shared_ptr<const binder::BoundDerivation> derivation;
  std::string spec_path;
  std::uint64_t column = 0;
};

// A derivation's declared `unconvertible` substitute: the spec path of the
// derivation's entry, which names its handler, the value, and the column
// the derivation computes.
struct UnconvertibleSubstitute {
  std::string spec_path;
  OwnedCell value;
  std::uint64_t column = 0;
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

// Binds one expression through the binder over the pair catalog: the left
// side drives it, both sides are read by their names at their record
// positions, and a bare name is a visible column of the catalog. The
// binder's unknown-name findings appended during the call (unwrapped from
// Withheld) become LookupPairReference for the pair. Null when the binder
// reported.
std::expected<std::shared_ptr<const binder::BoundDerivation>, PlanError> bind_pair_expression(
    binder::BinderServices& services, const AstTree& tree, const PairExpressionRequest& request,
    std::string_view pair_id, std::vector<FindingCause>& findings);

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

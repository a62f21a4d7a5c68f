// The binding of a specification's named intermediates, once per dataset
// before any data is read: in plan order, each pair relation is bound and
// registered as one more input; each plain intermediate gets its donor, its
// derivations, keys, nearest selection, filter, order, readable columns,
// range and verifications bound into a lookup record, or a failed record.
// Findings that only repeat an earlier failure are withheld.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/specification/pairs/pair_expressions.h"

namespace quelt {

class OperationKinds;
struct TypingScope;

// The plan a derived intermediate's derivations bind into: the current-row
// fields they read, the positions of its typed derivations and the donor's
// field count.
struct DerivedIntermediatePlan {
  std::vector<CurrentRowRead> current_reads;
  std::vector<std::uint64_t> typed_columns;
  std::uint64_t donor_field_count = 0;
};

struct DerivationBindingRequest {
  const IntermediatePlan& plan;
  std::string_view donor_name;
  std::span<const IntermediateField> donor_fields;
  // SELF's readable declared columns; null for an input donor.
  const std::vector<std::uint64_t>* readable;
  std::span<const BoundIntermediate> bound;
  std::span<const LookupInputSchema> inputs;
  std::uint64_t base_input = 0;
};

// `fields` is the donor's fields followed by the derived fields when the
// derivations were checked; `plan` is null when something was reported or
// an intermediate the derivations may read failed.
struct DerivationBindingResult {
  std::optional<std::vector<IntermediateField>> fields;
  std::shared_ptr<const DerivedIntermediatePlan> plan;
};

// The binding of an intermediate's per-record derivations.
class IntermediateDerivationBinder {
 public:
  virtual ~IntermediateDerivationBinder() = default;
  virtual std::expected<DerivationBindingResult, PlanError> bind_intermediate_derivations(
      const DerivationBindingRequest& request, std::vector<FindingCause>& findings) = 0;
};

struct RelationPredicateRequest {
  std::string_view id;
  std::string_view spec_path;  // the filter's
  bool self_donor = false;
  std::span<const IntermediateField> fields;
  const TypingScope& catalog;
  std::span<const LookupInputSchema> inputs;
  std::uint64_t base_input = 0;
  // Whether the filter's type findings are appended.
  bool report_types = true;
};

// The binder of an intermediate's filter against the lookup's fields: the
// bound filter, or none after appending its findings.
class RelationPredicateBinder {
 public:
  virtual ~RelationPredicateBinder() = default;
  virtual std::expected<std::optional<BoundLookupFilter>, PlanError> bind_relation_predicate(
      const std::shared_ptr<const BoundExpression>& predicate,
      const RelationPredicateRequest& request, std::vector<FindingCause>& findings) = 0;
};

struct IntermediateBindingContext {
  const AstTree& tree;
  const OperationKinds& operations;
  std::span<const IntermediateDeclaration> declarations;
  KeyExpressionBinder& keys;
  IntermediateDerivationBinder& derivations;
  RelationPredicateBinder& predicates;
  PairExpressionBinder& pairs;
};

struct IntermediateBindingInputs {
  std::span<const LookupInputSchema> inputs;
  std::uint64_t base_input = 0;
  // The dataset's declared columns with their declared types.
  std::span<const IntermediateField> declared_columns;
  // The declared columns an intermediate over SELF may read; none when
  // absent.
  const std::vector<std::uint64_t>* readable_self = nullptr;
};

std::expected<BoundIntermediates, PlanError> bind_intermediates(
    const IntermediatePlans& plans, const IntermediateBindingInputs& inputs,
    const IntermediateBindingContext& context, std::vector<FindingCause>& findings);

}  // namespace quelt

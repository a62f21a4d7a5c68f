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

#include "core/specification/intermediate_derivations/derivation_binding.h"
#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/specification/pairs/pair_expressions.h"

namespace quelt {

class OperationKinds;

struct IntermediateBindingContext {
  const AstTree& tree;
  const OperationKinds& operations;
  std::span<const IntermediateDeclaration> declarations;
  KeyExpressionBinder& keys;
  // The binder's services, through which derivations are bound.
  binder::BinderServices& services;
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

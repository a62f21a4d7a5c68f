// Planning the named intermediates of a specification: the limits, the SELF
// rules, the dependency order with its cycle check, and one plan per
// intermediate with its source, keys, filter, order, selection,
// verifications and checked derivations.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/calls/labelled_entry.h"
#include "core/calls/site_checks.h"
#include "core/specification/intermediates/intermediate_plan.h"

namespace quelt::binder {
struct CheckedProjectCalls;
}  // namespace quelt::binder

namespace quelt {

struct Specification;
struct SubtreeCheckContext;

inline constexpr std::uint64_t kIntermediateColumnLimit = 1024;
inline constexpr std::uint64_t kIntermediateOrderLimit = 1024;
inline constexpr std::uint64_t kIntermediateDerivationLimit = 1024;

struct IntermediateOrderContext {
  // The subtree check of derivations and key match values; its
  // intermediates are the specification's.
  const SubtreeCheckContext& subtree;
  // Present when binding the project-function calls succeeded.
  const binder::CheckedProjectCalls* calls = nullptr;
};

// `input_names` are the declared inputs in order. Details (label and spec
// path) go to `details`, which never fails the call.
std::expected<IntermediatePlans, SpecError> check_intermediate_order(
    const Specification& specification, std::span<const std::string> input_names,
    const IntermediateOrderContext& context, std::vector<LabelledEntry>& details);

// The misuses of `dataset: SELF`, in declaration order.
std::vector<Diagnostic> check_self_intermediates(const Specification& specification);

// Checks one key match value (the subtree check) and notes a value that
// names a field of one of the check context's intermediates
// ("intermediate_key_expression").
std::optional<SpecError> intermediate_key_expression_path(const AstTree& tree,
                                                          const SubtreeCheckContext& check,
                                                          AstNodeId value, std::string_view path,
                                                          std::vector<LabelledEntry>& details);

// The checked derivations of one intermediate, given the plans built before
// it.
std::expected<std::vector<IntermediateDerivationEntry>, SpecError> collect_intermediate_derivations(
    const Specification& specification, const IntermediateDeclaration& intermediate,
    std::span<const IntermediatePlan> planned, const IntermediateOrderContext& context);

// DonorFunctionIntermediate for every project-function argument under
// `node` that reads a field of a planned plain intermediate declaring
// neither `keep` nor `nearest`.
std::expected<std::vector<Diagnostic>, SpecError> check_donor_function_arguments(
    const binder::CheckedProjectCalls& calls, AstNodeId node,
    std::span<const IntermediatePlan> planned);

}  // namespace quelt

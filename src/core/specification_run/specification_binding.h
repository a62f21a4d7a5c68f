// A checked specification bound for the run driver: each input read as its
// declaration says, the base input (else the only input) driving, and the
// intermediates ordered and planned by the contract's own subtree checks.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/ast/spec_error.h"
#include "core/specification_run/dataset_run.h"

namespace quelt {

struct IntermediatePlans;
struct Specification;

struct SpecificationBindingFailure {
  enum class Reason : std::uint8_t { NoInput, UndeclaredBase, IntermediatesRefused };
  Reason reason = Reason::NoInput;
  // The base input's name for `UndeclaredBase`.
  std::string name;
  // The ordering's refusal for `IntermediatesRefused`.
  std::optional<SpecError> refusal;
};

// The specification's intermediates ordered and planned over its declared
// inputs, with the subtree checks a contract runs and no project calls.
std::expected<IntermediatePlans, SpecError> plan_specification_intermediates(
    const Specification& specification);

std::expected<BoundSpecification, SpecificationBindingFailure> bind_run_specification(
    std::shared_ptr<const Specification> specification);

}  // namespace quelt

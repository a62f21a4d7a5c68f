// Bare names resolved in the reader's typing scope, with the answer named
// as the binder's output-reference findings name it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/expression/binding_findings.h"
#include "core/specification/plan_error.h"

namespace quelt::binder {

struct DerivationBindingContext;

// Where a bare name that is no binding is sought: at the reader's own
// positions, or in the scope's first dataset (the reader's own) when the
// scope has one.
enum class BareNamePositions : std::uint8_t { Reader, OwnDataset };

struct BareNameQuery {
  // Whether only the reader's available names are visible.
  bool available_only = true;
  BareNamePositions positions = BareNamePositions::Reader;
};

// None when the name is a visible binding; else why not: UnknownField
// (found nowhere), UnresolvableName (declared by a dataset, so it must be
// qualified), PhaseBoundary (a binding the reader may not read yet) or
// IncompatibleInputType. A name with "." or a list outside the scope is the
// catalog's refusal of that code.
std::expected<std::optional<OutputReferenceFinding>, CatalogErrorKind> resolve_bare_name(
    const DerivationBindingContext& context, std::string_view name, BareNameQuery query);

// Whether the answer names an output column that may not be read here, as
// opposed to a name that is no output column at all.
bool refuses_output_column(const OutputReferenceFinding& finding);

}  // namespace quelt::binder

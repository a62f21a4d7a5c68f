// The binding of an aggregate derivation after its preparation: which
// relation it reduces, whether it may stand where it is written (a column
// derivation, a row template, a grouped row template), and every name it
// reads, resolved in that relation. Problems of the specification become
// findings; the outcome is then Reported.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/specification/aggregates/bound_aggregate.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/finding_cause_fwd.h"
#include "core/specification/intermediates/variable_reference.h"
#include "core/specification/name_catalog.h"
#include "core/specification/plan_error.h"

namespace quelt {

struct PreparedAggregate;
struct KeyBindingContext;
class DeriveIntermediateTests;

// What an aggregate is bound in.
struct AggregateBindingContext {
  // A row template rather than a column derivation.
  bool row_template = false;
  // The group key names of the enclosing grouped row template; none in an
  // ungrouped template and in column derivations.
  std::optional<std::vector<std::string>> grouped_row;
  // The row scope word of the enclosing template; a grouped template binds
  // its keys only in scope 1.
  std::uint8_t row_scope = 0;
  // The driver dataset of a row template (its fields are the catalog's).
  std::string driver_name;
  // The declared inputs with their columns and type codes, and the key each
  // declares (the last declaration of a name counts).
  std::span<const CatalogDataset> inputs;
  std::span<const binder::InputDeclaration> input_keys;
  // The names the derivation reads in its scope.
  const TypingScope* catalog = nullptr;
  // The columns of the current output row.
  std::span<const CatalogName> current_output;
  // The current row as the range value resolves in it.
  const VariableScope* current_row = nullptr;
  // The named intermediates a derive step may read.
  const DeriveIntermediateTests* intermediates = nullptr;
  // Relations that only a named intermediate or a keyed aggregate may read;
  // an aggregate over one without key gets the hint that says so.
  std::span<const std::string> keyed_relations;
  const KeyBindingContext* keys = nullptr;
  // The context whose binder binds the derive step's derivations; required
  // only when the aggregate declares one.
  binder::DerivationBindingContext* enclosing = nullptr;
  std::vector<std::uint64_t>* dependencies = nullptr;
  std::vector<FindingCause>* findings = nullptr;
};

// Findings were recorded; nothing is bound.
struct AggregateReported {};

using AggregateOutcome = std::variant<std::unique_ptr<BoundAggregate>, AggregateReported>;

std::expected<AggregateOutcome, PlanError> bind_aggregate(const PreparedAggregate& aggregate,
                                                          const AggregateBindingContext& context);

}  // namespace quelt

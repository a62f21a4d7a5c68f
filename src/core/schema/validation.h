// The entry points of document validation: one value against a named
// definition, the check of a bundle's own declared defaults, and the
// conformity test that normalisation asks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/schema_fwd.h"
#include "core/schema/validation_failure.h"
#include "core/schema/validation_finding.h"
#include "core/schema/validation_trace.h"

namespace quelt {

// The findings of one declared default that does not validate against its
// own definition.
struct DefaultFindings {
  std::vector<ValidationFinding> findings;
  std::uint32_t definition = 0;
  friend bool operator==(const DefaultFindings&, const DefaultFindings&) = default;
};

using DefaultCheckResult = std::expected<std::vector<DefaultFindings>, ValidationFailure>;

struct DefaultCheckOutcome {
  DefaultCheckResult result;
};

// The findings and, when asked for, the trace of one validation.
struct TracedFindings {
  std::vector<ValidationFinding> findings;
  std::vector<TraceEntry> trace;
};

// Validates the node against the definition at `definition` (long forms
// reported, keys in spec-path form, not as a layer), from `path` at depth 0.
// With `partial`, absent required fields are not reported except the
// element key of list items.
std::expected<std::vector<ValidationFinding>, ValidationFailure> validate_definition_node(
    const SchemaBundle& bundle, const Document& document, std::uint32_t definition,
    std::uint64_t node, std::string_view path, bool partial,
    std::optional<std::string_view> element_key);

// The same validation, keeping the trace when `with_trace` is set (with
// or without the entries' paths, with every named definition entered or
// only those of expression types). The trace continues after `earlier`, so
// that a walk over several values fills one vector. A definition or node
// index out of range is UnresolvedTypeName.
std::expected<TracedFindings, ValidationFailure> trace_column_dependency(
    const SchemaBundle& bundle, std::uint32_t definition, const Document& document,
    std::uint64_t node, std::string_view path, bool partial,
    std::optional<std::string_view> element_key, bool with_trace,
    TracePaths trace_paths = TracePaths::Kept, std::vector<TraceEntry> earlier = {},
    TraceDefinitions trace_definitions = TraceDefinitions::All);

// Every definition whose declared default does not validate against the
// definition itself, in definition order, with its findings (path
// "<definition name>.default"); empty when every default is valid. The
// verdict is remembered with the bundle.
DefaultCheckResult check_shipped_defaults(const SchemaBundle& bundle);

// Whether the node validates without findings against one node of a type
// expression, with the given named types taken as active at their nodes (a
// recursive type does not loop). Findings are not kept. A memo, when given,
// carries what earlier questions about the same document learnt.
std::expected<bool, ValidationFailure> conforms_to_type(
    const SchemaBundle& bundle, const Document& document, const TypeExpression& expression,
    std::uint32_t type_node, std::uint64_t node, bool partial, bool layer_mode,
    std::span<const std::pair<std::uint64_t, std::uint32_t>> active,
    ValidationMemo* memo = nullptr);

}  // namespace quelt

// The validator: the state of one walk of a document against a schema
// bundle, and the mutually recursive steps that walk it.
//
// A node is validated against a type: a union of alternatives
// (validate_typed_node), one node of a parsed type expression
// (validate_container: a built-in name, a class, a named type, a list or a
// dictionary), a descriptor with its constraints (validate_descriptor_value),
// a class mapping (validate_class_mapping) or a named definition or registry
// (validate_operation_arguments). Every finding is collected; only a
// ValidationFailure ends the walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/schema_fwd.h"
#include "core/schema/validation_failure.h"
#include "core/schema/validation_finding.h"
#include "core/schema/validation_trace.h"

namespace quelt {

using Findings = std::vector<ValidationFinding>;
using ValidationResult = std::expected<Findings, ValidationFailure>;

// A named type being validated at a node: (node index, position in the
// bundle's named types).
using ActivePair = std::pair<std::uint64_t, std::uint32_t>;

// A type name the walk resolved, by the place of its text: the same text
// met again resolves without a lookup, once its bytes still read as the
// resolved class's or named type's name.
struct ResolvedTypeName {
  const char* text = nullptr;
  std::size_t size = 0;
  const SchemaClass* schema_class = nullptr;
  const NamedType* named_type = nullptr;
  std::uint32_t named_index = 0;
};

struct SchemaValidator {
  const SchemaBundle& bundle;
  const Document& document;
  // The named types currently being validated, each at its node; meeting a
  // pair again stops the recursion.
  std::vector<ActivePair> active = {};
  // Kept only when the caller asks for a trace.
  std::optional<std::vector<TraceEntry>> trace = std::nullopt;
  TracePaths trace_paths = TracePaths::Kept;
  TraceDefinitions trace_definitions = TraceDefinitions::All;
  // The document is a specification layer whose nulls clear what they
  // override.
  bool layer_mode = false;
  // Report long forms that only restate a shorthand.
  bool report_long_forms = false;
  // Name keys and list items in finding paths in spec-path form.
  bool spec_path_keys = false;

  // Results of subtrees already validated, or nothing (no reuse).
  ValidationMemo* memo = nullptr;
  // The caller reads only whether there are findings, not which.
  bool emptiness_only = false;
  // The deepest context depth checked so far (for the memo's reuse rule).
  std::uint32_t deepest = 0;
  // Type names resolved so far, one slot for each place of a text.
  std::array<ResolvedTypeName, 64> resolved_names = {};
};

// The per-node context, passed by value; each step gives its children a
// copy with the changes it states.
struct ValidationContext {
  // When the node is a list, each element is validated with this name as its
  // designated key. Views of texts that outlive the walk.
  std::optional<std::string_view> element_key = std::nullopt;
  // With `partial`, the one required field still reported when absent.
  std::optional<std::string_view> designated_key = std::nullopt;
  // A view of a text that outlives the walk below the node: a step that only
  // goes one level deeper copies the context, never the text.
  std::string_view path = {};
  std::uint64_t node = 0;
  // The number of document levels below the walk's start: a step that stays
  // on the node (a descriptor, a union, a named type, which is entered once
  // per node) does not count.
  std::uint32_t depth = 0;
  // Absent required fields are not reported, except the designated key.
  bool partial = false;
};

// True (a DepthLimit to answer) when the depth is above the limit; notes the
// depth for the memo either way.
bool validation_depth_exceeded(SchemaValidator& validator, std::uint32_t depth);

// A copy of the context for a child node at a path, one level deeper, with
// the same `partial` and no keys. The path's text must outlive the child's
// walk.
ValidationContext child_context(const ValidationContext& parent, std::uint64_t node,
                                std::string_view path);

// A finding at a path ("$" when the path is empty).
ValidationFinding new_finding(std::string_view path, DiagnosticKind kind,
                              std::vector<FindingContextEntry> context);

// One SchemaInvalidFieldType at the context's path: expected the text,
// actual the kind of the context's node.
Findings invalid_type_finding(const SchemaValidator& validator, const ValidationContext& context,
                              std::string_view expected);

// SchemaUnknownField, or SchemaUnknownFieldSince when the key belongs to a
// later language version "1.<since>": field, class, identifier, the hint for
// "parents" in "root_class", since.
ValidationFinding unknown_field_finding(std::string_view path, std::string_view key,
                                        std::string_view class_name,
                                        std::optional<std::uint32_t> since);

// Appends the event with the context's path and node when the validator
// keeps a trace.
void push_trace_entry(SchemaValidator& validator, const ValidationContext& context,
                      TraceEvent event);

// Whether the named type is being validated at the node.
bool is_active(const SchemaValidator& validator, std::uint64_t node, std::uint32_t named_type);

// A mapping against the fields of a class, named `class_name` in findings.
ValidationResult validate_class_mapping(SchemaValidator& validator,
                                        std::span<const ClassField> fields,
                                        std::string_view class_name,
                                        const ValidationContext& context);

// A node against a union of alternatives; `type_name` is the named
// definition being validated, if any.
ValidationResult validate_typed_node(SchemaValidator& validator,
                                     std::span<const TypeExpression> alternatives,
                                     std::optional<std::string_view> type_name,
                                     const ValidationContext& context);

// A node against one node of a type expression.
ValidationResult validate_container(SchemaValidator& validator, const TypeExpression& expression,
                                    std::uint32_t type_node, const ValidationContext& context);

// A node against a definition's type alternatives, then its constraints.
ValidationResult validate_descriptor_value(SchemaValidator& validator, std::uint32_t descriptor,
                                           const ValidationContext& context);

// A node against a named type: a plain definition or a registry.
ValidationResult validate_operation_arguments(SchemaValidator& validator, std::string_view name,
                                              std::uint32_t index, const NamedType& named_type,
                                              const ValidationContext& context);

// Zero or one SchemaRedundantLongForm for the arguments of a `source`
// operation written as {variable: NAME}.
Findings check_variable_long_form(SchemaValidator& validator, const ValidationContext& context);

// The findings of the items of a `case` operation: at least one when/then
// item, and an `otherwise` item only last.
Findings validate_case_items(const Document& document, const ValidationContext& context);

// The quick tests that choose which failed alternative of a union reports.
std::expected<bool, ValidationFailure> type_shape_matches(SchemaValidator& validator,
                                                          const TypeExpression& expression,
                                                          std::uint32_t type_node,
                                                          const ValidationContext& context);
std::expected<bool, ValidationFailure> definition_shape_matches(SchemaValidator& validator,
                                                                std::uint32_t definition,
                                                                const ValidationContext& context);
std::expected<bool, ValidationFailure> type_admits_keys(SchemaValidator& validator,
                                                        const TypeExpression& expression,
                                                        std::uint32_t type_node,
                                                        const ValidationContext& context,
                                                        std::span<const std::string_view> keys);
std::expected<bool, ValidationFailure> definition_admits_keys(
    SchemaValidator& validator, std::uint32_t definition, const ValidationContext& context,
    std::span<const std::string_view> keys);

}  // namespace quelt

// Diagnostics about lookups, pair lookups and nearest lookups, shared by the
// declaration checks, the intermediates and the aggregate binder. Each builder
// copies the texts it is given and returns a complete diagnostic with a fixed
// set of context keys; none carries a source span or an operand route.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

// What a lookup belongs to, as it is named in a diagnostic's context.
enum class ContextReferenceKind : std::uint8_t {
  Intermediate = 0,
  Variable = 1,
  // Any other value: nothing to name.
  Unnamed = 2,
};

// The reference kind of its byte code; every code above 1 names nothing.
ContextReferenceKind context_reference_kind_from_code(std::uint8_t code);
std::uint8_t context_reference_kind_code(ContextReferenceKind kind);

struct ContextReference {
  ContextReferenceKind kind = ContextReferenceKind::Unnamed;
  std::string_view name;
};

// Context objects built from one or two entries inserted in list order; a
// later entry under the same key replaces the earlier value.
JsonObject json_object_from_one_entry(std::pair<std::string_view, JsonValue> entry);
JsonObject json_object_from_two_entries(std::pair<std::string_view, JsonValue> first,
                                        std::pair<std::string_view, JsonValue> second);

// Inserts the reference's name under "intermediate" or "variable" (replacing
// an existing entry); an unnamed reference leaves the context unchanged.
void reference_context_entry(const ContextReference& reference, JsonObject& context);

// IntermediateKeyRequired: an intermediate without its "key" field.
Diagnostic intermediate_class_context(std::string_view path);
// LookupPairKeyRequired when `field` is exactly "key", otherwise
// LookupPairDerivationsRequired.
Diagnostic lookup_pair_field_required_diagnostic(std::string_view path, std::string_view field);
Diagnostic lookup_pair_construct_diagnostic(std::span<const std::string> paths,
                                            std::string_view intermediate,
                                            std::string_view construct);
Diagnostic lookup_absence_conflict_diagnostic(std::string_view first_path,
                                              std::string_view second_path,
                                              const ContextReference& reference,
                                              std::string_view dataset);
Diagnostic lookup_pair_side_repeated_diagnostic(std::string_view first_path,
                                                std::string_view second_path,
                                                std::string_view identifier);
// LookupSelectionUnpaired. A variable reference is named by "operation":
// "source" rather than by "variable".
Diagnostic declared_missing_diagnostic(std::string_view path, const ContextReference& reference,
                                       std::span<const std::string> declared,
                                       std::span<const std::string> missing);
Diagnostic lookup_nearest_selection_diagnostic(std::span<const std::string> paths,
                                               const ContextReference& reference,
                                               std::string_view construct);
// LookupEmptyKey: the lookup pairs no match columns.
Diagnostic match_pair_diagnostic(std::string_view path, const ContextReference& reference,
                                 std::string_view dataset);
// LookupRangeDeclaration: a `between` declares neither bound.
Diagnostic lookup_range_declaration_diagnostic(std::string_view path,
                                               const ContextReference& owner);
Diagnostic lookup_pair_side_diagnostic(std::string_view path, std::string_view intermediate,
                                       std::span<const std::string> fields);

}  // namespace quelt

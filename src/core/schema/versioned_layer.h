// A document against the working bundle of its class and declared language
// version: whole documents validated and normalised in one call, one layer
// of an inheritance chain checked on its own or normalised root field by
// root field, the validation trace for lint, and dictionary documents.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/schema/dictionary_resource.h"
#include "core/document/document.h"
#include "core/schema/normalization.h"
#include "core/schema/type_expression.h"
#include "core/schema/validation.h"

namespace quelt {

// An admitted normalised document with the origin of each of its nodes.
struct NormalizedDocument {
  Document document;
  std::vector<NodeOrigin> origins;
};

// A document root that cannot be used (not a mapping where one is needed).
struct UnusableRoot {
  friend bool operator==(const UnusableRoot&, const UnusableRoot&) = default;
};

// The variant index is the failure's fixed code.
struct VersionedLayerInvalid {
  // The root class's type could not be read, validation failed, a
  // conformity check of normalisation failed, or the root is unusable.
  std::variant<TypeExpressionError, ValidationFailure, UnusableRoot> cause;
};
struct VersionedLayerFindings {
  std::vector<ValidationFinding> findings;
};
struct VersionedLayerDefaultFindings {
  std::vector<DefaultFindings> defaults;
};
struct VersionedLayerDepthLimit {
  std::uint32_t limit = kNormalizationDepthLimit;
};
struct VersionedLayerAdmission {
  AdmissionFailure failure;
};

using VersionedLayerFailure =
    std::variant<VersionedLayerInvalid, VersionedLayerFindings, VersionedLayerDefaultFindings,
                 VersionedLayerDepthLimit, VersionedLayerAdmission>;

using NormalizedOutcome = std::expected<NormalizedDocument, VersionedLayerFailure>;

// Validates the whole document against the bundle's root class (long forms
// reported, keys in spec-path form) and normalises it with defaults filled.
NormalizedOutcome validate_against_layer(const SchemaBundle& bundle, const Document& document);
// The same without reporting long forms.
NormalizedOutcome validate_against_layer_without_long_forms(const SchemaBundle& bundle,
                                                            const Document& document);

// The findings of one layer of an inheritance chain, before composition:
// requiredness inside the member collections waits for the composed
// specification (except a list member's identity), and the `clear` list,
// unknown root keys and repeated member identities are checked.
std::expected<std::vector<ValidationFinding>, ValidationFailure> check_versioned_layer(
    const SchemaBundle& bundle, const Document& document);

// A chain layer normalised root field by root field, in class order; member
// collections without defaults. Root keys that are not fields are left out.
NormalizedOutcome normalize_document(const SchemaBundle& bundle, const Document& document);

using LayerTraceFailure = std::variant<ValidationFailure, TypeExpressionError>;

// The trace validation produces, as a chain layer (root field by root
// field) or as a whole document.
std::expected<std::vector<TraceEntry>, LayerTraceFailure> collect_layer_trace(
    const SchemaBundle& bundle, const Document& document, bool chain_layer,
    TracePaths trace_paths = TracePaths::Kept,
    TraceDefinitions trace_definitions = TraceDefinitions::All);

struct NormalizedDictionary {
  DictionaryResource resource;
  NormalizedDocument dictionary;
};

// A loaded dictionary file validated and normalised as
// "dict[str, literal_value]".
std::expected<NormalizedDictionary, VersionedLayerFailure> normalize_dictionary_document(
    const SchemaBundle& bundle, DictionaryResource resource, Document document);

// Admits the builder's nodes with the node its normaliser returned as root.
NormalizedOutcome admit_normalized_document(NormalizationBuilder&& builder, std::uint64_t root);

// The findings of a layer's `clear` list: items that do not read as a path,
// and paths that lie inside (or equal) a path cleared before them.
std::vector<ValidationFinding> check_clear_paths(const Document& document, std::uint64_t clear);

// SchemaLayerInvalidClear at "clear[<position>]" naming the field.
ValidationFinding invalid_clear_finding(std::size_t position, std::string_view field);

// The member identities that a layer repeats: columns by name (and the
// names copy entries copy), rows and intermediates by id.
std::vector<ValidationFinding> check_repeated_identifiers(const Document& document);

// "id" for intermediates and rows, "name" for columns, nothing otherwise.
std::optional<std::string_view> member_identity_key(std::string_view root_field);

}  // namespace quelt

// The resolved-specification artifact: one specification as the engine runs
// it, with the origin of every value, the key order of every mapping (both
// by JSON Pointer) and every file it names resolved to a location. Also the
// conversion of a composed document into the artifact's specification value
// and the artifact's compact JSON text.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/measurements/measurement_events.h"
#include "core/document/document.h"
#include "core/document/document_json.h"
#include "core/json/json_value.h"

namespace quelt {

enum class SourceKind : std::uint8_t { Authored = 0, SchemaDefault = 1, Composed = 2 };

struct ValueOrigin {
  std::optional<std::string> declaring_source;
  SourceKind source_kind = SourceKind::Composed;
  bool generated = false;
  friend bool operator==(const ValueOrigin&, const ValueOrigin&) = default;
};

enum class ResourceRole : std::uint8_t {
  InputData = 0,
  ProducerSchema = 1,
  OutputData = 2,
  Report = 3,
  MappingDictionary = 4,
  ParentSpecification = 5,
  IncludedSpecification = 6,
};

// "input_data", "producer_schema", ..., "included_specification".
std::string_view resource_role_word(ResourceRole role);

struct ResolvedResource {
  std::string spec_path;
  ResourceRole role = ResourceRole::InputData;
  std::string owning_entry;
  std::string declaring_source;
  // Resolved against the entry rather than the declaring source.
  bool relative_to_entry = false;
  std::string base_source;
  std::string written;
  std::string location;
  friend bool operator==(const ResolvedResource&, const ResolvedResource&) = default;
};

// Keyed by JSON Pointer, in key byte order; inserting an existing pointer
// replaces its value.
using MappingOrder = DocumentMappingKeys;
using OriginLedger = std::map<std::string, ValueOrigin>;

struct ResolvedEntry {
  std::string entry;
  std::string language_version;
  JsonValue specification;
  MappingOrder mapping_order;
  OriginLedger origins;
  std::vector<std::string> layers;
  std::vector<ResolvedResource> resources;
};

inline constexpr char kResolvedArtifactFormat[] = "quelt.resolved-specification";
inline constexpr std::uint32_t kResolvedArtifactVersion = 1;
inline constexpr char kResolvedArtifactModelKind[] = "normalized_with_named_dictionary_references";
inline constexpr char kResolvedArtifactReplay[] = "inspection_only";

struct ResolvedSpecification {
  std::string format = kResolvedArtifactFormat;
  std::uint32_t artifact_version = kResolvedArtifactVersion;
  std::string model_kind = kResolvedArtifactModelKind;
  std::string replay = kResolvedArtifactReplay;
  std::string entry;
  std::optional<std::string> project;
  std::vector<ResolvedEntry> entries;
};

// An artifact that cannot be represented or fails its self-check, with a
// fixed message (empty for a mapping key that is not text).
struct InvalidArtifact {
  std::string message;
  friend bool operator==(const InvalidArtifact&, const InvalidArtifact&) = default;
};

// The value of `node` and everything below it; each mapping's pointer is
// entered in `order` with its keys in document order. Floats are written in
// the ValueJson form of the float-text module. A failed conversion leaves
// `order` as it was.
std::expected<JsonValue, InvalidArtifact> specification_to_json(const Document& document,
                                                                std::uint64_t node,
                                                                const std::string& pointer,
                                                                MappingOrder& order);

// The member "entries" with its array value.
void write_resolved_entries_json(const std::vector<ResolvedEntry>& entries, std::string& out);

// The whole artifact as compact JSON text, members in their fixed order.
std::string write_resolved_artifact_json(const ResolvedSpecification& artifact);

// The name of a measurement phase: "preparation", ..., "execution_admission",
// "output_keys", ..., "finished"; the execution group has none.
std::string_view measurement_phase_name(ApplicationPhase phase);

}  // namespace quelt

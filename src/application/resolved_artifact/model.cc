/*
 * Writes an artifact as compact JSON by appending to one string, and converts a document node into
 * the specification value such an artifact holds. The writers nest: the artifact writes its header
 * members and then the entries, each entry writes its own maps and lists, and each resource closes
 * itself. No writer goes back to remove a comma, so each helper has a fixed rule on whether it
 * leaves one behind. The conversion works apart from the writers and touches the caller's key
 * order only on success.
 */
#include "application/resolved_artifact/model.h"

#include <utility>

#include "core/document/document_json.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

void write_optional_string(const std::optional<std::string>& text, std::string& out) {
  if (text) {
    write_json_string(*text, out);
  } else {
    out += "null";
  }
}

// Leaves the text just after the colon, so the caller must append exactly one value next, and then
// the comma if another member follows.
void write_member_name(std::string_view name, std::string& out) {
  write_json_string(name, out);
  out.push_back(':');
}

// `"name":"text",`: a string member followed by more members.
void write_string_member(std::string_view name, std::string_view text, std::string& out) {
  write_member_name(name, out);
  write_json_string(text, out);
  out.push_back(',');
}

// The switch has no default, so a compiler can warn when a new enumerator lacks a word. A value
// outside the three ends in internal_error.
std::string_view source_kind_word(SourceKind kind) {
  switch (kind) {
    case SourceKind::Authored:
      return "authored";
    case SourceKind::SchemaDefault:
      return "schema_default";
    case SourceKind::Composed:
      return "composed";
  }
  internal_error("a source kind is one of three");
}

// The location comes last because the string members before it each leave a trailing comma. The
// final "}}" closes first the location object and then the resource.
void write_resource(const ResolvedResource& resource, std::string& out) {
  out.push_back('{');
  write_string_member("spec_path", resource.spec_path, out);
  write_string_member("role", resource_role_word(resource.role), out);
  write_string_member("owning_entry", resource.owning_entry, out);
  write_string_member("declaring_source", resource.declaring_source, out);
  write_string_member("relative_to", resource.relative_to_entry ? "entry" : "declaring", out);
  write_string_member("base_source", resource.base_source, out);
  write_string_member("written", resource.written, out);
  write_member_name("location", out);
  out += "{\"kind\":\"local\",\"path\":";
  write_json_string(resource.location, out);
  out += "}}";
}

// Members must stay in this order: the commas are written into the closing pieces, such as "},",
// and the resources end the object without one.
void write_entry(const ResolvedEntry& entry, std::string& out) {
  out.push_back('{');
  write_string_member("entry", entry.entry, out);
  write_string_member("language_version", entry.language_version, out);
  write_member_name("specification", out);
  write_compact_json(entry.specification, out);
  out.push_back(',');
  write_member_name("mapping_order", out);
  out.push_back('{');
  // The maps are iterated without an index, so a flag tells whether a comma is due before the next
  // member.
  bool first = true;
  for (const auto& [pointer, keys] : entry.mapping_order) {
    if (!first) out.push_back(',');
    first = false;
    write_member_name(pointer, out);
    out.push_back('[');
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i != 0) out.push_back(',');
      write_json_string(keys[i], out);
    }
    out.push_back(']');
  }
  out += "},";
  write_member_name("origins", out);
  out.push_back('{');
  // The flag is shared by both maps. Without this reset, origins would open with a stray comma
  // whenever mapping_order had written a member.
  first = true;
  for (const auto& [pointer, origin] : entry.origins) {
    if (!first) out.push_back(',');
    first = false;
    write_member_name(pointer, out);
    out.push_back('{');
    write_member_name("declaring_source", out);
    // A composed origin without a source is written as null, so the member is present for every
    // origin.
    write_optional_string(origin.declaring_source, out);
    out.push_back(',');
    write_string_member("source_kind", source_kind_word(origin.source_kind), out);
    write_member_name("generated", out);
    out += origin.generated ? "true" : "false";
    out.push_back('}');
  }
  out += "},";
  write_member_name("layers", out);
  out.push_back('[');
  for (std::size_t i = 0; i < entry.layers.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_json_string(entry.layers[i], out);
  }
  out += "],";
  write_member_name("resources", out);
  out.push_back('[');
  for (std::size_t i = 0; i < entry.resources.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_resource(entry.resources[i], out);
  }
  out += "]}";
}

}  // namespace

// These words also appear as the "role" member in the artifact's JSON, so changing one changes the
// written format.
std::string_view resource_role_word(ResourceRole role) {
  switch (role) {
    case ResourceRole::InputData:
      return "input_data";
    case ResourceRole::ProducerSchema:
      return "producer_schema";
    case ResourceRole::OutputData:
      return "output_data";
    case ResourceRole::Report:
      return "report";
    case ResourceRole::MappingDictionary:
      return "mapping_dictionary";
    case ResourceRole::ParentSpecification:
      return "parent_specification";
    case ResourceRole::IncludedSpecification:
      return "included_specification";
  }
  internal_error("a resource role is one of seven");
}

std::expected<JsonValue, InvalidArtifact> specification_to_json(const Document& document,
                                                                std::uint64_t node,
                                                                const std::string& pointer,
                                                                MappingOrder& order) {
  // The keys are collected apart from `order`, so a failed conversion returns before anything of
  // the caller's is changed.
  MappingOrder filled;
  DocumentJsonRules rules;
  rules.mapping_keys = &filled;
  // The recorded pointers begin at the caller's pointer instead of "", which lets several
  // converted nodes share one `order`.
  rules.root_pointer = pointer;
  auto value = document_to_json(document, node, rules);
  // A mapping key that is not text has no place in the artifact.
  if (!value) return std::unexpected(InvalidArtifact{});
  // A pointer already in `order` gets the new key list; plain insert would keep the old one.
  for (auto& [key, keys] : filled) order.insert_or_assign(key, std::move(keys));
  return std::move(*value);
}

// Writes a bare member without surrounding braces or a trailing comma, so it must be placed inside
// an object. An empty vector gives "entries":[].
void write_resolved_entries_json(const std::vector<ResolvedEntry>& entries, std::string& out) {
  write_member_name("entries", out);
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_entry(entries[i], out);
  }
  out.push_back(']');
}

// With the default header the text begins
// {"format":"quelt.resolved-specification","artifact_version":1, and an absent project is written
// as null. Nothing is validated here, so the text reflects whatever the artifact holds.
std::string write_resolved_artifact_json(const ResolvedSpecification& artifact) {
  std::string out = "{";
  write_string_member("format", artifact.format, out);
  write_member_name("artifact_version", out);
  out += std::to_string(artifact.artifact_version);
  out.push_back(',');
  write_string_member("model_kind", artifact.model_kind, out);
  write_string_member("replay", artifact.replay, out);
  write_string_member("entry", artifact.entry, out);
  write_member_name("project", out);
  write_optional_string(artifact.project, out);
  out.push_back(',');
  write_resolved_entries_json(artifact.entries, out);
  out.push_back('}');
  return out;
}

std::string_view measurement_phase_name(ApplicationPhase phase) {
  return application_phase_name(phase);
}

}  // namespace quelt

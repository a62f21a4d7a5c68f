/*
 * Checks a finished artifact and either hands it back or refuses it with the first failed check's
 * message. The cheap checks of the single entry come first, then a walk over its specification
 * that looks up an origin for each value and a key list for each object. The walk's counts are
 * then compared with the sizes of the two maps, which catches leftover pointers, and the resources
 * come last. The order matters: the language version check and the walk's final count rely on what
 * earlier checks have established.
 */
#include "application/resolved_artifact/artifact_self_check.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

namespace quelt {
namespace {

std::unexpected<InvalidArtifact> invalid(const char* message) {
  return std::unexpected(InvalidArtifact{message});
}

// The is_object test is what lets language_version_matches call as_object afterwards. The origin
// looked up under "" is that of the root value, whose JSON Pointer is the empty string.
bool entry_is_complete(const ResolvedEntry& entry) {
  return !entry.entry.empty() && !entry.language_version.empty() &&
         entry.specification.is_object() && !entry.layers.empty() &&
         std::find(entry.layers.begin(), entry.layers.end(), entry.entry) != entry.layers.end() &&
         entry.origins.contains("");
}

bool language_version_matches(const ResolvedEntry& entry) {
  const JsonValue* version = entry.specification.as_object().find("quelt");
  return version != nullptr && version->is_string() &&
         version->as_string() == entry.language_version;
}

// Returns the failure message, or nothing when the origin holds. A composed value must name no
// source, and any other kind must name a non-empty one.
std::optional<const char*> check_origin(const ValueOrigin& origin) {
  if (origin.source_kind == SourceKind::Composed) {
    if (origin.declaring_source) return "composed origin claims one declaring source";
  } else if (!origin.declaring_source || origin.declaring_source->empty()) {
    return "origin source is absent";
  }
  return std::nullopt;
}

// Equal sizes, no repeated key and every key found together prove that both sides hold the same
// keys. Size alone would not do: the list [a, a] has the size of {a, b} and is refused at the
// second a. The order of the keys is not compared.
bool keys_match_object(const std::vector<std::string>& keys, const JsonObject& object) {
  if (keys.size() != object.size()) return false;
  std::set<std::string_view> seen;
  for (const std::string& key : keys) {
    if (!seen.insert(key).second) return false;
    if (object.find(key) == nullptr) return false;
  }
  return true;
}

struct WalkCounts {
  std::uint64_t pointers = 0;
  std::uint64_t objects = 0;
};

// Depth-first on an explicit stack: the last pushed child is checked first.
std::expected<WalkCounts, InvalidArtifact> walk_specification(const ResolvedEntry& entry) {
  WalkCounts counts;
  std::vector<std::pair<std::string, const JsonValue*>> stack;
  stack.emplace_back(std::string(), &entry.specification);
  while (!stack.empty()) {
    // The pair is moved out before pop_back destroys it; the pushes below may also reallocate the
    // stack.
    auto [pointer, value] = std::move(stack.back());
    stack.pop_back();
    ++counts.pointers;
    const auto origin = entry.origins.find(pointer);
    if (origin == entry.origins.end()) return invalid("missing value origin");
    if (auto message = check_origin(origin->second)) return invalid(*message);
    if (value->is_array()) {
      const JsonArray& items = value->as_array();
      for (std::size_t position = 0; position < items.size(); ++position) {
        stack.emplace_back(json_pointer_child(pointer, std::to_string(position)), &items[position]);
      }
    } else if (value->is_object()) {
      ++counts.objects;
      const JsonObject& object = value->as_object();
      const auto keys = entry.mapping_order.find(pointer);
      if (keys == entry.mapping_order.end()) return invalid("missing mapping order");
      if (!keys_match_object(keys->second, object)) {
        return invalid("mapping order differs from model keys");
      }
      for (const JsonEntry& member : object) {
        stack.emplace_back(json_pointer_child(pointer, member.key), &member.value);
      }
    }
  }
  return counts;
}

std::optional<const char*> check_resource(const ResolvedResource& resource,
                                          const std::string& entry_path) {
  // The base follows from the flag, so a resource whose stored base_source disagrees with its own
  // relative_to_entry is refused.
  const std::string& expected_base =
      resource.relative_to_entry ? entry_path : resource.declaring_source;
  if (resource.owning_entry != entry_path || resource.base_source != expected_base ||
      resource.written.empty() || resource.declaring_source.empty()) {
    return "inconsistent resource provenance";
  }
  if (resource.location.empty()) return "empty resource location";
  return std::nullopt;
}

}  // namespace

std::expected<ResolvedSpecification, InvalidArtifact> validate_resolved_artifact(
    std::string entry_path, std::optional<std::string> project_path,
    std::vector<ResolvedEntry> entries) {
  // The size test comes first because front() on an empty vector is undefined.
  if (entries.size() != 1 || entries.front().entry != entry_path) {
    return invalid("the artifact holds exactly the requested entry");
  }
  const ResolvedEntry& entry = entries.front();
  if (!entry_is_complete(entry)) return invalid("incomplete entry");
  if (!language_version_matches(entry)) return invalid("language version differs from the model");
  auto counts = walk_specification(entry);
  if (!counts) return std::unexpected(std::move(counts.error()));
  // Each visited pointer was found in its map, so a larger map must hold pointers the model lacks.
  // For {"a":[1]} the walk counts 3 pointers ("", "/a", "/a/0") and 1 object.
  if (counts->pointers != entry.origins.size() || counts->objects != entry.mapping_order.size()) {
    return invalid("ledger contains pointers absent from the model");
  }
  for (const ResolvedResource& resource : entry.resources) {
    if (auto message = check_resource(resource, entry_path)) return invalid(*message);
  }
  ResolvedSpecification artifact;
  // The moves wait until here because the checks above still read entry_path and the entry inside
  // entries.
  artifact.entry = std::move(entry_path);
  artifact.project = std::move(project_path);
  artifact.entries = std::move(entries);
  return artifact;
}

}  // namespace quelt

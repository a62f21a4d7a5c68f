#include "application/resolved_artifact/model.h"

#include <cmath>
#include <utility>

#include "core/internal_error.h"
#include "core/value/number_text.h"

namespace quelt {
namespace {

// Documents are admitted at most 64 levels deep, which bounds this
// recursion.
std::expected<JsonValue, InvalidArtifact> convert_node(const Document& document,
                                                       std::uint64_t index,
                                                       const std::string& pointer,
                                                       MappingOrder& order) {
  const DocumentNode& node = document.node(index);
  switch (node.kind()) {
    case DocumentNodeKind::Null:
      return JsonValue::null();
    case DocumentNodeKind::Bool:
      return JsonValue::boolean(node.bool_value());
    case DocumentNodeKind::Integer: {
      std::optional<Number> number = Number::parse(node.integer_text());
      if (!number) return std::unexpected(InvalidArtifact{"invalid integer occurrence"});
      return JsonValue::number(std::move(*number));
    }
    case DocumentNodeKind::Float: {
      const double value = node.float_value();
      if (!std::isfinite(value)) {
        return std::unexpected(InvalidArtifact{"nonfinite float occurrence"});
      }
      std::optional<Number> number = Number::parse(float_text(value, FloatTextForm::ValueJson));
      QUELT_CHECK(number.has_value(), "a finite float's text is a JSON number");
      return JsonValue::number(std::move(*number));
    }
    case DocumentNodeKind::Text:
      return JsonValue::string(std::string(node.text_value()));
    case DocumentNodeKind::Sequence: {
      JsonArray items;
      const auto children = node.items();
      items.reserve(children.size());
      for (std::size_t position = 0; position < children.size(); ++position) {
        auto item = convert_node(document, children[position],
                                 json_pointer_child(pointer, std::to_string(position)), order);
        if (!item) return item;
        items.push_back(std::move(*item));
      }
      return JsonValue::array(std::move(items));
    }
    case DocumentNodeKind::Mapping: {
      JsonObject object;
      std::vector<std::string> keys;
      for (const MappingEntry& entry : node.entries()) {
        const DocumentNode& key = document.node(entry.key);
        if (key.kind() != DocumentNodeKind::Text) return std::unexpected(InvalidArtifact{});
        std::string text(key.text_value());
        auto value = convert_node(document, entry.value, json_pointer_child(pointer, text), order);
        if (!value) return value;
        keys.push_back(text);
        object.insert(std::move(text), std::move(*value));
      }
      order.insert_or_assign(pointer, std::move(keys));
      return JsonValue::object(std::move(object));
    }
  }
  internal_error("a document node kind is one of seven");
}

void write_optional_string(const std::optional<std::string>& text, std::string& out) {
  if (text) {
    write_json_string(*text, out);
  } else {
    out += "null";
  }
}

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

void write_entry(const ResolvedEntry& entry, std::string& out) {
  out.push_back('{');
  write_string_member("entry", entry.entry, out);
  write_string_member("language_version", entry.language_version, out);
  write_member_name("specification", out);
  write_compact_json(entry.specification, out);
  out.push_back(',');
  write_member_name("mapping_order", out);
  out.push_back('{');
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
  first = true;
  for (const auto& [pointer, origin] : entry.origins) {
    if (!first) out.push_back(',');
    first = false;
    write_member_name(pointer, out);
    out.push_back('{');
    write_member_name("declaring_source", out);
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
  MappingOrder filled;
  auto value = convert_node(document, node, pointer, filled);
  if (!value) return value;
  for (auto& [key, keys] : filled) order.insert_or_assign(key, std::move(keys));
  return value;
}

std::string json_pointer_child(std::string_view parent, std::string_view token) {
  std::string pointer;
  pointer.reserve(parent.size() + token.size() + 1);
  pointer.append(parent);
  pointer.push_back('/');
  for (char c : token) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer.push_back(c);
    }
  }
  return pointer;
}

void write_resolved_entries_json(const std::vector<ResolvedEntry>& entries, std::string& out) {
  write_member_name("entries", out);
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_entry(entries[i], out);
  }
  out.push_back(']');
}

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

#include "core/submission_composition/origin_declarations.h"

#include <optional>

#include "core/document/document.h"

namespace quelt {
namespace {

bool is_predecessor_origin(const Document& document, std::uint64_t index) {
  const DocumentNode& origin = document.node(index);
  if (origin.kind() != DocumentNodeKind::Mapping) return false;
  const auto type = mapping_value_index(document, origin, "type");
  if (!type) return false;
  const DocumentNode& type_node = document.node(*type);
  return type_node.kind() == DocumentNodeKind::Text && type_node.text_value() == "Predecessor";
}

// A where condition reads when its key is a text and its values are a
// sequence of texts (or are absent, or not a sequence: no values).
bool where_condition_reads(const Document& document, const MappingEntry& entry) {
  if (document.node(entry.key).kind() != DocumentNodeKind::Text) return false;
  std::uint64_t values = entry.value;
  const DocumentNode& value = document.node(entry.value);
  if (value.kind() == DocumentNodeKind::Mapping) {
    if (const auto listed = mapping_value_index(document, value, "values")) values = *listed;
  }
  const DocumentNode& values_node = document.node(values);
  if (values_node.kind() != DocumentNodeKind::Sequence) return true;
  for (const std::uint64_t item : values_node.items()) {
    if (document.node(item).kind() != DocumentNodeKind::Text) return false;
  }
  return true;
}

std::optional<DocumentValueEntry> decode_value_entry(const Document& document,
                                                     std::uint64_t index) {
  const DocumentNode& entry = document.node(index);
  if (entry.kind() != DocumentNodeKind::Mapping) return std::nullopt;
  const auto id = mapping_value_index(document, entry, "id");
  const auto where = mapping_value_index(document, entry, "where");
  if (!id || !where) return std::nullopt;
  const DocumentNode& id_node = document.node(*id);
  const DocumentNode& where_node = document.node(*where);
  if (id_node.kind() != DocumentNodeKind::Text || where_node.kind() != DocumentNodeKind::Mapping) {
    return std::nullopt;
  }
  for (const MappingEntry& condition : where_node.entries()) {
    if (!where_condition_reads(document, condition)) return std::nullopt;
  }
  return DocumentValueEntry{id_node.text_value(), index};
}

}  // namespace

std::optional<std::uint64_t> mapping_value_index(const Document& document,
                                                 const DocumentNode& mapping,
                                                 std::string_view key) {
  for (const MappingEntry& entry : mapping.entries()) {
    const DocumentNode& key_node = document.node(entry.key);
    if (key_node.kind() == DocumentNodeKind::Text && key_node.text_value() == key) {
      return entry.value;
    }
  }
  return std::nullopt;
}

bool has_predecessor_origin(const Document& document, std::uint64_t mapping) {
  const DocumentNode& node = document.node(mapping);
  if (node.kind() != DocumentNodeKind::Mapping) return false;
  if (const auto origin = mapping_value_index(document, node, "origin")) {
    return is_predecessor_origin(document, *origin);
  }
  const auto origins = mapping_value_index(document, node, "origins");
  if (!origins) return false;
  const DocumentNode& list = document.node(*origins);
  if (list.kind() != DocumentNodeKind::Sequence) return false;
  for (const std::uint64_t item : list.items()) {
    if (is_predecessor_origin(document, item)) return true;
  }
  return false;
}

std::vector<DocumentValueEntry> value_level_entries(const Document& document,
                                                    std::uint64_t column) {
  std::vector<DocumentValueEntry> entries;
  const DocumentNode& column_node = document.node(column);
  if (column_node.kind() != DocumentNodeKind::Mapping) return entries;
  const auto submission = mapping_value_index(document, column_node, "submission");
  if (!submission) return entries;
  const DocumentNode& submission_node = document.node(*submission);
  if (submission_node.kind() != DocumentNodeKind::Mapping) return entries;
  const auto value_level = mapping_value_index(document, submission_node, "value_level");
  if (!value_level) return entries;
  const DocumentNode& list = document.node(*value_level);
  if (list.kind() != DocumentNodeKind::Sequence) return entries;
  for (const std::uint64_t item : list.items()) {
    if (auto entry = decode_value_entry(document, item)) entries.push_back(*entry);
  }
  return entries;
}

}  // namespace quelt

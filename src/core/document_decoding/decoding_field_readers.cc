/*
 * Looks fields up in mapping nodes and checks their shape on top of two lookups that record
 * nothing, decoded_node and find_mapping_field. The require_ readers add the findings:
 * require_mapping_field reports absence at the mapping, and its callers then report a wrong shape
 * at the value. A neutral result looks like a real one, so only the context's findings tell a
 * failed read from a field that held false, an empty list or an empty text.
 */
#include "core/document_decoding/decoding_field_readers.h"

#include "core/document_decoding/decode_finding.h"
#include "core/document/document.h"

namespace quelt {

// The pointer refers into the document's own node storage and is borrowed from it. Use this for an
// index that may be out of range.
const DocumentNode* decoded_node(const Document& document, std::uint64_t index) {
  if (index >= document.nodes().size()) return nullptr;
  return &document.nodes()[index];
}

std::optional<std::uint64_t> find_mapping_field(const Document& document, std::uint64_t mapping,
                                                std::string_view key) {
  // A bad index and a node of another kind look the same as an absent key from here on.
  const DocumentNode* node = decoded_node(document, mapping);
  if (node == nullptr || node->kind() != DocumentNodeKind::Mapping) return std::nullopt;
  for (const MappingEntry& entry : node->entries()) {
    const DocumentNode& key_node = document.node(entry.key);
    // The first match wins, so a later entry with the same key text is never reached. A key that
    // is not text is skipped even if it would print alike: the integer 1 does not answer to "1".
    if (key_node.kind() == DocumentNodeKind::Text && key_node.text_value() == key) {
      return entry.value;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> require_mapping_field(DecodeContext& context, std::uint64_t mapping,
                                                   std::string_view key, std::string_view path) {
  auto value = find_mapping_field(context.document, mapping, key);
  // The finding carries the mapping's index, since an absent field has no node of its own.
  if (!value) record_decode_finding(context, path, mapping, DecodeFindingKind::InvalidField);
  return value;
}

bool require_bool_field(DecodeContext& context, std::uint64_t mapping, std::string_view key,
                        std::string_view path) {
  const auto value = require_mapping_field(context, mapping, key, path);
  // The absence is already recorded, so returning without another finding keeps it to one per
  // field. The other readers built on require_mapping_field do the same.
  if (!value) return false;
  const DocumentNode& node = context.document.node(*value);
  if (node.kind() != DocumentNodeKind::Bool) {
    record_decode_finding(context, path, *value, DecodeFindingKind::InvalidField);
    return false;
  }
  return node.bool_value();
}

std::vector<std::uint64_t> require_sequence_field(DecodeContext& context, std::uint64_t mapping,
                                                  std::string_view key, std::string_view path) {
  const auto value = require_mapping_field(context, mapping, key, path);
  if (!value) return {};
  const DocumentNode& node = context.document.node(*value);
  if (node.kind() != DocumentNodeKind::Sequence) {
    record_decode_finding(context, path, *value, DecodeFindingKind::InvalidField);
    return {};
  }
  // Copies the item indices only; the item nodes are not looked at, so their shape is for the
  // caller to check.
  return std::vector<std::uint64_t>(node.items().begin(), node.items().end());
}

std::string require_text_node(DecodeContext& context, std::uint64_t node, std::string_view path) {
  const DocumentNode* found = decoded_node(context.document, node);
  if (found == nullptr || found->kind() != DocumentNodeKind::Text) {
    record_decode_finding(context, path, node, DecodeFindingKind::InvalidField);
    return {};
  }
  return std::string(found->text_value());
}

std::string require_text_field(DecodeContext& context, std::uint64_t mapping, std::string_view key,
                               std::string_view path) {
  const auto value = require_mapping_field(context, mapping, key, path);
  if (!value) return {};
  // Passes on the value's index, so a wrong shape is reported there and not at the mapping.
  return require_text_node(context, *value, path);
}

ValueKind decode_value_kind_field(DecodeContext& context, std::uint64_t mapping,
                                  std::string_view path) {
  const std::string word = require_text_field(context, mapping, "type", path);
  if (word == "str") return ValueKind::Str;
  if (word == "int") return ValueKind::Int;
  if (word == "float") return ValueKind::Float;
  if (word == "bool") return ValueKind::Bool;
  if (word == "date") return ValueKind::Date;
  if (word == "datetime") return ValueKind::DateTime;
  // Also reached when "type" is present but not text: the finding at the value is then followed by
  // this one at the mapping.
  record_decode_finding(context, path, mapping, DecodeFindingKind::InvalidField);
  return ValueKind::Str;
}

}  // namespace quelt

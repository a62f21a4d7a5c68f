/*
 * Looks up fields of document mappings by name and turns their values into located texts, scalars,
 * flags or visitor calls. The field readers start from one of two lookups: the plain one also
 * finds a key written with null, the other treats null as not written, and that choice decides
 * what null means to the caller. Readers that hand out locations push path segments into the
 * shared tree and so need a mutable context, while the plain tests take a const one. Document
 * nodes are passed around as indices.
 */
#include "core/front_end/lowering/field_readers.h"

#include <string>

#include "core/document/document.h"
#include "core/front_end/lowering/lowering_context.h"

namespace quelt {

std::optional<std::uint64_t> lookup_mapping_value(const Document& document, std::uint64_t node,
                                                  std::string_view key) {
  // The bounds test must come before the node is fetched. An index past the end is an ordinary
  // "none" here, whereas read_document_node treats it as a broken invariant.
  if (node >= document.nodes().size()) return std::nullopt;
  return find_text_key(document, document.node(node), key);
}

// Folds two cases into one: `keep: null` and a mapping without `keep` both give none. A caller
// that must tell them apart needs lookup_mapping_value.
std::optional<std::uint64_t> present_field(const LoweringContext& context, std::uint64_t mapping,
                                           std::string_view field) {
  const std::optional<std::uint64_t> value = lookup_mapping_value(context.document, mapping, field);
  if (!value || is_null_node(context, *value)) return std::nullopt;
  return value;
}

void for_each_field_item(LoweringContext& context, std::uint64_t mapping, const LocatedPath& parent,
                         std::string_view field,
                         const std::function<void(const LocatedPath& list, std::size_t index,
                                                  std::uint64_t item)>& visit) {
  const std::optional<std::uint64_t> value = present_field(context, mapping, field);
  if (!value) return;
  const LocatedPath list = push_field_location(context, parent, field, *value);
  const auto items = document_node_items(context, *value);
  if (!items) return;
  // The visitor gets the location of the list, not of the item, and pushes the position itself if
  // it wants one; an item it passes over therefore adds no segment.
  for (std::size_t index = 0; index < items->size(); ++index) visit(list, index, (*items)[index]);
}

void for_each_field_entry(LoweringContext& context, std::uint64_t mapping,
                          const LocatedPath& parent, std::string_view field,
                          const std::function<void(std::string_view key, std::uint64_t value,
                                                   const LocatedPath& entry)>& visit) {
  const std::optional<std::uint64_t> value = present_field(context, mapping, field);
  if (!value) return;
  const LocatedPath at = push_field_location(context, parent, field, *value);
  const DocumentNode& node = read_document_node(context, *value);
  if (node.kind() != DocumentNodeKind::Mapping) return;
  for (const MappingEntry& entry : node.entries()) {
    const auto key = document_node_text(context, entry.key);
    // The test comes before the push, so a skipped entry leaves no segment behind.
    if (!key) continue;
    // Unlike the list visitor, this one receives a location already pushed for its entry. The key
    // is copied into the path because it is the document's text, not a fixed field name.
    visit(*key, entry.value, push_text_location(context, at, std::string(*key), entry.value));
  }
}

std::optional<LocatedText> decode_optional_text_field(LoweringContext& context,
                                                      const LocatedPath& parent,
                                                      std::uint64_t mapping,
                                                      std::string_view field) {
  const std::optional<std::uint64_t> value = lookup_mapping_value(context.document, mapping, field);
  if (!value) return std::nullopt;
  // No separate null test is needed, since null is not text. The segment is pushed after this
  // test, so a value of the wrong kind leaves the path arena untouched.
  const std::optional<std::string_view> text = document_node_text(context, *value);
  if (!text) return std::nullopt;
  const LocatedPath located = push_field_location(context, parent, field, *value);
  return LocatedText{std::string(*text), located.path, located.position};
}

std::optional<LocatedText> decode_optional_identifier_field(LoweringContext& context,
                                                            const LocatedPath& parent,
                                                            std::uint64_t mapping,
                                                            std::string_view field) {
  // No identifier syntax is checked here: a text such as "a b" comes back unchanged.
  return decode_optional_text_field(context, parent, mapping, field);
}

std::vector<LocatedText> decode_text_list_field(LoweringContext& context, const LocatedPath& parent,
                                                std::uint64_t mapping, std::string_view field) {
  const std::optional<std::uint64_t> value = present_field(context, mapping, field);
  if (!value) return {};
  const LocatedPath list = push_field_location(context, parent, field, *value);
  std::vector<LocatedText> texts;
  const auto items = document_node_items(context, *value);
  if (!items) return texts;
  for (std::size_t index = 0; index < items->size(); ++index) {
    const std::uint64_t item = (*items)[index];
    const std::optional<std::string_view> text = document_node_text(context, item);
    if (!text) continue;
    // The position is the index among all items, not the count of texts so far: for "a", 3, "b"
    // the result holds "a" at 0 and "b" at 2.
    const LocatedPath located = push_position_location(context, list, index, item);
    texts.push_back(LocatedText{std::string(*text), located.path, located.position});
  }
  return texts;
}

LocatedScalar decode_optional_scalar_field(LoweringContext& context, const LocatedPath& parent,
                                           std::uint64_t mapping, std::string_view field) {
  // The plain lookup is used so that a written null reaches scalar_of_node and becomes a Null
  // scalar with a location; present_field would make it look unwritten.
  const std::optional<std::uint64_t> value = lookup_mapping_value(context.document, mapping, field);
  if (!value) return LocatedScalar{};
  return scalar_of_node(context, *value, push_field_location(context, parent, field, *value));
}

LocatedScalar scalar_of_node(const LoweringContext& context, std::uint64_t node,
                             const LocatedPath& location) {
  const DocumentNode& found = read_document_node(context, node);
  LocatedScalar scalar;
  scalar.path = location.path;
  scalar.position = location.position;
  // Each case sets the kind and at most the one payload member that belongs to it, so a reader
  // must look at the kind before using boolean, number or text.
  switch (found.kind()) {
    case DocumentNodeKind::Null:
      scalar.kind = LiteralKind::Null;
      break;
    case DocumentNodeKind::Bool:
      scalar.kind = LiteralKind::Boolean;
      scalar.boolean = found.bool_value();
      break;
    case DocumentNodeKind::Integer:
      scalar.kind = LiteralKind::Integer;
      // The integer stays as text, so this step converts nothing to a machine integer and cannot
      // overflow or lose digits.
      scalar.text = std::string(found.integer_text());
      break;
    case DocumentNodeKind::Float:
      scalar.kind = LiteralKind::Float;
      scalar.number = found.float_value();
      break;
    case DocumentNodeKind::Text:
      scalar.kind = LiteralKind::Text;
      scalar.text = std::string(found.text_value());
      break;
    case DocumentNodeKind::Sequence:
    case DocumentNodeKind::Mapping:
      // The contents of a list or mapping are not carried along; a caller that needs them must go
      // back to the node.
      scalar.kind = LiteralKind::Other;
      break;
  }
  return scalar;
}

// Looks at keys and not at values, so a key written with null counts as declared. With the names
// a, b and a mapping that writes b, x, a, the result is b, a.
std::vector<std::string_view> collect_declared_keys(const LoweringContext& context,
                                                    std::uint64_t mapping,
                                                    std::span<const std::string_view> names) {
  std::vector<std::string_view> declared;
  const DocumentNode& found = read_document_node(context, mapping);
  if (found.kind() != DocumentNodeKind::Mapping) return declared;
  for (const MappingEntry& entry : found.entries()) {
    const std::optional<std::string_view> key = document_node_text(context, entry.key);
    if (!key) continue;
    for (const std::string_view name : names) {
      if (name == *key) {
        // The caller's own view is stored rather than the equal key from the document, so the
        // result lives as long as the texts behind `names`.
        declared.push_back(name);
        break;
      }
    }
  }
  return declared;
}

bool decode_bool_field(const LoweringContext& context, std::uint64_t mapping,
                       std::string_view field) {
  const std::optional<std::uint64_t> value = lookup_mapping_value(context.document, mapping, field);
  if (!value) return false;
  const DocumentNode& found = read_document_node(context, *value);
  // The kind is tested first because bool_value belongs to a Bool node. The text "true" gives
  // false, the same as an unwritten field.
  return found.kind() == DocumentNodeKind::Bool && found.bool_value();
}

bool field_is_word(const LoweringContext& context, std::uint64_t mapping, std::string_view field,
                   std::string_view word) {
  const std::optional<std::uint64_t> value = lookup_mapping_value(context.document, mapping, field);
  if (!value) return false;
  // Compares an optional with a word: a value that is not text gives an empty optional, which
  // equals no word, not even an empty one.
  return document_node_text(context, *value) == word;
}

}  // namespace quelt

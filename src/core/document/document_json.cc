/*
 * Turns the node graph of a document into a JSON tree by a depth-first walk. document_to_json
 * starts it at the given node, and convert_document_node calls itself for each sequence item and
 * mapping value, with document_member_name making the member names. The first refused key ends the
 * whole conversion: the error passes up through the levels and the partly built values are
 * dropped. When the rules carry a key map, the walk also extends a JSON Pointer at each level and
 * records the keys of each mapping under it.
 */
#include "core/document/document_json.h"

#include <cmath>
#include <optional>
#include <utility>

#include "core/document/document.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/value/number_text.h"

namespace quelt {
namespace {

// A text key is taken under either rule, so it is tested before the rule that may refuse the key.
// Different keys can share a name: the text key "1" and the integer key 1 both give "1".
std::expected<std::string, NonTextMappingKey> document_member_name(
    const DocumentNode& key, const DocumentJsonRules& rules) {
  if (key.kind() == DocumentNodeKind::Text) return std::string(key.text_value());
  if (!rules.scalar_keys_as_text) return std::unexpected(NonTextMappingKey{});
  switch (key.kind()) {
    case DocumentNodeKind::Null:
      return "null";
    case DocumentNodeKind::Bool:
      return key.bool_value() ? "true" : "false";
    case DocumentNodeKind::Integer:
      return std::string(key.integer_text());
    case DocumentNodeKind::Float:
      return shortest_float_text(key.float_value());
    case DocumentNodeKind::Text:
    case DocumentNodeKind::Sequence:
    case DocumentNodeKind::Mapping:
      break;
  }
  internal_error("an admitted mapping key is a scalar");
}

std::expected<JsonValue, NonTextMappingKey> convert_document_node(
    const Document& document, std::uint64_t index, const std::string& pointer,
    const DocumentJsonRules& rules) {
  const DocumentNode& node = document.node(index);
  switch (node.kind()) {
    case DocumentNodeKind::Null:
      return JsonValue::null();
    case DocumentNodeKind::Bool:
      return JsonValue::boolean(node.bool_value());
    case DocumentNodeKind::Integer: {
      std::optional<Number> number = Number::parse(node.integer_text());
      QUELT_CHECK(number.has_value(), "an admitted integer is a JSON number");
      return JsonValue::number(std::move(*number));
    }
    case DocumentNodeKind::Float: {
      // Admission refuses non-finite floats; a JSON writer would write one
      // as null.
      const double value = node.float_value();
      // JSON has no spelling for an infinity or NaN, so this test must stand before the check on
      // the parsed number.
      if (!std::isfinite(value)) return JsonValue::null();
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
        // The pointer is built only when keys are recorded; otherwise the children get an empty
        // one that nothing reads. Item 2 under "/a" gets "/a/2".
        const std::string child =
            rules.mapping_keys ? json_pointer_child(pointer, std::to_string(position))
                               : std::string();
        auto item = convert_document_node(document, children[position], child, rules);
        if (!item) return item;
        items.push_back(std::move(*item));
      }
      return JsonValue::array(std::move(items));
    }
    case DocumentNodeKind::Mapping: {
      JsonObject object;
      std::vector<std::string> keys;
      for (const MappingEntry& entry : node.entries()) {
        auto name = document_member_name(document.node(entry.key), rules);
        if (!name) return std::unexpected(name.error());
        const std::string child =
            rules.mapping_keys ? json_pointer_child(pointer, *name) : std::string();
        auto value = convert_document_node(document, entry.value, child, rules);
        if (!value) return value;
        // The name is copied here because the next line moves it into the object.
        if (rules.mapping_keys) keys.push_back(*name);
        object.insert(std::move(*name), std::move(*value));
      }
      // Entered after the children, so nested mappings are in the map before the one that holds
      // them, and a mapping with a refusal inside is not entered. A later mapping at the same
      // pointer replaces the earlier entry.
      if (rules.mapping_keys) rules.mapping_keys->insert_or_assign(pointer, std::move(keys));
      return JsonValue::object(std::move(object));
    }
  }
  internal_error("a document node kind is one of seven");
}

}  // namespace

std::expected<JsonValue, NonTextMappingKey> document_to_json(const Document& document,
                                                            std::uint64_t node,
                                                            const DocumentJsonRules& rules) {
  return convert_document_node(document, node, rules.root_pointer, rules);
}

// Escapes in a single pass over the token, so the "~" that an escape adds is not escaped again:
// "/a" with "x/y~z" gives "/a/x~1y~0z". The parent is taken as already escaped.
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

}  // namespace quelt

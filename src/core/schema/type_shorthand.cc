/*
 * Recognises two long spellings that have a shorter one, a class value that could be its single
 * required field and a mapping that could be its `source` text, answering with a field of the
 * given class or a node of the document.
 */
#include "core/schema/type_shorthand.h"

#include "core/schema/bundle.h"
#include "core/document/document.h"

namespace quelt {

const ClassField* shorthand_field_of_class(const SchemaBundle& bundle,
                                           const SchemaClass& schema_class,
                                           std::string_view alternative_text) {
  if (find_schema_class(bundle, alternative_text) != nullptr) return nullptr;
  const ClassField* required = nullptr;
  for (const ClassField& field : schema_class.fields) {
    if (!bundle.definition(field.definition).descriptor.required) continue;
    // A second required field rules the class out, since one value could not fill both; optional
    // fields do not count.
    if (required != nullptr) return nullptr;
    required = &field;
  }
  if (required == nullptr) return nullptr;
  const auto& types = bundle.definition(required->definition).descriptor.types;
  if (types.size() != 1) return nullptr;
  const auto text = type_node_text(types[0], types[0].root());
  // Types are compared as written, so `list[str]` and `list[ str ]` differ.
  if (!text || *text != alternative_text) return nullptr;
  return required;
}

std::optional<std::uint64_t> source_shorthand_value(const Document& document, std::uint64_t node) {
  const DocumentNode& mapping = document.node(node);
  if (mapping.kind() != DocumentNodeKind::Mapping || mapping.entries().size() != 1) {
    return std::nullopt;
  }
  const MappingEntry& entry = mapping.entries()[0];
  const DocumentNode& key = document.node(entry.key);
  if (key.kind() != DocumentNodeKind::Text || key.text_value() != "source") return std::nullopt;
  if (document.node(entry.value).kind() != DocumentNodeKind::Text) return std::nullopt;
  return entry.value;
}

}  // namespace quelt

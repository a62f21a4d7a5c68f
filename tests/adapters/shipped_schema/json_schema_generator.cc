/*
 * Derives a JSON Schema from a loaded schema bundle and writes JSON values as indented text. The
 * derivation first gathers the type names reachable from the root class, then, for a spec file,
 * picks those that also need a fragment twin with relaxed required lists, and after that renders
 * each name into $defs. The order matters, because rendering a reference looks the name up in the
 * set of twins, which must be complete by then. The rendering methods share one mode flag, set at
 * each entry point before descending, that decides between full and fragment form.
 */
#include "json_schema_generator.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/document/shipped_layer_set.h"
#include "core/resolution/scalar_literal_text.h"
#include "core/schema/bundle.h"

namespace quelt::testing {
namespace {

// Both the search for twins and the rendering of the layer go by this list. A field has to be
// treated alike in both, since a fragment reference is written just for names the search has
// found.
constexpr std::string_view kFragmentFields[] = {"input", "windows", "intermediates", "columns",
                                                "rows"};

// The identity field a member class keeps required in its fragment twin.
std::optional<std::string_view> kept_identity(std::string_view class_name) {
  if (class_name == "column_class") return "name";
  if (class_name == "column_copy_class") return "copy";
  if (class_name == "intermediate_class" || class_name == "row_class") return "id";
  // Without an identity field the twin of a class has no required list at all.
  return std::nullopt;
}

// An empty result tells callers that the name is not a scalar, so render_type writes a reference
// for it and kind_of looks up its definition.
std::optional<std::string_view> scalar_json_type(std::string_view name) {
  if (name == "str") return "string";
  if (name == "int") return "integer";
  if (name == "float") return "number";
  if (name == "bool") return "boolean";
  if (name == "null") return "null";
  return std::nullopt;
}

JsonValue text(std::string_view value) { return JsonValue::string(std::string(value)); }

// Copies a subtree of a layer document. Child nodes are indices into the same document, so the
// index must always be paired with the document it came from.
JsonValue node_json(const Document& document, std::uint64_t index) {
  const DocumentNode& node = document.node(index);
  switch (node.kind()) {
    case DocumentNodeKind::Null:
      return JsonValue::null();
    case DocumentNodeKind::Bool:
      return JsonValue::boolean(node.bool_value());
    case DocumentNodeKind::Integer:
      // Handed over as text, so the integer does not pass through a fixed-width machine type on
      // the way.
      return JsonValue::number(*Number::parse(node.integer_text()));
    case DocumentNodeKind::Float:
      return JsonValue::number(Number::from_double(node.float_value()));
    case DocumentNodeKind::Text:
      return text(node.text_value());
    case DocumentNodeKind::Sequence: {
      JsonArray items;
      for (std::uint64_t item : node.items()) items.push_back(node_json(document, item));
      return JsonValue::array(std::move(items));
    }
    case DocumentNodeKind::Mapping: {
      JsonObject object;
      for (const MappingEntry& entry : node.entries()) {
        // JSON object keys are strings, so a key that is another scalar is turned into its text.
        // The key must be a scalar, because the result is dereferenced directly.
        object.insert(*scalar_literal_text(document.node(entry.key)),
                      node_json(document, entry.value));
      }
      return JsonValue::object(std::move(object));
    }
  }
  return JsonValue::null();
}

class Generator {
 public:
  explicit Generator(const SchemaBundle& bundle) : bundle_(bundle) {}

  // The name is recorded before its definition is followed. Types that mention one another would
  // otherwise recurse without end, as the second visit would not be recognised.
  void collect(std::string_view name) {
    if (!reached_.insert(std::string(name)).second) return;
    if (const SchemaClass* schema_class = find_schema_class(bundle_, name)) {
      for (const ClassField& field : schema_class->fields) collect_names(field.definition);
      return;
    }
    const auto named = find_named_type(bundle_, name);
    if (!named) return;
    if (named->second->kind == NamedTypeKind::Definition) {
      collect_names(named->second->index);
      return;
    }
    // An entry holds either a list of fields or a single definition, and the names in both forms
    // have to be followed.
    for (const RegistryEntry& entry : bundle_.registries()[named->second->index].entries) {
      if (const auto* fields = std::get_if<RegistryFields>(&entry.body)) {
        for (const ClassField& field : fields->fields) collect_names(field.definition);
      } else {
        collect_names(std::get<RegistryDefinition>(entry.body).definition);
      }
    }
  }

  // Twins: every reached definition that reaches an object schema, from the
  // types of the member collections of a specification layer.
  void collect_twins() {
    // Borrows reached_ for a second walk, since collect would return at once on names it already
    // holds. With the full set R, the first swap leaves reached_ empty and R in the local; the
    // walk then fills reached_ with the names F found from the member collections. The second swap
    // puts R back and leaves F in the local.
    std::set<std::string> fragment;
    std::swap(fragment, reached_);
    for (const ClassField& field : bundle_root_class(bundle_).fields) {
      for (std::string_view member : kFragmentFields) {
        if (field.key == member) collect_names(field.definition);
      }
    }
    std::swap(fragment, reached_);
    for (const std::string& name : fragment) {
      // A fresh set for each name, because a name already seen answers false, which holds within a
      // single search and not across searches.
      std::set<std::string> seen;
      // Fragment form changes required lists, so a type that reaches no object, such as a plain
      // identifier, would get a twin identical to itself.
      if (reaches_object(name, seen)) twins_.insert(name);
    }
  }

  const std::set<std::string>& reached() const { return reached_; }
  const std::set<std::string>& twins() const { return twins_; }

  JsonValue render_entry(std::string_view name, bool fragment) {
    // Set before anything is rendered, since both the references and the required lists below
    // depend on it. The name must resolve to a class or a named type.
    fragment_ = fragment;
    if (const SchemaClass* schema_class = find_schema_class(bundle_, name)) {
      return render_class(schema_class->fields, fragment ? kept_identity(name) : std::nullopt);
    }
    const auto named = find_named_type(bundle_, name);
    if (named->second->kind == NamedTypeKind::Registry) {
      return render_registry(bundle_.registries()[named->second->index]);
    }
    // Named definitions carry no kind or type annotation; those are put on the fields that use
    // them.
    return render_definition(named->second->index, false);
  }

  // The root class with only the header required and the member
  // collections in fragment form.
  JsonValue render_layer() {
    JsonObject properties;
    for (const ClassField& field : bundle_root_class(bundle_).fields) {
      // The mode is chosen afresh for each field, so columns refers to fragment twins while a
      // field outside the list refers to full definitions.
      fragment_ = false;
      for (std::string_view member : kFragmentFields) {
        if (field.key == member) fragment_ = true;
      }
      properties.insert(field.key, render_definition(field.definition, true));
    }
    fragment_ = false;
    JsonObject schema;
    schema.insert("type", text("object"));
    schema.insert("properties", JsonValue::object(std::move(properties)));
    schema.insert("required", JsonValue::array({text("quelt"), text("type")}));
    schema.insert("additionalProperties", JsonValue::boolean(false));
    return JsonValue::object(std::move(schema));
  }

 private:
  void collect_names(std::uint32_t definition) {
    for (const std::string& name : bundle_.definition(definition).descriptor.names) {
      // Built-in names have no definition in the bundle to follow.
      if (!is_builtin_type_name(name)) collect(name);
    }
  }

  bool reaches_object(const std::string& name, std::set<std::string>& seen) {
    // Answering false on a repeat ends cycles without losing a result, because the first visit to
    // that name is still exploring its other branches.
    if (!seen.insert(name).second) return false;
    if (find_schema_class(bundle_, name) != nullptr) return true;
    const auto named = find_named_type(bundle_, name);
    if (!named) return false;
    // A registry is rendered as an object whose entries may have required fields, so it counts
    // just as a class does. A dict counts only through the names it mentions.
    if (named->second->kind == NamedTypeKind::Registry) return true;
    for (const std::string& mentioned : bundle_.definition(named->second->index).descriptor.names) {
      if (!is_builtin_type_name(mentioned) && reaches_object(mentioned, seen)) return true;
    }
    return false;
  }

  // Node numbers are local to one layer document, so the definition's own layer has to be used for
  // the lookup.
  const DocumentNode& declaration(const SchemaDefinition& definition) const {
    return bundle_.layer_document(definition.layer).node(definition.node);
  }

  // Gives the value's node number within the definition's layer, or nothing when the key was not
  // written.
  std::optional<std::uint64_t> declared(const SchemaDefinition& definition,
                                        std::string_view key) const {
    const Document& layer = bundle_.layer_document(definition.layer);
    for (const MappingEntry& entry : declaration(definition).entries()) {
      if (layer.node(entry.key).text_value() == key) return entry.value;
    }
    return std::nullopt;
  }

  // Follows the type tree from the given node. A list of str gives type array with items of type
  // string; a dict uses its key type for propertyNames and its value type for
  // additionalProperties.
  JsonValue render_type(const TypeExpression& type, std::uint32_t node) {
    const TypeNode& shape = type.nodes()[node];
    JsonObject schema;
    if (const auto* list = std::get_if<TypeListNode>(&shape)) {
      schema.insert("type", text("array"));
      schema.insert("items", render_type(type, list->element));
    } else if (const auto* dict = std::get_if<TypeDictNode>(&shape)) {
      schema.insert("type", text("object"));
      schema.insert("propertyNames", render_type(type, dict->key));
      schema.insert("additionalProperties", render_type(type, dict->value));
    } else {
      const std::string_view name = *type_name_node_text(type, shape);
      if (const auto scalar = scalar_json_type(name)) {
        schema.insert("type", text(*scalar));
      } else {
        // Falls back to the full definition when there is no twin, so the reference always uses a
        // key that is rendered. In fragment mode column_class becomes
        // #/$defs/fragment.column_class, while identifier stays #/$defs/identifier.
        const bool twin = fragment_ && twins_.contains(std::string(name));
        schema.insert("$ref",
                      text("#/$defs/" + std::string(twin ? "fragment." : "") + std::string(name)));
      }
    }
    return JsonValue::object(std::move(schema));
  }

  // A union's scalar members share one schema standing where the first of
  // them stands.
  JsonValue render_alternatives(const std::vector<TypeExpression>& types) {
    std::vector<JsonValue> schemas;
    std::optional<std::size_t> scalar_slot;
    JsonArray scalar_types;
    for (const TypeExpression& type : types) {
      const auto name = type_name_node_text(type, type.root_node());
      const auto scalar = name ? scalar_json_type(*name) : std::nullopt;
      if (scalar) {
        // The first scalar reserves its place with a null that is replaced after the loop. For
        // int, day_rule, str the slot is 0, the reference goes to 1, and slot 0 ends up with the
        // types integer and string.
        if (!scalar_slot) {
          scalar_slot = schemas.size();
          schemas.push_back(JsonValue::null());
        }
        scalar_types.push_back(text(*scalar));
        continue;
      }
      schemas.push_back(render_type(type, type.root()));
    }
    if (scalar_slot) {
      JsonObject scalar;
      // A lone scalar is written as a plain string, not as an array of one.
      scalar.insert(
          "type", scalar_types.size() == 1 ? scalar_types.front() : JsonValue::array(scalar_types));
      schemas[*scalar_slot] = JsonValue::object(std::move(scalar));
    }
    // A single schema stands on its own without anyOf, which also covers a union whose members
    // were all scalars.
    if (schemas.size() == 1) return schemas.front();
    JsonObject any;
    any.insert("anyOf", JsonValue::array(std::move(schemas)));
    return JsonValue::object(std::move(any));
  }

  // Adds the constraints beside the rendered type, in the same object. Fields of classes and of
  // the layer ask for annotations; named definitions and single-definition registry entries do
  // not.
  JsonValue render_definition(std::uint32_t index, bool annotate) {
    const SchemaDefinition& definition = bundle_.definition(index);
    const TypeDescriptor& descriptor = definition.descriptor;
    JsonValue schema = render_alternatives(descriptor.types);
    // Each path through render_alternatives returns an object, so this reference can be used to
    // extend the schema in place.
    JsonObject& members = schema.as_object();
    const Document& layer = bundle_.layer_document(definition.layer);
    if (descriptor.values) {
      members.insert("enum", JsonValue::array(json_string_array_from_texts(*descriptor.values)));
    }
    if (descriptor.pattern) members.insert("pattern", text(descriptor.pattern->text));
    if (descriptor.min_length) {
      members.insert("minLength", JsonValue::number(*Number::parse(*descriptor.min_length)));
    }
    // Tests whether a default was declared, not what it is, so a declared null is still written.
    if (descriptor.default_node) {
      members.insert("default", node_json(layer, *descriptor.default_node));
    }
    if (const auto description = declared(definition, "description")) {
      members.insert("description", node_json(layer, *description));
    }
    if (annotate) {
      // Copied from the declaration as written, which must therefore have a type key. The kind
      // next to it comes from the first alternative alone, so a union of int and day_rule is
      // marked value.
      members.insert("x-quelt-type", node_json(layer, *declared(definition, "type")));
      members.insert("x-quelt-kind",
                     text(kind_of(descriptor.types.front(), descriptor.types.front().root())));
    }
    return schema;
  }

  // In fragment form only the kept identity field stays required.
  JsonValue render_class(std::span<const ClassField> fields, std::optional<std::string_view> keep) {
    JsonObject properties;
    JsonArray required;
    for (const ClassField& field : fields) {
      properties.insert(field.key, render_definition(field.definition, true));
      const bool is_required = bundle_.definition(field.definition).descriptor.required;
      // An empty keep equals no key, so such a twin requires nothing. For column_class the full
      // form requires name and type, and the fragment form just name, whatever the field's own
      // required flag says.
      if (fragment_ ? keep == field.key : is_required) required.push_back(text(field.key));
    }
    JsonObject schema;
    schema.insert("type", text("object"));
    schema.insert("properties", JsonValue::object(std::move(properties)));
    if (!required.empty()) schema.insert("required", JsonValue::array(std::move(required)));
    schema.insert("additionalProperties", JsonValue::boolean(false));
    return JsonValue::object(std::move(schema));
  }

  JsonValue render_registry(const SchemaRegistry& registry) {
    JsonObject properties;
    for (const RegistryEntry& entry : registry.entries) {
      if (const auto* fields = std::get_if<RegistryFields>(&entry.body)) {
        // No identity field is passed, so in fragment mode an entry's fields are all optional,
        // while in full mode their own required flags apply.
        properties.insert(entry.key, render_class(fields->fields, std::nullopt));
      } else {
        properties.insert(
            entry.key,
            render_definition(std::get<RegistryDefinition>(entry.body).definition, false));
      }
    }
    JsonObject schema;
    schema.insert("type", text("object"));
    schema.insert("properties", JsonValue::object(std::move(properties)));
    schema.insert("additionalProperties", JsonValue::boolean(false));
    // Together with the upper bound this demands exactly one key, and that key selects the entry:
    // an object with impute alone passes, one with a second operation beside it does not.
    schema.insert("minProperties", JsonValue::integer(1));
    schema.insert("maxProperties", JsonValue::integer(1));
    return JsonValue::object(std::move(schema));
  }

  // Lists are judged by their element and dicts by their value, so a list of int is a value. A
  // kind declared on a named definition wins; without one the search moves on to its first
  // alternative, and it ends as long as that chain does not lead back to itself.
  std::string kind_of(const TypeExpression& type, std::uint32_t node) const {
    const TypeNode& shape = type.nodes()[node];
    if (const auto* list = std::get_if<TypeListNode>(&shape)) return kind_of(type, list->element);
    if (const auto* dict = std::get_if<TypeDictNode>(&shape)) return kind_of(type, dict->value);
    const std::string_view name = *type_name_node_text(type, shape);
    if (scalar_json_type(name)) return "value";
    if (find_schema_class(bundle_, name) != nullptr) return "structure";
    const auto named = find_named_type(bundle_, name);
    if (named->second->kind == NamedTypeKind::Registry) return "structure";
    const TypeDescriptor& descriptor = bundle_.definition(named->second->index).descriptor;
    if (descriptor.kind) return std::string(definition_kind_text(*descriptor.kind));
    return kind_of(descriptor.types.front(), descriptor.types.front().root());
  }

  // Held by reference, so the bundle must outlive the generator.
  const SchemaBundle& bundle_;
  std::set<std::string> reached_;
  std::set<std::string> twins_;
  // Read by render_type and render_class deep inside a rendering, so each public entry point has
  // to set it before descending.
  bool fragment_ = false;
};

// The level is that of the value itself, whose first line the caller has already indented. At
// level 1 the items get four spaces and the closing bracket two.
void write_indented(const JsonValue& value, int level, std::string& out) {
  const std::string inner(static_cast<std::size_t>(level + 1) * 2, ' ');
  const std::string outer(static_cast<std::size_t>(level) * 2, ' ');
  if (value.is_array() && !value.as_array().empty()) {
    out += "[\n";
    bool first = true;
    for (const JsonValue& item : value.as_array()) {
      // The comma goes before each item except the first, so none trails the last one.
      if (!first) out += ",\n";
      first = false;
      out += inner;
      write_indented(item, level + 1, out);
    }
    out += "\n" + outer + "]";
  } else if (value.is_object() && !value.as_object().empty()) {
    out += "{\n";
    bool first = true;
    for (const JsonEntry& entry : value.as_object()) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      write_json_string(entry.key, out);
      out += ": ";
      write_indented(entry.value, level + 1, out);
    }
    out += "\n" + outer + "}";
  } else {
    // Scalars and empty containers share this path, which keeps the latter as {} or [] on one
    // line.
    write_compact_json(value, out);
  }
}

}  // namespace

JsonValue derive_json_schema(const ShippedLayerSet& layers, std::string_view file_type) {
  const SchemaBundle& bundle = layers.bundle;
  const std::string root = bundle_root_class(bundle).name;
  const bool spec = file_type == "spec";
  Generator generator(bundle);
  generator.collect(root);
  // Has to run after collect, whose result it sets aside and restores, and before the first
  // render_entry.
  if (spec) generator.collect_twins();

  JsonObject defs;
  for (const std::string& name : generator.reached()) {
    defs.insert(name, generator.render_entry(name, false));
  }
  for (const std::string& name : generator.twins()) {
    defs.insert("fragment." + name, generator.render_entry(name, true));
  }
  // Added beside the root class, not in place of it: the full definition stays in $defs for
  // checking a composed specification.
  if (spec) defs.insert("layer", generator.render_layer());

  std::string description = "One file of the 1.0 " + std::string(file_type) + " type. ";
  if (spec) {
    description +=
        "A specification file may be one layer of an inheritance chain: the header is required "
        "in every layer, a root field it writes is complete there, and inside a member of input, "
        "windows, intermediates, columns or rows requiredness waits for the composed "
        "specification, which $defs/root_class checks (LAYER-4). ";
  }
  description +=
      "Each field carries its kind as x-quelt-kind and its schema-notation type as x-quelt-type. "
      "Generated from yaml/ by tools/packaging/generate_json_schema.py.";

  JsonObject schema;
  schema.insert("$schema", text("https://json-schema.org/draft/2020-12/schema"));
  schema.insert("title", text("quelt 1.0 " + std::string(file_type) + " file"));
  schema.insert("description", text(description));
  // The entry point of the schema: a spec file starts at #/$defs/layer, while a file type whose
  // root class is project_class starts at #/$defs/project_class.
  schema.insert("$ref", text("#/$defs/" + (spec ? std::string("layer") : root)));
  schema.insert("$defs", JsonValue::object(std::move(defs)));
  return JsonValue::object(std::move(schema));
}

std::string indented_json_text(const JsonValue& value) {
  std::string out;
  write_indented(value, 0, out);
  // Added here and not in the recursive writer, which would otherwise put a newline after each
  // nested value.
  out += "\n";
  return out;
}

}  // namespace quelt::testing

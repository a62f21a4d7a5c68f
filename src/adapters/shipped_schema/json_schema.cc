/*
 * Derives a JSON Schema from a loaded bundle by first gathering names and then rendering them. One
 * walk follows type names from the root class and collects the entries to define; for the layered
 * class a second walk collects those that also need a fragment twin. Rendering then turns each
 * gathered name into a `$defs` member and consults the twin set whenever it writes a reference, so
 * both walks must finish before the first entry is rendered. A separate recursion through the
 * types works out the kind each field is labelled with.
 */
#include "adapters/shipped_schema/json_schema.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/document_class.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/schema/bundle.h"
#include "core/document/document.h"
#include "core/document/document_json.h"
#include "core/schema/type_expression.h"

namespace quelt {
namespace {

constexpr std::string_view kMetaSchema = "https://json-schema.org/draft/2020-12/schema";
constexpr std::string_view kGenerator = "tools/packaging/generate_json_schema.py";
constexpr std::string_view kDefsPrefix = "#/$defs/";

// The root of the `spec` schema: one layer of an inheritance chain.
constexpr std::string_view kLayerEntry = "layer";
// Stands before the entry's name in `$defs` and in references, so the twin of row_class is
// fragment.row_class.
constexpr std::string_view kTwinPrefix = "fragment.";
// The only fields the layer entry requires; render_layer passes them in place of the ones the root
// class declares required.
constexpr std::array<std::string_view, 2> kHeaderFields = {"quelt", "type"};
// The root fields whose members stay incomplete until the chain is composed.
constexpr std::array<std::string_view, 5> kFragmentFields = {"input", "windows", "intermediates",
                                                             "columns", "rows"};

// The field by which a member of a composed list is matched across layers;
// a fragment twin of the member's class keeps it required.
struct IdentifyingField {
  std::string_view class_name;
  std::string_view field;
};
// Both words are compared exactly with the names in the bundle. If a class or field is renamed in
// the layers without a change here, its twin requires nothing.
constexpr std::array<IdentifyingField, 4> kIdentifyingFields = {{
    {"column_class", "name"},
    {"column_copy_class", "copy"},
    {"intermediate_class", "id"},
    {"row_class", "id"},
}};

constexpr std::string_view kSpecNote =
    "A specification file may be one layer of an inheritance chain: the header is required in "
    "every layer, a root field it writes is complete there, and inside a member of input, "
    "windows, intermediates, columns or rows requiredness waits for the composed "
    "specification, which $defs/root_class checks (LAYER-4). ";

// A scalar's name in the layer language and the JSON Schema type it becomes. In JSON Schema
// `number` also admits integers, so a float field accepts 3 as well as 3.5.
struct ScalarType {
  std::string_view name;
  std::string_view json_type;
};
constexpr std::array<ScalarType, 5> kScalarTypes = {{
    {"str", "string"},
    {"int", "integer"},
    {"float", "number"},
    {"bool", "boolean"},
    {"null", "null"},
}};

// The two kinds answered for a type when no definition on the way declares a kind of its own.
constexpr std::string_view kValueKind = "value";
constexpr std::string_view kStructureKind = "structure";

// How references render: a full entry names full entries; a fragment twin
// (and a fragment field of the layer) names the twins where there are any.
enum class Form : std::uint8_t { Full, Fragment };

enum class TargetKind : std::uint8_t {
  Scalar,      // str, int, float, bool, null
  Container,   // a bare list or dict
  Class,       // index: position in classes()
  Definition,  // index: position in definitions()
  Registry,    // index: position in registries()
};

// What a type name stands for.
struct Target {
  TargetKind kind{};
  std::uint32_t index = 0;
  std::string_view json_type;  // Scalar and Container
};

JsonValue text_value(std::string_view text) { return JsonValue::string(std::string(text)); }

// A value written in a layer (a declared default, a description, a type) as
// JSON, a key that is not text named by its text.
JsonValue document_json(const Document& document, std::uint64_t index) {
  DocumentJsonRules rules;
  rules.scalar_keys_as_text = true;
  auto value = document_to_json(document, index, rules);
  QUELT_CHECK(value.has_value(), "every key of a layer value is named");
  return std::move(*value);
}

JsonValue string_array(std::span<const std::string> texts) {
  JsonArray items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(text_value(text));
  return JsonValue::array(std::move(items));
}

// Keeps a reference to the bundle, so the bundle must outlive it. The collected names and answers
// are only added to, never cleared, so each object is meant for one call of derive.
class JsonSchemaDeriver {
 public:
  explicit JsonSchemaDeriver(const SchemaBundle& bundle) : bundle_(bundle) {}

  JsonValue derive(DocumentClass document_class) {
    const SchemaClass& root = bundle_root_class(bundle_);
    const bool layered = document_class == DocumentClass::Root;
    collect_entries(root.name);
    // With twins_ left empty for the other document classes, reference() never adds the twin
    // prefix and each reference names a full entry.
    if (layered) collect_twins(root);

    JsonObject defs;
    for (const std::string& name : entries_) {
      defs.insert(name, JsonValue::object(render_entry(name, Form::Full)));
    }
    if (layered) {
      // The layer entry joins the root class's own entry, which stays in `$defs` so that a
      // composed specification can be checked against it.
      defs.insert(std::string(kLayerEntry), JsonValue::object(render_layer(root)));
      for (const std::string& name : twins_) {
        defs.insert(std::string(kTwinPrefix) + name,
                    JsonValue::object(render_entry(name, Form::Fragment)));
      }
    }

    const std::string_view type_word = document_type_word(document_class);
    std::string title = "quelt " + bundle_.version() + " " + std::string(type_word) + " file";
    std::string description =
        "One file of the " + bundle_.version() + " " + std::string(type_word) + " type. ";
    if (layered) description += kSpecNote;
    description +=
        "Each field carries its kind as x-quelt-kind and its schema-notation type as "
        "x-quelt-type. Generated from yaml/ by ";
    description += kGenerator;
    description += ".";

    JsonObject schema;
    schema.insert("$schema", text_value(kMetaSchema));
    schema.insert("title", JsonValue::string(std::move(title)));
    schema.insert("description", JsonValue::string(std::move(description)));
    // The schema holds no constraints at its top level, only this reference into `$defs`. For a
    // class without layers whose root is named root_class it reads `#/$defs/root_class`.
    schema.insert("$ref", JsonValue::string(
                              std::string(kDefsPrefix) +
                              std::string(layered ? kLayerEntry : std::string_view(root.name))));
    schema.insert("$defs", JsonValue::object(std::move(defs)));
    return JsonValue::object(std::move(schema));
  }

 private:
  // Tries scalars first, then the bare containers, classes and named types, so a built-in word
  // wins over a class of the same name. An unknown name is an internal error rather than an empty
  // answer, which is why callers use the result unchecked.
  Target resolve(std::string_view name) const {
    for (const ScalarType& scalar : kScalarTypes) {
      if (scalar.name == name) return Target{TargetKind::Scalar, 0, scalar.json_type};
    }
    if (name == "list") return Target{TargetKind::Container, 0, "array"};
    if (name == "dict") return Target{TargetKind::Container, 0, "object"};
    if (const auto found = bundle_.class_index().find(name); found != bundle_.class_index().end()) {
      return Target{TargetKind::Class, found->second, {}};
    }
    const auto named = find_named_type(bundle_, name);
    QUELT_CHECK(named.has_value(), "a loaded bundle resolves every type name");
    if (named->second->kind == NamedTypeKind::Registry) {
      return Target{TargetKind::Registry, named->second->index, {}};
    }
    return Target{TargetKind::Definition, named->second->index, {}};
  }

  // Whether a name gets a `$defs` entry of its own and is written as a reference; scalars and bare
  // containers are written in place.
  static bool is_entry(TargetKind kind) {
    return kind == TargetKind::Class || kind == TargetKind::Definition ||
           kind == TargetKind::Registry;
  }

  // Keeps the descriptor's order and may add a name that is already in the list; the collecting
  // walks drop repeats when they take a name off their stack.
  void append_names(const SchemaDefinition& definition, std::vector<std::string>& out) const {
    for (const std::string& name : definition.descriptor.names) {
      if (is_entry(resolve(name).kind)) out.push_back(name);
    }
  }

  void append_field_names(std::span<const ClassField> fields, std::vector<std::string>& out) const {
    for (const ClassField& field : fields) append_names(bundle_.definition(field.definition), out);
  }

  // The entries a named entry's own rendering refers to, in order.
  std::vector<std::string> referenced_names(std::string_view name) const {
    std::vector<std::string> names;
    const Target target = resolve(name);
    switch (target.kind) {
      case TargetKind::Class:
        append_field_names(bundle_.classes()[target.index].fields, names);
        break;
      case TargetKind::Definition:
        append_names(bundle_.definition(target.index), names);
        break;
      case TargetKind::Registry:
        for (const RegistryEntry& entry : bundle_.registries()[target.index].entries) {
          // A registry entry either holds fields of its own, as a class does, or points to a
          // definition by index.
          if (const auto* fields = std::get_if<RegistryFields>(&entry.body)) {
            append_field_names(fields->fields, names);
          } else {
            append_names(bundle_.definition(std::get<RegistryDefinition>(entry.body).definition),
                         names);
          }
        }
        break;
      case TargetKind::Scalar:
      case TargetKind::Container:
        break;
    }
    return names;
  }

  // Walks depth first with a stack of its own instead of recursion. A name is recorded before its
  // references are taken up, so classes that refer to each other or to themselves do not keep the
  // walk going. The order of the walk leaves no trace, because entries_ sorts the names.
  void collect_entries(std::string_view root) {
    std::vector<std::string> pending{std::string(root)};
    while (!pending.empty()) {
      std::string name = std::move(pending.back());
      pending.pop_back();
      if (entries_.contains(name)) continue;
      // The references are read before the next line moves the name into the set.
      std::vector<std::string> next = referenced_names(name);
      entries_.insert(std::move(name));
      pending.insert(pending.end(), next.begin(), next.end());
    }
  }

  // Whether the entry is an object schema or names one through its type.
  bool reaches_object(const std::string& name) {
    if (const auto known = reaches_.find(name); known != reaches_.end()) return known->second;
    const Target target = resolve(name);
    // A class or a registry settles the answer at once. A definition is followed through the names
    // in its type: one that is a list of row_class counts, one that is a plain str does not.
    bool reaches = target.kind == TargetKind::Class || target.kind == TargetKind::Registry;
    if (target.kind == TargetKind::Definition) {
      reaches_[name] = false;  // a cycle of plain definitions reaches nothing
      for (const std::string& next : referenced_names(name)) {
        if (reaches_object(next)) {
          reaches = true;
          break;
        }
      }
    }
    reaches_[name] = reaches;
    return reaches;
  }

  // The entries the fragment fields of the layer reach, and through them
  // every entry their twins refer to, that reach an object schema.
  void collect_twins(const SchemaClass& root) {
    // Starts from the fragment fields alone, because the layer renders its other fields in full
    // form and those never refer to a twin.
    std::vector<std::string> pending;
    for (const ClassField& field : root.fields) {
      if (is_fragment_field(field.key)) {
        std::vector<std::string> names;
        append_names(bundle_.definition(field.definition), names);
        // Reversed, so that the stack gives the names back in the order the type lists them.
        pending.insert(pending.end(), names.rbegin(), names.rend());
      }
    }
    while (!pending.empty()) {
      std::string name = std::move(pending.back());
      pending.pop_back();
      // An entry that reaches no object has no required members to relax, so it gets no twin, its
      // own references are not followed, and fragments go on naming its full entry.
      if (twins_.contains(name) || !reaches_object(name)) continue;
      std::vector<std::string> next = referenced_names(name);
      twins_.insert(std::move(name));
      pending.insert(pending.end(), next.rbegin(), next.rend());
    }
  }

  static bool is_fragment_field(std::string_view key) {
    for (std::string_view fragment : kFragmentFields) {
      if (fragment == key) return true;
    }
    return false;
  }

  std::string reference(std::string_view name, Form form) const {
    std::string target(kDefsPrefix);
    // Adding the prefix only for names in twins_ keeps a fragment from pointing to an entry that
    // derive does not write. In fragment form row_class with a twin gives
    // `#/$defs/fragment.row_class`, while a definition without one keeps its plain name.
    if (form == Form::Fragment && twins_.contains(name)) target += kTwinPrefix;
    target += name;
    return target;
  }

  // Renders one node and, by recursion, the parts below it. The index is a position in the
  // expression's node array, and list and dict nodes hold the positions of their parts, so an
  // index is of use only with its own expression.
  JsonValue render_node(const TypeExpression& expression, std::uint32_t index, Form form) const {
    const TypeNode& node = expression.nodes()[index];
    if (const auto* list = std::get_if<TypeListNode>(&node)) {
      JsonObject schema;
      schema.insert("type", text_value("array"));
      schema.insert("items", render_node(expression, list->element, form));
      return JsonValue::object(std::move(schema));
    }
    if (const auto* dict = std::get_if<TypeDictNode>(&node)) {
      JsonObject schema;
      schema.insert("type", text_value("object"));
      schema.insert("propertyNames", render_node(expression, dict->key, form));
      schema.insert("additionalProperties", render_node(expression, dict->value, form));
      return JsonValue::object(std::move(schema));
    }
    const auto name = type_name_node_text(expression, node);
    QUELT_CHECK(name.has_value(), "a type node is a name, a list or a dict");
    const Target target = resolve(*name);
    JsonObject schema;
    if (is_entry(target.kind)) {
      schema.insert("$ref", JsonValue::string(reference(*name, form)));
    } else {
      // For a scalar or a bare container the type word is the whole schema, so a bare list accepts
      // items of any shape.
      schema.insert("type", text_value(target.json_type));
    }
    return JsonValue::object(std::move(schema));
  }

  // The scalar members of a union share one schema, which stands where the
  // first of them stands.
  JsonObject render_type(std::span<const TypeExpression> alternatives, Form form) const {
    std::vector<JsonValue> schemas;
    std::vector<std::string_view> scalars;
    std::size_t scalar_slot = 0;
    for (const TypeExpression& alternative : alternatives) {
      const auto name = type_name_node_text(alternative, alternative.root_node());
      if (name) {
        const Target target = resolve(*name);
        // A bare list or dict is not a scalar here and keeps a schema of its own in the union.
        if (target.kind == TargetKind::Scalar) {
          if (scalars.empty()) {
            // An empty value holds the place until all scalars are known. For str, a list and
            // null, slot 0 is reserved at str, the list's schema takes slot 1, and slot 0 is
            // filled at the end with the types string and null.
            scalar_slot = schemas.size();
            schemas.emplace_back();
          }
          scalars.push_back(target.json_type);
          continue;
        }
      }
      schemas.push_back(render_node(alternative, alternative.root(), form));
    }
    if (!scalars.empty()) {
      JsonObject scalar;
      if (scalars.size() == 1) {
        scalar.insert("type", text_value(scalars.front()));
      } else {
        JsonArray names;
        for (std::string_view json_type : scalars) names.push_back(text_value(json_type));
        scalar.insert("type", JsonValue::array(std::move(names)));
      }
      schemas[scalar_slot] = JsonValue::object(std::move(scalar));
    }
    // A lone schema needs no `anyOf`. A union of scalars alone also ends here: int or null becomes
    // one schema whose type is the array of integer and null.
    if (schemas.size() == 1) return std::move(schemas.front().as_object());
    JsonObject any_of;
    any_of.insert("anyOf", JsonValue::array(std::move(schemas)));
    return any_of;
  }

  // A declaration's type with the constraints, default and description the
  // layer gives it.
  JsonObject render_declaration(const SchemaDefinition& definition, Form form) const {
    const TypeDescriptor& descriptor = definition.descriptor;
    JsonObject schema = render_type(descriptor.types, form);
    // The constraints stand beside whatever render_type gave, be it a type, an `anyOf` or a
    // `$ref`; in draft 2020-12 keywords next to a `$ref` still apply.
    if (descriptor.values) schema.insert("enum", string_array(*descriptor.values));
    if (descriptor.pattern) schema.insert("pattern", text_value(descriptor.pattern->text));
    if (descriptor.min_length) {
      auto number = Number::parse(*descriptor.min_length);
      QUELT_CHECK(number.has_value(), "a minimum length is a canonical integer");
      schema.insert("minLength", JsonValue::number(std::move(*number)));
    }
    // A node index has meaning only within its own document, so the default and the description
    // must be read from the layer that holds this definition.
    const Document& document = bundle_.layer_document(definition.layer);
    if (descriptor.default_node) {
      schema.insert("default", document_json(document, *descriptor.default_node));
    }
    if (const auto description =
            find_text_key(document, document.node(definition.node), "description")) {
      schema.insert("description", document_json(document, *description));
    }
    return schema;
  }

  // A class field: its declaration with its type text and its kind.
  JsonObject render_field(const SchemaDefinition& definition, Form form) const {
    // Only class and registry fields pass through here; a named definition is rendered by
    // render_declaration alone and carries neither a type text nor a kind.
    JsonObject schema = render_declaration(definition, form);
    const Document& document = bundle_.layer_document(definition.layer);
    const auto type = find_text_key(document, document.node(definition.node), "type");
    QUELT_CHECK(type.has_value(), "a parsed declaration has a type");
    schema.insert("x-quelt-type", document_json(document, *type));
    schema.insert("x-quelt-kind", text_value(kind_of(definition.descriptor.types, 0)));
    return schema;
  }

  // Lists the keys in field order. Full entries take the list as it is, and twin_required filters
  // it.
  JsonArray declared_required(std::span<const ClassField> fields) const {
    JsonArray required;
    for (const ClassField& field : fields) {
      if (bundle_.definition(field.definition).descriptor.required) {
        required.push_back(text_value(field.key));
      }
    }
    return required;
  }

  // `field_form` tells the form in which each field renders its type.
  JsonObject render_class(std::span<const ClassField> fields, JsonArray required,
                          const std::function<Form(std::string_view)>& field_form) const {
    JsonObject properties;
    for (const ClassField& field : fields) {
      // The form is asked for each key so that the layer can mix full and fragment fields in one
      // object; the other callers answer the same form for each key.
      properties.insert(field.key,
                        JsonValue::object(render_field(bundle_.definition(field.definition),
                                                       field_form(field.key))));
    }
    JsonObject schema;
    schema.insert("type", text_value("object"));
    schema.insert("properties", JsonValue::object(std::move(properties)));
    if (!required.empty()) schema.insert("required", JsonValue::array(std::move(required)));
    // Undeclared keys are rejected in fragment form too: a twin relaxes what must be present, not
    // what may be.
    schema.insert("additionalProperties", JsonValue::boolean(false));
    return schema;
  }

  // A registry value is an object whose single key picks the operation. The limits of one member
  // reject both an empty object and one with two known keys, and an unknown key is rejected by
  // `additionalProperties`.
  JsonObject render_registry(const SchemaRegistry& registry, Form form) const {
    JsonObject properties;
    for (const RegistryEntry& entry : registry.entries) {
      JsonObject operation;
      if (const auto* fields = std::get_if<RegistryFields>(&entry.body)) {
        // In fragment form an operation requires none of its fields, since only classes can have
        // an identifying field.
        operation = render_class(
            fields->fields, form == Form::Full ? declared_required(fields->fields) : JsonArray{},
            [form](std::string_view) { return form; });
      } else {
        operation = render_declaration(
            bundle_.definition(std::get<RegistryDefinition>(entry.body).definition), form);
      }
      properties.insert(entry.key, JsonValue::object(std::move(operation)));
    }
    JsonObject schema;
    schema.insert("type", text_value("object"));
    schema.insert("properties", JsonValue::object(std::move(properties)));
    schema.insert("additionalProperties", JsonValue::boolean(false));
    schema.insert("minProperties", JsonValue::integer(1));
    schema.insert("maxProperties", JsonValue::integer(1));
    return schema;
  }

  // A twin drops requiredness, except the identifying field of a member
  // class of the composed lists.
  JsonArray twin_required(const SchemaClass& schema_class) const {
    JsonArray kept;
    for (const IdentifyingField& identifying : kIdentifyingFields) {
      if (identifying.class_name != schema_class.name) continue;
      // Filtering the declared list means a twin never requires a field that the full entry leaves
      // optional. If row_class requires id and two other fields, its twin requires id alone.
      for (JsonValue& field : declared_required(schema_class.fields)) {
        if (field.as_string() == identifying.field) kept.push_back(std::move(field));
      }
    }
    return kept;
  }

  // Takes names gathered by the walks, which hold only classes, definitions and registries; a
  // scalar or a bare container therefore ends in the internal error below.
  JsonObject render_entry(std::string_view name, Form form) const {
    const Target target = resolve(name);
    switch (target.kind) {
      case TargetKind::Class: {
        const SchemaClass& schema_class = bundle_.classes()[target.index];
        return render_class(schema_class.fields,
                            form == Form::Full ? declared_required(schema_class.fields)
                                               : twin_required(schema_class),
                            [form](std::string_view) { return form; });
      }
      case TargetKind::Definition:
        return render_declaration(bundle_.definition(target.index), form);
      case TargetKind::Registry:
        return render_registry(bundle_.registries()[target.index], form);
      case TargetKind::Scalar:
      case TargetKind::Container:
        break;
    }
    internal_error("a $defs entry is a class or a named type");
  }

  JsonObject render_layer(const SchemaClass& root) const {
    JsonArray header;
    for (std::string_view field : kHeaderFields) header.push_back(text_value(field));
    return render_class(root.fields, std::move(header), [](std::string_view key) {
      // A field outside the fragment list must be complete in the layer that writes it, so it
      // refers to full entries.
      return is_fragment_field(key) ? Form::Fragment : Form::Full;
    });
  }

  // The kind of a type: of its first alternative.
  std::string_view kind_of(std::span<const TypeExpression> alternatives,
                           std::uint32_t depth) const {
    // Later alternatives have no say, so the order of a union matters: a class or null is a
    // structure, null or a class is a value. A type without alternatives counts as a value.
    if (alternatives.empty()) return kValueKind;
    return kind_of_node(alternatives.front(), alternatives.front().root(), depth);
  }

  // A list takes the kind of its elements and a dict that of its values, not of its keys, so a
  // list of row_class is a structure and a list of str is a value.
  std::string_view kind_of_node(const TypeExpression& expression, std::uint32_t index,
                                std::uint32_t depth) const {
    // Each list, dict or definition followed adds one to the depth, so definitions that lead back
    // to themselves fail this check instead of recursing without end.
    QUELT_CHECK_LT(depth, kTypeExpressionDepthLimit, "the kinds of definitions do not cycle");
    const TypeNode& node = expression.nodes()[index];
    if (const auto* list = std::get_if<TypeListNode>(&node)) {
      return kind_of_node(expression, list->element, depth + 1);
    }
    if (const auto* dict = std::get_if<TypeDictNode>(&node)) {
      return kind_of_node(expression, dict->value, depth + 1);
    }
    const Target target = resolve(*type_name_node_text(expression, node));
    switch (target.kind) {
      case TargetKind::Scalar:
      case TargetKind::Container:
        return kValueKind;
      case TargetKind::Class:
      case TargetKind::Registry:
        return kStructureKind;
      case TargetKind::Definition: {
        const TypeDescriptor& descriptor = bundle_.definition(target.index).descriptor;
        // A declared kind ends the search, whatever the definition's type leads to; without one
        // the definition takes the kind of its own first alternative.
        if (descriptor.kind) return definition_kind_text(*descriptor.kind);
        return kind_of(descriptor.types, depth + 1);
      }
    }
    internal_error("a type name resolves to one of five targets");
  }

  const SchemaBundle& bundle_;
  // The sorted sets make derive insert the `$defs` members in the same order on each run, and
  // std::less<> lets a string_view be looked up without building a string.
  std::set<std::string, std::less<>> entries_;
  std::set<std::string, std::less<>> twins_;
  std::map<std::string, bool, std::less<>> reaches_;
};

}  // namespace

JsonValue derive_json_schema(const SchemaBundle& bundle, DocumentClass document_class) {
  return JsonSchemaDeriver(bundle).derive(document_class);
}

}  // namespace quelt

// The schema of one document class: a set of layer documents loaded into
// classes, named types, registries and parsed definitions.
//
// A layer is a YAML document of the layer language. Its root mapping holds
// `version` (the layer language version, the same text in every layer of a
// bundle), optional `includes` (other layers, "schema_<name>.yaml"), and
// top-level entries:
//
//   some_class:            # a sequence: a class
//     - name: {type: identifier, required: true}
//     - fields_from: other_class      # all fields of another class, here
//   identifier:            # a mapping with `type`: a definition
//     type: str
//     pattern: '^[A-Za-z_][A-Za-z0-9_]*$'
//     kind: identifier
//   operation:             # a mapping with only `registry`: a value of this
//     registry: expressions           # type is {entry key: entry value}
//   expressions:           # any other mapping: a registry of keyed entries,
//     diff:                # which several layers may continue
//       - left: {type: expression, required: true}
//     coalesce: {type: "list[expression]"}
//
// Definitions carry their names inside the bundle: a top-level entry its key,
// a class field "class.key", a registry entry "registry.key", and a field of
// a registry entry's class "registry.key.field".
//
// A loaded bundle never changes. Its working copy for a declared language
// version (schema_bundle_for_version) withholds the fields that are newer
// than that version and remembers them in gated_fields, so that validation
// can tell a field of a later version from an unknown one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/schema/descriptor.h"
#include "core/document/document.h"
#include "core/schema/type_expression.h"

namespace quelt {

// One layer the bundle was loaded from: its file name ("schema_spec.yaml")
// and its admitted document, which descriptors refer to by node index.
struct SchemaLayer {
  std::string name;
  Document document;
};

// One parsed definition.
struct SchemaDefinition {
  TypeDescriptor descriptor;
  std::string name;     // its name inside the bundle ("column_class.name")
  std::uint32_t layer;  // index into SchemaBundle::layers()
  std::uint64_t node;   // the declaration's node in that layer's document
};

// A field of a class: its key in documents and its definition.
struct ClassField {
  std::string key;
  std::uint32_t definition = 0;  // index into SchemaBundle::definitions()
  friend bool operator==(const ClassField&, const ClassField&) = default;
};

// A top-level class with its fields in declaration order, `fields_from`
// items expanded in place.
struct SchemaClass {
  std::string name;
  std::vector<ClassField> fields;
};

enum class NamedTypeKind : std::uint8_t {
  Definition = 0,  // index: a position in definitions()
  Registry = 1,    // index: a position in registries(); a value is one entry
};

// A top-level definition that type expressions can name.
struct NamedType {
  NamedTypeKind kind{};
  std::uint32_t index = 0;
  std::string name;
};

// An entry whose body is a class (a list of fields) or a single definition.
struct RegistryFields {
  std::vector<ClassField> fields;
};
struct RegistryDefinition {
  std::uint32_t definition = 0;  // index into SchemaBundle::definitions()
};

struct RegistryEntry {
  std::string key;  // "diff"; unique within its registry
  std::variant<RegistryFields, RegistryDefinition> body;
};

// A registry of keyed entries, collected from every layer that continues it.
struct SchemaRegistry {
  std::string name;
  std::vector<RegistryEntry> entries;  // in the order met
};

// A field withheld by a working copy: its owner (a class name, or the key of
// the registry entry whose class it belongs to) and its key.
using GatedFieldKey = std::pair<std::string, std::string>;
using GatedFields = std::map<GatedFieldKey, std::uint32_t>;

// The layer validator's verdict on the declared defaults of a bundle
// (validation.h). It depends on nothing but the bundle, so it is remembered
// with the bundle and shared by the working copies that withhold the same
// fields.
struct DefaultCheckOutcome;

class SchemaBundle {
 public:
  // The layers in the order they were supplied; every layer index of the
  // bundle indexes this list.
  std::span<const SchemaLayer> layers() const noexcept { return shared_->layers; }
  // The layer language version all layers declare.
  const std::string& version() const noexcept { return shared_->version; }
  // The top-level classes, in collection order.
  std::span<const SchemaClass> classes() const noexcept { return classes_; }
  // The top-level definitions other types can name.
  std::span<const NamedType> named_types() const noexcept { return shared_->named_types; }
  // The registries, in the order first met.
  std::span<const SchemaRegistry> registries() const noexcept { return registries_; }
  // Every parsed definition: class fields, top-level definitions and
  // registry entries. A working copy keeps withheld fields' definitions here.
  std::span<const SchemaDefinition> definitions() const noexcept { return shared_->definitions; }
  // The position in classes() of the class a whole document is validated by.
  std::uint32_t root_class() const noexcept { return shared_->root_class; }
  // Class names and named type names, to positions in classes() and
  // named_types().
  const SchemaNameIndex& class_index() const noexcept { return shared_->class_index; }
  const SchemaNameIndex& named_type_index() const noexcept { return shared_->named_type_index; }
  // The fields a working copy withheld, with the minor version they need;
  // empty in a loaded bundle.
  const GatedFields& gated_fields() const noexcept { return gated_fields_; }
  // Whether the layer validator may skip its check of the declared defaults;
  // false in a loaded bundle and kept by working copies.
  bool skip_default_check() const noexcept { return skip_default_check_; }

  // The definition at an index (an internal error when out of range).
  const SchemaDefinition& definition(std::uint32_t index) const;
  // The document of a layer (an internal error when out of range).
  const Document& layer_document(std::uint32_t layer) const;
  // The two name tables type expressions resolve against.
  SchemaNameTables name_tables() const noexcept;

  // The remembered verdict on the declared defaults of this bundle (with its
  // withheld fields), or nothing when none was remembered yet.
  std::shared_ptr<const DefaultCheckOutcome> recall_default_check() const;
  void remember_default_check(std::shared_ptr<const DefaultCheckOutcome> outcome) const;

 private:
  struct Memo;
  static std::shared_ptr<Memo> new_memo();

  // The parts no working copy changes, shared between a loaded bundle and
  // all its working copies.
  struct Shared {
    std::vector<SchemaLayer> layers;
    std::string version;
    std::vector<NamedType> named_types;
    std::vector<SchemaDefinition> definitions;
    std::uint32_t root_class = 0;
    SchemaNameIndex class_index;
    SchemaNameIndex named_type_index;
    // Outcomes computed from the bundle alone; written through a const
    // bundle, hence kept behind a pointer of its own.
    std::shared_ptr<Memo> memo = new_memo();
  };

  SchemaBundle() = default;

  friend class SchemaBundleBuilder;
  friend SchemaBundle schema_bundle_for_version(const SchemaBundle& loaded,
                                                std::uint32_t declared_minor);

  std::shared_ptr<const Shared> shared_;
  std::vector<SchemaClass> classes_;
  std::vector<SchemaRegistry> registries_;
  GatedFields gated_fields_;
  bool skip_default_check_ = false;
};

// The class of that name; nothing for any other name (a definition, a
// registry entry's composed name).
const SchemaClass* find_schema_class(const SchemaBundle& bundle, std::string_view name);
// The class against which a whole document is validated.
const SchemaClass& bundle_root_class(const SchemaBundle& bundle);
// The position and the named type of that name, or nothing.
std::optional<std::pair<std::uint32_t, const NamedType*>> find_named_type(
    const SchemaBundle& bundle, std::string_view name);
// The minor version under which a working copy withheld the field, or
// nothing. The owner of a registry entry's field is the entry's key ("diff").
std::optional<std::uint32_t> find_gated_field(const SchemaBundle& bundle, std::string_view owner,
                                              std::string_view field_key);

// Whether an operation written with an empty argument mapping only restates a
// keyword: true when the chosen alternative of the union names a registry,
// the node (the operation's argument) is an empty mapping, and some
// alternative names a plain definition whose permitted values list `key`.
bool keyword_long_form_alternative(const SchemaBundle& bundle, const Document& document,
                                   std::span<const TypeExpression> alternatives,
                                   const TypeExpression& chosen, std::string_view key,
                                   std::uint64_t node);

// Makes the working copy of a loaded bundle for documents that declare the
// language version "1.<declared_minor>": every class field (and field of a
// registry entry's class) whose `since` is newer is removed and recorded in
// gated_fields. The loaded bundle is not changed; the copy is independent.
SchemaBundle schema_bundle_for_version(const SchemaBundle& loaded, std::uint32_t declared_minor);

// The working copies of one loaded bundle, each made on first use for its
// declared minor version and kept while the owner lives.
class VersionedBundles {
 public:
  explicit VersionedBundles(const SchemaBundle& loaded) : loaded_(loaded) {}
  const SchemaBundle& for_minor(std::uint32_t declared_minor);

 private:
  const SchemaBundle& loaded_;
  std::map<std::uint32_t, SchemaBundle> working_;
};

}  // namespace quelt

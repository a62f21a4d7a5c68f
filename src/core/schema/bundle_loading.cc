/*
 * Loads a set of schema layers into one SchemaBundle, or reports why that failed. BundleLoader
 * checks the layer names, walks the includes from the entry layer while sorting entries into
 * classes, definitions and registries, then expands and parses these, and last resolves the names
 * they mention. The order matters, as later steps read indexes that earlier ones fill. Structural
 * faults end the load at once; others gather in faults_, and the bundle is assembled only if there
 * are none. What is found is kept as a layer index with a node number, which has meaning only in
 * that layer's document.
 */
#include "core/schema/bundle_loading.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/internal_error.h"
#include "core/result.h"
#include "core/document/scalar_key.h"

namespace quelt {

// Puts the parts of a loaded bundle together; the only place besides the
// working copy that writes a SchemaBundle.
class SchemaBundleBuilder {
 public:
  static SchemaBundle assemble(std::vector<SchemaLayer> layers, std::string version,
                               std::vector<SchemaClass> classes, std::vector<NamedType> named_types,
                               std::vector<SchemaRegistry> registries,
                               std::vector<SchemaDefinition> definitions, std::uint32_t root_class,
                               SchemaNameIndex class_index) {
    auto shared = std::make_shared<SchemaBundle::Shared>();
    // The index is built from the names here because named_types is moved away a few lines below.
    // Its values are positions in that same vector, so the order must not change afterwards.
    for (std::uint32_t i = 0; i < named_types.size(); ++i) {
      shared->named_type_index.emplace(named_types[i].name, i);
    }
    shared->layers = std::move(layers);
    shared->version = std::move(version);
    shared->named_types = std::move(named_types);
    shared->definitions = std::move(definitions);
    shared->root_class = root_class;
    shared->class_index = std::move(class_index);
    SchemaBundle bundle;
    bundle.shared_ = std::move(shared);
    bundle.classes_ = std::move(classes);
    bundle.registries_ = std::move(registries);
    return bundle;
  }
};

namespace {

using LoadStep = std::expected<void, BundleLoadFailure>;

// What a top-level entry was taken for, decided from the shape of its value alone. A definition
// that merely points to a registry counts as Definition, not Registry.
enum class MetEntryKind : std::uint8_t { Class, Definition, Registry };

// A class or definition met while walking the layers.
struct MetEntry {
  std::string name;
  std::uint32_t layer = 0;
  std::uint64_t node = 0;
};

struct MetRegistryEntry {
  std::uint32_t layer = 0;
  std::uint64_t key_node = 0;
  std::uint64_t value_node = 0;
};

// One registry, put together from every layer that declares its name. Entries stand in the order
// met, and first_layer is the layer blamed for faults of the registry as a whole.
struct MetRegistry {
  std::string name;
  std::uint32_t first_layer = 0;
  std::vector<MetRegistryEntry> entries;
};

// A name that a parsed definition's type mentions.
struct Reference {
  // The definition's name inside the bundle, such as "owner.key". It becomes the path of the fault
  // if the name turns out to be unknown.
  std::string referrer;
  std::uint32_t layer = 0;
  std::string name;
};

// One class item after `fields_from` expansion: a node of some layer.
struct FieldItem {
  std::uint32_t layer = 0;
  std::uint64_t node = 0;
  // Two items are equal when they are the same node of the same layer, not when they read alike.
  // The std::set in resolve_fields uses this order to notice an item that arrives twice.
  friend auto operator<=>(const FieldItem&, const FieldItem&) = default;
};

struct ResolvedFields {
  std::vector<FieldItem> items;
  // Set when one item arrived twice (through two `fields_from` routes); the
  // items after it are not collected.
  bool duplicate = false;
};

constexpr std::string_view kRootPath = "$";

bool is_non_empty_text(const DocumentNode& node) {
  return node.kind() == DocumentNodeKind::Text && !node.text_value().empty();
}

// "schema_", one or more of a-z, 0-9 and "_", then ".yaml".
bool is_include_name(std::string_view name) {
  constexpr std::string_view kPrefix = "schema_";
  constexpr std::string_view kSuffix = ".yaml";
  // The prefix has 7 characters and the suffix 5, so "schema_.yaml" with 12 is refused for its
  // empty middle, while "schema_a.yaml" with 13 passes and leaves "a" to be checked.
  if (name.size() <= kPrefix.size() + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  const std::string_view middle =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  for (char c : middle) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool is_text_or_texts(const Document& document, const DocumentNode& node) {
  if (node.kind() == DocumentNodeKind::Text) return true;
  return node.kind() == DocumentNodeKind::Sequence && all_texts(document, node.items());
}

// Holds the state of one load. It refers to the caller's layers and root class name, which must
// outlive it, and run() moves its results out, so an instance serves for one run.
class BundleLoader {
 public:
  BundleLoader(std::vector<SchemaLayer>& layers, std::size_t entry,
               std::string_view root_class_name)
      : layers_(layers), entry_(entry), root_class_name_(root_class_name) {}

  std::expected<SchemaBundle, BundleLoadFailure> run() {
    QUELT_CHECK_LE(layers_.size(), UINT32_MAX, "layer indices fit in 32 bits");
    // check_names must come first: it proves that entry_ is a valid index and fills layer_names_,
    // which the walk uses to find includes. check_reach then reads the marks left by the walk.
    QUELT_RETURN_IF_ERROR(check_names());
    QUELT_RETURN_IF_ERROR(walk_closure());
    QUELT_RETURN_IF_ERROR(check_reach());
    QUELT_RETURN_IF_ERROR(load_classes());
    // Every layer has been walked by now, so the registries are complete and their positions
    // final. load_definitions needs this index to point named types at registries.
    for (std::uint32_t i = 0; i < registries_met_.size(); ++i) {
      registry_index_.emplace(registries_met_[i].name, i);
    }
    QUELT_RETURN_IF_ERROR(load_definitions());
    QUELT_RETURN_IF_ERROR(load_registries());
    // named_registries_ is a set that does not record who named a registry, so an unknown one is
    // reported once, against the entry layer as a whole, however many definitions name it.
    for (const std::string& name : named_registries_) {
      if (!registry_index_.contains(name)) {
        collect(BundleFaultKind::UnknownRegistry, name, std::string(kRootPath), entry_layer());
      }
    }
    // References are checked only now, when all names are known, so a definition may mention one
    // that is declared later or in another layer.
    for (const Reference& reference : references_) {
      if (is_builtin_type_name(reference.name) || class_index_.contains(reference.name)) continue;
      const auto known = names_.find(reference.name);
      // A registry's own name is not a type. If "ops" is a registry and "op" is a definition with
      // `registry: ops`, a reference to "op" is accepted and one to "ops" is reported.
      if (known != names_.end() && known->second == MetEntryKind::Definition) continue;
      collect(BundleFaultKind::UnknownTypeReference, reference.name, reference.referrer,
              reference.layer);
    }
    if (!faults_.empty()) return std::unexpected(BundleFaults{std::move(faults_)});
    QUELT_CHECK(version_.has_value(), "nonempty closure");
    // The lookup cannot miss, because load_classes ends the load when the root class is absent.
    // The position also holds for classes_, which has the same order as classes_met_. It is read
    // before class_index_ is moved below.
    const auto root_class = class_index_.find(root_class_name_)->second;
    return SchemaBundleBuilder::assemble(
        std::move(layers_), std::move(*version_), std::move(classes_), std::move(named_types_),
        std::move(registries_), std::move(definitions_), root_class, std::move(class_index_));
  }

 private:
  std::uint32_t entry_layer() const { return static_cast<std::uint32_t>(entry_); }
  const Document& document(std::uint32_t layer) const { return layers_[layer].document; }

  void collect(BundleFaultKind kind, BundleFaultPayload payload, std::string path,
               std::uint32_t layer) {
    faults_.push_back(BundleFault{kind, std::move(payload), std::move(path), layer});
  }

  // Ends the load with the faults collected so far and this one.
  std::unexpected<BundleLoadFailure> fatal(BundleFaultKind kind, BundleFaultPayload payload,
                                           std::string path, std::uint32_t layer) {
    collect(kind, std::move(payload), std::move(path), layer);
    // Moves faults_ out, so the caller has to return this result at once and collect nothing more.
    return std::unexpected(BundleLoadFailure{BundleFaults{std::move(faults_)}});
  }

  // Checks the entry index and makes layer names unique and usable as include targets. With an
  // entry index out of range, the reported layer is that index and refers to no supplied layer.
  LoadStep check_names() {
    if (entry_ >= layers_.size()) {
      return fatal(BundleFaultKind::InvalidLayer, {}, std::string(kRootPath), entry_layer());
    }
    for (std::uint32_t i = 0; i < layers_.size(); ++i) {
      const std::string& name = layers_[i].name;
      if (name.empty() || name.find_first_of("/\\") != std::string::npos) {
        return fatal(BundleFaultKind::InvalidLayer, {}, std::string(kRootPath), i);
      }
      if (!layer_names_.emplace(name, i).second) {
        return fatal(BundleFaultKind::DuplicateLayerName, name, std::string(kRootPath), i);
      }
    }
    return {};
  }

  // Walks the includes from the entry layer, depth first. A layer's own
  // entries are collected before those of the layers it includes, and the
  // last include listed is walked first.
  LoadStep walk_closure() {
    struct Frame {
      std::uint32_t layer;
      std::vector<std::uint32_t> path;  // the layers through which it was included
    };
    visited_.assign(layers_.size(), false);
    std::vector<Frame> stack;
    stack.push_back(Frame{entry_layer(), {}});
    while (!stack.empty()) {
      Frame frame = std::move(stack.back());
      stack.pop_back();
      const std::uint32_t layer = frame.layer;
      // This test must come before the visited_ test: a layer on its own path has been visited
      // already, and would be skipped as if it were a harmless second include. The reported names
      // start at the entry layer, so with a including b, b including c and c including b they are
      // a, b, c, b.
      if (std::find(frame.path.begin(), frame.path.end(), layer) != frame.path.end()) {
        FaultNames cycle;
        for (std::uint32_t on_path : frame.path) cycle.names.push_back(layers_[on_path].name);
        cycle.names.push_back(layers_[layer].name);
        return fatal(BundleFaultKind::IncludeCycle, std::move(cycle), std::string(kRootPath),
                     layer);
      }
      // Two layers may include the same third one. Its entries are collected on the first visit
      // only, as a second pass would report its classes and definitions as duplicates.
      if (visited_[layer]) continue;
      visited_[layer] = true;
      // The entry layer has an empty path, so a chain of exactly kBundleNestingLimit layers still
      // loads and one more fails. This failure carries the limit alone, without faults.
      if (frame.path.size() >= kBundleNestingLimit) {
        return std::unexpected(BundleTooDeep{kBundleNestingLimit});
      }

      const Document& doc = document(layer);
      const DocumentNode& root = doc.root_node();
      if (root.kind() != DocumentNodeKind::Mapping) {
        return fatal(BundleFaultKind::LayerNotMapping, {}, std::string(kRootPath), layer);
      }
      const auto version_node = find_text_key(doc, root, "version");
      if (!version_node || !is_non_empty_text(doc.node(*version_node))) {
        return fatal(BundleFaultKind::MissingVersion, {}, std::string(kRootPath), layer);
      }
      const std::string_view version = doc.node(*version_node).text_value();
      // The entry layer is popped first, so its version becomes the one that all others must
      // match, compared as exact text.
      if (!version_) {
        version_ = std::string(version);
      } else if (*version_ != version) {
        return fatal(BundleFaultKind::VersionMismatch,
                     FaultVersions{*version_, std::string(version)}, std::string(kRootPath), layer);
      }

      if (const auto includes = find_text_key(doc, root, "includes")) {
        const DocumentNode& list = doc.node(*includes);
        if (list.kind() != DocumentNodeKind::Sequence) {
          return fatal(BundleFaultKind::IncludesNotSequence, {}, "includes", layer);
        }
        // Each included layer gets its own copy of the path, since siblings on the stack go on to
        // have different ancestors.
        std::vector<std::uint32_t> path = frame.path;
        path.push_back(layer);
        for (std::uint64_t item : list.items()) {
          const DocumentNode& include = doc.node(item);
          if (include.kind() != DocumentNodeKind::Text || !is_include_name(include.text_value())) {
            return fatal(BundleFaultKind::InvalidInclude, FaultNode{item}, "includes", layer);
          }
          const auto target = layer_names_.find(include.text_value());
          if (target == layer_names_.end()) {
            return fatal(BundleFaultKind::UnknownInclude, std::string(include.text_value()),
                         "includes", layer);
          }
          // The stack makes the walk depth first. With includes [x, y], y is popped first and
          // everything y includes is walked before x.
          stack.push_back(Frame{target->second, path});
        }
      }
      // Runs after the layer's include list has been checked, so an include fault is met before a
      // fault in the entries, and before any included layer is popped.
      QUELT_RETURN_IF_ERROR(collect_entries(layer));
    }
    return {};
  }

  // Sorts a layer's top-level entries by shape into the three lists of met items. The definitions
  // themselves are not parsed here, because they may refer to classes and registries of layers not
  // yet walked.
  LoadStep collect_entries(std::uint32_t layer) {
    const Document& doc = document(layer);
    for (const MappingEntry& entry : doc.root_node().entries()) {
      const DocumentNode& key = doc.node(entry.key);
      if (!is_non_empty_text(key)) {
        return fatal(BundleFaultKind::InvalidEntryName, {}, std::string(kRootPath), layer);
      }
      const std::string name(key.text_value());
      if (name == "version" || name == "includes") continue;

      const DocumentNode& value = doc.node(entry.value);
      MetEntryKind kind = MetEntryKind::Class;
      if (value.kind() == DocumentNodeKind::Sequence) {
        kind = MetEntryKind::Class;
      } else if (value.kind() == DocumentNodeKind::Mapping) {
        const auto type = find_text_key(doc, value, "type");
        const auto registry = find_text_key(doc, value, "registry");
        // The shape of the value under "type" decides, not the key alone. A mapping whose "type"
        // is itself a mapping can thus still be a registry with an entry called "type".
        if (type && is_text_or_texts(doc, doc.node(*type))) {
          kind = MetEntryKind::Definition;
        } else if (registry && doc.node(*registry).kind() == DocumentNodeKind::Text) {
          kind = MetEntryKind::Definition;
        } else {
          kind = MetEntryKind::Registry;
        }
      } else {
        return fatal(BundleFaultKind::InvalidEntryValue, name, name, layer);
      }

      const auto known = names_.find(name);
      // A name may come again only when both uses are registries, whose parts are then joined. A
      // class "a" followed by a registry "a" is a duplicate, and so are two classes "a" in
      // different layers.
      if (known != names_.end() && (kind != MetEntryKind::Registry || known->second != kind)) {
        return fatal(BundleFaultKind::DuplicateEntryName, name, name, layer);
      }
      names_.emplace(name, kind);

      switch (kind) {
        case MetEntryKind::Class:
          classes_met_.push_back(MetEntry{name, layer, entry.value});
          break;
        case MetEntryKind::Definition:
          definitions_met_.push_back(MetEntry{name, layer, entry.value});
          break;
        case MetEntryKind::Registry:
          QUELT_RETURN_IF_ERROR(join_registry(name, layer, value));
          break;
      }
    }
    return {};
  }

  // Adds a layer's part of a registry, which earlier layers may have begun.
  LoadStep join_registry(const std::string& name, std::uint32_t layer,
                         const DocumentNode& registry_node) {
    auto registry = std::find_if(registries_met_.begin(), registries_met_.end(),
                                 [&](const MetRegistry& met) { return met.name == name; });
    if (registry == registries_met_.end()) {
      registries_met_.push_back(MetRegistry{name, layer, {}});
      // push_back may move the vector's storage, so the iterator is taken afresh rather than
      // reused.
      registry = registries_met_.end() - 1;
    }
    const Document& doc = document(layer);
    for (const MappingEntry& entry : registry_node.entries()) {
      const DocumentNode& key = doc.node(entry.key);
      // Keys are compared by scalar_key across all parts of the registry, including entries just
      // added from this layer. Keys that are not text take part too; one that does not repeat is
      // stored here and reported by load_registries.
      const auto key_identity = scalar_key(key);
      for (const MetRegistryEntry& known : registry->entries) {
        if (scalar_key(document(known.layer).node(known.key_node)) != key_identity) continue;
        std::string shown = key.kind() == DocumentNodeKind::Text ? std::string(key.text_value())
                                                                 : std::string("<non-text>");
        return fatal(BundleFaultKind::DuplicateRegistryEntry, std::move(shown), name, layer);
      }
      registry->entries.push_back(MetRegistryEntry{layer, entry.key, entry.value});
    }
    return {};
  }

  // Every supplied layer must be reachable from the entry layer. The first one that is not, in
  // supplied order, ends the load.
  LoadStep check_reach() {
    for (std::uint32_t i = 0; i < layers_.size(); ++i) {
      if (!visited_[i]) {
        return fatal(BundleFaultKind::UnreachedLayer, {}, std::string(kRootPath), i);
      }
    }
    return {};
  }

  LoadStep load_classes() {
    // All classes are indexed before any is expanded, because `fields_from` may name a class that
    // was met later.
    for (std::uint32_t i = 0; i < classes_met_.size(); ++i) {
      class_index_.emplace(classes_met_[i].name, i);
    }
    if (!class_index_.contains(root_class_name_)) {
      return fatal(BundleFaultKind::MissingRootClass, std::string(root_class_name_),
                   std::string(kRootPath), entry_layer());
    }
    // Sized once and never resized afterwards, since resolve_fields hands out pointers into this
    // vector.
    resolved_.assign(classes_met_.size(), std::nullopt);
    for (std::uint32_t position = 0; position < classes_met_.size(); ++position) {
      QUELT_ASSIGN_OR_RETURN(const ResolvedFields* resolved, resolve_fields(position));
      const std::string& name = classes_met_[position].name;
      // Fields are registered even when the expansion stopped at a repeated item. That item is the
      // last in the list, so registering it collects the fault that the next line returns,
      // normally DuplicateFieldName.
      QUELT_ASSIGN_OR_RETURN(auto fields, register_fields(name, resolved->items));
      if (resolved->duplicate) return std::unexpected(BundleFaults{std::move(faults_)});
      // Each class adds exactly one element here or the load ends, which keeps positions in
      // classes_ equal to those in class_index_.
      classes_.push_back(SchemaClass{name, std::move(fields)});
    }
    return {};
  }

  // The items of a class with `fields_from` expanded, cached per class.
  std::expected<const ResolvedFields*, BundleLoadFailure> resolve_fields(std::uint32_t position) {
    const MetEntry& met = classes_met_[position];
    // resolving_ holds the classes now being expanded, outermost first. Coming back to one of them
    // is a cycle; the names reported start at the outermost class, which may lie outside the cycle
    // itself.
    if (std::find(resolving_.begin(), resolving_.end(), position) != resolving_.end()) {
      FaultNames cycle;
      for (std::uint32_t on_stack : resolving_) cycle.names.push_back(classes_met_[on_stack].name);
      cycle.names.push_back(met.name);
      return fatal(BundleFaultKind::FieldsFromCycle, std::move(cycle), met.name, met.layer);
    }
    if (resolved_[position]) return &*resolved_[position];
    // Counts only the classes being expanded at this moment. A class already in the cache was
    // answered above and adds no depth.
    if (resolving_.size() >= kBundleNestingLimit) {
      return std::unexpected(BundleTooDeep{kBundleNestingLimit});
    }

    const Document& doc = document(met.layer);
    const DocumentNode& node = doc.node(met.node);
    QUELT_CHECK(node.kind() == DocumentNodeKind::Sequence,
                "internal error: entered unreachable code: class classified at collection");
    resolving_.push_back(position);

    ResolvedFields out;
    std::set<FieldItem> seen;
    // Collecting stops at the first repeat, so the list is at most one longer than the number of
    // distinct items. Without that, a chain of classes that each take the previous one twice would
    // double in length at every step. A repeat also arises when a class takes b and c, and both
    // take d.
    const auto append = [&](FieldItem item) {
      out.items.push_back(item);
      if (!seen.insert(item).second) out.duplicate = true;
    };
    for (std::uint64_t item : node.items()) {
      if (out.duplicate) break;
      const DocumentNode& item_node = doc.node(item);
      const auto from = item_node.kind() == DocumentNodeKind::Mapping
                            ? find_text_key(doc, item_node, "fields_from")
                            : std::nullopt;
      if (!from) {
        append(FieldItem{met.layer, item});
        continue;
      }
      const DocumentNode& target = doc.node(*from);
      // `fields_from` must be the only key of its item and name a class as text. A further key
      // beside it is refused, not read as a field.
      if (item_node.entries().size() != 1 || target.kind() != DocumentNodeKind::Text) {
        return fatal(BundleFaultKind::InvalidFieldsFrom, {}, met.name, met.layer);
      }
      const auto target_position = class_index_.find(target.text_value());
      if (target_position == class_index_.end()) {
        return fatal(BundleFaultKind::UnknownFieldsFrom, std::string(target.text_value()), met.name,
                     met.layer);
      }
      // Recursive call. The nested items keep their own layer, so their nodes are later looked up
      // in the document they came from.
      QUELT_ASSIGN_OR_RETURN(const ResolvedFields* nested, resolve_fields(target_position->second));
      for (const FieldItem& nested_item : nested->items) {
        if (out.duplicate) break;
        append(nested_item);
      }
      if (nested->duplicate) out.duplicate = true;
    }
    // Only successful expansions leave the stack. The error returns above leave it as it is, which
    // does no harm because they end the whole load.
    resolving_.pop_back();
    resolved_[position] = std::move(out);
    return &*resolved_[position];
  }

  // Registers the field items of a class (or of a registry entry's class)
  // named `owner`; each field's definition is named "owner.key".
  std::expected<std::vector<ClassField>, BundleLoadFailure> register_fields(
      const std::string& owner, std::span<const FieldItem> items) {
    std::vector<ClassField> fields;
    std::set<std::string, std::less<>> keys;
    for (std::size_t position = 0; position < items.size(); ++position) {
      const FieldItem& item = items[position];
      const Document& doc = document(item.layer);
      const DocumentNode& node = doc.node(item.node);
      // The position counts in the expanded list. If class c takes two fields from b and then
      // lists one of its own, that one is "c[2]", though it is the second item written.
      const std::string item_path = owner + "[" + std::to_string(position) + "]";
      if (node.kind() != DocumentNodeKind::Mapping || node.entries().size() != 1) {
        collect(BundleFaultKind::InvalidClassItem, {}, item_path, item.layer);
        continue;
      }
      const MappingEntry& field = node.entries().front();
      const DocumentNode& key = doc.node(field.key);
      if (!is_non_empty_text(key)) {
        collect(BundleFaultKind::InvalidFieldName, {}, item_path, item.layer);
        continue;
      }
      std::string field_key(key.text_value());
      std::string name = owner + "." + field_key;
      // A repeated key is reported but its definition is still parsed, so its own problems show up
      // in the same load.
      if (!keys.insert(field_key).second) {
        collect(BundleFaultKind::DuplicateFieldName, field_key, name, item.layer);
      }
      // An inherited field is parsed again for each class that takes it, giving every class its
      // own definition under its own name, such as "b.id" and "c.id".
      QUELT_ASSIGN_OR_RETURN(auto definition, parse_definition(name, item.layer, field.value,
                                                               DescriptorMode::FieldMode));
      if (definition) fields.push_back(ClassField{std::move(field_key), *definition});
    }
    return fields;
  }

  // Parses one declaration; answers its position in the definitions when it
  // yields a descriptor.
  std::expected<std::optional<std::uint32_t>, BundleLoadFailure> parse_definition(
      const std::string& name, std::uint32_t layer, std::uint64_t node, DescriptorMode mode) {
    DefinitionParse parsed = parse_type_definition(document(layer), node, mode);
    // A refusal ends the load and is returned alone; faults collected before it are not part of
    // the result.
    if (auto* refusal = std::get_if<DescriptorRefusal>(&parsed)) return std::unexpected(*refusal);
    const auto record_references = [&](const std::vector<std::string>& names) {
      for (const std::string& referenced : names) {
        references_.push_back(Reference{name, layer, referenced});
      }
    };
    if (auto* problems = std::get_if<DescriptorFindings>(&parsed)) {
      for (DescriptorFinding& finding : problems->findings) {
        collect(BundleFaultKind::DefinitionProblem, std::move(finding), name, layer);
      }
      // Names are recorded for a definition with problems too, so unknown references in it are
      // reported along with those problems.
      record_references(problems->names);
      return std::nullopt;
    }
    auto& descriptor = std::get<TypeDescriptor>(parsed);
    record_references(descriptor.names);
    QUELT_CHECK_LT(definitions_.size(), UINT32_MAX, "definition positions fit in 32 bits");
    const auto position = static_cast<std::uint32_t>(definitions_.size());
    definitions_.push_back(SchemaDefinition{std::move(descriptor), name, layer, node});
    return position;
  }

  // Turns the met definitions into named types. The index in a NamedType depends on its kind: a
  // position in definitions_ for a definition, in the registries for a registry. Needs
  // registry_index_, and fills named_registries_ for load_registries.
  LoadStep load_definitions() {
    for (const MetEntry& met : definitions_met_) {
      const Document& doc = document(met.layer);
      const DocumentNode& node = doc.node(met.node);
      QUELT_CHECK(node.kind() == DocumentNodeKind::Mapping,
                  "internal error: entered unreachable code");
      const auto registry = find_text_key(doc, node, "registry");
      if (!registry) {
        QUELT_ASSIGN_OR_RETURN(auto definition, parse_definition(met.name, met.layer, met.node,
                                                                 DescriptorMode::DefinitionMode));
        if (definition) {
          named_types_.push_back(NamedType{NamedTypeKind::Definition, *definition, met.name});
        }
        continue;
      }
      // No `continue` here: for {type: text, registry: ops} the extra key is reported, but "ops"
      // still counts as named and is not reported as unreferenced as well.
      if (node.entries().size() != 1) {
        collect(BundleFaultKind::InvalidRegistryDefinition, {}, met.name, met.layer);
      }
      const DocumentNode& registry_name = doc.node(*registry);
      // The value may be something other than text, because an entry with a valid "type" was
      // sorted as a definition without a look at its "registry".
      if (!is_non_empty_text(registry_name)) {
        collect(BundleFaultKind::InvalidRegistryName, {}, met.name, met.layer);
        continue;
      }
      const std::string named(registry_name.text_value());
      named_registries_.insert(named);
      // The position comes from registries_met_ and also holds for registries_, which
      // load_registries fills in the same order. A registry that is not found gets its fault at
      // the end of run().
      if (const auto found = registry_index_.find(named); found != registry_index_.end()) {
        named_types_.push_back(NamedType{NamedTypeKind::Registry, found->second, met.name});
      }
    }
    return {};
  }

  // Must run after load_definitions, which records the registries that definitions name. One
  // registry may be reported both as empty and as unreferenced.
  LoadStep load_registries() {
    for (const MetRegistry& met : registries_met_) {
      if (met.entries.empty()) {
        collect(BundleFaultKind::EmptyRegistry, {}, met.name, met.first_layer);
      }
      if (!named_registries_.contains(met.name)) {
        collect(BundleFaultKind::UnreferencedRegistry, {}, met.name, met.first_layer);
      }
      SchemaRegistry registry{met.name, {}};
      for (const MetRegistryEntry& entry : met.entries) {
        const Document& doc = document(entry.layer);
        const DocumentNode& key = doc.node(entry.key_node);
        if (!is_non_empty_text(key)) {
          collect(BundleFaultKind::InvalidRegistryKey, {}, met.name, entry.layer);
          continue;
        }
        const std::string entry_key(key.text_value());
        const std::string entry_name = met.name + "." + entry_key;
        const DocumentNode& value = doc.node(entry.value_node);
        if (value.kind() == DocumentNodeKind::Sequence) {
          // The items are taken as written, without `fields_from` expansion. An item with that key
          // is read here as a field called "fields_from".
          std::vector<FieldItem> items;
          items.reserve(value.items().size());
          for (std::uint64_t item : value.items()) items.push_back(FieldItem{entry.layer, item});
          QUELT_ASSIGN_OR_RETURN(auto fields, register_fields(entry_name, items));
          registry.entries.push_back(RegistryEntry{entry_key, RegistryFields{std::move(fields)}});
        } else if (value.kind() == DocumentNodeKind::Mapping) {
          QUELT_ASSIGN_OR_RETURN(auto definition,
                                 parse_definition(entry_name, entry.layer, entry.value_node,
                                                  DescriptorMode::OperationMode));
          if (definition) {
            registry.entries.push_back(RegistryEntry{entry_key, RegistryDefinition{*definition}});
          }
        } else {
          collect(BundleFaultKind::InvalidRegistryEntry, {}, entry_name, entry.layer);
        }
      }
      // Pushed even when faults were found in it, so that positions stay in step with
      // registries_met_.
      registries_.push_back(std::move(registry));
    }
    return {};
  }

  std::vector<SchemaLayer>& layers_;
  std::size_t entry_;
  std::string_view root_class_name_;

  std::map<std::string, std::uint32_t, std::less<>> layer_names_;
  std::vector<bool> visited_;
  std::optional<std::string> version_;
  // Holds class, definition and registry names together, which is what makes a name unique across
  // all three kinds and all layers.
  std::map<std::string, MetEntryKind, std::less<>> names_;
  std::vector<MetEntry> classes_met_;
  std::vector<MetEntry> definitions_met_;
  std::vector<MetRegistry> registries_met_;
  std::map<std::string, std::uint32_t, std::less<>> registry_index_;
  std::set<std::string, std::less<>> named_registries_;
  std::vector<Reference> references_;
  std::vector<BundleFault> faults_;

  // Class name to position, the same position in classes_met_, resolved_ and classes_.
  SchemaNameIndex class_index_;
  std::vector<std::optional<ResolvedFields>> resolved_;
  std::vector<std::uint32_t> resolving_;

  std::vector<SchemaClass> classes_;
  std::vector<NamedType> named_types_;
  std::vector<SchemaRegistry> registries_;
  std::vector<SchemaDefinition> definitions_;
};

}  // namespace

// Takes the layers by value: the loader works on this parameter through a reference, and moves it
// into the bundle only on success.
std::expected<SchemaBundle, BundleLoadFailure> load_schema_bundle(
    std::vector<SchemaLayer> layers, std::size_t entry_layer, std::string_view root_class_name) {
  return BundleLoader(layers, entry_layer, root_class_name).run();
}

std::string_view bundle_fault_kind_name(BundleFaultKind kind) {
  // The position in this array is the kind's code, so IncludeCycle with code 8 is the ninth name.
  // A new kind needs its name at the matching place and a larger count; with too few names the
  // remaining places would be empty text, without a compile error.
  static constexpr std::array<std::string_view, 30> kBundleFaultKindNames = {
      "InvalidLayer",         "DuplicateLayerName",
      "LayerNotMapping",      "MissingVersion",
      "VersionMismatch",      "IncludesNotSequence",
      "InvalidInclude",       "UnknownInclude",
      "IncludeCycle",         "UnreachedLayer",
      "InvalidEntryName",     "InvalidEntryValue",
      "DuplicateEntryName",   "DuplicateRegistryEntry",
      "MissingRootClass",     "InvalidFieldsFrom",
      "UnknownFieldsFrom",    "FieldsFromCycle",
      "InvalidClassItem",     "InvalidFieldName",
      "DuplicateFieldName",   "InvalidRegistryDefinition",
      "InvalidRegistryName",  "EmptyRegistry",
      "UnreferencedRegistry", "InvalidRegistryKey",
      "InvalidRegistryEntry", "UnknownRegistry",
      "UnknownTypeReference", "DefinitionProblem"};
  const auto code = static_cast<std::size_t>(kind);
  QUELT_CHECK_LT(code, kBundleFaultKindNames.size(), "bundle fault kind in range");
  return kBundleFaultKindNames[code];
}

}  // namespace quelt

/*
 * Folds the normalised layers of a chain into one composition, clearing inherited entries before
 * each merge. collect_layer_clears walks document and schema in step along each path and answers
 * pairs of mapping node and entry position; rebuild_cleared then copies the tree without those
 * entries. The pairs index the composition they were resolved on, so they mean nothing after a
 * rebuild or merge. Composed nodes and their provenance run in parallel, and provenance leads back
 * to the layer node whose origin decides what may be cleared and what counts as synthesized. The
 * path functions follow a written path through a document to drop hidden keys.
 */
#include "core/schema/versioned_composition.h"

#include <charconv>
#include <set>

#include "core/ast/spec_path.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/schema/type_shorthand.h"
#include "core/schema/validation.h"
#include "core/schema/versioned_layer.h"

namespace quelt {
namespace {

using ClearSet = std::set<std::pair<std::uint64_t, std::size_t>>;

// An entry a clear path reached: the mapping holding it, its position, its
// value, and whether the schema requires it where it stands.
struct ClearCandidate {
  // Parent and position together form the key stored in the ClearSet; clearable checks that they
  // still lead to `value`.
  std::uint64_t parent = 0;
  std::size_t position = 0;
  std::uint64_t value = 0;
  bool required = false;
};

// Where in the schema the walk of a clear path stands.
struct ClearSchemaAt {
  // The kind decides which members count: Definition and Registry read index, Expression reads
  // expression and type_node, Class reads fields. A change of kind assigns a whole new value, so
  // whatever must survive it, such as via, is copied over by hand.
  enum class Kind : std::uint8_t { Definition, Expression, Class, Registry };
  Kind kind = Kind::Definition;
  std::uint32_t index = 0;  // a definition or a registry
  const TypeExpression* expression = nullptr;
  // An index into the nodes of `expression`, so it has no meaning with another expression.
  std::uint32_t type_node = 0;
  // Null when the fields come from a registry entry rather than a class; the shorthand step is
  // then refused.
  const SchemaClass* schema_class = nullptr;
  std::span<const ClassField> fields = {};
  // The definition whose alternative led here, if one did.
  const SchemaDefinition* via = nullptr;
};

bool field_required(const SchemaBundle& bundle, const ClassField& field) {
  return bundle.definition(field.definition).descriptor.required;
}

// The answer points into the storage behind the span, so it lives as long as the bundle that owns
// the fields.
const ClassField* class_field_named(std::span<const ClassField> fields, std::string_view key) {
  for (const ClassField& field : fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

// How many definitions and types one clear path may pass through.
constexpr std::size_t kClearStepLimit = 128;

// Resolves one clear path to the entry it names by moving two cursors together: a ClearCandidate
// in the composed document and a ClearSchemaAt in the schema. It holds references and a span only,
// so bundle, composition and layers must outlive it.
class ClearResolver {
 public:
  ClearResolver(const SchemaBundle& bundle, const Composition& composition,
                std::span<const NormalizedDocument> layers)
      : bundle_(bundle), composition_(composition), layers_(layers) {}

  // Three outcomes: a candidate that may be cleared, nothing when the path names no clearable
  // entry, which the caller turns into a finding, and a ValidationFailure, which ends the whole
  // fold. The first key is read without a check, so `keys` must not be empty.
  std::expected<std::optional<ClearCandidate>, ValidationFailure> resolve(
      std::span<const std::string> keys) {
    const Document& document = composition_.document;
    const ClassField* field = class_field_named(bundle_root_class(bundle_).fields, keys[0]);
    if (field == nullptr) return std::nullopt;
    const auto root_entry = find_mapping_key(document, document.root(), keys[0]);
    if (!root_entry) return std::nullopt;
    // With a single key the loop below does not run, and this root entry is itself the candidate
    // judged.
    ClearCandidate candidate{document.root(), root_entry->first, root_entry->second,
                             field_required(bundle_, *field)};
    std::size_t next = 1;
    ClearSchemaAt at{ClearSchemaAt::Kind::Definition, field->definition};
    // In a keyed section the second key names a member, not a field. For `columns.price.note` the
    // first two keys select the member `price`, the schema cursor moves to the section's element
    // type, and the walk starts at `note` with next = 2.
    if (keys.size() > 1 && is_keyed_section(keys[0])) {
      const auto& types = bundle_.definition(field->definition).descriptor.types;
      // The element type is read off the one declared type, so a section with several alternatives
      // cannot be entered.
      if (types.size() != 1) return std::nullopt;
      const TypeNode& root = types.front().root_node();
      at = ClearSchemaAt{ClearSchemaAt::Kind::Expression};
      at.expression = &types.front();
      if (const auto* list = std::get_if<TypeListNode>(&root)) {
        at.type_node = list->element;
      } else if (const auto* dict = std::get_if<TypeDictNode>(&root)) {
        at.type_node = dict->value;
      } else {
        return std::nullopt;
      }
      const auto member = find_member(candidate.value, keys[0], keys[1]);
      // A whole member cannot be cleared, only fields inside it.
      if (!member || keys.size() == 2) return std::nullopt;
      // Parent and position still describe the section here. That is harmless because at least one
      // key is left, and consuming a key replaces the whole candidate before clearable sees it.
      candidate.value = *member;
      next = 2;
    }
    // A step consumes at most one key, so a path with more keys left than steps allowed could not
    // finish.
    if (keys.size() - next > kClearStepLimit) return std::nullopt;
    std::size_t steps = 0;
    while (next < keys.size()) {
      // Steps between definitions and expressions consume no key, so definitions that name each
      // other in a circle would loop forever without this count. Step 128 still runs; step 129
      // gives up.
      if (++steps > kClearStepLimit) return std::nullopt;
      const std::string& key = keys[next];
      switch (at.kind) {
        // Picks the alternative the composed value actually has. Alternatives are tried in
        // declared order and the first that conforms wins, so their order matters when a value
        // fits several. No key is consumed.
        case ClearSchemaAt::Kind::Definition: {
          const SchemaDefinition& definition = bundle_.definition(at.index);
          const TypeExpression* chosen = nullptr;
          for (const TypeExpression& alternative : definition.descriptor.types) {
            QUELT_ASSIGN_OR_RETURN(
                const bool conforms,
                conforms_to_type(bundle_, document, alternative, alternative.root(),
                                 candidate.value, true, false, {}));
            if (conforms) {
              chosen = &alternative;
              break;
            }
          }
          if (chosen == nullptr) return std::nullopt;
          at = ClearSchemaAt{ClearSchemaAt::Kind::Expression};
          at.expression = chosen;
          at.type_node = chosen->root();
          // Remembered for the Class step, which may need the sibling alternatives to find a
          // shorthand.
          at.via = &definition;
          break;
        }
        // A dict consumes the key and stays in the same expression, one type node further in. A
        // type name consumes nothing: it is looked up as a class first, then as a named definition
        // or registry. Any shape without a name ends the walk.
        case ClearSchemaAt::Kind::Expression: {
          const TypeNode& shape = at.expression->nodes()[at.type_node];
          if (const auto* dict = std::get_if<TypeDictNode>(&shape)) {
            const auto entry = find_mapping_key(document, candidate.value, key);
            if (!entry) return std::nullopt;
            // Dict entries are never required by the schema, unlike class fields, which take the
            // flag of their definition.
            candidate = ClearCandidate{candidate.value, entry->first, entry->second, false};
            at.type_node = dict->value;
            // The dict's value type was not reached as an alternative of the definition, so a
            // class found there must not use its shorthands.
            at.via = nullptr;
            ++next;
            break;
          }
          const auto name = type_name_node_text(*at.expression, shape);
          if (!name) return std::nullopt;
          if (const SchemaClass* schema_class = find_schema_class(bundle_, *name)) {
            // Saved first because the assignment on the next line resets at.via.
            const SchemaDefinition* via = at.via;
            at = ClearSchemaAt{ClearSchemaAt::Kind::Class};
            at.schema_class = schema_class;
            at.fields = schema_class->fields;
            at.via = via;
            break;
          }
          const auto named = find_named_type(bundle_, *name);
          if (!named) return std::nullopt;
          at = ClearSchemaAt{named->second->kind == NamedTypeKind::Definition
                                 ? ClearSchemaAt::Kind::Definition
                                 : ClearSchemaAt::Kind::Registry,
                             named->second->index};
          break;
        }
        case ClearSchemaAt::Kind::Class: {
          if (const ClassField* member = class_field_named(at.fields, key)) {
            const auto entry = find_mapping_key(document, candidate.value, key);
            if (!entry) return std::nullopt;
            candidate = ClearCandidate{candidate.value, entry->first, entry->second,
                                       field_required(bundle_, *member)};
            at = ClearSchemaAt{ClearSchemaAt::Kind::Definition, member->definition};
            ++next;
            break;
          }
          // A value normalisation expanded from a shorthand: step into the
          // field the shorthand stood for, keeping the key for it.
          if (at.via == nullptr || at.schema_class == nullptr) return std::nullopt;
          // The alternatives beside the class are asked in turn which of its fields they stand
          // for. Say the author wrote `a: {b: 1}` and normalisation made it `a: {long: {b: 1}}`:
          // for the path `a.b`, `b` is no field of the class, so the walk enters `long` and looks
          // for `b` there.
          const ClassField* shorthand = nullptr;
          for (const TypeExpression& alternative : at.via->descriptor.types) {
            shorthand = shorthand_field_of_class(bundle_, *at.schema_class, alternative.text());
            if (shorthand != nullptr) break;
          }
          if (shorthand == nullptr) return std::nullopt;
          const auto entry = find_mapping_key(document, candidate.value, shorthand->key);
          if (!entry) return std::nullopt;
          // next stays as it is, so the loop goes on and a later step that consumes the key
          // replaces this candidate, its required flag included.
          candidate = ClearCandidate{candidate.value, entry->first, entry->second, true};
          at = ClearSchemaAt{ClearSchemaAt::Kind::Definition, shorthand->definition};
          break;
        }
        // A registry value is a mapping with exactly one entry, whose key selects the registry
        // entry that describes its value. The path must spell that same key.
        case ClearSchemaAt::Kind::Registry: {
          const SchemaRegistry& registry = bundle_.registries()[at.index];
          const DocumentNode& value = document.node(candidate.value);
          if (value.kind() != DocumentNodeKind::Mapping || value.entries().size() != 1) {
            return std::nullopt;
          }
          const MappingEntry& operation = value.entries().front();
          const DocumentNode& operation_key = document.node(operation.key);
          if (operation_key.kind() != DocumentNodeKind::Text || operation_key.text_value() != key) {
            return std::nullopt;
          }
          const RegistryEntry* entry = nullptr;
          for (const RegistryEntry& candidate_entry : registry.entries) {
            if (candidate_entry.key == key) {
              entry = &candidate_entry;
              break;
            }
          }
          if (entry == nullptr) return std::nullopt;
          // Position 0 is the only entry. Marking it required means the operation itself cannot be
          // cleared, only something below it.
          candidate = ClearCandidate{candidate.value, 0, operation.value, true};
          if (const auto* fields = std::get_if<RegistryFields>(&entry->body)) {
            at = ClearSchemaAt{ClearSchemaAt::Kind::Class};
            // schema_class and via stay null, so only the fields listed by the registry entry can
            // be stepped into.
            at.fields = fields->fields;
          } else {
            at = ClearSchemaAt{ClearSchemaAt::Kind::Definition,
                               std::get<RegistryDefinition>(entry->body).definition};
          }
          ++next;
          break;
        }
      }
    }
    if (!clearable(candidate)) return std::nullopt;
    return candidate;
  }

 private:
  // The member of a keyed root section named by its identity or key.
  std::optional<std::uint64_t> find_member(std::uint64_t section, std::string_view root_key,
                                           std::string_view name) const {
    const Document& document = composition_.document;
    const DocumentNode& value = document.node(section);
    // Without an identity field the section is a mapping and the name is its key. With one, the
    // section is a sequence, and the first mapping whose identity text equals the name is taken;
    // items of other kinds are passed over.
    const auto identity = keyed_section_identity(root_key);
    if (!identity) {
      const auto entry = find_mapping_key(document, section, name);
      if (!entry) return std::nullopt;
      return entry->second;
    }
    if (value.kind() != DocumentNodeKind::Sequence) return std::nullopt;
    for (const std::uint64_t item : value.items()) {
      const DocumentNode& member = document.node(item);
      if (member.kind() != DocumentNodeKind::Mapping) continue;
      const auto field = find_text_key(document, member, *identity);
      if (field && document.node(*field).kind() == DocumentNodeKind::Text &&
          document.node(*field).text_value() == name) {
        return item;
      }
    }
    return std::nullopt;
  }

  // Only a value a layer wrote itself, which the schema does not require
  // where it stands, can be cleared.
  bool clearable(const ClearCandidate& candidate) const {
    const Document& document = composition_.document;
    const DocumentNode& parent = document.node(candidate.parent);
    // The entry must still be where the walk recorded it, since the rebuild removes by parent and
    // position and not by value.
    if (parent.kind() != DocumentNodeKind::Mapping ||
        candidate.position >= parent.entries().size() ||
        parent.entries()[candidate.position].value != candidate.value) {
      return false;
    }
    // Provenance is indexed by composed node. It names a layer and a node in that layer, and the
    // layer's origins, indexed by that node, tell where the value came from.
    const CompositionProvenance& provenance = composition_.provenance[candidate.value];
    if (!provenance.from_layer) return false;
    QUELT_CHECK_LT(provenance.layer, layers_.size(), "a composed node's layer is in the chain");
    const auto& origins = layers_[provenance.layer].origins;
    QUELT_CHECK_LT(provenance.node, origins.size(), "a layer node has its origin");
    // A node of any other source was not taken from the layer's document, so there is nothing the
    // user wrote to clear.
    if (origins[provenance.node].source != NodeOriginSource::Document) return false;
    return !candidate.required;
  }

  const SchemaBundle& bundle_;
  const Composition& composition_;
  std::span<const NormalizedDocument> layers_;
};

// Copies the tree below a node into a new node vector, leaving out the cleared entries. Use it
// once: rebuild from the root, then call finish with the index that came back, which moves both
// vectors out.
class ClearRebuilder {
 public:
  ClearRebuilder(const Composition& composition, const ClearSet& cleared)
      : composition_(composition), cleared_(cleared) {}

  // Children are copied before their parent, so each index stored in a parent already exists and
  // the root comes last. Nodes reachable only through a cleared entry are not visited and so drop
  // out.
  std::expected<std::uint64_t, CompositionError> rebuild_without_cleared_entries(
      std::uint64_t node, std::uint32_t depth) {
    // The root has depth 0, so a node at exactly the limit is still copied; the check also bounds
    // the recursion.
    if (depth > kCompositionDepthLimit) {
      return std::unexpected(CompositionError{CompositionDepthLimit{}});
    }
    const DocumentNode& original = composition_.document.node(node);
    // Scalars keep this plain copy. Sequences and mappings replace it, since their child indexes
    // refer to the old vector.
    DocumentNode copy = original;
    if (original.kind() == DocumentNodeKind::Sequence) {
      std::vector<std::uint64_t> items;
      for (const std::uint64_t item : original.items()) {
        QUELT_ASSIGN_OR_RETURN(const std::uint64_t rebuilt,
                               rebuild_without_cleared_entries(item, depth + 1));
        items.push_back(rebuilt);
      }
      copy = DocumentNode::sequence(std::move(items));
    } else if (original.kind() == DocumentNodeKind::Mapping) {
      std::vector<MappingEntry> entries;
      const auto old_entries = original.entries();
      for (std::size_t position = 0; position < old_entries.size(); ++position) {
        // Looks up the old node and old position, the numbering the clears were resolved in.
        // Skipping the entry drops its key as well as its value, and a mapping that loses all its
        // entries stays as an empty mapping.
        if (cleared_.contains({node, position})) continue;
        QUELT_ASSIGN_OR_RETURN(const std::uint64_t key, rebuild_without_cleared_entries(
                                                            old_entries[position].key, depth + 1));
        QUELT_ASSIGN_OR_RETURN(
            const std::uint64_t value,
            rebuild_without_cleared_entries(old_entries[position].value, depth + 1));
        entries.push_back(MappingEntry{key, value});
      }
      copy = DocumentNode::mapping(std::move(entries));
    }
    // Node and provenance are pushed together; one without the other would shift the provenance of
    // each later node.
    nodes_.push_back(std::move(copy));
    provenance_.push_back(composition_.provenance[node]);
    return nodes_.size() - 1;
  }

  std::expected<Composition, CompositionError> finish(std::uint64_t root) {
    auto admitted = admit_document(std::move(nodes_), root);
    if (!admitted) return std::unexpected(CompositionError{admitted.error()});
    return Composition{std::move(*admitted), std::move(provenance_)};
  }

 private:
  const Composition& composition_;
  const ClearSet& cleared_;
  std::vector<DocumentNode> nodes_;
  std::vector<CompositionProvenance> provenance_;
};

// Given to the QUELT_ASSIGN_OR_RETURN_WITH uses below to wrap a CompositionError as the chain's
// failure.
std::unexpected<ChainCompositionFailure> failed_step(CompositionError error) {
  return std::unexpected(ChainCompositionFailure{std::move(error)});
}

// One segment of a spec path text: a key (plain or quoted) or a bracketed
// text, with the text as written.
struct ComposedPathSegment {
  bool bracketed = false;
  std::string key;
  std::string written;
};

// Splits `a['it''s'][2].b` into `a`, the quoted key `it's`, the bracketed `2` and `b`; the
// separating dots are not kept in `written`. Nothing comes back when a bracket or quote is not
// closed. An empty path gives no segments.
std::optional<std::vector<ComposedPathSegment>> split_path_segments(std::string_view path) {
  std::vector<ComposedPathSegment> segments;
  std::size_t at = 0;
  while (at < path.size()) {
    // Must be tested before the plain bracket below, which would otherwise take a quoted key for a
    // position and end it at the first `]`, even one inside the quotes.
    if (path.compare(at, 2, "['") == 0) {
      std::string key;
      std::size_t cursor = at + 2;
      bool closed = false;
      while (cursor < path.size()) {
        if (path[cursor] == '\'') {
          // A doubled quote stands for one quote in the key and does not close it.
          if (cursor + 1 < path.size() && path[cursor + 1] == '\'') {
            key += '\'';
            cursor += 2;
            continue;
          }
          // The cursor stays on the closing quote, so the text as written runs to cursor + 2, past
          // the `]`. A single quote followed by anything else leaves the segment unclosed.
          if (cursor + 1 < path.size() && path[cursor + 1] == ']') closed = true;
          break;
        }
        key += path[cursor++];
      }
      if (!closed) return std::nullopt;
      segments.push_back(
          ComposedPathSegment{false, std::move(key), std::string(path.substr(at, cursor + 2 - at))});
      at = cursor + 2;
      continue;
    }
    if (path[at] == '[') {
      const std::size_t close = path.find(']', at);
      if (close == std::string_view::npos) return std::nullopt;
      segments.push_back(ComposedPathSegment{true, std::string(path.substr(at + 1, close - at - 1)),
                                     std::string(path.substr(at, close + 1 - at))});
      at = close + 1;
      continue;
    }
    // Each pass moves on: either a dot is skipped here, or the character is neither `.` nor `[`
    // and becomes part of the key.
    if (path[at] == '.') ++at;
    const std::size_t end = path.find_first_of(".[", at);
    const std::size_t stop = end == std::string_view::npos ? path.size() : end;
    std::string key(path.substr(at, stop - at));
    segments.push_back(ComposedPathSegment{false, key, key});
    at = stop;
  }
  return segments;
}

// A position written in brackets: an optional "+" and decimal digits.
std::optional<std::size_t> bracket_position(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: `+2` gives 2, while `2x`, `-1` and a number too large for
  // size_t give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first member of a sequence whose `name`, or else whose `id`, is the
// text.
std::optional<std::uint64_t> member_by_identity(const Document& document,
                                                const DocumentNode& sequence,
                                                std::string_view key) {
  for (const std::uint64_t item : sequence.items()) {
    const DocumentNode& member = document.node(item);
    if (member.kind() != DocumentNodeKind::Mapping) continue;
    auto identity = find_text_key(document, member, "name");
    // `id` is consulted only when there is no `name` key at all; a `name` that does not match is
    // not followed by a second try.
    if (!identity) identity = find_text_key(document, member, "id");
    if (identity && document.node(*identity).kind() == DocumentNodeKind::Text &&
        document.node(*identity).text_value() == key) {
      return item;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::size_t, std::uint64_t>> find_mapping_key(const Document& document,
                                                                      std::uint64_t node,
                                                                      std::string_view key) {
  const DocumentNode& mapping = document.node(node);
  if (mapping.kind() != DocumentNodeKind::Mapping) return std::nullopt;
  const auto entries = mapping.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DocumentNode& key_node = document.node(entries[i].key);
    if (key_node.kind() == DocumentNodeKind::Text && key_node.text_value() == key) {
      // The position lets callers reach the entry itself: ClearSet stores it, and
      // strip_synthesized_path_segments uses it to get at the key node.
      return std::pair{i, entries[i].value};
    }
  }
  return std::nullopt;
}

namespace {

// The entries layer `layer` clears from the composition (empty when it
// clears nothing), or the failure that ends the fold.
std::expected<ClearSet, ChainCompositionFailure> collect_layer_clears(
    const SchemaBundle& bundle, const Composition& composition,
    std::span<const NormalizedDocument> layers, std::uint32_t layer) {
  QUELT_CHECK_LT(layer, layers.size(), "a cleared layer is in the chain");
  const Document& document = layers[layer].document;
  ClearSet cleared;
  const auto clear = find_mapping_key(document, document.root(), "clear");
  // A missing `clear`, or one that is no list, clears nothing and is no failure here.
  if (!clear || document.node(clear->second).kind() != DocumentNodeKind::Sequence) {
    return cleared;
  }
  ClearResolver resolver(bundle, composition, layers);
  std::vector<ValidationFinding> findings;
  // Every item is resolved against the same unchanged composition, so positions stay valid and the
  // order of the list does not matter. Bad items are gathered, so one answer names them all by
  // index.
  const auto items = document.node(clear->second).items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const DocumentNode& item = document.node(items[i]);
    if (item.kind() != DocumentNodeKind::Text) {
      findings.push_back(invalid_clear_finding(i, "clear"));
      continue;
    }
    const auto keys = parse_spec_path(item.text_value());
    if (!keys) {
      findings.push_back(invalid_clear_finding(i, item.text_value()));
      continue;
    }
    auto resolved = resolver.resolve(*keys);
    // A validation failure, unlike a bad item, stops at once, and the findings gathered so far are
    // dropped.
    if (!resolved) return failed_step(CompositionError{resolved.error()});
    if (!*resolved) {
      findings.push_back(invalid_clear_finding(i, spec_path_last_key(*keys)));
      continue;
    }
    // A path given twice collapses in the set. Clearing both an entry and something inside it is
    // fine too, as the rebuild never descends into the outer one.
    cleared.emplace((*resolved)->parent, (*resolved)->position);
  }
  // One bad item is enough to refuse the layer; the items that did resolve are then not applied.
  if (!findings.empty()) {
    return std::unexpected(ChainCompositionFailure{InvalidLayerClears{layer, std::move(findings)}});
  }
  return cleared;
}

std::expected<Composition, ChainCompositionFailure> rebuild_cleared(const Composition& composition,
                                                                    const ClearSet& cleared) {
  ClearRebuilder rebuilder(composition, cleared);
  QUELT_ASSIGN_OR_RETURN_WITH(
      const std::uint64_t root,
      rebuilder.rebuild_without_cleared_entries(composition.document.root(), 0), failed_step);
  QUELT_ASSIGN_OR_RETURN_WITH(Composition rebuilt, rebuilder.finish(root), failed_step);
  return rebuilt;
}

}  // namespace

std::expected<Composition, ChainCompositionFailure> apply_layer_clears(
    const SchemaBundle& bundle, const Composition& composition,
    std::span<const NormalizedDocument> layers, std::uint32_t layer) {
  QUELT_ASSIGN_OR_RETURN(const ClearSet cleared,
                         collect_layer_clears(bundle, composition, layers, layer));
  // Rebuilds even for an empty set, so node indexes in the answer follow the rebuild's order and
  // may differ from those of the input.
  return rebuild_cleared(composition, cleared);
}

std::expected<FinishedComposition, ChainCompositionFailure> compose_versioned_layers(
    const SchemaBundle& bundle, std::span<const NormalizedDocument> layers) {
  Composition composition = start_composition();
  for (std::uint32_t layer = 0; layer < layers.size(); ++layer) {
    // A layer that clears nothing leaves the composition as it is.
    QUELT_ASSIGN_OR_RETURN(const ClearSet cleared,
                           collect_layer_clears(bundle, composition, layers, layer));
    if (!cleared.empty()) {
      QUELT_ASSIGN_OR_RETURN(composition, rebuild_cleared(composition, cleared));
    }
    // Merging after clearing lets a layer clear an inherited entry and write its own value for the
    // same key; the other order would remove the new value as well.
    QUELT_ASSIGN_OR_RETURN_WITH(
        composition, merge_layer_sections(bundle, composition, layer, layers[layer].document),
        failed_step);
  }
  // Must be computed before finish_composition, which is handed the composition by move. Flag i
  // belongs to composed node i.
  const std::vector<std::uint8_t> flags = synthesized_node_flags(composition.provenance, layers);
  QUELT_ASSIGN_OR_RETURN_WITH(FinishedComposition finished,
                              finish_composition(std::move(composition), flags), failed_step);
  return finished;
}

std::vector<std::uint8_t> synthesized_node_flags(std::span<const CompositionProvenance> provenance,
                                                 std::span<const NormalizedDocument> layers) {
  std::vector<std::uint8_t> flags;
  flags.reserve(provenance.size());
  for (const CompositionProvenance& node : provenance) {
    if (!node.from_layer) {
      flags.push_back(0);
      continue;
    }
    QUELT_CHECK_LT(node.layer, layers.size(), "a composed node's layer is in the chain");
    const auto& origins = layers[node.layer].origins;
    QUELT_CHECK_LT(node.node, origins.size(), "a layer node has its origin");
    const NodeOrigin& origin = origins[node.node];
    // A synthesized node counts only when its source is the document; one from another source gets
    // 0, like a node that came from no layer.
    flags.push_back(origin.synthesized && origin.source == NodeOriginSource::Document ? 1 : 0);
  }
  return flags;
}

// Walks the segments and the document together, leaving a segment out when the key node it matched
// is hidden. With `long` hidden, `a.long.b` becomes `a.b` and `a.long[0]` becomes `a[0]`.
std::string strip_synthesized_path_segments(const Document& document,
                                            const std::function<bool(std::uint64_t)>& hidden,
                                            std::string_view path) {
  const auto segments = split_path_segments(path);
  if (!segments) return std::string(path);
  std::string answer;
  const auto keep = [&answer](const ComposedPathSegment& segment) {
    // The split removed the dots, so one is put back before a plain key. Checking the answer
    // rather than the segment's place avoids a leading dot when the first segment was dropped.
    if (!segment.bracketed && segment.written.rfind("['", 0) != 0 && !answer.empty()) {
      answer += '.';
    }
    answer += segment.written;
  };
  std::optional<std::uint64_t> node = document.root();
  for (const ComposedPathSegment& segment : *segments) {
    // Once a segment matches nothing, the place in the document is lost and the rest of the path
    // is kept as written.
    if (!node) {
      keep(segment);
      continue;
    }
    const DocumentNode& value = document.node(*node);
    std::optional<std::uint64_t> next;
    bool drop = false;
    if (value.kind() == DocumentNodeKind::Sequence) {
      if (segment.bracketed) {
        const auto position = bracket_position(segment.key);
        if (position && *position < value.items().size()) next = value.items()[*position];
      } else {
        next = member_by_identity(document, value, segment.key);
      }
    } else if (value.kind() == DocumentNodeKind::Mapping && !segment.bracketed) {
      if (const auto entry = find_mapping_key(document, *node, segment.key)) {
        next = entry->second;
        // `hidden` is asked about the key node, not the value node.
        drop = hidden(value.entries()[entry->first].key);
      }
    }
    // The walk moves on even past a dropped segment, since the next one is looked up inside its
    // value.
    node = next;
    if (!drop) keep(segment);
  }
  return answer;
}

}  // namespace quelt

// The merge of specification layers: parents and included fragments, each a
// validated and normalised document, folded in chain order into one
// composed specification.
//
// A merge works root entry by root entry. The keyed sections (rows,
// columns, intermediates by their identity field; input and windows by key)
// are composed entry by entry with the entry of the same identity; every
// other root field of a layer replaces the composed one whole; `clear`,
// `include` and `parent` are never composed. Every composed node remembers
// the layer and the node of that layer's normalised document it copies.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/document.h"
#include "core/schema/composition.h"

namespace quelt {

class SchemaBundle;
struct NodeOrigin;

// Where a node of the composition was copied from.
struct CompositionProvenance {
  // False only for the root mapping start_composition made.
  bool from_layer = false;
  std::uint32_t layer = 0;
  // The node of that layer's normalised document.
  std::uint64_t node = 0;
  friend bool operator==(const CompositionProvenance&, const CompositionProvenance&) = default;
};

// The document composed so far, with one provenance per node.
struct Composition {
  Document document;
  std::vector<CompositionProvenance> provenance;
};

// A declared default of the shipped schema: the schema layer that declares
// it and the definition whose default it is.
struct SchemaDefaultSource {
  std::uint32_t schema_layer = 0;
  std::uint32_t definition = 0;
  friend bool operator==(const SchemaDefaultSource&, const SchemaDefaultSource&) = default;
};

// Where a node of a composed (or later normalised) specification comes from.
struct NodeSource {
  // The chain layer that wrote it.
  std::optional<std::uint32_t> layer;
  // The schema default it was filled from.
  std::optional<SchemaDefaultSource> schema_default;
  // In the chain layer's document, or in the schema layer's for a default.
  std::uint64_t node = 0;
  // Created rather than written: the composition root, nodes normalisation
  // made.
  bool synthesized = false;
  friend bool operator==(const NodeSource&, const NodeSource&) = default;
};

// The chain layer that supplied the value at a spec path.
struct LayerAttribution {
  std::string path;
  std::uint32_t layer = 0;
  friend bool operator==(const LayerAttribution&, const LayerAttribution&) = default;
};

struct FinishedComposition {
  Document document;
  std::vector<NodeSource> sources;
  std::vector<LayerAttribution> attributions;
};

// One entry of a keyed section: its identity, its key node in a mapping
// section, and its node.
struct KeyedEntry {
  std::string identity;
  std::optional<std::uint64_t> key;
  std::uint64_t node = 0;
};

// The identity field of the members of a keyed root section ("name" for
// columns, "id" for rows and intermediates), nothing for input and windows;
// false for a root key that is no keyed section.
bool is_keyed_section(std::string_view root_key);
std::optional<std::string_view> keyed_section_identity(std::string_view root_key);

// An empty root mapping that names no layer.
Composition start_composition();

// The composition with one more layer merged into it.
std::expected<Composition, CompositionError> merge_layer_sections(const SchemaBundle& bundle,
                                                                  const Composition& composition,
                                                                  std::uint32_t layer,
                                                                  const Document& document);

// The composed document with the source of every node and the layer of
// every attributed spec path. `synthesized` holds, per composed node,
// whether normalisation created it in its layer (its key then adds no
// segment to attribution paths).
std::expected<FinishedComposition, CompositionError> finish_composition(
    Composition composition, std::span<const std::uint8_t> synthesized);

// The entries of a section, in document order; `identity` names the field
// of a list section's members (absent for a mapping section).
std::expected<std::vector<KeyedEntry>, CompositionError> collect_keyed_entries(
    const Document& document, std::uint64_t section, std::optional<std::string_view> identity);

// The sources of a document normalised from one whose node sources are
// known, through its normalisation origins.
std::vector<NodeSource> resolve_node_sources(std::span<const NodeOrigin> origins,
                                             std::span<const NodeSource> sources);

}  // namespace quelt

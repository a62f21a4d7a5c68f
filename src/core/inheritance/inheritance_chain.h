// A specification's inheritance chain: the entry document, the parent it
// names in `parent` (and that parent's parent, and so on) and the fragments
// each of them lists in `include`, found through a loader, checked, and put
// in the order they are composed: the root-most parent's fragments, that
// parent, ..., the entry's fragments, the entry.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/document/language.h"
#include "core/inheritance/layer_loader_port.h"
#include "core/limit_exceeded.h"
#include "core/schema/validation_failure.h"

namespace quelt {

class SchemaBundle;

// The budget of one resolution: parent and include references followed.
inline constexpr char kParentOccurrencesResource[] = "parent_occurrences";
inline constexpr std::uint64_t kParentOccurrencesLimit = 8192;

// One document of the chain, as read (before normalisation).
struct ChainLayer {
  LayerLocation location;
  std::shared_ptr<const Document> document;
  // The minor number n of the language version 1.n the layer declares.
  std::uint32_t language_version = 0;
};

// A document the resolution loaded, kept for issue location. Its tree is
// the one its layer holds: each document's bytes and tree exist once.
struct LayerSource {
  std::string name;
  SharedBytes text;
  DecodedLayer tree;
};

struct InheritanceChain {
  // In composition order; never empty, the entry last.
  std::vector<ChainLayer> layers;
  // The highest language version of the layers.
  std::uint32_t language_version = 0;
  // Every document the resolution loaded (not the entry), in load order.
  std::vector<LayerSource> sources;
};

// A parent the caller names in place of the entry's own: resolved against
// the loader's root, named by `name` in faults.
struct SuppliedParent {
  std::string path;
  std::string name;
};

namespace inheritance_fault {

// The versioned layer of a document could not be checked; `failure` is
// absent when its findings could not be shown.
struct LayerComposition {
  std::optional<ValidationFailure> failure;
  std::string entry;
  std::string layer;
  std::shared_ptr<const Document> document;
};
// The findings of a layer's versioned check, or the header diagnostic of
// the entry or the supplied parent.
struct LayerDiagnostics {
  std::vector<Diagnostic> diagnostics;
  std::string entry;
  std::string layer;
  std::shared_ptr<const Document> document;
};
struct Loader {
  LoaderFault fault;
};
struct Undecodable {
  std::string name;
  SharedDecodeFault fault;
};
struct Limit {
  LimitExceeded limit;
};
struct ParentNotFound {
  std::string declaring;
  std::string parent;
};
struct InvalidParent {
  std::string declaring;
  std::string parent;
};
struct Cycle {
  ReferenceKind kind = ReferenceKind::Parent;
  std::uint64_t index = 0;
  std::string declaring;
  std::vector<std::string> cycle;
  bool returns_to_entry = false;
};
struct RepeatedLayer {
  std::string declaring;
  std::uint64_t index = 0;
  std::string text;
  std::string located;
};
struct FragmentField {
  std::string key;
  std::string entry;
  std::string fragment;
};
struct IncludeResource {
  ReferenceFault fault;
  std::string declaring;
  std::uint64_t index = 0;
  std::string text;
};
struct SuppliedParentResource {
  ReferenceFault fault;
  std::string name;
};
struct NotFragment {
  std::string key;
  std::string entry;
  std::string supplied;
};
// The header of a parent or fragment failed its check.
struct Header {
  HeaderCheck check;
  std::string entry;
  std::string document;
  std::string declaring;
  ReferenceKind kind = ReferenceKind::Parent;
  std::uint64_t index = 0;
};
struct EmptyLocation {};

}  // namespace inheritance_fault

// The variant index is the fault's fixed code, 0 to 14.
using InheritanceFault = std::variant<
    inheritance_fault::LayerComposition, inheritance_fault::LayerDiagnostics,
    inheritance_fault::Loader, inheritance_fault::Undecodable, inheritance_fault::Limit,
    inheritance_fault::ParentNotFound, inheritance_fault::InvalidParent, inheritance_fault::Cycle,
    inheritance_fault::RepeatedLayer, inheritance_fault::FragmentField,
    inheritance_fault::IncludeResource, inheritance_fault::SuppliedParentResource,
    inheritance_fault::NotFragment, inheritance_fault::Header, inheritance_fault::EmptyLocation>;

// Resolves the chain of an entry the caller read and header-checked.
// `bundle` is the loaded specification schema; each layer is checked
// against its working copy for the layer's own version. `ceiling` is the
// highest minor language version admitted.
std::expected<InheritanceChain, InheritanceFault> resolve_inheritance_chain(
    const SchemaBundle& bundle, std::uint32_t ceiling, const LayerLocation& entry,
    std::shared_ptr<const Document> entry_document, const std::optional<SuppliedParent>& supplied,
    LayerLoader& loader);

}  // namespace quelt

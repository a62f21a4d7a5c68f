// The index of the YAML documents one operation read, from which each of
// its issues gets a file, a line and a column: every layer of an inherited
// specification with its node positions, the project's documents with the
// entries that name member files bound to those files, and the texts that
// did not decode with the place the reader stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/issue_location/issue_location.h"
#include "application/issue_location/path_layer_mark.h"
#include "application/issue_location/spec_path_text.h"

namespace quelt {

class Document;
struct Diagnostic;
struct LoadedSpecification;

// Where a node starts: line from 1, column from 1, as the reader gives them.
struct LocationPosition {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  friend bool operator==(const LocationPosition&, const LocationPosition&) = default;
};

// An entry of a layer's root `clear` list, read once when it is indexed.
struct ClearedPath {
  std::vector<PathTextSegment> segments;
  LocationPosition position;
};

struct LocationLayer {
  // Shared, never changed: each document's nodes exist once.
  std::shared_ptr<const Document> document;
  // One per node; a node past the end has no position.
  std::vector<LocationPosition> positions;
  std::uint32_t declaring_name = 0;
  // The layer's place in the chain, from 0 at its start.
  std::uint32_t ordinal = 0;
  std::vector<ClearedPath> cleared;
};

// A walk that cannot go below `node` (a text of the source's first layer
// naming another file) goes on in the `target` source.
struct LocationAnchor {
  std::uint64_t node = 0;
  std::size_t target = 0;
};

// A column the composition generated from a `copy` entry: its place in the
// composed `columns` list and the name that entry lists for it.
struct CopiedColumnPlace {
  std::uint64_t column = 0;
  std::uint32_t file = 0;
  LocationPosition position;
};

struct LocationSource {
  std::string name;
  // The last chain layer first.
  std::vector<LocationLayer> layers;
  // The layer each part of the composed specification came from; empty
  // when no choice of mark could leave a layer out.
  std::vector<PathLayerMark> marks;
  // The fields the document's root type declares.
  std::vector<std::string> declared_fields;
  std::vector<LocationAnchor> anchors;
  // The composed specification, whose rows and intermediates are addressed
  // by position where the layers name them by identity.
  std::shared_ptr<const Document> composed;
  // In composed column order.
  std::vector<CopiedColumnPlace> copied_columns;
};

// Where a document's text could not be decoded: a syntax fault, its first
// byte outside ASCII, or the node that nests one level too deep.
enum class DecodeFailureKind : std::uint8_t { Syntax, NonAscii, Depth };

struct LocationDecodeFailure {
  std::uint32_t name = 0;
  LocationPosition position;
  DecodeFailureKind kind = DecodeFailureKind::Syntax;
};

struct IssueLocationIndex {
  // The source a one-segment path of a plain-document index is tried at.
  std::optional<std::size_t> entry;
  std::vector<std::string> names;
  std::vector<LocationSource> sources;
  std::vector<LocationDecodeFailure> failures;
  bool layers_indexed = false;
};

std::uint32_t intern_location_source_name(IssueLocationIndex& index, std::string_view name);

// Plain documents (name, text), each name once: a text that decodes to a
// mapping becomes a source of one layer; one that does not decode leaves
// the reader's position; anything else adds nothing.
void index_source_documents(IssueLocationIndex& index,
                            std::span<const std::pair<std::string, std::string_view>> documents);

// A specification with its inheritance layers, under `name`.
std::size_t index_source_locations(IssueLocationIndex& index, const LoadedSpecification& loaded,
                                   std::string_view name);

// Anchors the text node that `path` reaches in the source's first layer to
// `target`; nothing when the walk fails or ends elsewhere.
void bind_path_to_source_node(IssueLocationIndex& index, std::size_t source,
                              std::string_view path, std::size_t target);

// The deepest place the diagnostic's first spec path reaches, preferring
// the sources its context names; source-text failures by their line and
// column. Columns count from 1.
std::optional<IssueLocation> locate_issue(const IssueLocationIndex& index,
                                          const Diagnostic& diagnostic);

}  // namespace quelt

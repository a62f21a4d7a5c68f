// How the documents of a specification's inheritance chain are found and
// read: the references a layer writes (`parent`, `include`), the loader
// interface the chain resolution calls, and the port through which a loader
// reaches the resource reading of the engine.
//
// The core never opens a file itself. A loader resolves a written path
// against the layer that declares it, reads the document through the same
// bounded reading as every other document (roots and rules of the resolver,
// no link followed, regular files only, the document budget) and hands the
// text to the YAML decoder; both sit behind DocumentResolver.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/document/document.h"
#include "core/limit_exceeded.h"
#include "core/resource/file_resolve_error.h"
#include "core/resource/resource_port.h"

namespace quelt {

// How a document enters a chain; the numbers are fixed.
enum class ReferenceKind : std::uint8_t {
  Entry = 0,
  SuppliedParent = 1,  // named by the caller instead of by the entry
  Parent = 2,
  Include = 3,
};

// A located document: its identity as the resolver names it (two
// references lead to one layer exactly when the names are equal) and the
// path the loader derived from the reference.
struct LayerLocation {
  std::string name;
  std::string path;
  friend bool operator==(const LayerLocation&, const LayerLocation&) = default;
};

// A path resolved against a base document, or against the resolver's own
// base when none is given (the supplied parent).
struct RootPathReference {
  std::string path;
  std::optional<std::string> base;
};
// A parent or include text as written in the declaring layer.
struct DeclaredReference {
  ReferenceKind kind = ReferenceKind::Parent;
  std::string declaring;
  std::string text;
};
// A parent or include that was located.
struct LocatedReference {
  ReferenceKind kind = ReferenceKind::Parent;
  LayerLocation location;
};
using LayerReference = std::variant<RootPathReference, DeclaredReference, LocatedReference>;

// Why a reference could not be located or read: the reading's own failure.
using LoaderFault = FileResolveError;

// The reading of a loader fault as a problem with the referenced resource;
// the numbers are fixed.
enum class ReferenceFaultKind : std::uint8_t {
  Budget = 1,  // with the exceeded budget
  Missing = 2,
  NotRegularFile = 3,
  UriScheme = 4,
  Backslash = 5,
  EmptySegment = 6,
  Symlink = 7,
  ContentChanged = 8,
  Unreadable = 9,
  Other = 10,  // no problem of the resource itself (roots, paths, the host)
};

struct ReferenceFault {
  ReferenceFaultKind kind = ReferenceFaultKind::Other;
  std::optional<LimitExceeded> budget;
  friend bool operator==(const ReferenceFault&, const ReferenceFault&) = default;
};

ReferenceFault loader_fault_kind(const LoaderFault& fault);

// A parent that is missing or is no regular file is reported as not found.
bool loader_fault_is_absence(const LoaderFault& fault);

// Where a node of a layer's text starts.
struct LayerTextPosition {
  std::uint64_t offset = 0;
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  friend bool operator==(const LayerTextPosition&, const LayerTextPosition&) = default;
};

// A decoded layer: its tree, shared by every record of the chain that
// holds it, and the position of each node.
struct DecodedLayer {
  std::shared_ptr<const Document> document;
  std::vector<LayerTextPosition> positions;
};

// Why a layer's text is no document of the accepted YAML subset. The
// decoder's own record lies behind it; whoever reports it knows its type.
class LayerDecodeFault {
 public:
  virtual ~LayerDecodeFault() = default;
};
using SharedDecodeFault = std::shared_ptr<const LayerDecodeFault>;

// The port to the engine's resource reading and YAML decoding.
class DocumentResolver {
 public:
  virtual ~DocumentResolver() = default;
  // The name of the regular file a path leads to, resolved against the
  // directory of `base` (the reading's own base when absent); nothing is read.
  virtual std::expected<std::string, FileResolveError> locate(std::optional<std::string_view> base,
                                                             std::string_view path) = 0;
  // The document's bytes, read under the document budget.
  virtual std::expected<SharedBytes, FileResolveError> read(std::optional<std::string_view> base,
                                                           std::string_view path) = 0;
  virtual std::expected<DecodedLayer, SharedDecodeFault> decode(std::string_view text) = 0;
};

// What the chain resolution asks of a loader.
class LayerLoader {
 public:
  virtual ~LayerLoader() = default;
  // Given a root path (the supplied parent) or a declared reference.
  virtual std::expected<LayerLocation, LoaderFault> locate_document(
      const LayerReference& reference) = 0;
  // Given the supplied parent's root path, or a located reference.
  virtual std::expected<SharedBytes, LoaderFault> load_document(
      const LayerReference& reference) = 0;
  virtual std::expected<DecodedLayer, SharedDecodeFault> decode_layer(std::string_view text) = 0;
};

}  // namespace quelt

// How the documents of a specification's inheritance chain are found and
// read: the references a layer writes (`parent`, `include`) and the loader
// interface the chain resolution calls.
//
// A loader reaches the resource reading and the YAML decoder through the
// document resolver (document_resolver_port.h).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/inheritance/document_resolver_port.h"
#include "core/limit_exceeded.h"
#include "core/resource/file_resolve_error.h"
#include "core/resource/resource_error.h"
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
// the numbers are fixed. Codes 2 to 8 are the resource port's problems under
// their own codes (resource_error_of reads them back as such).
enum class ReferenceFaultKind : std::uint8_t {
  Budget = 1,  // with the exceeded budget
  Missing = std::to_underlying(ResourceProblem::Missing),
  NotRegularFile = std::to_underlying(ResourceProblem::NotRegularFile),
  UriScheme = std::to_underlying(ResourceProblem::UriScheme),
  Backslash = std::to_underlying(ResourceProblem::Backslash),
  EmptySegment = std::to_underlying(ResourceProblem::EmptySegment),
  Symlink = std::to_underlying(ResourceProblem::Symlink),
  ContentChanged = std::to_underlying(ResourceProblem::ContentChanged),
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

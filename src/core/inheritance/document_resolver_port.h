// The port through which a loader of inheritance layers reaches the engine's
// resource reading and YAML decoding.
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
#include <vector>

#include "core/document/document.h"
#include "core/resource/file_resolve_error.h"
#include "core/resource/resource_port.h"

namespace quelt {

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

}  // namespace quelt

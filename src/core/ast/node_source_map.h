// The positions of a document's nodes in their source texts, as the
// document reader records them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/ast/located_path.h"

namespace quelt {

// For each node index of one document, the node's position when the reader
// knows it. The map borrows nothing: readers hand it out by reference and
// the decoders only look positions up.
class NodeSourceMap {
 public:
  NodeSourceMap() = default;
  explicit NodeSourceMap(std::vector<std::optional<NodeSourcePosition>> positions)
      : positions_(std::move(positions)) {}

  // The node's position; none for an index beyond the table or an entry
  // without position.
  std::optional<NodeSourcePosition> position(std::uint64_t node) const noexcept {
    if (node >= positions_.size()) return std::nullopt;
    return positions_[node];
  }
  std::span<const std::optional<NodeSourcePosition>> positions() const noexcept {
    return positions_;
  }

 private:
  std::vector<std::optional<NodeSourcePosition>> positions_;
};

}  // namespace quelt

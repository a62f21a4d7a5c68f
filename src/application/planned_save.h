// The files of a planned save: each a reference to its publication target,
// its path text, its content and the byte offsets at which the pieces of
// the content end. Entries borrow from the records they were made from,
// which the caller keeps alive until the save is staged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/file_publication_windows/publication_target.h"

namespace quelt {

// One file an outcome holds ready to publish.
struct PreparedArtifact {
  std::string path;
  std::vector<std::uint8_t> content;
  PublicationTarget target;
};

struct PlannedSaveEntry {
  const PublicationTarget* target = nullptr;
  std::string_view path;
  std::span<const std::uint8_t> content;
  // Ascending, ending at the content's length; empty for one piece.
  std::span<const std::uint64_t> piece_ends;
};

// Appends one entry per artifact, in order, each written as one piece.
void prepared_artifact_save_entries(std::span<const PreparedArtifact> artifacts,
                                    std::vector<PlannedSaveEntry>& entries);

}  // namespace quelt

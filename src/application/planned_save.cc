#include "application/planned_save.h"

namespace quelt {

void prepared_artifact_save_entries(std::span<const PreparedArtifact> artifacts,
                                    std::vector<PlannedSaveEntry>& entries) {
  entries.reserve(entries.size() + artifacts.size());
  for (const PreparedArtifact& artifact : artifacts) {
    entries.push_back(PlannedSaveEntry{&artifact.target, artifact.path, artifact.content, {}});
  }
}

}  // namespace quelt

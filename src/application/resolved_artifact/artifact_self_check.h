// The self-check of a resolved-specification artifact before it leaves the
// engine: one complete entry in the declared language version, an origin for
// every value and a key order for every object with nothing extra, and
// resources whose provenance adds up.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "application/resolved_artifact/model.h"

namespace quelt {

// The artifact around `entries`, or the first failed check's message.
std::expected<ResolvedSpecification, InvalidArtifact> validate_resolved_artifact(
    std::string entry_path, std::optional<std::string> project_path,
    std::vector<ResolvedEntry> entries);

}  // namespace quelt

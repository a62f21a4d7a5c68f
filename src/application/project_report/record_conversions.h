// The Define composition's row per captured dataset: it only points into
// the captured specifications; no document or specification is copied.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/submission_composition/dataset_composition.h"

namespace quelt {

struct LoadedSpecification;

// One Define composition row per captured dataset, in dataset order: its
// document, decoded specification and entry path, with its output location
// and optional relative location. The three lists are filled together, one
// element per dataset: unequal lengths are a broken invariant. The rows
// point into `specifications`, which must outlive them.
std::vector<SpecificationEntry> collect_captured_datasets(
    std::span<const LoadedSpecification* const> specifications,
    std::span<const std::string> output_locations,
    std::span<const std::optional<std::string>> relative_locations);

}  // namespace quelt

// The declaration checks of a specification's named intermediates, made
// before they are ordered: identifier collisions, dataset references,
// required and repeated keys, rename-only lookups, absence and selection
// rules, and the constructs a pair relation and its sides may not declare.
#pragma once

#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct Specification;

// Every finding, intermediate by intermediate in declaration order; a pair
// relation's own findings follow its other ones. Never fails.
std::vector<Diagnostic> check_lookup_declarations(const Specification& specification);

// IntermediateDatasetReference at path + "." + field.
Diagnostic dataset_reference_diagnostic(std::string_view path, std::string_view field,
                                        std::string_view name, std::string_view intermediate);

}  // namespace quelt

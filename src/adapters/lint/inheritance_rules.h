// The inheritance rule: a mapping of a merge section (input types, windows,
// an intermediate's key or derivations, a row template's derivations) that
// a child restates in part, meaning to replace it, while the keys it leaves
// out come back from the parent or a fragment. The document's real chain
// is read from disk and its merge sections composed with and without the
// document's own layer.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/lint/lint_finding.h"
#include "core/document/document.h"
#include "core/schema/versioned_layer.h"

namespace quelt {

struct LintSource;

std::vector<LintFinding> lint_inheritance_rules(const LintSource& source, std::string_view path);

// A normalised layer reduced to its merge sections (and the `clear` entries
// that concern them); none when the root is not a mapping or the result is
// not admitted.
std::optional<NormalizedDocument> project_merge_sections(const NormalizedDocument& layer);

bool keeps_clear_entry(const DocumentNode& entry);

// "a", "a and b", "a, b and c".
std::string join_names(const std::vector<std::string>& names);

}  // namespace quelt

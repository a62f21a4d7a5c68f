// The inventory of a project's submission: the dataset names its submission
// sections declare, which a column with the inventory vocabulary rule must
// take its values from.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quelt {

class Document;

// Whether a column's `submission` mapping, or one of its value-level
// entries, sets `inventory_vocabulary` to the Boolean true.
bool declares_inventory_vocabulary(const Document& specification);

// The `domain` texts of the documents in ascending byte order without
// repeats; none when a document's root is not a non-empty mapping whose
// first "domain" key holds a text.
std::optional<std::vector<std::string>> collect_submission_inventory(
    std::span<const Document* const> specifications);

}  // namespace quelt

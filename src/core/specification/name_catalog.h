// The catalog of names a derivation reads in its scope: outputs by bare name
// and the fields of the datasets in scope by "dataset.field". The catalog is
// the expression layer's binding scope; `lookup_dotted_name` answers names
// against it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/expression/typing_scope.h"
#include "core/specification/plan_error.h"

namespace quelt {

// A name with its column type code (str 0 … datetime 4; any other code is a
// type the caller cannot name and is kept as no type).
struct CatalogName {
  std::string name;
  std::uint8_t type = 0;
};

struct CatalogDataset {
  std::string name;
  std::vector<CatalogName> fields;
};

// Positions are the indices in the given lists. Refused: any empty name
// (before anything else), then the first repeated output, then per dataset
// in order a repeated field before a repeated dataset name.
std::expected<TypingScope, CatalogErrorKind> index_key_names(
    std::span<const CatalogName> outputs, std::span<const CatalogDataset> datasets);

}  // namespace quelt

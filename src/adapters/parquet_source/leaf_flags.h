// One flag per leaf column of a Parquet file, from the layout the reader
// resolved for the source: under the long ODM layout the leaves that hold
// the eleven coordinates; otherwise the required leaves that stand exactly
// for their declared column, are not set aside, and are admitted by the
// closed profile for the declared type.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "adapters/parquet_source/arrow_type.h"
#include "adapters/parquet_source/footer.h"
#include "adapters/parquet_source/parquet_admission.h"

namespace quelt::parquet {

// The declared columns of a source, each with its name and declared type,
// with the length of the reader's companion list (which must match) and
// the leaf positions the reader excludes.
struct DeclaredLeafColumns {
  std::span<const ArrowField> columns;
  std::uint64_t companion_count = 0;
  std::span<const std::uint64_t> excluded;
};

using LeafFlagLayout = std::variant<OdmColumnIndices, DeclaredLeafColumns>;

std::vector<bool> parquet_leaf_flags(std::span<const SchemaLeaf> leaves,
                                     const LeafFlagLayout& layout);

}  // namespace quelt::parquet

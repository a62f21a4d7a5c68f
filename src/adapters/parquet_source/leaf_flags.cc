/*
 * Turns the resolved layout into one flag per leaf, in leaf order. Listed indices set their flags
 * directly, while declared columns are compared with the leaf at the same position. A leaf that
 * fails a test keeps false, and no failure is reported.
 */
#include "adapters/parquet_source/leaf_flags.h"

#include <algorithm>

#include "adapters/parquet_source/column_admission.h"
#include "adapters/parquet_source/type_name.h"
#include "core/overloaded.h"

namespace quelt::parquet {
namespace {

bool declared_leaf_flag(const SchemaLeaf& leaf, std::uint64_t position,
                        const DeclaredLeafColumns& declared) {
  // Leaves may outnumber the declared columns; this bound must come before the indexing below.
  if (position >= declared.columns.size()) return false;
  if (declared.columns.size() != declared.companion_count) return false;
  // A maximum definition level above 0 means that the leaf or one of its ancestors is optional or
  // repeated.
  if (leaf.max_definition_level != 0) return false;
  const ArrowField& column = declared.columns[position];
  if (dotted_leaf_path(leaf) != column.name) return false;
  if (std::find(declared.excluded.begin(), declared.excluded.end(), position) !=
      declared.excluded.end()) {
    return false;
  }
  return find_profile_column(leaf.physical, leaf.logical, leaf.converted, column.type) != nullptr;
}

}  // namespace

std::vector<bool> parquet_leaf_flags(std::span<const SchemaLeaf> leaves,
                                     const LeafFlagLayout& layout) {
  std::vector<bool> flags(leaves.size(), false);
  std::visit(Overloaded{
                 [&](const OdmColumnIndices& indices) {
                   for (const std::uint64_t index : indices) {
                     // An index past the last leaf is ignored, which keeps the write inside the
                     // vector.
                     if (index < flags.size()) flags[index] = true;
                   }
                 },
                 [&](const DeclaredLeafColumns& declared) {
                   for (std::uint64_t position = 0; position < leaves.size(); ++position) {
                     flags[position] = declared_leaf_flag(leaves[position], position, declared);
                   }
                 },
             },
             layout);
  return flags;
}

}  // namespace quelt::parquet

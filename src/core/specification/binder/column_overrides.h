// The value kind of a source's column and whether the scope may read it,
// from the source entry and from the scope's column overrides.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"

namespace quelt::binder {

// The first record of the source name, or null.
const DatasetColumnKinds* find_column_override(const ColumnKindTable& overrides,
                                           std::string_view source);

// The kind of a source's column by position: a derived record answers alone;
// otherwise the declared kind, restated by the source's override record when
// the source has a name and lists the column. 5 for what cannot be found.
KindIndex source_column_kind(const ColumnKindTable& overrides, const BoundSource& entry,
                             std::span<const InputEntry> inputs, std::size_t position);

// Whether the scope may read the column through the named source. A source
// without its own record is readable, except an intermediate declared over
// an input whose own columns lack the name: the input's record decides.
bool resolve_declared_name(const ColumnKindTable& overrides,
                           std::span<const DeclaredSource> sources,
                           std::span<const BoundSource> entries, std::span<const InputEntry> inputs,
                           std::string_view source, std::string_view column);

bool override_column_visible(const ColumnKindTable& overrides, std::string_view source,
                             std::string_view column);
KindIndex override_column_kind(const ColumnKindTable& overrides, std::string_view source,
                               std::string_view column, KindIndex declared);

std::vector<KindIndex> column_kinds_with_overrides(const ColumnKindTable& overrides,
                                                   std::string_view source,
                                                   std::span<const ColumnEntry> columns);

}  // namespace quelt::binder

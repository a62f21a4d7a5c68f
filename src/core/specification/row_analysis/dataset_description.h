// The analysed rows of one derived dataset, from which the run plans the
// dataset and against which the producer contract is checked: the base
// input's columns with the input column sets, the bound sources, the
// catalogued names, the bound row templates (declared, or the one implicit
// template), the column derivations bound per driver, the key columns and
// the origin entries of derived columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/rows/column_derivations.h"
#include "core/specification/rows/root_filter.h"
#include "core/specification/rows/row_section.h"

namespace quelt::rows {

// A grouped template's group keys: per key the text after its qualifier
// and the driver column it resolved to.
struct GroupKeyEntry {
  std::string template_id;
  std::vector<std::pair<std::string, std::size_t>> keys;
};

// Where a derived column's value was copied from.
struct OriginEntry {
  std::string path;
  std::string origin;
  std::optional<std::string> origin_detail;
  friend bool operator==(const OriginEntry&, const OriginEntry&) = default;
};

struct DatasetDescription {
  std::vector<binder::ColumnEntry> base_columns;
  std::vector<binder::InputEntry> input_columns;
  std::vector<binder::BoundSource> bound_sources;
  std::vector<std::string> catalogued_names;
  std::vector<BoundRowTemplate> row_templates;
  // Declared rows: each column derivation per driver, in binding order.
  std::vector<BoundColumnDerivation> column_derivations;
  // The implicit template: the declarations of the columns that are not
  // keys, dependencies first (the key declarations are the template's).
  std::vector<BoundTemplateDerivation> declarations;
  std::vector<std::uint64_t> key_columns;
  // The implicit template's root filter, over the base record.
  std::optional<BoundRootFilter> root_filter;
  // One per bound row template; none for a template that is not grouped on
  // its driver's columns.
  std::vector<std::optional<GroupKeyEntry>> group_key_entries;
  std::vector<OriginEntry> origin_entries;
};

}  // namespace quelt::rows

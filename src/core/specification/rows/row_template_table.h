// The table of declared row templates that the checks of bound
// intermediates read: per template its id, the input number of its driver
// and which of the driver's first eight columns it is grouped on. It is
// made once and shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/specification/rows/row_section.h"

namespace quelt::rows {

struct RowTemplateTableEntry {
  std::string id;
  // The values 0 to 7 found among the group key columns, ascending, each
  // once; none when the template is not grouped.
  std::optional<std::vector<std::size_t>> positions;
  // The driver's input number for a template driven by a declared source or
  // input; 0 otherwise.
  std::uint64_t number = 0;
  friend bool operator==(const RowTemplateTableEntry&, const RowTemplateTableEntry&) = default;
};

using RowTemplateTable = std::shared_ptr<const std::vector<RowTemplateTableEntry>>;

// One entry per bound template, in declaration order. `bindings` tells for
// each declared template whether it was bound and where it sits among
// `bound`, so that a skipped template never lends its id to the driver of
// the template bound after it.
RowTemplateTable build_row_template_table(std::span<const RowTemplate> templates,
                                          std::span<const TemplateBinding> bindings,
                                          std::span<const BoundRowTemplate> bound);

}  // namespace quelt::rows

// Internal to the catalogue: the raw rows behind describe_diagnostic_kind,
// defined in catalogue_table.cc.
#pragma once

#include <cstdint>

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"

namespace quelt {

struct CatalogueRow {
  const char* name;
  Phase phase;
  const char* condition;
  const char* rule;  // nullptr when the kind has no rule
};

// The row of a code under kDiagnosticKindCount.
const CatalogueRow& catalogue_row(std::uint16_t code);

}  // namespace quelt

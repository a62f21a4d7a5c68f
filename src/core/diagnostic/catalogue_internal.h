// Internal to the catalogue: the raw rows behind describe_diagnostic_kind,
// defined in catalogue_table.cc.
#pragma once

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"

namespace quelt {

struct CatalogueRow {
  const char* name;
  Phase phase;
  const char* condition;
  const char* rule;  // nullptr when the kind has no rule
};

extern const CatalogueRow kCatalogueRows[kDiagnosticKindCount];

}  // namespace quelt

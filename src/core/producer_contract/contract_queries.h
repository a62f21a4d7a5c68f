// Read-only questions asked of a finished producer contract: the diagnostics
// a prepared specification reports without running, the column that
// declares a named verification, the row sources of a run report, and
// the name rule of transport files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct ProducerContract;

// A row declaration of a finished analysis, as a run report lists it: its
// name and the dataset its rows come from.
struct ContractRowSource {
  std::string name;
  std::string value;
  friend bool operator==(const ContractRowSource&, const ContractRowSource&) = default;
};

// The first row analysis' diagnostics, then the refusals the column
// verification sets (column order) and the root set carry, then the
// failures of the output declaration.
std::vector<Diagnostic> specification_diagnostics(const ProducerContract& contract);

// The row sources a run report lists: "base" with the row driver's name
// for a contract without row analysis, else one entry per analysed row
// declaration, in order.
std::vector<ContractRowSource> contract_row_sources(const ProducerContract& contract);

}  // namespace quelt

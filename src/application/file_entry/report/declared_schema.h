// The Arrow schema a run of a prepared entry hands its output with, known
// before any row is produced: the declared output columns, in declared
// order, each with the type its column declares.
#pragma once

#include <optional>

#include "adapters/arrow_bridge/arrow_bridge.h"

namespace quelt {

struct PreparedEntry;

// Nothing when an output column has no column with a declared type.
std::optional<ArrowSchemaFields> declared_output_schema(const PreparedEntry& entry);

}  // namespace quelt

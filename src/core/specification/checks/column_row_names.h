// The shape check of a specification before data is read: unique column
// names, every output column covered by a derivation, row templates that
// derive declared columns, the keys, the row drivers and the base, the root
// filter beside rows, and each row template's grouping.
#pragma once

#include <vector>

namespace quelt {

struct Specification;
struct PreflightFinding;

// Every finding, in the order the check makes them: column names, coverage,
// domain, keys, base and single driver, root filter, then the row templates
// one by one. A specification without rows and base whose input count is
// not one stops after the base finding. Never fails.
std::vector<PreflightFinding> check_column_and_row_names(const Specification& specification);

}  // namespace quelt

// The submission check of one specification before any data is read: the
// dataset, column and value-level rules of its submission metadata, the
// declared origins against the derivations, and the verifications the
// metadata derives, inserted into the columns' verification sets for the
// run to enforce.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/specification/checks/verification_checks.h"
#include "core/specification/checks/verification_set.h"

namespace quelt {

struct Specification;
struct PreflightFinding;

// Appends every finding, in the order of the dataset rules, the column
// rules, the value-level rules and the derived verifications, and leaves
// the derived records in `sets`. `inventory` holds the dataset names the
// project's submission sections declare. Fails only for a length that is
// no decimal integer; what was appended or inserted before stays.
std::expected<void, SpecError> check_specification_submission(
    const Specification& specification, std::span<const ColumnListEntry> columns,
    std::span<const std::string> inventory, std::span<VerificationSet> sets,
    std::vector<PreflightFinding>& findings);

}  // namespace quelt

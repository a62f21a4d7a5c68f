// The core designations of a specification's columns: which columns must
// have a value (from the keys, the stated `mandatory` flags, the Req core
// designation in an SDTM dataset class and the value-level entries), the
// declarations that contradict or merely repeat that, and the not-missing
// requirements the run then enforces. The pass also builds every column's
// verification set and drives the terminology, value-level and submission
// checks over those sets.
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
struct CodelistCatalogue;
struct PreflightFinding;

// What the pass reads besides the specification: the column list, the
// project's codelists (none without a project), the dataset names of the
// project's submission sections, and whether the specification is
// processed with no project of any kind.
struct DesignationContext {
  std::span<const ColumnListEntry> columns;
  const CodelistCatalogue* codelists = nullptr;
  std::span<const std::string> dataset_names;
  bool no_project = false;
};

// One verification set per column, in column order, or the first failure:
// of a column's verification check, the value-level check or the
// submission check. Diagnostics are appended to `findings`.
std::expected<std::vector<VerificationSet>, SpecError> check_mandatory_designations(
    const Specification& specification, const DesignationContext& context,
    std::vector<PreflightFinding>& findings);

}  // namespace quelt

// The checks a decoded specification gets before anything is bound: rules
// that relate one field to another or look into lowered derivations, which
// the schema cannot state. Every check collects; none stops the others. Any
// finding refuses the specification.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct Specification;
struct IntermediateDeclaration;
struct OriginDeclaration;

// Every finding, in the order the checks run: the submission model, the
// columns' origins, the CSV-only byte-order mark, the intermediates' keys,
// pair derivations and uniqueness severities, then the tree nodes in the
// order they were lowered (baseline windows, impute, date_text, project
// function arguments). Empty when the specification passes.
std::vector<Diagnostic> run_front_end_checks(const Specification& specification);

// Appends the findings of one origin list: a later origin that repeats an
// earlier one's type with the same source (or both without one), or that
// stands beside a "Predecessor" or "Not Available" origin. `entry` is the
// value-level entry's id for an entry's origins.
void check_origin_declarations(const Specification& specification,
                               std::span<const OriginDeclaration> origins,
                               std::string_view column, std::optional<std::string_view> entry,
                               std::vector<Diagnostic>& findings);

// A missing field of an intermediate, at its path followed by the field.
Diagnostic missing_field_finding(const Specification& specification,
                                 const IntermediateDeclaration& intermediate,
                                 std::string_view field, DiagnosticKind kind);

}  // namespace quelt

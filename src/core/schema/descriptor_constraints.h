// The constraints a descriptor puts on a value beyond its type: permitted
// values, a pattern, a minimum length and a size.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic_kind_fwd.h"
#include "core/schema/validation_finding.h"

namespace quelt {

class Document;
class DocumentNode;
class SchemaBundle;
struct TypeDescriptor;

// Which family of finding kinds a failed constraint reports; chosen by the
// name of the definition validated. The codes are fixed.
enum class ConstraintFamily : std::uint8_t {
  Descriptor = 0,
  ColumnType = 1,  // "column_type"
  DayRule = 2,     // "day_rule"
  TimeRule = 3,    // "time_rule"
};

// The checks, in the order they run; the codes are fixed.
enum class ConstraintCheck : std::uint8_t {
  ValueNotPermitted = 0,
  PatternMismatch = 1,
  MinimumLength = 2,
  InvalidSize = 3,
};

// The family a definition name selects: "column_type", "day_rule",
// "time_rule", and Descriptor for any other name.
ConstraintFamily constraint_family_of_name(std::string_view name);

// The finding kind of a failed check in a family: code 125 + 4 × family +
// check.
DiagnosticKind constraint_finding_kind(ConstraintFamily family, ConstraintCheck check);

// The failed checks of a node, each at most once, in check order.
std::vector<ConstraintCheck> evaluate_descriptor_constraints(const DocumentNode& node,
                                                             const TypeDescriptor& descriptor);

// True when the descriptor has no minimum length or the count reaches it.
bool count_reaches_minimum(const TypeDescriptor& descriptor, std::uint64_t count);
// True when the descriptor has no size or the count equals it.
bool count_equals_size(const TypeDescriptor& descriptor, std::uint64_t count);

// One finding per failed check of the node against the definition at
// `descriptor`, at `path`, of the family's kinds.
std::vector<ValidationFinding> check_descriptor_constraints(
    const SchemaBundle& bundle, const Document& document, std::uint32_t descriptor,
    std::uint64_t node, std::string_view path, ConstraintFamily family);

}  // namespace quelt

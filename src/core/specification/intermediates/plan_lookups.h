// Lookups over the planned intermediates that many binders share, and the
// helpers the binding of one intermediate uses: donor field readability and
// types, the kinds of a match value, the check of a `nearest` unit and the
// withholding of findings that follow from a failed intermediate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/ast/call_option_kinds.h"
#include "core/ast/specification_kinds.h"
#include "core/diagnostic/diagnostic.h"
#include "core/specification/finding_cause_fwd.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/value/value_kinds.h"

namespace quelt {

enum class CalendarUnit : std::uint8_t;
enum class ElapsedUnit : std::uint8_t;

struct TypingScope;
class OperationKinds;

struct SourcePrefix {
  std::uint64_t position = 0;
  std::string_view field;
  friend bool operator==(const SourcePrefix&, const SourcePrefix&) = default;
};

// "<id>.<field>" naming the first plain (non-pair) plan of that id; only the
// first "." splits.
std::optional<SourcePrefix> resolve_source_prefix(std::span<const IntermediatePlan> plans,
                                                  std::string_view name);
bool is_plain_intermediate(std::span<const IntermediatePlan> plans, std::string_view id);
// The input position of the first plan of that id, when it reads a declared
// input.
std::optional<std::uint64_t> intermediate_input_position(const IntermediatePlans& plans,
                                                         std::string_view id);
std::string intermediate_key_path(const SpecPathArena& arena,
                                  const IntermediateDeclaration& intermediate);

// Boxes every UnknownReference whose name's text before its first "." is one
// of `withheld_ids` into a Withheld finding.
void withhold_intermediate_references(std::span<FindingCause> findings,
                                      std::span<const std::string> withheld_ids);
// The same for one finding.
FindingCause withhold_intermediate_reference(FindingCause finding,
                                             std::span<const std::string> withheld_ids);

// An input donor's fields are all readable; SELF's declared columns only
// when listed among the readable SELF columns.
bool donor_field_readable(bool self_donor, const std::vector<std::uint64_t>* readable_self,
                          std::uint64_t declared_columns, std::uint64_t position);

// The column type code (5 unknown) of a donor field: from the derived
// intermediate's plan when there is one, else from the input's schema (an
// input donor, `input` its position) or the declared columns (SELF); 5 past
// the end of the list that answers.
std::uint8_t donor_field_type(const std::vector<std::uint8_t>* plan_codes,
                              std::optional<std::uint64_t> input,
                              std::span<const std::vector<std::uint8_t>> input_schemas,
                              std::span<const std::uint8_t> declared_columns,
                              std::uint64_t position);

// A match value: a same-named list entry (0), a plain name (1) or an
// expression node.
struct MatchValue {
  std::uint8_t form = 0;
  std::string name;
  AstNodeId node = 0;
};
// A name typed by the catalog (every kind when unknown), or the inferred
// kinds of an expression over the catalog.
ValueKinds match_value_kinds(const MatchValue& value, const AstTree& tree,
                             const TypingScope& catalog, const OperationKinds& operations);

// The unit of a `nearest` selection as the temporal difference reads it: a
// calendar unit for a date source, an elapsed unit for a datetime source.
using NearestUnit = std::variant<CalendarUnit, ElapsedUnit>;
// TemporalUnit at "<nearest>.unit" when the unit does not suit the source.
std::variant<NearestUnit, Diagnostic> check_nearest_unit(bool datetime_source, DurationUnit unit,
                                                         std::string_view nearest_path);

}  // namespace quelt

// The predicates of verifications (assert's when and require, row_count's
// filter and when, not_missing's when): bound before data is read against
// the declared columns and lookups, and bound again against the plan's
// sources when the rows are analysed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/spec_error.h"
#include "core/specification/checks/verification_set.h"

namespace quelt {

struct Specification;
struct DatasetVerification;
struct VerificationSourceScope;

// The field is not declared.
struct AbsentPredicate {
  friend bool operator==(const AbsentPredicate&, const AbsentPredicate&) = default;
};

// Bound, absent, or refused with the diagnostic its verification is refused
// with when the check reaches it.
using PredicateSlot = std::variant<BoundPredicate, AbsentPredicate, Diagnostic>;

// The position of the declared intermediate whose id is the name's text
// before its first "."; none for a name without ".".
std::optional<std::uint32_t> declared_lookup_of_name(const Specification& specification,
                                                     std::string_view name);

// Binds the predicate at `node`. A name must be a declared column or, with
// `columns_only` clear, read through a declared lookup; otherwise the slot
// is refused with VerificationUnknownReference naming the smallest unknown
// name from the first refused one on. A value that is no text is refused
// with VerificationDeclarationRequired; an expression that failed to compile
// at a limit fails the call, any other failure refuses the slot. The names
// are bound with the declared types of their columns (a name read through a
// lookup has no known type yet); a binding that refuses fails the call.
std::expected<PredicateSlot, SpecError> bind_verification_predicate(
    const Specification& specification, AstNodeId node, std::span<const std::string> columns,
    bool columns_only);

// The two slots of a dataset verification: assert's when and require,
// row_count's filter and when, two absent slots for any other kind. An
// unrecognised "assert" (its require did not decode) is refused at the
// require's path.
std::expected<std::pair<PredicateSlot, PredicateSlot>, SpecError> bind_verification_predicates(
    const Specification& specification, const DatasetVerification& verification,
    std::string_view path, std::span<const std::string> columns);

// One record's predicates bound against the plan's sources, in the slots'
// binding order (absent optional slots left out), or the diagnostic that
// refuses the record instead.
struct VerificationLookupBinding {
  std::vector<BoundPredicate> predicates;
  std::optional<Diagnostic> refused;
};

// One slot bound again: the names read through a source resolve to a
// visible column of that source and are bound with its stored type, the
// declared columns with their declared types. A source column that is
// unknown, unavailable or hidden gives VerificationUnknownReference at the
// predicate's path; a name no source prefix resolves, or a refused binding,
// fails.
std::expected<std::variant<BoundPredicate, Diagnostic>, SpecError> bind_predicate_source_references(
    const BoundPredicate& predicate, const VerificationSourceScope& scope);

// Every record's slots in record order; a record's first refused slot ends
// that record, a failure the whole call.
std::expected<std::vector<VerificationLookupBinding>, SpecError> bind_verification_lookups(
    std::span<const VerificationRecord> records, const VerificationSourceScope& scope);

}  // namespace quelt

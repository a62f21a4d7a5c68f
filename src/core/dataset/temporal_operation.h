// The record of one typed temporal operation (diff, study_day, to_epoch_day,
// shift, duration_value, duration_text, dtc, time_of_day) as the binders
// build it and the temporal kernel reads it, with the arity and argument
// keys of each operation and the checks of its arguments: at binding time
// for a literal date, at run time for every cell the kernel hands over.
//
// The record is the call record of the built-in call checks
// (TemporalVerbCall): the verb with its unit or dtc part count, the node's
// spec path, one operand per argument holding its source text (and the
// value of a literal argument), and the declared `invalid` substitute.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/calls/resolved_call.h"
#include "core/diagnostic/diagnostic.h"
#include "core/value/owned_cell.h"

namespace quelt {

// Why new_temporal_operation refuses a record. ClosedMode, a diff of dates
// closed on both sides or on neither with a unit other than day, is told
// apart so that the binder can report it on `closed`.
enum class TemporalOperationRefusal : std::uint8_t {
  EmptyPath,
  EmptyArgument,
  PartCount,
  Arity,
  ClosedMode,
};

// The number of arguments: 2 for the differences, study_day and the shifts,
// 1 for to_epoch_day, the durations and time_of_day, the part count (1 to
// 6) for dtc; 0 for a dtc without a valid part count.
std::uint64_t temporal_operation_arity(const TemporalVerb& verb);

// "start"/"end", "date"/"reference", "source"/"days", "source"/"amount",
// "source", or the first parts of "year" … "second" for dtc.
std::vector<std::string_view> temporal_argument_keys(const TemporalVerb& verb);

// Checks in this order: a non-empty path, every argument text non-empty,
// for dtc a part count of 1 to 6, the argument count against the arity,
// then the closed mode of a diff of dates.
std::expected<TemporalVerbCall, TemporalOperationRefusal> new_temporal_operation(
    const TemporalVerb& verb, std::vector<std::string> argument_texts, std::string spec_path);

// The node's path, ".", and the argument's key; none for an index that has
// no key.
std::optional<std::string> temporal_argument_path(const TemporalVerbCall& call,
                                                  std::uint64_t index);

// The argument's value replaced; an index beyond the arity is a broken
// invariant.
TemporalVerbCall set_temporal_argument_value(TemporalVerbCall call, std::uint64_t index,
                                             OwnedCell value);

namespace temporal_argument {
struct Admitted {
  friend bool operator==(const Admitted&, const Admitted&) = default;
};
// The index is not below the arity.
struct IndexNotAdmitted {
  friend bool operator==(const IndexNotAdmitted&, const IndexNotAdmitted&) = default;
};
struct MissingValue {
  friend bool operator==(const MissingValue&, const MissingValue&) = default;
};
}  // namespace temporal_argument

// The run-time check of one argument cell: a missing value is admitted
// (the operation decides what it means), a bool never is, and every other
// kind by the operation's table; a refused kind is the operation's
// type-mismatch diagnostic.
using TemporalArgumentCheck = std::variant<temporal_argument::Admitted,
                                           temporal_argument::IndexNotAdmitted, Diagnostic>;
TemporalArgumentCheck check_temporal_argument(const TemporalVerbCall& call, std::uint64_t index,
                                              const CellRef& value);

// The binding-time check of a literal date argument: missing, the date, or
// TemporalOperand at the argument's path for any other kind.
using TemporalOperandTypeCheck =
    std::variant<temporal_argument::IndexNotAdmitted, temporal_argument::MissingValue,
                 CalendarDate, Diagnostic>;
TemporalOperandTypeCheck check_temporal_operand_type(const TemporalVerbCall& call,
                                                     std::uint64_t index, const OwnedCell& value);

// A diagnostic at one spec path with the context entries, a later key
// replacing an earlier one.
Diagnostic new_temporal_diagnostic(std::string_view spec_path, DiagnosticKind kind,
                                   std::vector<std::pair<std::string, JsonValue>> entries);

}  // namespace quelt

// The frame every answer-list routine shares: declared kinds, the
// negotiation gate, the call's interrupt state, the guarded work, the final
// poll and the answer list(value, error). Engine failures are answered
// inside the list; R errors come only from an argument of the wrong
// declared kind and from a broken invariant outside the work.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "r/r_api.h"
#include "r/routine_table.h"

namespace quelt::r {

inline constexpr char kNotNegotiatedMessage[] =
    "quelt's native module has not negotiated its interface: load it through the quelt "
    "package, which negotiates first, or reinstall quelt";
inline constexpr char kBoundaryFailureMessage[] = "internal host boundary failure";
inline constexpr char kCancelledMessage[] = "the call was cancelled";

// A routine's arguments after the declared-kind checks. Bodies read them by
// the names the routine table declares: every argument keeps its R object;
// flags, counts and texts also their values. Reading a name the routine
// does not declare, or a value of another kind, is a broken invariant.
struct RoutineArguments {
  const RoutineRecord* record = nullptr;
  std::array<SEXP, kMaxRoutineArguments> objects{};
  std::array<bool, kMaxRoutineArguments> flags{};
  std::array<std::uint64_t, kMaxRoutineArguments> counts{};
  std::array<std::string, kMaxRoutineArguments> texts;

  bool declares(std::string_view name) const;
  SEXP object(std::string_view name) const;
  bool flag(std::string_view name) const;
  std::uint64_t count(std::string_view name) const;
  const std::string& text(std::string_view name) const;

 private:
  std::size_t position(std::string_view name, std::optional<ArgumentKind> kind) const;
};

// What the facade's failure hands to R: its message, issue table and paths.
struct FailureRecord {
  std::string message;
  std::optional<PublicTable> issues;
  std::vector<std::string> paths;
};

struct MessageFailure {
  std::string message;
};

struct ValueOutcome {
  Preserved value;
};

using RoutineOutcome = std::variant<ValueOutcome, MessageFailure, FailureRecord>;

RoutineOutcome value_outcome(SEXP value);
RoutineOutcome message_outcome(std::string message);
// The failure's message alone.
RoutineOutcome message_only_failure(const FailureRecord& failure);

// The ConditionRecord list(message, issues, paths) of a failure (not
// protected); the gate decides whether a message-only failure carries an
// empty issue table or NULL.
SEXP condition_record(const RoutineOutcome& outcome, bool gate_open);

// The body of a routine whose work is not available in this build.
RoutineOutcome unavailable_routine_body(RoutineArguments& arguments);

using RoutineBody = RoutineOutcome (*)(RoutineArguments&);

// The negotiation gate of the process: closed at load, opened for good by
// the first accepted handshake.
bool interface_gate_open();
void open_interface_gate();
// Closes the gate again: the test suites' way back to a fresh process, since
// the package negotiates when it loads.
void close_interface_gate();

// Steps 2 to 7 of the frame around `body`: the answer list (not protected).
SEXP answer_in_frame(const RoutineRecord& record, RoutineBody body, RoutineArguments& arguments);

// The registered entry of routine `index`, called by R with its arguments.
SEXP call_routine(std::size_t index, std::span<SEXP> arguments);

// Runs `work` as an entry called by R: an R jump resumes once C++ has
// unwound, and a broken invariant becomes an R error with its text, or
// "User function panicked: " and `name` when it has none.
SEXP guarded_entry(std::string_view name, SEXP (*work)(void*), void* data);

}  // namespace quelt::r

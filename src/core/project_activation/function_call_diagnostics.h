// The diagnostics of a failed project function call (for a test case during
// activation, or for a row of a run, with the row's keys) and of the
// bindings the host rejected during activation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/context_value.h"
#include "core/host_port/host_port.h"
#include "core/project_calls/project_invocation.h"

namespace quelt {

struct ProjectFunctionEntry;
struct RejectedBinding;

// A function that activation handled, with the spec path of its file's
// entry in the project file ("functions[2]").
struct LocatedFunctionEntry {
  const ProjectFunctionEntry* entry = nullptr;
  std::string path;
};

// Why a record of failed calls or cases cannot be reported: it does not
// agree with itself or the functions, or a host payload has no recorded
// description.
namespace record_mismatch {
struct Inconsistent {
  friend bool operator==(const Inconsistent&, const Inconsistent&) = default;
};
struct HostErrorMissing {
  const HostFailure* payload = nullptr;
  friend bool operator==(const HostErrorMissing&, const HostErrorMissing&) = default;
};
}  // namespace record_mismatch
using RecordMismatch = std::variant<record_mismatch::Inconsistent, record_mismatch::HostErrorMissing>;

// The key names and values of the row at which a call failed.
struct CallRowKeys {
  std::span<const std::string> names;
  std::span<const OwnedCell> values;
};

// The call text of the definition's implementation in the entry's host
// language; empty without one.
std::string_view entry_call_text(const ProjectFunctionEntry& entry);

// Inserts the host error's entries: raised gives "host_error" and
// "host_message"; refused gives "reason", then "returned" when present.
void add_host_error_context(ContextMap& context, const HostError& error);

// One diagnostic of the failed call, at `spec_path`; the host error is
// given exactly for the host reasons (3 and 4).
std::expected<DiagnosticDraft, RecordMismatch> call_argument_diagnostics(
    std::string_view spec_path, const ProjectCallFailure& failure,
    std::optional<CallRowKeys> row_keys, const std::optional<HostError>& host_error);

// One function_file_invalid diagnostic per rejected binding, at the
// implementation of the function's file, with the host's error and the
// reason "invalid_callable". The caller checks the records first: lengths
// equal, positions in range, a host language.
std::vector<DiagnosticDraft> invalid_callable_diagnostics(
    std::span<const LocatedFunctionEntry> entries, std::span<const RejectedBinding> rejected,
    std::span<const HostError> host_errors);

}  // namespace quelt

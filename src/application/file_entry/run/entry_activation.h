// The activation stage of an entry's run: the project functions its bound
// specification calls, taken in ascending position (a function's place in
// that list is its slot in the run's calls), are verified and bound through
// the host port and their test cases run before the run reads any data. A
// failed activation is reported in the project's files, or cancels the run
// when the host was interrupted.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/json/json_value.h"
#include "core/project_environment_diagnostics/activation_diagnostics.h"
#include "core/specification_run/run_activation.h"

namespace quelt {

class RunObserver;
struct BoundSpecification;
struct PreparedEntry;

struct EntryActivationHost {
  HostPort* port = nullptr;
  std::optional<HostLanguage> language;
  RunObserver* observer = nullptr;
  FunctionCallObserver* calls = nullptr;
};

// The positions among the project's functions of those the specification
// calls, ascending and each once.
std::vector<std::size_t> called_function_positions(const BoundSpecification& specification);

// The activation section of the run's report ({"bindings", "lock",
// "tests"}), written whether activation succeeded or failed, or the rule
// the activation's record breaks (the report is then refused: it never
// describes an activation the project could not have produced).
struct EntryActivationSection {
  std::optional<JsonValue> section;
  std::optional<std::string> inconsistent;
};

// The refusal of a run whose contract calls project functions when there is
// no host port to call them through; none otherwise.
std::optional<Diagnostic> missing_host_port_refusal(const PreparedEntry& entry,
                                                    bool has_host_port);

// The run's activated functions (the empty table when the specification
// calls none, without asking the host), or the report of the failure.
// `section`, when given, receives the activation section of a run whose
// functions were handed to the host; it is left empty otherwise.
std::expected<RunActivation, ActivationReport> activate_entry_functions(
    const PreparedEntry& entry, const BoundSpecification& specification,
    const EntryActivationHost& host, EntryActivationSection* section = nullptr);

}  // namespace quelt

// The diagnostics that explain a run which read its sources but failed in a
// stage, with the verification results it produced before it stopped. Each
// kind of failure has one fixed treatment; a failure with none refuses the
// composition rather than inventing a diagnostic.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/expression/numeric_functions.h"
#include "core/specification_run/outcome/run_outcome_services_port.h"

namespace quelt {

struct LimitRecord;
struct RunFailure;
struct RunResult;
namespace run_failure_payload {
struct Value;
}

// The diagnostics of the report; the JSON of the verification results the
// report carries is appended to `verifications`.
std::expected<std::vector<Diagnostic>, CompositionFailure> run_failure_diagnostics(
    const PreparedRun& prepared, const RunResult& run, const RunFailure& failure,
    const ObservationMap& observations, RunOutcomeServices& services, JsonArray& verifications);

// Kinds 83 and 85 to 89 at the failing expression's spec path, with the
// expression failure context.
Diagnostic arithmetic_failure_diagnostic(const ArithmeticFailure& failure,
                                         std::string_view spec_path, std::string_view expression);

// The engine refusal of step "execute", "partition_global".
Diagnostic partition_refusal_diagnostic(const std::optional<std::string>& spec_path);

// The engine refusal of step "execute", "execution_limit", at the located
// spec paths.
Diagnostic limit_refusal_diagnostic(const LimitRecord& limit);

// The diagnostic of the five value failures that have one; none for any
// other sub-kind, or when the failure's counts or value rule it out.
std::optional<Diagnostic> value_failure_diagnostic(const run_failure_payload::Value& failure);

// The call-argument diagnostic of a failed project-function call, or the
// failure's code.
std::expected<Diagnostic, std::uint32_t> call_failure_diagnostic(
    std::span<const std::string_view> key_names, const ProjectCallRecord& call,
    const ObservationEntry* observation, RunOutcomeServices& services);

// The observation recorded for an admitted item (status 3 or 4).
const ObservationEntry* find_observation(const ObservationMap& observations,
                                         const ActivationItem& item);

// "SUM", "COUNT", …, "GEOMEAN" by byte; none past 13.
std::optional<std::string_view> reducer_byte_name(std::uint8_t reducer);
// "str", "int", "float", "bool", "date", "datetime" by byte; none past 5.
std::optional<std::string_view> value_kind_byte_name(std::uint8_t kind);

}  // namespace quelt

// The predicates of verifications (the `when` of not_missing, the `when` and
// `require` of assert, the `filter` and `when` of row_count): admitted once
// on a sample row made of typed placeholder values before any row is
// examined, then evaluated at real rows of the output frame.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "core/dataset/columnar/buffers/check_result.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/expression/truth_value.h"

namespace quelt {

class PlanView;
struct ColumnEvaluationContext;
struct RunState;
struct VerificationRead;
struct VerificationNamedRead;

// The types of the predicate's names; none for a name of no such field.
std::vector<std::optional<ColumnType>> verification_read_types(
    const PlanView& plan, std::span<const VerificationNamedRead> reads);

// The sample value of a type: "sample", 0, 0.0, 2000-01-01,
// 2000-01-01T00:00:00, and Missing for an unknown field.
OwnedCell verification_sample_value(std::optional<ColumnType> type);

// Evaluates the predicate on the sample row. An arithmetic failure depends
// on the values and is left to the real rows; any other failure is the check
// expression failure, which takes the results out of the list.
std::expected<void, ExecutionError> read_verification_values(const PlanView& plan,
                                                             const VerificationRead& read,
                                                             CheckResults& results);

// The predicate at one frame row; a failure is the check expression failure,
// which takes the results out of the list.
std::expected<TruthValue, ExecutionError> evaluate_check_predicate(
    const RunState& run, const VerificationRead& read, const ColumnEvaluationContext& context,
    std::uint64_t row, CheckResults& results);

// A predicate over relation conditions through its plan node, any other
// through evaluate_check_predicate.
std::expected<TruthValue, ExecutionError> evaluate_check_conditions(
    RunState& run, const VerificationRead& read, const ColumnEvaluationContext& context,
    std::uint32_t predicate_node, std::uint64_t row, CheckResults& results);

}  // namespace quelt

/*
 * Evaluates verification predicates, first against one sample value per read and later against the
 * completed columns of a frame row. Both paths bind names to positions in the verification's read
 * list, and the readers use those positions as indexes, so samples and reads must stay in the same
 * order. When the evaluator fails, the check results gathered so far move out of the caller's list
 * into the error.
 */
#include "core/dataset/columnar/execution/verification_reads.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/check_declarations.h"
#include "core/dataset/columnar/plan/column_checks.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/expression/bound_expression.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/truth_evaluator.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// The names of a predicate, answered by position in its read list.
class VerificationNames final : public FieldResolver {
 public:
  // Only a view of the reads is held, so the list must outlive this resolver.
  explicit VerificationNames(std::span<const VerificationNamedRead> reads) : reads_(reads) {}
  // The first match wins: with reads named a, b, a, the name a gives slot 0 and slot 2 is never
  // returned.
  std::optional<FieldSlot> find_field(std::string_view name) const override {
    for (std::uint64_t position = 0; position < reads_.size(); ++position) {
      if (reads_[position].name == name) return FieldSlot{position};
    }
    return std::nullopt;
  }

 private:
  std::span<const VerificationNamedRead> reads_;
};

// Answers each slot from a list of owned values, which needs one value per read, in read order.
class SampleRowReader final {
 public:
  explicit SampleRowReader(std::vector<OwnedCell> values) : values_(std::move(values)) {}
  FieldRead read_field(FieldSlot slot) const {
    QUELT_CHECK_LT(slot.position, values_.size(), "a verification name has its read");
    return values_[slot.position];
  }

 private:
  std::vector<OwnedCell> values_;
};

// The check evaluator's reader: completed output columns of the current
// frame row.
class CheckRowReader final {
 public:
  // The run and context are held by reference and the reads as a view, so this reader must not
  // outlive the evaluation it is built for.
  CheckRowReader(const RunState& run, const ColumnEvaluationContext& context,
                 std::span<const VerificationNamedRead> reads, std::uint64_t row)
      : run_(run), context_(context), reads_(reads), row_(row) {}
  FieldRead read_field(FieldSlot slot) const {
    QUELT_CHECK_LT(slot.position, reads_.size(), "a verification name has its read");
    const VerificationNamedRead& read = reads_[slot.position];
    if (read.tag != VerificationReadTag::OutputColumn) {
      internal_error("declared intermediates are read by the relation layer");
    }
    const PlanRegion region = run_.plan->region(context_.region);
    QUELT_CHECK(read.index >= region.first_column && read.index < region.end_column,
                "a verification reads an output column");
    QUELT_CHECK(context_.frame != nullptr, "an evaluation has its frame");
    QUELT_CHECK_LT(row_, context_.frame->row_count(), "a checked row lies in the frame");
    // The read's index counts columns across the plan, while the frame counts from the region's
    // first column. With a region starting at 20, index 23 reads frame column 3.
    return read_builder_cell(*context_.frame, row_, read.index - region.first_column);
  }

 private:
  const RunState& run_;
  const ColumnEvaluationContext& context_;
  std::span<const VerificationNamedRead> reads_;
  std::uint64_t row_;
};

const BoundExpression& verification_predicate(const VerificationRead& read) {
  QUELT_CHECK(read.predicate != nullptr, "a verification read holds its predicate");
  return *read.predicate;
}

// The results are moved into a local and the caller's list is then cleared explicitly, so it is
// left empty rather than in a moved-from state. Earlier results survive only inside the returned
// error.
ExecutionError check_expression_failure(EvaluationFailure failure, CheckResults& results) {
  CheckResults taken = std::move(results);
  results.clear();
  return ExecutionError(execution_failure::CheckExpression{std::move(failure), std::move(taken)});
}

bool is_arithmetic_failure(const EvaluationFailure& failure) {
  return std::holds_alternative<evaluation_cause::Arithmetic>(failure.cause);
}

}  // namespace

// Gives one entry per read, in read order, which lets the sample reader use the same slots. Output
// columns are looked up in region 0; an entry may be empty when an intermediate field has no known
// type.
std::vector<std::optional<ColumnType>> verification_read_types(
    const PlanView& plan, std::span<const VerificationNamedRead> reads) {
  const PlanRegion region = plan.region(0);
  std::vector<std::optional<ColumnType>> types;
  types.reserve(reads.size());
  for (const VerificationNamedRead& read : reads) {
    if (read.tag == VerificationReadTag::OutputColumn) {
      QUELT_CHECK(read.index >= region.first_column && read.index < region.end_column,
                  "a verification reads an output column");
      const std::uint64_t position = read.index - region.first_column;
      QUELT_CHECK_LT(position, region.columns.size(), "an output column has its descriptor");
      types.push_back(region.columns[position].type);
    } else {
      // The bound is checked before the index is handed on as an intermediate's number, so a value
      // above the 32-bit range stops here.
      QUELT_CHECK_LE(read.index, UINT32_MAX, "a verification reads a declared intermediate");
      types.push_back(plan.intermediate_field_type(read.index, read.field));
    }
  }
  return types;
}

// A read without a known type is sampled as missing, so the predicate can still be evaluated.
OwnedCell verification_sample_value(std::optional<ColumnType> type) {
  if (!type) return Missing{};
  return sample_cell(*type);
}

// Tries the predicate once without touching a frame, so a failure that does not depend on row data
// can surface before any row is checked. The truth value itself is discarded.
std::expected<void, ExecutionError> read_verification_values(const PlanView& plan,
                                                             const VerificationRead& read,
                                                             CheckResults& results) {
  const BoundExpression& predicate = verification_predicate(read);
  std::vector<OwnedCell> samples;
  for (const std::optional<ColumnType> type : verification_read_types(plan, read.reads)) {
    samples.push_back(verification_sample_value(type));
  }
  // The predicate was bound against these names when the plan was built.
  const VerificationNames names(read.reads);
  // Each identifier must resolve before the expression is prepared; one without a read is an
  // internal error, not a check failure.
  for (const std::string& identifier : predicate.identifiers) {
    QUELT_CHECK(names.find_field(identifier).has_value(), "admitted verification names");
  }
  const PreparedExpression prepared(predicate, names);
  const SampleRowReader sample(std::move(samples));
  auto truth = evaluate_truth_expression(prepared, sample);
  // Arithmetic failures depend on the operand values, and samples are not the real rows, so they
  // are passed over here. The same failure on a frame row is reported by
  // `evaluate_check_predicate`.
  if (truth || is_arithmetic_failure(*truth.error())) return {};
  return std::unexpected(check_expression_failure(std::move(*truth.error()), results));
}

// The row must lie in the context's frame, and the predicate may read output columns only. On
// success `results` is left as it was; on failure it is emptied into the error.
std::expected<TruthValue, ExecutionError> evaluate_check_predicate(
    const RunState& run, const VerificationRead& read, const ColumnEvaluationContext& context,
    std::uint64_t row, CheckResults& results) {
  const VerificationNames names(read.reads);
  const PreparedExpression prepared(verification_predicate(read), names);
  const CheckRowReader access(run, context, read.reads, row);
  auto truth = evaluate_truth_expression(prepared, access);
  if (!truth) return std::unexpected(check_expression_failure(std::move(*truth.error()), results));
  return *truth;
}

std::expected<TruthValue, ExecutionError> evaluate_check_conditions(
    RunState& run, const VerificationRead& read, const ColumnEvaluationContext& context,
    std::uint32_t predicate_node, std::uint64_t row, CheckResults& results) {
  // Without relation conditions the predicate is evaluated directly on the row. Otherwise the
  // plan's predicate node is evaluated, because the direct reader refuses declared intermediates.
  if (!read.relation_conditions) return evaluate_check_predicate(run, read, context, row, results);
  std::expected<TruthValue, ExecutionError> truth =
      evaluate_condition_node(run, context, predicate_node, row);
  if (truth) return truth;
  // A formula that fails inside the condition is the check's own expression
  // failure; any other failure of the condition keeps its kind.
  if (const auto* condition = truth.error().get_if<execution_failure::Condition>()) {
    return std::unexpected(check_expression_failure(condition->failure, results));
  }
  if (const auto* expression = truth.error().get_if<execution_failure::Expression>()) {
    return std::unexpected(check_expression_failure(expression->failure, results));
  }
  // The failure goes back unchanged, and `results` still holds what the caller had gathered.
  return truth;
}

}  // namespace quelt

// The decimal-text, rounding, mapping and extreme kernels.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/calls/operand_reports.h"
#include "core/conversion/conversion_diagnostic.h"
#include "core/conversion/scalar_conversion.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/evaluator/kernel_operation.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/scalar_kernels.h"
#include "core/dataset/columnar/evaluator/text_operand_cells.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/limit_exceeded.h"
#include "core/mapping_cut/mapping_cut.h"
#include "core/numeric/decimal_rounding.h"
#include "core/result.h"
#include "core/value/scalar_order.h"

namespace quelt {
namespace {

// Computes five kinds of value node, each as one column with a cell per requested row: decimal
// text, rounding, mapping or cut, greatest or least, and a read through a row's collection. Each
// kernel looks up its node in the run's plan and takes its typed operation from the node's
// payload. The first three evaluate a single source operand over the whole batch, the extreme
// kernel evaluates all its operands, and the collection kernel works row by row. Position p of a
// source or result column belongs to rows[p], so cells are pushed in row order and exactly once
// per row. The first error ends the kernel and no partial column is returned.
inline constexpr std::uint8_t kNumericKernelMissingKind = 1;

// Unwraps two layers: the node's payload must hold a non-null shared pointer, and the
// KernelOperation behind it must hold the requested alternative. Either mismatch fails a check
// with the caller's text. The reference points into the object owned by the payload, so it must
// not outlive it.
template <class Operation>
const Operation& numeric_kernel_operation(const PlanValueNode& node, const char* invariant) {
  const auto* payload = std::get_if<std::shared_ptr<const KernelOperation>>(&node.payload);
  QUELT_CHECK(payload != nullptr && *payload != nullptr, invariant);
  const auto* operation = std::get_if<Operation>(payload->get());
  QUELT_CHECK(operation != nullptr, invariant);
  return *operation;
}

KernelResult numeric_kernel_source(RunState& run, const ColumnEvaluationContext& context,
                                   const PlanValueNode& node, std::span<const std::uint64_t> rows) {
  // The first operand of the ordinary role is the source, wherever it stands in the list; operands
  // of other roles are passed over. The resulting column is indexed by position in `rows`, not by
  // row number.
  for (const NodeOperand& operand : node.operands) {
    if (operand.role == kOrdinaryOperand) {
      return evaluate_value_node(run, context, operand.node, rows, false);
    }
  }
  internal_error("an admitted operand");
}

// 10^exponent for exponent 0..38.
unsigned __int128 numeric_kernel_power_of_ten(std::int64_t exponent) {
  // The limit of 38 comes from the type: 10^38 fits in 128 unsigned bits (about 3.4 * 10^38),
  // while 10^39 would wrap silently. An exponent of 0 skips the loop and gives 1.
  unsigned __int128 power = 1;
  for (std::int64_t step = 0; step < exponent; ++step) power *= 10;
  return power;
}

// Rounds to a power of ten in integer arithmetic, halves away from zero. For 1250 and digits -2
// the unit is 100 and the remainder 50; 50 * 2 reaches 100, so 1200 becomes 1300. For -1250 the
// same steps run on the magnitude and give -1300.
double numeric_kernel_round_int(std::int64_t value, std::int64_t digits) {
  // An integer has no decimal places to lose, so only the conversion to double remains; beyond
  // 2^53 that gives the nearest double, not always the same integer.
  if (digits >= 0) return static_cast<double>(value);
  // |value| < 10^19, so 38 places or more always round to zero.
  if (digits < -38) return 0.0;
  // Negating `digits` cannot overflow here, because the checks above leave only -38 to -1.
  const unsigned __int128 unit = numeric_kernel_power_of_ten(-digits);
  const bool negative = value < 0;
  // Widening before negating matters for the smallest int64: its magnitude, 2^63, does not fit in
  // an int64.
  const unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(-static_cast<__int128>(value))
               : static_cast<unsigned __int128>(value);
  const unsigned __int128 remainder = magnitude % unit;
  unsigned __int128 rounded = magnitude - remainder;
  // Doubling the remainder cannot wrap: it is below 10^38, so twice it still fits in 128 bits.
  // Comparing the double avoids halving the unit.
  if (remainder * 2 >= unit) rounded += unit;
  // One conversion of the exact result to the nearest double.
  const double result = static_cast<double>(rounded);
  return negative ? -result : result;
}

}  // namespace

// The number must hold an int64 or a double. Any other alternative reaches std::get<double>, which
// throws, so callers rule out missing and non-numeric cells first.
std::optional<double> round_number_half_away(const CellRef& number, std::int64_t digits) {
  double result = 0.0;
  if (const auto* integer = std::get_if<std::int64_t>(&number)) {
    result = numeric_kernel_round_int(*integer, digits);
  } else {
    result = round_float_to_decimals(std::get<double>(number), digits);
  }
  // Only the float branch can fail this test, since a rounded integer stays near 10^38 at most.
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

KernelResult evaluate_decimal_text_node(RunState& run, const ColumnEvaluationContext& context,
                                        std::uint32_t node_id, std::span<const std::uint64_t> rows) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  const auto& call =
      numeric_kernel_operation<StrDecimalCall>(node, "a decimal text node holds its operation");
  // The text of one number is bounded by the output budget before it is
  // written: declared decimals or a width beyond it cannot be rendered.
  const bool oversized =
      !call.decimals.fits || call.decimals.value > kOutputBytesLimit ||
      (call.width && (!call.width->fits || call.width->value > kOutputBytesLimit));
  // The source is evaluated even when the declared sizes are already known to be too large, so a
  // failure in the source is reported ahead of the capacity failure.
  QUELT_ASSIGN_OR_RETURN(ColumnBuffer source, numeric_kernel_source(run, context, node, rows));
  ColumnBuffer column;
  std::uint64_t output_bytes = 0;
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    const CellRef value = read_column_cell(source, position);
    // An oversized call fails only when a row actually holds a number. A batch of missing cells
    // still completes, because no number has to be rendered.
    if (oversized &&
        (std::holds_alternative<std::int64_t>(value) || std::holds_alternative<double>(value))) {
      return std::unexpected(ExecutionError(execution_failure::Capacity{}));
    }
    DecimalTextCell cell = decimal_text_cell(call, value);
    if (auto* text = std::get_if<std::string>(&cell)) {
      // The total runs over the whole batch, not one cell, and the overflow test comes first so
      // that a wrapped sum is never compared with the limit. A total exactly equal to the limit
      // passes.
      if (__builtin_add_overflow(output_bytes, text->size(), &output_bytes) ||
          output_bytes > kOutputBytesLimit) {
        return std::unexpected(ExecutionError(execution_failure::Capacity{}));
      }
      push_owned_cell(column, std::move(*text));
    } else if (std::holds_alternative<Missing>(cell)) {
      // The use is counted before anything is pushed, whether or not a substitute is declared, so
      // an unavailable handler ends the kernel here.
      QUELT_RETURN_IF_ERROR(count_node_outcome_handler(run, node, kNumericKernelMissingKind,
                                                       call.call_path, "missing"));
      if (call.missing) {
        push_column_cell(column, borrow_cell(*call.missing));
      } else {
        push_missing_cell(column);
      }
    } else if (auto* diagnostic = std::get_if<Diagnostic>(&cell)) {
      return std::unexpected(
          ExecutionError(execution_failure::Cell{std::move(*diagnostic), std::nullopt}));
    } else {
      return std::unexpected(ExecutionError(execution_failure::Capacity{}));
    }
  }
  // Given back only after the last cell has been read from it.
  run.buffers.reclaim(std::move(source));
  return column;
}

KernelResult evaluate_rounding_node(RunState& run, const ColumnEvaluationContext& context,
                                    std::uint32_t node_id, std::span<const std::uint64_t> rows) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  const auto& operation = numeric_kernel_operation<kernel_operation::Rounding>(
      node, "a rounding node holds its operation");
  QUELT_ASSIGN_OR_RETURN(ColumnBuffer source, numeric_kernel_source(run, context, node, rows));
  ColumnBuffer column;
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    const CellRef cell = read_column_cell(source, position);
    // A missing source stays missing and counts no handler use, unlike in the decimal text kernel.
    if (std::holds_alternative<Missing>(cell)) {
      push_missing_cell(column);
      continue;
    }
    // This check also protects the call below, which accepts only these two kinds. The failure
    // names the kind found and carries no row.
    if (!std::holds_alternative<std::int64_t>(cell) && !std::holds_alternative<double>(cell)) {
      return std::unexpected(ExecutionError(execution_failure::DiagnosticFailure{
          report_numeric_operand_mismatch(operation.source, operation.path,
                                          value_kind_word(value_kind_of(cell)))}));
    }
    const std::optional<double> rounded = round_number_half_away(cell, operation.digits);
    // A non-finite result becomes a missing cell rather than an error, so the batch goes on.
    if (rounded) {
      push_column_cell(column, *rounded);
    } else {
      push_missing_cell(column);
    }
  }
  run.buffers.reclaim(std::move(source));
  return column;
}

KernelResult evaluate_mapping_node(RunState& run, const ColumnEvaluationContext& context,
                                   std::uint32_t node_id, std::span<const std::uint64_t> rows,
                                   bool top_level) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  const auto& operation = numeric_kernel_operation<kernel_operation::Mapping>(
      node, "a mapping/cut node holds its operation");
  QUELT_ASSIGN_OR_RETURN(ColumnBuffer source, numeric_kernel_source(run, context, node, rows));
  ColumnBuffer column;
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    const CellRef cell = read_column_cell(source, position);
    // The operation holds a pointer to either a cut or a value mapping; the branch is chosen at
    // compile time for each alternative, and both return the same answer type.
    MappingAnswer answer = std::visit(
        [&cell](const auto& mapping) -> MappingAnswer {
          QUELT_CHECK(mapping != nullptr, "a mapping/cut node holds its dictionary");
          if constexpr (std::is_same_v<std::decay_t<decltype(*mapping)>, CutCall>) {
            return apply_cut_mapping(*mapping, cell);
          } else {
            return apply_value_mapping(*mapping, cell);
          }
        },
        operation.mapping);
    // The failure is given rows[position], the row's own number, because a position means nothing
    // outside this batch.
    if (!answer) {
      return std::unexpected(
          wrap_cell_failure(*run.plan, context, std::move(answer).error(), true, rows[position]));
    }
    // An answer without a rule is pushed as it stands, even at top level; only an answer given by
    // a rule is counted and possibly converted.
    if (!answer->rule) {
      push_column_cell(column, answer->value);
      continue;
    }
    const std::string_view word = mapping_rule_word(*answer->rule);
    // The rule's numeric value serves as the outcome kind. Counting comes before conversion, so a
    // substitute that then fails to convert has already been counted.
    QUELT_RETURN_IF_ERROR(count_node_outcome_handler(
        run, node, static_cast<std::uint8_t>(*answer->rule), operation.path, word));
    if (!top_level || operation.keep_unconverted) {
      push_column_cell(column, answer->value);
      continue;
    }
    // Reached only for a rule's substitute that becomes a column's value and is not marked to stay
    // unconverted. The conversion gives it the column's type.
    ScalarConversion converted = convert_scalar(own_cell(answer->value), operation.column_type);
    if (!converted.converted()) {
      Diagnostic diagnostic =
          new_conversion_context(converted, "columns." + operation.column_name);
      // Points at the rule itself: path "p" and word "missing" give "p.missing".
      diagnostic.spec_paths.push_back(operation.path + "." + std::string(word));
      diagnostic.with("variable", json_string_value(operation.variable))
          .with("handler", json_string_value(word));
      return std::unexpected(
          wrap_cell_failure(*run.plan, context, std::move(diagnostic), true, rows[position]));
    }
    push_owned_cell(column, std::move(converted).take_cell());
  }
  run.buffers.reclaim(std::move(source));
  return column;
}

KernelResult evaluate_extreme_node(RunState& run, const ColumnEvaluationContext& context,
                                   std::uint32_t node_id, std::span<const std::uint64_t> rows) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  const auto& operation = numeric_kernel_operation<kernel_operation::Extreme>(
      node, "an extreme node holds its direction");
  std::vector<ColumnBuffer> sources;
  sources.reserve(node.operands.size());
  // Every operand takes part whatever its role, and all are evaluated over all rows before any
  // comparison, so a failure in a later operand ends the kernel even if earlier ones have values.
  for (const NodeOperand& operand : node.operands) {
    QUELT_ASSIGN_OR_RETURN(ColumnBuffer values,
                           evaluate_value_node(run, context, operand.node, rows, false));
    sources.push_back(std::move(values));
  }
  ColumnBuffer column;
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    std::optional<CellRef> current;
    for (const ColumnBuffer& values : sources) {
      const CellRef cell = read_column_cell(values, position);
      // Missing cells are skipped, not compared. With greatest, the cells 3, missing, 7 give 7.
      if (std::holds_alternative<Missing>(cell)) continue;
      if (!current) {
        current = cell;
        continue;
      }
      const ScalarOrder order = compare_scalar_values(cell, *current);
      // Values that cannot be ordered are treated as a broken internal rule, not as a data error.
      if (!order) internal_error("extreme sources compare");
      // The comparison is strict, so on a tie the earlier operand's cell is kept.
      if (operation.greatest ? *order > 0 : *order < 0) current = cell;
    }
    // Empty only when every operand was missing in this row, or the node has no operands.
    if (current) {
      push_column_cell(column, *current);
    } else {
      push_missing_cell(column);
    }
  }
  for (ColumnBuffer& values : sources) run.buffers.reclaim(std::move(values));
  return column;
}

KernelResult evaluate_collection_node(RunState& run, const ColumnEvaluationContext& context,
                                      std::uint32_t node_id, std::span<const std::uint64_t> rows) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  const auto& collection = numeric_kernel_operation<kernel_operation::Collection>(
      node, "a collection node holds its identity");
  // Built once and reused for each row; only the row number changes between calls.
  CollectionRequest request;
  for (const NodeOperand& operand : node.operands) {
    // The first operand of the filter role wins. Without one, request.filter keeps its initial
    // state.
    if (operand.role == kCollectionFilter) {
      request.filter = operand.node;
      break;
    }
  }
  request.label = node.display;
  request.field_name = collection.field_name;
  request.column = collection.column;
  // Points into the operation held by the plan node, so the request must not outlive it; null
  // means no order was declared.
  request.order = collection.order ? &*collection.order : nullptr;
  ColumnBuffer column;
  // Walks row numbers, not positions, because there is no source column to index. The first row
  // that fails ends the kernel.
  for (std::uint64_t row : rows) {
    QUELT_ASSIGN_OR_RETURN(OwnedCell cell, evaluate_collection_filter(run, context, request, row));
    push_owned_cell(column, std::move(cell));
  }
  return column;
}

}  // namespace quelt

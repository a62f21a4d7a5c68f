// The scalar kernels: each computes the column of one value node over the
// requested rows of the frame under construction, one cell per row in row
// order, or the failure of the first failing row. A kernel evaluates its
// source operand (the first operand of the ordinary role) once over all the
// rows, then walks the rows once. A missing source counts one use of the
// node's "missing" handler and takes the declared `missing` value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"

namespace quelt {

struct ColumnEvaluationContext;
struct PlanValueNode;
struct RunState;

using KernelResult = std::expected<ColumnBuffer, ExecutionError>;

// `times` uses of the node's first handler of outcome `kind` when it lists one;
// otherwise of the handler named `label` + "." + `word`, registered on first
// use. The handler-unavailable failure when the handler is marked.
std::expected<void, ExecutionError> count_node_outcome_handler(RunState& run,
                                                               const PlanValueNode& node,
                                                               std::uint8_t kind,
                                                               std::string_view label,
                                                               std::string_view word,
                                                               std::uint64_t times = 1);

// str_length, str_substr, str_extract, str_replace, str_template, str_pad and
// str_case.
KernelResult evaluate_length_node(RunState& run, const ColumnEvaluationContext& context,
                                  std::uint32_t node, std::span<const std::uint64_t> rows);
KernelResult evaluate_substring_node(RunState& run, const ColumnEvaluationContext& context,
                                     std::uint32_t node, std::span<const std::uint64_t> rows);
KernelResult evaluate_extraction_node(RunState& run, const ColumnEvaluationContext& context,
                                      std::uint32_t node, std::span<const std::uint64_t> rows);
KernelResult evaluate_replacement_node(RunState& run, const ColumnEvaluationContext& context,
                                       std::uint32_t node, std::span<const std::uint64_t> rows);
KernelResult evaluate_template_node(RunState& run, const ColumnEvaluationContext& context,
                                    std::uint32_t node, std::span<const std::uint64_t> rows);
KernelResult evaluate_padding_node(RunState& run, const ColumnEvaluationContext& context,
                                   std::uint32_t node, std::span<const std::uint64_t> rows);
KernelResult evaluate_case_substitution_node(RunState& run, const ColumnEvaluationContext& context,
                                             std::uint32_t node,
                                             std::span<const std::uint64_t> rows);

// str_decimal, round_half_away_from_zero, mapping and cut, greatest and
// least. The mapping kernel takes the top-level flag: set when its value
// becomes a column's, so a declared substitute is converted to the column's
// type.
KernelResult evaluate_decimal_text_node(RunState& run, const ColumnEvaluationContext& context,
                                        std::uint32_t node, std::span<const std::uint64_t> rows);
KernelResult evaluate_rounding_node(RunState& run, const ColumnEvaluationContext& context,
                                    std::uint32_t node, std::span<const std::uint64_t> rows);
KernelResult evaluate_mapping_node(RunState& run, const ColumnEvaluationContext& context,
                                   std::uint32_t node, std::span<const std::uint64_t> rows,
                                   bool top_level);
KernelResult evaluate_extreme_node(RunState& run, const ColumnEvaluationContext& context,
                                   std::uint32_t node, std::span<const std::uint64_t> rows);
// A field read through each row's collection (evaluate_collection_filter),
// filtered by the node's operand of the filter role when it has one.
KernelResult evaluate_collection_node(RunState& run, const ColumnEvaluationContext& context,
                                      std::uint32_t node, std::span<const std::uint64_t> rows);

// The collected-date operations (impute, precision, imputation_flag,
// to_date, date_text): each row's source decides its answer, or that the
// declared fallback (source missing) or the bounds (components to complete)
// are needed; the fallback and the bounds are evaluated only over the rows
// that need them. Counts "invalid", "missing", "partial" and
// "crossed_bounds" uses; impute-phase conditions carry the row's key.
KernelResult evaluate_imputation_node(RunState& run, const ColumnEvaluationContext& context,
                                      std::uint32_t node, std::span<const std::uint64_t> rows);

// The typed temporal operations (diff, study_day, to_epoch_day, shift,
// duration_value, duration_text, dtc, time_of_day): operand i is argument i,
// each evaluated once over the rows still live; a dtc row whose part is
// missing stops there and its later parts are not evaluated. Counts
// "invalid" uses; type mismatches end the kernel without a row key, range
// and text conditions carry the row's key.
KernelResult evaluate_temporal_node(RunState& run, const ColumnEvaluationContext& context,
                                    std::uint32_t node, std::span<const std::uint64_t> rows);

// An int rounded to `digits` decimal places exactly (halves away from zero),
// then made a float once; a float through the exact decimal rounding. None
// when the result is not finite.
std::optional<double> round_number_half_away(const CellRef& number, std::int64_t digits);

}  // namespace quelt

// The text kernels and the frame every scalar kernel shares.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/conversion/conversion_diagnostic.h"
#include "core/conversion/scalar_conversion.h"
#include "core/dataset/columnar/buffers/column_assembly.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/evaluator/kernel_operation.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/scalar_kernels.h"
#include "core/dataset/columnar/evaluator/text_operand_cells.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/internal_error.h"
#include "core/limit_exceeded.h"
#include "core/result.h"
#include "core/text/text_operand_diagnostic.h"

namespace quelt {
namespace {

// Compared with HandlerEntry::kind when a missing source is counted. It holds the same number as
// kMissingOutcomeKind in value_nodes.cc, and both are handed to count_node_outcome_handler, so the
// two have to change together.
inline constexpr std::uint8_t kTextKernelMissingKind = 1;
// The handler kind for a text that does not match its pattern. Only the extraction kernel counts
// under it; the replacement kernel has no such outcome to count.
inline constexpr std::uint8_t kTextKernelNoMatchKind = 6;

// The payload is a variant that holds a shared pointer to a second variant, so both layers are
// checked: that the node carries a kernel operation at all, then that it is the one this kernel
// reads. A mismatch means a broken plan, and the check reports it with the caller's `invariant`
// text. The reference points into the node's shared operation, so it must not outlive that
// operation.
template <class Operation>
const Operation& text_kernel_operation(const PlanValueNode& node, const char* invariant) {
  const auto* payload = std::get_if<std::shared_ptr<const KernelOperation>>(&node.payload);
  QUELT_CHECK(payload != nullptr && *payload != nullptr, invariant);
  const auto* operation = std::get_if<Operation>(payload->get());
  QUELT_CHECK(operation != nullptr, invariant);
  return *operation;
}

// The source operand over the rows, evaluated with the top-level flag clear.
KernelResult text_kernel_source(RunState& run, const ColumnEvaluationContext& context,
                                const PlanValueNode& node, std::span<const std::uint64_t> rows) {
  // Takes the first operand in the ordinary role; operands with another role may stand before it
  // and are passed over.
  const auto operand = std::find_if(node.operands.begin(), node.operands.end(),
                                    [](const NodeOperand& entry) { return entry.role == kOrdinaryOperand; });
  QUELT_CHECK(operand != node.operands.end(), "an admitted operand");
  return evaluate_value_node(run, context, operand->node, rows, false);
}

// Step 4 of the frame: one use of the "missing" handler, then the declared
// value or a missing cell.
std::expected<void, ExecutionError> text_kernel_missing(RunState& run, const PlanValueNode& node,
                                                        std::string_view path,
                                                        const std::optional<OwnedCell>& missing,
                                                        ColumnBuffer& column) {
  // The use is counted before the cell is pushed, so a refused count ends the node with nothing
  // written for this row. It is counted even when no value is declared and the cell stays missing.
  QUELT_RETURN_IF_ERROR(
      count_node_outcome_handler(run, node, kTextKernelMissingKind, path, "missing"));
  if (missing) {
    push_column_cell(column, borrow_cell(*missing));
  } else {
    push_missing_cell(column);
  }
  return {};
}

// The failure carries no row key. Failures that need one go through wrap_cell_failure, which reads
// the key of the row.
ExecutionError text_kernel_cell_failure(Diagnostic diagnostic) {
  return ExecutionError(execution_failure::Cell{std::move(diagnostic), std::nullopt});
}

// Keeps two kinds of failure apart: a length that overflows becomes Representation, and any other
// resource error becomes Capacity.
ExecutionError text_kernel_resource_failure(const TextResourceError& error) {
  if (error.kind == TextResourceError::Kind::CapacityOverflow) {
    return ExecutionError(execution_failure::Representation{});
  }
  return ExecutionError(execution_failure::Capacity{});
}

// The text a kernel column holds so far, kept within the output budget.
std::expected<void, ExecutionError> text_kernel_add_output(std::uint64_t& total,
                                                           std::uint64_t bytes) {
  // The wrap-around test has to come with the comparison: a total of 2^64 - 10 plus 20 bytes would
  // wrap to 10 and pass the limit. A total equal to kOutputBytesLimit is still accepted. The
  // caller owns `total` and starts it at zero for each node evaluation, so the budget covers one
  // column.
  if (__builtin_add_overflow(total, bytes, &total) || total > kOutputBytesLimit) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  return {};
}

// The frame for kernels whose per-cell step answers a value, no value (the
// source is missing) or a diagnostic without row key.
template <class Operation>
KernelResult run_text_cell_kernel(RunState& run, const ColumnEvaluationContext& context,
                                  std::uint32_t node_id, std::span<const std::uint64_t> rows,
                                  const char* invariant) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  const Operation& operation = text_kernel_operation<Operation>(node, invariant);
  // The source is evaluated for the whole batch before the first cell is converted, so a failure
  // in the source at a late row is reported ahead of a failure of this kernel at an earlier row.
  QUELT_ASSIGN_OR_RETURN(ColumnBuffer source, text_kernel_source(run, context, node, rows));
  ColumnBuffer column;
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    const CellRef cell = read_column_cell(source, position);
    TextCellResult result = [&] {
      // The per-cell step is chosen at compile time, and every operation other than
      // TextLengthOperation is handed to apply_substring. A third operation would need a branch of
      // its own here.
      if constexpr (std::is_same_v<Operation, TextLengthOperation>) {
        return text_length(operation, cell);
      } else {
        return apply_substring(operation, cell);
      }
    }();
    if (auto* value = std::get_if<OwnedCell>(&result)) {
      push_owned_cell(column, std::move(*value));
    } else if (std::holds_alternative<NoValue>(result)) {
      QUELT_RETURN_IF_ERROR(
          text_kernel_missing(run, node, operation.spec_path, operation.missing, column));
    } else {
      // The first diagnostic ends the batch, and the cells pushed so far are dropped with the
      // local column.
      return std::unexpected(text_kernel_cell_failure(std::get<Diagnostic>(std::move(result))));
    }
  }
  // Stands after the loop because the text cells read from `source` are views of its bytes;
  // handing the buffer back earlier would leave them pointing at memory another column may reuse.
  run.buffers.reclaim(std::move(source));
  return column;
}

}  // namespace

// Counts `times` uses of the node's own handler of `kind` or, when the node lists none, of a
// handler found by name. The name is the label, a dot and the word: label "columns.city" with word
// "no_match" gives "columns.city.no_match".
std::expected<void, ExecutionError> count_node_outcome_handler(RunState& run,
                                                               const PlanValueNode& node,
                                                               std::uint8_t kind,
                                                               std::string_view label,
                                                               std::string_view word,
                                                               std::uint64_t times) {
  const std::span<const HandlerEntry> handlers = run.plan->handlers();
  for (std::uint32_t handler : node.handlers) {
    QUELT_CHECK_LT(handler, handlers.size(), "a node's handler is a plan handler");
    // Returns at the first match, so a second handler of the same kind on the node is not counted.
    if (handlers[handler].kind == kind) return count_handler_use(run.handlers, handlers, handler, times);
  }
  std::string name(label);
  name += '.';
  name += word;
  // The result holds a value when the name is refused and is empty on success, so the test reads
  // the opposite way from the std::expected results around it.
  if (auto refused = intern_handler_name(run.handlers, handlers, name, kind, times)) {
    return std::unexpected(unavailable_handler_failure(*refused));
  }
  return {};
}

KernelResult evaluate_length_node(RunState& run, const ColumnEvaluationContext& context,
                                  std::uint32_t node, std::span<const std::uint64_t> rows) {
  return run_text_cell_kernel<TextLengthOperation>(run, context, node, rows,
                                                   "a length node holds its operation");
}

KernelResult evaluate_substring_node(RunState& run, const ColumnEvaluationContext& context,
                                     std::uint32_t node, std::span<const std::uint64_t> rows) {
  return run_text_cell_kernel<SubstringOperation>(run, context, node, rows,
                                                  "a substring node holds its operation");
}

// Has its own loop because an extraction has more outcomes than the shared frame knows: a
// diagnostic, a value that may itself be empty, a substitute to apply, and a text without a match,
// which fails with the key of its row.
KernelResult evaluate_extraction_node(RunState& run, const ColumnEvaluationContext& context,
                                      std::uint32_t node_id, std::span<const std::uint64_t> rows) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  const auto& operation =
      text_kernel_operation<ExtractOperation>(node, "an extraction node holds its operation");
  QUELT_ASSIGN_OR_RETURN(ColumnBuffer source, text_kernel_source(run, context, node, rows));
  ColumnBuffer column;
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    ExtractOutcome outcome = apply_extraction(operation, read_column_cell(source, position));
    if (auto* diagnostic = std::get_if<Diagnostic>(&outcome)) {
      return std::unexpected(text_kernel_cell_failure(std::move(*diagnostic)));
    }
    if (const auto* value = std::get_if<ExtractValue>(&outcome)) {
      // A value outcome without text gives a missing cell and counts no handler, unlike the
      // substitute outcome below.
      if (value->text) {
        push_column_cell(column, *value->text);
      } else {
        push_missing_cell(column);
      }
      continue;
    }
    if (const auto* substitute = std::get_if<ExtractSubstitute>(&outcome)) {
      // The two substitutes differ in handler kind, in the word of the handler's name and in the
      // declared field. All three follow from this one flag, so that a text without a match is
      // counted as "no_match" and also takes the no_match value.
      const bool missing = *substitute == ExtractSubstitute::Missing;
      QUELT_RETURN_IF_ERROR(count_node_outcome_handler(
          run, node, missing ? kTextKernelMissingKind : kTextKernelNoMatchKind, operation.spec_path,
          missing ? "missing" : "no_match"));
      // declared_substitute answers Missing for a name it does not know, so a misspelt word here
      // would silently give missing cells instead of the declared value.
      push_owned_cell(column, declared_substitute(operation, missing ? "missing" : "no_match"));
      continue;
    }
    // Reached by a text without a match for which no substitute applies. The check keeps a newly
    // added outcome from falling through to this point unnoticed.
    std::optional<Diagnostic> unmatched = report_unmatched_pattern(operation, outcome);
    QUELT_CHECK(unmatched.has_value(), "an unmatched text reports its pattern");
    return std::unexpected(
        wrap_cell_failure(*run.plan, context, std::move(*unmatched), true, rows[position]));
  }
  run.buffers.reclaim(std::move(source));
  return column;
}

// Works in two steps per cell: the matching spans are found first, and the new text is built from
// them afterwards. A missing source leaves after the first step through the missing handler, which
// for a replacement is declared on its inner extraction operation.
KernelResult evaluate_replacement_node(RunState& run, const ColumnEvaluationContext& context,
                                       std::uint32_t node_id, std::span<const std::uint64_t> rows) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  const auto& operation =
      text_kernel_operation<ReplaceOperation>(node, "a replacement node holds its operation");
  QUELT_ASSIGN_OR_RETURN(ColumnBuffer source, text_kernel_source(run, context, node, rows));
  ColumnBuffer column;
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    ReplacementSearch search = find_replacement_spans(operation, read_column_cell(source, position));
    if (auto* diagnostic = std::get_if<Diagnostic>(&search)) {
      return std::unexpected(text_kernel_cell_failure(std::move(*diagnostic)));
    }
    if (std::holds_alternative<NoValue>(search)) {
      QUELT_RETURN_IF_ERROR(text_kernel_missing(run, node, operation.extract.spec_path,
                                                operation.extract.missing, column));
      continue;
    }
    const auto& spans = std::get<ReplacementSpans>(search);
    auto replaced = build_replaced_text(operation, spans.text, spans.spans);
    // Finding the spans fails with a diagnostic about the cell, whereas building the text fails
    // only for its size or for memory, so the two go through different failure helpers.
    if (!replaced) return std::unexpected(text_kernel_resource_failure(replaced.error()));
    push_owned_cell(column, std::move(*replaced));
  }
  run.buffers.reclaim(std::move(source));
  return column;
}

// Goes variable by variable over the rows still live, and renders row by row only at the end. A
// row with a missing variable leaves the live list at once, so its later variables are not
// evaluated and its handler is counted once. It also means that a failure in an earlier variable
// is reported before one in a later variable, even when it lies at a later row.
KernelResult evaluate_template_node(RunState& run, const ColumnEvaluationContext& context,
                                    std::uint32_t node_id, std::span<const std::uint64_t> rows) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  const auto& text_template =
      text_kernel_operation<TextTemplate>(node, "a template node holds its template");
  QUELT_CHECK(text_template.is_valid(), "a template node holds its template");
  const std::size_t variables = text_template.variables().size();
  std::vector<std::uint32_t> operands;
  for (const NodeOperand& operand : node.operands) {
    if (operand.role == kOrdinaryOperand) operands.push_back(operand.node);
  }
  // Variables and ordinary operands are paired by index, so there must be at least as many
  // operands as variables; surplus operands are not evaluated.
  QUELT_CHECK_LE(variables, operands.size(), "admitted index");
  // Positions of rows still to render, and each live row's texts by variable.
  std::vector<std::uint64_t> live(rows.size());
  for (std::uint64_t position = 0; position < rows.size(); ++position) live[position] = position;
  std::vector<std::vector<std::string>> texts(rows.size());
  std::vector<std::uint64_t> substituted;
  for (std::size_t variable = 0; variable < variables; ++variable) {
    std::vector<std::uint64_t> live_rows(live.size());
    // Three numberings meet here: `index` counts live rows, `position` counts the batch, and
    // rows[position] is the frame's row. With rows {10, 20, 30} and live {0, 2}, live_rows is {10,
    // 30}, and the value at index 1 belongs to position 2, row 30.
    for (std::size_t index = 0; index < live.size(); ++index) live_rows[index] = rows[live[index]];
    QUELT_ASSIGN_OR_RETURN(const ColumnBuffer values,
                           evaluate_value_node(run, context, operands[variable], live_rows, false));
    std::vector<std::uint64_t> still_live;
    still_live.reserve(live.size());
    for (std::size_t index = 0; index < live.size(); ++index) {
      const std::uint64_t position = live[index];
      const CellRef cell = read_column_cell(values, index);
      if (const auto* text = std::get_if<std::string_view>(&cell)) {
        // Each pass appends one text, so for a row that is still live texts[position][v] is the
        // text of variable v. The rendering below relies on this.
        texts[position].emplace_back(*text);
        still_live.push_back(position);
        continue;
      }
      // A present cell that is not a text fails even when a replacement is declared; the
      // replacement stands in for missing values only.
      if (!std::holds_alternative<Missing>(cell)) {
        auto diagnostic = check_text_operand_type(text_template, variable,
                                                  value_kind_word(value_kind_of(cell)));
        QUELT_CHECK(diagnostic.has_value(), "a template variable of a value type");
        return std::unexpected(text_kernel_cell_failure(std::move(*diagnostic)));
      }
      if (!text_template.replacement()) {
        auto diagnostic = template_missing_diagnostic(text_template, variable);
        QUELT_CHECK(diagnostic.has_value(), "admitted index");
        return std::unexpected(
            wrap_cell_failure(*run.plan, context, std::move(*diagnostic), true, rows[position]));
      }
      QUELT_RETURN_IF_ERROR(count_node_outcome_handler(run, node, kTextKernelMissingKind,
                                                       text_template.spec_path(), "missing"));
      // The position is not added to still_live, so from here on the row belongs to the
      // substituted piece. Each position ends up in exactly one of the two lists, and together
      // they cover the batch.
      substituted.push_back(position);
    }
    live = std::move(still_live);
  }
  ColumnAssembly assembly = new_column_assembly(rows.size());
  if (!substituted.empty()) {
    // The positions were collected variable by variable and can be out of order: if variable 0
    // drops position 5 and variable 1 drops position 2, the list is {5, 2} and becomes {2, 5}. The
    // live list needs no sort, since narrowing keeps its order.
    std::sort(substituted.begin(), substituted.end());
    add_column_piece(assembly, substituted,
                     repeat_cell(borrow_cell(*text_template.replacement()), substituted.size()));
  }
  ColumnBuffer rendered;
  std::uint64_t output_bytes = 0;
  std::vector<std::optional<std::string_view>> values;
  for (std::uint64_t position : live) {
    values.clear();
    for (const TemplatePart& part : text_template.parts()) {
      // Gives one value per placeholder in the order of the parts, not one per variable:
      // placeholders for variables 0, 1 and 0 give three values, the first and last the same text.
      // Literal parts add nothing.
      if (const auto* placeholder = std::get_if<TemplatePlaceholder>(&part)) {
        QUELT_CHECK_LT(placeholder->variable, texts[position].size(),
                       "placeholders and collected texts line up");
        values.emplace_back(texts[position][placeholder->variable]);
      }
    }
    auto text = render_text_template(text_template, values);
    if (!text) {
      if (const auto* resource = std::get_if<TextResourceError>(&text.error())) {
        return std::unexpected(text_kernel_resource_failure(*resource));
      }
      // With resource errors handled above, what remains is a count of values that does not fit
      // the placeholders, which the loop above rules out.
      internal_error("placeholders and collected texts line up");
    }
    // Only rendered texts count toward the output budget; repeated replacements are not added to
    // it.
    QUELT_RETURN_IF_ERROR(text_kernel_add_output(output_bytes, text->size()));
    push_owned_cell(rendered, std::move(*text));
  }
  std::vector<std::uint64_t> live_positions(live.begin(), live.end());
  add_column_piece(assembly, live_positions, std::move(rendered));
  return finish_column_assembly(std::move(assembly));
}

KernelResult evaluate_padding_node(RunState& run, const ColumnEvaluationContext& context,
                                   std::uint32_t node_id, std::span<const std::uint64_t> rows) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  const auto& operation = text_kernel_operation<PadOperation>(node, "a padding node holds its operation");
  QUELT_ASSIGN_OR_RETURN(ColumnBuffer source, text_kernel_source(run, context, node, rows));
  ColumnBuffer column;
  std::uint64_t output_bytes = 0;
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    PadRequest request = scalar_text_for_pad(operation, read_column_cell(source, position));
    if (const auto* conversion = std::get_if<ScalarConversion>(&request)) {
      return std::unexpected(wrap_cell_failure(
          *run.plan, context, new_conversion_context(*conversion, operation.spec_path), true,
          rows[position]));
    }
    // The padded length is charged before the text is built, so a column over the budget fails
    // without building that text. The test must also stay ahead of apply_text_pad, which takes
    // `request` by move while `text` still points into it.
    if (const auto* text = std::get_if<PadText>(&request); text != nullptr && text->representable) {
      QUELT_RETURN_IF_ERROR(text_kernel_add_output(output_bytes, text->total));
    }
    auto padded = apply_text_pad(std::move(request));
    if (!padded) return std::unexpected(ExecutionError(execution_failure::Capacity{}));
    push_owned_cell(column, std::move(*padded));
  }
  run.buffers.reclaim(std::move(source));
  return column;
}

// Each text goes through case_text_cell. The conversion keeps a text's byte length, so the column
// needs no more text bytes than its source, and no output total is kept as it is for padding.
KernelResult evaluate_case_substitution_node(RunState& run, const ColumnEvaluationContext& context,
                                             std::uint32_t node_id,
                                             std::span<const std::uint64_t> rows) {
  const PlanValueNode& node = run.plan->value_node(node_id);
  const auto& call = text_kernel_operation<StrCaseCall>(node, "a case node holds its operation");
  QUELT_ASSIGN_OR_RETURN(ColumnBuffer source, text_kernel_source(run, context, node, rows));
  ColumnBuffer column;
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    CaseTextCell cell = case_text_cell(call, read_column_cell(source, position));
    if (auto* text = std::get_if<std::string>(&cell)) {
      push_owned_cell(column, std::move(*text));
    } else if (std::holds_alternative<Missing>(cell)) {
      QUELT_RETURN_IF_ERROR(text_kernel_missing(run, node, call.call_path, call.missing, column));
    } else {
      return std::unexpected(text_kernel_cell_failure(std::get<Diagnostic>(std::move(cell))));
    }
  }
  run.buffers.reclaim(std::move(source));
  return column;
}

}  // namespace quelt

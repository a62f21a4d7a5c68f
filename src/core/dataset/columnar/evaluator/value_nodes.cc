/*
 * Evaluates one plan node over a batch of rows and answers a column with one cell per row, in the
 * order of the batch. evaluate_value_node dispatches on the node's kind, and nodes with operands
 * call back into it, often for just the rows still undecided. Expressions try a column-wise
 * evaluation first and leave what it cannot answer to the row evaluator. Handler counts, scratch
 * buffers and the interrupted flag live in the shared RunState, so the order of evaluation decides
 * which failure is reported and what has been counted by then.
 */
#include "core/dataset/columnar/evaluator/value_nodes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/column_assembly.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/evaluator/column_expressions.h"
#include "core/dataset/columnar/evaluator/flag_support.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/host_function_port.h"
#include "core/dataset/columnar/plan/host_observer_port.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/scalar_kernels.h"
#include "core/dataset/columnar/buffers/table_gather.h"
#include "core/dataset/columnar/buffers/typed_column_builder.h"
#include "core/dataset/derivation_nodes.h"
#include "core/column_table/column_table.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/evaluation_diagnostic.h"
#include "core/expression/truth_evaluator.h"
#include "core/expression/value_evaluator.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/project_activation/activation.h"
#include "core/project_calls/project_invocation.h"
#include "core/result.h"
#include "core/schema/derivation_kind_table.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

using NodeResult = std::expected<ColumnBuffer, ExecutionError>;

// The handler kind for a missing outcome, used by count_missing_outcome and by the handler search
// of a first_available node. It must equal the kind the text kernels use for the same outcome.
inline constexpr std::uint8_t kMissingOutcomeKind = 1;

const PlanValueNode& plan_node(const RunState& run, std::uint32_t node) {
  return run.plan->value_node(node);
}

// Whether the thread's stop poll answers stop after a pass of the column
// path over `rows`: a whole table's pass is a stretch of work of its own,
// and one that stopped within it leaves values that are dropped.
bool stopped_during_batch(std::span<const std::uint64_t> rows) {
  // The size test comes first, so a batch under kStopPollRows does not poll here; the loops over
  // single rows have countdowns of their own.
  return rows.size() >= kStopPollRows && stop_polled();
}

// Values of one kind with their validity, as the pushes of the same cells
// build them: no present value leaves the buffer all missing.
// `value_at(position)` answers row `position` of `rows`, none for missing.
template <class T, class Value>
ColumnBuffer typed_value_column(std::uint64_t rows, const Value& value_at) {
  TypedColumnBuilder<T> column(rows);
  for (std::uint64_t position = 0; position < rows; ++position) {
    // A position without a value is skipped, and the builder already knows the full row count, so
    // the column keeps its length.
    if (const std::optional<T> value = value_at(position)) column.set(position, *value);
  }
  return std::move(column).finish();
}

// A formula's column when the column path answered every row and the
// numbers are of one kind; none otherwise, and the cells are pushed.
std::optional<ColumnBuffer> single_kind_number_column(const NumberColumn& numbers) {
  bool ints = false;
  bool floats = false;
  for (std::size_t position = 0; position < numbers.values.size(); ++position) {
    // One unsure row rejects the whole column, since its kind is not known yet. The caller then
    // reuses the sure numbers and evaluates just the others.
    if (numbers.unsure[position] != 0) return std::nullopt;
    ints = ints || std::holds_alternative<std::int64_t>(numbers.values[position]);
    floats = floats || std::holds_alternative<double>(numbers.values[position]);
  }
  // Integers and floats together cannot share a typed buffer without changing a value's kind: 1
  // next to 2.5 would have to become 1.0.
  if (ints && floats) return std::nullopt;
  if (ints) {
    return typed_value_column<std::int64_t>(numbers.values.size(), [&](std::uint64_t position) {
      const auto* value = std::get_if<std::int64_t>(&numbers.values[position]);
      return value != nullptr ? std::optional<std::int64_t>(*value) : std::nullopt;
    });
  }
  // Values without a single number also arrive here; nothing is set for them, and the double
  // column comes out all missing.
  return typed_value_column<double>(numbers.values.size(), [&](std::uint64_t position) {
    const auto* value = std::get_if<double>(&numbers.values[position]);
    return value != nullptr ? std::optional<double>(*value) : std::nullopt;
  });
}

// A float column from computed floats (a missing value's slot 0), as
// typed_value_column builds it; the presence goes back to `scratch`.
ColumnBuffer float_column_buffer(FloatColumn floats, RunBuffers& scratch) {
  const std::uint64_t rows = floats.values.size();
  BitList validity = new_bit_list(rows, false);
  std::uint64_t* bits = validity.mutable_words().data();
  bool any = false;
  for (std::uint64_t position = 0; position < rows; ++position) {
    if (floats.present[position] == 0) continue;
    // Validity is one bit per row, lowest bit first: position 70 is bit 6 of word 1.
    bits[position / 64] |= std::uint64_t{1} << (position % 64);
    any = true;
  }
  scratch.give_back(std::move(floats.present));
  // With no row present the float values are not needed, so they go back to the scratch buffers,
  // and the column stores just its row count.
  if (!any) {
    scratch.give_back(std::move(floats.values));
    return ColumnBuffer(column_storage::AllMissing{rows});
  }
  return ColumnBuffer(column_storage::FloatValues{std::move(floats.values), std::move(validity)});
}

// Checks both that the payload is of the expression kind and that its expression is set, since the
// callers dereference it at once.
const BoundNamesPayload& expression_payload(const PlanValueNode& node, const char* invariant) {
  const auto* payload = std::get_if<BoundNamesPayload>(&node.payload);
  QUELT_CHECK(payload != nullptr && payload->expression != nullptr, invariant);
  return *payload;
}

// The node's predicate answered for each of `rows` as words (see
// TruthWords, every row answered): the column path's words where it
// evaluates the predicate, a row it is unsure of, or every row when it does
// not, answered by the row evaluator in order, prepared once and evaluated
// in one evaluation context, so that neither the slots nor the route are
// allocated again per row. The first failing row ends the batch.
std::expected<TruthWords, ExecutionError> evaluate_predicate_words(
    RunState& run, const ColumnEvaluationContext& context, const PlanValueNode& node,
    std::span<const std::uint64_t> rows, const char* invariant) {
  const BoundNamesPayload& predicate = expression_payload(node, invariant);
  // A condition or filter reads a lookup's record to decide, not to give
  // its value: a record it does not find is no outcome of the reader's.
  NodeNameReader reader(run, context, node, predicate.names,
                        LookupOutcomeCount{false, std::nullopt});
  const PreparedExpression prepared(*predicate.expression, reader);
  // Lookups the rows read are selected for all of them at once, which lets
  // the column path read them too.
  if (!reader.lends_cells() && rows.size() > 1) reader.read_relations_whole(rows);
  std::optional<TruthWords> column;
  if (reader.reads_columns() && rows.size() > 1) {
    column = evaluate_truth_words(prepared, reader, rows, run.buffers);
    // Polled after the column pass and before its words are used, as a pass that was stopped part
    // way may have left rows unanswered.
    if (stopped_during_batch(rows)) return stopped_run(run);
  }
  // With no unsure row the words are complete, and the row evaluator is not set up at all.
  if (column && column->unsure.empty()) return std::move(*column);
  TruthWords words;
  if (column) {
    words = std::move(*column);
  } else {
    // Without a column pass the words start as zeros, which reads as not true and not known, until
    // answer_row writes each row's two bits.
    words.truth.assign(bit_list_words(rows.size()), 0);
    words.known.assign(bit_list_words(rows.size()), 0);
  }
  EvaluationContext evaluation(prepared, reader);
  const NodeIndex root = predicate.expression->tree.root;
  const auto answer_row = [&](std::size_t position) -> std::expected<void, ExecutionError> {
    const std::uint64_t row = rows[position];
    // The reader is told both the frame's row and the index in the batch, and the route left by
    // the previous row is cleared before the evaluation starts.
    reader.row = row;
    reader.position = position;
    evaluation.route.clear();
    auto truth = evaluate_truth_value(evaluation, root);
    // A failed read is looked at before the truth value, because an answer computed from a read
    // that failed means nothing.
    if (auto failure = reader.take_failure()) return std::unexpected(std::move(*failure));
    if (!truth) {
      return std::unexpected(ExecutionError(execution_failure::Condition{
          std::move(*truth.error()), first_source_row(*context.frame, row)}));
    }
    const std::uint64_t bit = std::uint64_t{1} << (position % 64);
    std::uint64_t& truth_word = words.truth[position / 64];
    std::uint64_t& known_word = words.known[position / 64];
    // Both bits are written whether set or cleared, since the column pass may have left anything
    // at an unsure position. Position 70 with a missing truth clears bit 6 in word 1 of both
    // lists, so a missing truth never reads as true.
    truth_word = *truth == TruthValue::True ? truth_word | bit : truth_word & ~bit;
    known_word = *truth != TruthValue::Missing ? known_word | bit : known_word & ~bit;
    return {};
  };
  StopPollCountdown stop_poll(kStopPollEvaluatedRows);
  if (column) {
    // Only the unsure positions are evaluated here; the other bits stay as the column pass wrote
    // them.
    for (const std::uint64_t position : words.unsure) {
      if (stop_poll.tick()) return stopped_run(run);
      QUELT_RETURN_IF_ERROR(answer_row(position));
    }
    // Callers expect every row answered, which an empty unsure list stands for.
    words.unsure.clear();
  } else {
    for (std::size_t position = 0; position < rows.size(); ++position) {
      if (stop_poll.tick()) return stopped_run(run);
      QUELT_RETURN_IF_ERROR(answer_row(position));
    }
  }
  return words;
}

// The node's predicate answered for each of `rows` in order, as
// evaluate_predicate_words answers it. The answers lie on the run's scratch
// memory; a caller done with them may give them back.
std::expected<LargeVector<TruthValue>, ExecutionError> evaluate_predicate_rows(
    RunState& run, const ColumnEvaluationContext& context, const PlanValueNode& node,
    std::span<const std::uint64_t> rows, const char* invariant) {
  QUELT_ASSIGN_OR_RETURN(const TruthWords words,
                         evaluate_predicate_words(run, context, node, rows, invariant));
  // Filled with Missing, so the loop below only writes the rows whose known bit is set.
  LargeVector<TruthValue> answers = run.buffers.take_filled(rows.size(), TruthValue::Missing);
  for (std::size_t position = 0; position < rows.size(); ++position) {
    const std::uint64_t bit = std::uint64_t{1} << (position % 64);
    // The known bit is read first: a truth bit says something only when the row is known.
    if ((words.known[position / 64] & bit) == 0) continue;
    answers[position] = (words.truth[position / 64] & bit) != 0 ? TruthValue::True : TruthValue::False;
  }
  return answers;
}

// One use of the node's missing-value handler: its first handler of that
// kind, or the handler named by the label and ".missing".
std::expected<void, ExecutionError> count_missing_outcome(RunState& run, const PlanValueNode& node,
                                                          std::string_view label) {
  return count_node_outcome_handler(run, node, kMissingOutcomeKind, label, "missing");
}

NodeResult evaluate_literal_node(const PlanValueNode& node, std::span<const std::uint64_t> rows) {
  const auto* literal = std::get_if<OwnedCell>(&node.payload);
  QUELT_CHECK(literal != nullptr, "a literal node holds its value");
  return repeat_cell(borrow_cell(*literal), rows.size());
}

NodeResult evaluate_read_node(RunState& run, const ColumnEvaluationContext& context,
                              const PlanValueNode& node, std::span<const std::uint64_t> rows,
                              bool source_node) {
  QUELT_CHECK(!node.reads.empty(), "a read node has a read");
  const NodeRead& read = node.reads.front();
  // A column a derivation's parent hands in is read as its current value.
  QUELT_CHECK(read.kind == ReadKind::Column || read.kind == ReadKind::CurrentValue ||
                  (source_node && read.kind == ReadKind::SourceField),
              source_node ? "a source node reads a field" : "a column node reads a column");
  ColumnBuffer column;
  if (read_lies_in_place(read)) {
    const RegionColumns region = region_columns(*run.plan, context, std::span(&read, 1));
    if (read.kind == ReadKind::Column) {
      // A frame column is gathered whole: the pushes of its cells, at once.
      QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
      const Frame& frame = *context.frame;
      const std::uint64_t position = frame_column_position(region, ColumnId{read.first});
      QUELT_CHECK_LT(position, frame.column_count(), "a frame column");
      // The rows are checked one by one beforehand because the gather takes the whole list in a
      // single call.
      for (std::uint64_t row : rows) {
        QUELT_CHECK_LT(row, frame.row_count(), "an evaluated row lies in the frame");
      }
      append_gathered_rows(column, frame.columns[position], rows);
      return column;
    }
    if (read.kind == ReadKind::SourceField) {
      // Three ways are tried for a source field, from the cheapest on: take a column over, read it
      // whole, or fall through to the loop over single cells when neither applies.
      if (std::optional<ColumnBuffer> owned = take_driving_table_column(run, context, read, rows)) {
        return std::move(*owned);
      }
      std::expected<std::optional<ColumnBuffer>, ExecutionError> whole =
          read_driving_table_column(run.buffers, context, read, rows);
      // An error from reading the whole column is passed on as a stop of the run, while an empty
      // optional only means that this path does not apply.
      if (!whole) return stopped_run(run);
      if (*whole) return std::move(**whole);
    }
    bool reserved = false;
    for (std::uint64_t position = 0; position < rows.size(); ++position) {
      QUELT_ASSIGN_OR_RETURN(const CellRef cell, read_placed_cell(context, region, read,
                                                                  node.display, rows[position]));
      push_column_cell(column, cell);
      // Called after each push, because the buffer has no kind to reserve for until a typed cell
      // has arrived. At position 2 of 10 rows, 7 more are left to reserve.
      reserve_rest_once_typed(column, reserved, rows.size() - position - 1);
    }
    return column;
  }
  bool reserved = false;
  for (std::uint64_t position = 0; position < rows.size(); ++position) {
    // The path for reads that do not lie in place. Each cell is resolved on its own and comes back
    // owned, so it is moved into the column.
    QUELT_ASSIGN_OR_RETURN(OwnedCell cell, read_bound_reference(run, context, read, node.display,
                                                                rows[position]));
    push_owned_cell(column, std::move(cell));
    reserve_rest_once_typed(column, reserved, rows.size() - position - 1);
  }
  return column;
}

// The texts of a case's branches when every branch value is a literal
// text or missing; none when some branch computes its value or gives
// another kind.
std::optional<std::vector<std::optional<std::string_view>>> literal_case_texts(
    const RunState& run, const PlanValueNode& node) {
  std::vector<std::optional<std::string_view>> texts;
  for (std::size_t operand = 0; operand < node.operands.size(); ++operand) {
    const NodeOperand& entry = node.operands[operand];
    if (entry.role == kCaseCondition) continue;
    const PlanValueNode& branch = plan_node(run, entry.node);
    // One computed branch is enough to give up the literal path, because its value would have to
    // be evaluated for the rows that take it.
    if (branch.kind != ValueNodeKind::Literal) return std::nullopt;
    const auto* literal = std::get_if<OwnedCell>(&branch.payload);
    if (literal == nullptr) return std::nullopt;
    if (std::holds_alternative<Missing>(*literal)) {
      // A missing literal still takes up an entry, so that the index of a text stays the number of
      // its branch.
      texts.emplace_back();
    } else if (const auto* text = std::get_if<std::string>(literal)) {
      // The entry is a view of the literal held by the plan node, so the list must not outlive the
      // plan.
      texts.emplace_back(*text);
    } else {
      return std::nullopt;
    }
  }
  return texts;
}

// A case column whose branches are literal texts, from the branch each row
// took (kNoCaseBranch for none): what the pushes of the branches' cells in
// row order give.
inline constexpr std::uint32_t kNoCaseBranch = UINT32_MAX;

// Makes two passes over `taken`: the first adds up the bytes and looks for a present text, the
// second writes texts, offsets and validity. With texts "yes" and "no" and taken {0, 1, 0}, the
// bytes are "yesnoyes" and the ranges 0-3, 3-5 and 5-8.
ColumnBuffer literal_case_column(std::span<const std::optional<std::string_view>> texts,
                                 std::span<const std::uint32_t> taken) {
  // Each branch's text, and past the last one the text of no branch; a
  // short text also padded to a fixed width, so that a row's bytes are
  // written by one copy of that width, the padding overwritten by the next
  // row's bytes or cut off at the end.
  constexpr std::size_t kPaddedText = 16;
  struct BranchText {
    std::string_view text;
    bool present = false;
    char padded[kPaddedText] = {};
  };
  // The extra last entry stays empty and not present, and serves the rows no branch took.
  std::vector<BranchText> branches(texts.size() + 1);
  bool short_texts = true;
  for (std::size_t branch = 0; branch < texts.size(); ++branch) {
    if (!texts[branch]) continue;
    branches[branch].text = *texts[branch];
    branches[branch].present = true;
    // A single text of more than 16 bytes turns the fixed-width copy off for the whole column,
    // since the copy would cut that text short.
    if (texts[branch]->size() > kPaddedText) {
      short_texts = false;
    } else {
      texts[branch]->copy(branches[branch].padded, texts[branch]->size());
    }
  }
  const auto branch_of = [&](std::uint32_t branch) -> const BranchText& {
    return branch == kNoCaseBranch ? branches.back() : branches[branch];
  };
  std::uint64_t bytes = 0;
  bool any = false;
  for (const std::uint32_t branch : taken) {
    const BranchText& text = branch_of(branch);
    bytes += text.text.size();
    any = any || text.present;
  }
  if (!any) return ColumnBuffer(column_storage::AllMissing{taken.size()});
  column_storage::Text out;
  // The spare 16 bytes are room for the last rows: in the example of 8 bytes, the last copy starts
  // at 5 and writes up to 21, inside the 24 allocated.
  out.bytes.resize(bytes + (short_texts ? kPaddedText : 0));
  out.validity = new_bit_list(taken.size(), false);
  std::uint64_t* bits = out.validity.mutable_words().data();
  char* const written = out.bytes.data();
  std::uint64_t end = 0;
  // `end` carries over from one call to the next, so the ranges are right only when the positions
  // are visited in ascending order.
  out.offsets.append_ranges(taken.size(), bytes, [&](std::uint64_t position) {
    const std::uint64_t start = end;
    const BranchText& text = branch_of(taken[position]);
    if (short_texts) {
      std::memcpy(written + start, text.padded, kPaddedText);
    } else {
      text.text.copy(written + start, text.text.size());
    }
    end += text.text.size();
    bits[position / 64] |= static_cast<std::uint64_t>(text.present) << (position % 64);
    return column_storage::TextRange{start, end};
  });
  // Cuts off the padding that the last copy wrote past the final text.
  out.bytes.resize(bytes);
  return ColumnBuffer(std::move(out));
}

// Follows the operands in order, as pairs of a condition and its value with an optional final
// value. The pending lists hold the undecided rows and shrink with each condition. Later
// conditions are not evaluated for a row that is already decided, so they can neither fail nor
// count a handler for it.
NodeResult evaluate_case_node(RunState& run, const ColumnEvaluationContext& context,
                              const PlanValueNode& node, std::span<const std::uint64_t> rows,
                              bool top_level) {
  // Over a batch, branches of literal texts are not evaluated one by one:
  // each row records the branch it takes, and the column is built at the
  // end from the texts.
  std::optional<std::vector<std::optional<std::string_view>>> literal_texts;
  if (rows.size() > 1) literal_texts = literal_case_texts(run, node);
  RunBuffers& scratch = run.buffers;
  LargeVector<std::uint32_t> taken;
  std::uint32_t branch_number = 0;
  // Every row starts at kNoCaseBranch, which it keeps when no branch takes it.
  if (literal_texts) taken.assign(rows.size(), kNoCaseBranch);
  // The literal path does not use the assembly, so it is made with no rows then.
  ColumnAssembly assembly = new_column_assembly(literal_texts ? 0 : rows.size());
  // The rows no branch took yet, as positions in `rows` and as the rows
  // themselves: each condition narrows both in place, so that it is
  // answered over the rows still undecided, and each branch's value only
  // over the rows it takes.
  LargeVector<std::uint64_t> pending = scratch.take<std::uint64_t>(rows.size());
  LargeVector<std::uint64_t> pending_rows = scratch.take<std::uint64_t>(rows.size());
  for (std::uint64_t position = 0; position < rows.size(); ++position) pending.push_back(position);
  pending_rows.assign(rows.begin(), rows.end());
  LargeVector<std::uint64_t> selected;
  LargeVector<std::uint64_t> selected_rows;
  // Runs on each way out of the function once the lists are taken. It moves them away, so none of
  // them may be read afterwards.
  const auto give_back_lists = [&] {
    scratch.give_back(std::move(pending));
    scratch.give_back(std::move(pending_rows));
    scratch.give_back(std::move(selected));
    scratch.give_back(std::move(selected_rows));
  };
  const auto evaluate_branch =
      [&](std::uint32_t branch, std::span<const std::uint64_t> positions,
          std::span<const std::uint64_t> branch_rows) -> std::expected<void, ExecutionError> {
    // Marks the rows and steps the branch number without touching the value node. The number has
    // to advance once per branch to stay in line with the order of literal_case_texts.
    if (literal_texts) {
      for (const std::uint64_t position : positions) taken[position] = branch_number;
      ++branch_number;
      return {};
    }
    // A branch no row takes is not evaluated, so a failure its value could raise does not occur.
    if (positions.empty()) return {};
    QUELT_ASSIGN_OR_RETURN(ColumnBuffer values,
                           evaluate_value_node(run, context, branch, branch_rows, top_level));
    add_column_piece(assembly, positions, std::move(values));
    return {};
  };
  // Stops early once every row is decided; the remaining conditions and values are then skipped.
  for (std::size_t operand = 0; operand < node.operands.size() && !pending.empty(); ++operand) {
    const NodeOperand& entry = node.operands[operand];
    // An operand that is not a condition in this place is the final value: it takes all the rows
    // still pending and ends the loop.
    if (entry.role != kCaseCondition) {
      if (auto done = evaluate_branch(entry.node, pending, pending_rows); !done) {
        give_back_lists();
        return std::unexpected(std::move(done).error());
      }
      pending.clear();
      break;
    }
    QUELT_CHECK_LT(operand + 1, node.operands.size(), "a case condition has its then value");
    auto answers = evaluate_predicate_words(run, context, plan_node(run, entry.node), pending_rows,
                                            "a condition node holds its predicate");
    if (!answers) {
      give_back_lists();
      return std::unexpected(std::move(answers).error());
    }
    // The lists of selected rows are taken on the first condition and reused for the later ones.
    // The literal path writes to `taken` directly and does without them.
    if (!literal_texts && selected.capacity() == 0) {
      selected = scratch.take<std::uint64_t>(0);
      selected_rows = scratch.take<std::uint64_t>(0);
    }
    selected.clear();
    selected_rows.clear();
    // A word at a time: the rows whose truth bit is set take the branch,
    // the others stay pending, moved down over the taken ones.
    std::size_t kept = 0;
    const std::uint64_t* truth = answers->truth.data();
    // The loop ticks once per word of 64 rows, so the countdown is divided by 64 to poll about
    // every kStopPollRows rows.
    StopPollCountdown stop_poll(kStopPollRows / 64);
    for (std::size_t begin = 0; begin < pending.size(); begin += 64) {
      if (stop_poll.tick()) {
        give_back_lists();
        return stopped_run(run);
      }
      const std::size_t end = std::min(pending.size(), begin + 64);
      const std::uint64_t word = truth[begin / 64];
      // No row of this block takes the branch, so the whole block stays pending. It is copied down
      // only when earlier rows have left a gap; with kept equal to begin it already lies in place.
      if (word == 0) {
        if (kept != begin) {
          std::copy(pending.begin() + begin, pending.begin() + end, pending.begin() + kept);
          std::copy(pending_rows.begin() + begin, pending_rows.begin() + end,
                    pending_rows.begin() + kept);
        }
        kept += end - begin;
        continue;
      }
      // Clearing the lowest set bit each time visits just the rows that are true: the word 0b1010
      // gives the indexes begin + 1 and begin + 3.
      for (std::uint64_t bits = word; bits != 0; bits &= bits - 1) {
        const std::size_t index = begin + std::countr_zero(bits);
        if (literal_texts) {
          // The taken rows have to be read before the loop below moves others over their places in
          // `pending`.
          taken[pending[index]] = branch_number;
        } else {
          selected.push_back(pending[index]);
          selected_rows.push_back(pending_rows[index]);
        }
      }
      const std::size_t width = end - begin;
      // The last block can be narrower than 64, and the bits past it must not count as pending
      // rows: with 70 rows the second block has width 6 and mask 63. A full block is set apart
      // because shifting a 64-bit value by 64 is undefined.
      const std::uint64_t mask = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
      // Visits the rows whose truth bit is clear, which covers false and missing answers alike.
      // `kept` is at most `index`, so no entry is overwritten before it is read. Pending {0, 1, 2,
      // 3} with the word 0b0101 becomes {1, 3}.
      for (std::uint64_t bits = ~word & mask; bits != 0; bits &= bits - 1) {
        const std::size_t index = begin + std::countr_zero(bits);
        pending[kept] = pending[index];
        pending_rows[kept] = pending_rows[index];
        ++kept;
      }
    }
    pending.resize(kept);
    pending_rows.resize(kept);
    // Steps from the condition to its value; the loop's own increment then moves on to the next
    // pair.
    ++operand;
    if (literal_texts) {
      // The rows were marked in the word loop above, so only the branch number is left to advance.
      ++branch_number;
      continue;
    }
    if (auto done = evaluate_branch(node.operands[operand].node, selected, selected_rows); !done) {
      give_back_lists();
      return std::unexpected(std::move(done).error());
    }
  }
  give_back_lists();
  if (literal_texts) return literal_case_column(*literal_texts, taken);
  return finish_column_assembly(std::move(assembly));
}

// Asks the sources in order, each one only for the rows that every earlier source left missing.
// The rows still pending after the last source get the substitute.
NodeResult evaluate_first_available_node(RunState& run, const ColumnEvaluationContext& context,
                                         const PlanValueNode& node,
                                         std::span<const std::uint64_t> rows, bool top_level) {
  const auto* answer = std::get_if<FirstAvailablePayload>(&node.payload);
  QUELT_CHECK(answer != nullptr, "a first_available node holds its answer");
  ColumnAssembly assembly = new_column_assembly(rows.size());
  std::vector<std::uint64_t> pending(rows.size());
  for (std::uint64_t position = 0; position < rows.size(); ++position) pending[position] = position;
  for (const NodeOperand& source : node.operands) {
    if (pending.empty()) break;
    std::vector<std::uint64_t> source_rows;
    source_rows.reserve(pending.size());
    // Turns pending positions into frame rows, so `values` is indexed by place in the pending list
    // and not by position in the batch.
    for (std::uint64_t position : pending) source_rows.push_back(rows[position]);
    QUELT_ASSIGN_OR_RETURN(ColumnBuffer values,
                           evaluate_value_node(run, context, source.node, source_rows, top_level));
    std::vector<std::uint64_t> taken;
    std::vector<std::uint64_t> taken_cells;
    std::vector<std::uint64_t> still_pending;
    for (std::uint64_t index = 0; index < pending.size(); ++index) {
      if (std::holds_alternative<Missing>(read_column_cell(values, index))) {
        still_pending.push_back(pending[index]);
      } else {
        // Two lists are kept for one cell: where it goes in the result, and where it lies in
        // `values`. With pending {1, 4, 6} and only the middle cell present, taken is {4} and
        // taken_cells is {1}.
        taken.push_back(pending[index]);
        taken_cells.push_back(index);
      }
    }
    if (!taken.empty()) add_column_piece(assembly, taken, gather_column_rows(values, taken_cells));
    pending = std::move(still_pending);
  }
  const std::span<const HandlerEntry> handlers = run.plan->handlers();
  // The missing outcome is counted once per row left over, so three such rows make three uses.
  // With no rows pending no handler is touched.
  for (std::size_t count = 0; count < pending.size(); ++count) {
    bool counted = false;
    for (std::uint32_t handler : node.handlers) {
      QUELT_CHECK_LT(handler, handlers.size(), "a node's handler is a plan handler");
      if (handlers[handler].kind == kMissingOutcomeKind) {
        QUELT_RETURN_IF_ERROR(count_handler_use(run.handlers, handlers, handler));
        counted = true;
        break;
      }
    }
    if (!counted) {
      // Without a handler of its own the node counts under the name its payload gives. A refused
      // name ends the node before the substitute is added.
      if (auto refused = intern_handler_name(run.handlers, handlers, answer->handler_name,
                                             kMissingOutcomeKind)) {
        return std::unexpected(unavailable_handler_failure(*refused));
      }
    }
  }
  if (!pending.empty()) {
    add_column_piece(assembly, pending,
                     repeat_cell(borrow_cell(answer->substitute), pending.size()));
  }
  return finish_column_assembly(std::move(assembly));
}

// Each row's condition gives one of three outcomes, and the flag holds a cell for each. Rows come
// from the column pass where it is sure of them and from the row evaluator otherwise; both then
// share the mapping to an outcome and the handler count.
NodeResult evaluate_flag_node(RunState& run, const ColumnEvaluationContext& context,
                              const PlanValueNode& node, std::span<const std::uint64_t> rows) {
  const auto* payload = std::get_if<std::shared_ptr<const ColumnFlagNode>>(&node.payload);
  QUELT_CHECK(payload != nullptr && *payload != nullptr, "a flag node holds its flag");
  const ColumnFlagNode& flag = **payload;
  std::vector<std::string> names;
  names.reserve(flag.bindings.size());
  for (const FlagBinding& binding : flag.bindings) names.push_back(binding.name);
  // As a condition's, the flag's lookup reads count no outcome; an unknown
  // truth counts the flag's own missing handler below.
  NodeNameReader reader(run, context, node, names, LookupOutcomeCount{false, std::nullopt});
  const PreparedExpression prepared(flag.condition, reader);
  EvaluationContext evaluation(prepared, reader);
  std::optional<TruthColumn> answers;
  // A single row, or a reader that cannot lend cells, skips the column pass and leaves every row
  // to the evaluator.
  if (reader.lends_cells() && rows.size() > 1) {
    answers = evaluate_truth_column(prepared, reader, rows, run.buffers);
    if (stopped_during_batch(rows)) return stopped_run(run);
  }
  ColumnBuffer column;
  StopPollCountdown stop_poll(kStopPollEvaluatedRows);
  for (std::size_t position = 0; position < rows.size(); ++position) {
    if (stop_poll.tick()) return stopped_run(run);
    TruthValue truth = TruthValue::Missing;
    if (answers && answers->unsure[position] == 0) {
      truth = answers->values[position];
    } else {
      reader.row = rows[position];
      evaluation.route.clear();
      auto answer = evaluate_truth_value(evaluation, flag.condition.tree.root);
      // Checked ahead of the answer, as in the predicate rows: a failed read takes precedence over
      // what the evaluator made of it.
      if (auto failure = reader.take_failure()) return std::unexpected(std::move(*failure));
      if (!answer) {
        // A flag's failed condition is turned into a diagnostic right here, whereas a predicate
        // passes its evaluation failure on together with the source row.
        return std::unexpected(ExecutionError(
            execution_failure::DiagnosticFailure{project_expression_failure(*answer.error())}));
      }
      truth = *answer;
    }
    FlagOutcome outcome = FlagOutcome::True;
    if (truth == TruthValue::False) outcome = FlagOutcome::False;
    if (truth == TruthValue::Missing) {
      outcome = FlagOutcome::Missing;
      // Counted for each row with an unknown truth, in row order, whichever way the truth was
      // found.
      QUELT_RETURN_IF_ERROR(count_missing_outcome(run, node, flag.spec_path));
    }
    push_column_cell(column, flag_outcome_cell(flag, outcome));
  }
  if (answers) run.buffers.give_back(std::move(*answers));
  return column;
}

// Tries the cheapest form first: a pure float column, then a number column of one kind, then cells
// pushed one by one. The last step still reuses the sure values of the number column and evaluates
// only the rest.
NodeResult evaluate_formula_node(RunState& run, const ColumnEvaluationContext& context,
                                 const PlanValueNode& node, std::span<const std::uint64_t> rows) {
  const BoundNamesPayload& formula = expression_payload(node, "a formula node holds its formula");
  // A formula counts the outcomes of its lookup reads under its own
  // handlers, which the plan registers by the formula's name.
  NodeNameReader reader(run, context, node, formula.names, LookupOutcomeCount{true, node.display});
  const PreparedExpression prepared(*formula.expression, reader);
  EvaluationContext evaluation(prepared, reader);
  const NodeIndex root = formula.expression->tree.root;
  std::optional<NumberColumn> numbers;
  if (reader.lends_cells() && rows.size() > 1) {
    std::optional<FloatColumn> floats = evaluate_float_column(prepared, reader, rows, run.buffers);
    if (stopped_during_batch(rows)) return stopped_run(run);
    // A float column that comes back is complete, so it is finished without a look at single rows.
    if (floats) return float_column_buffer(std::move(*floats), run.buffers);
    numbers = evaluate_number_column(prepared, reader, rows, run.buffers);
    if (stopped_during_batch(rows)) return stopped_run(run);
  }
  if (numbers) {
    // Not taken when a row is unsure or the kinds are mixed; `numbers` then stays in use for the
    // loop below.
    if (std::optional<ColumnBuffer> whole = single_kind_number_column(*numbers)) {
      run.buffers.give_back(std::move(*numbers));
      return std::move(*whole);
    }
  }
  ColumnBuffer column;
  StopPollCountdown stop_poll(kStopPollEvaluatedRows);
  for (std::size_t position = 0; position < rows.size(); ++position) {
    if (stop_poll.tick()) return stopped_run(run);
    if (numbers && numbers->unsure[position] == 0) {
      // The visit keeps the alternative the number has, so an integer stays an integer cell and a
      // missing value a missing cell, even in a mixed column.
      push_owned_cell(column, std::visit([](const auto& number) { return OwnedCell(number); },
                                         numbers->values[position]));
      continue;
    }
    const std::uint64_t row = rows[position];
    reader.row = row;
    evaluation.route.clear();
    auto value = evaluate_value(evaluation, root);
    if (auto failure = reader.take_failure()) return std::unexpected(std::move(*failure));
    if (!value) {
      EvaluationFailure& failure = *value.error();
      std::optional<RowKey> key;
      const auto kind = evaluation_diagnostic_kind(failure.cause);
      // The row key is read only when the cause maps to a diagnostic kind of the derivation phase;
      // other failures go out without one.
      if (kind && describe_diagnostic_kind(*kind).phase == Phase::Derivation) {
        key = read_complete_row_key(*run.plan, context, row);
      }
      return std::unexpected(
          ExecutionError(execution_failure::Expression{std::move(failure), std::move(key)}));
    }
    push_owned_cell(column,
                    std::visit([](const auto& number) { return OwnedCell(number); }, *value));
  }
  return column;
}

std::string callback_kind_word(ValueKind kind) { return std::string(value_kind_word(kind)); }

// Why a project function call failed for a row, as the run reports it: the
// host's own message, or what the call broke of the function's declaration.
std::string project_call_reason(const ProjectCallFailure& failure) {
  using namespace invocation_cause;  // NOLINT(google-build-using-namespace)
  // The causes are tested one after another, and the last line takes whatever is left as a
  // ReturnType. A new cause needs a test ahead of that line, or std::get throws on it.
  const InvocationCause& cause = failure.cause;
  if (const auto* unknown = std::get_if<UnknownArguments>(&cause)) {
    std::string names;
    // Joins the names with a comma and a blank: "a" and "b" give "a, b".
    for (const std::string& name : unknown->names) names += (names.empty() ? "" : ", ") + name;
    return "unknown arguments: " + names;
  }
  if (const auto* required = std::get_if<MissingRequired>(&cause)) {
    return "a required argument was not supplied: " + required->parameter;
  }
  if (const auto* type = std::get_if<ArgumentType>(&cause)) {
    return "argument " + type->parameter + " is " + callback_kind_word(type->actual) + ", not " +
           callback_kind_word(type->declared);
  }
  // A failure from the host speaks for itself: its own message when the function raised an error,
  // the stated reason when the call was refused.
  if (const HostFailure* payload = call_failure_payload(failure)) {
    const HostError described = payload->describe();
    if (const auto* raised = std::get_if<host_error::Raised>(&described)) {
      return raised->host_message;
    }
    return std::get<host_error::Refused>(described).reason;
  }
  if (std::holds_alternative<ReturnedBoolean>(cause)) return "a binding returned a Boolean";
  if (std::holds_alternative<UndeclaredMissing>(cause)) {
    return "an invoked binding returned an undeclared missing";
  }
  const auto& returned = std::get<ReturnType>(cause);
  return "returned " + callback_kind_word(returned.returned) + ", not " +
         std::string(column_type_word(returned.declared));
}

// Calls a project function once per row, in order. The arguments are sorted and stripped of
// repeated names once per batch; the loop only fills in the values that depend on the row.
NodeResult evaluate_callback_node(RunState& run, const ColumnEvaluationContext& context,
                                  const PlanValueNode& node, std::span<const std::uint64_t> rows) {
  // The run's flag is tested before the observer is asked. Setting it makes a later callback node
  // stop here without asking again.
  if (run.interrupted || (run.observer != nullptr && run.observer->stop_requested())) {
    run.interrupted = true;
    return std::unexpected(ExecutionError(execution_failure::Stopped{}));
  }
  const auto* call = std::get_if<CallbackPayload>(&node.payload);
  QUELT_CHECK(call != nullptr, "a callback node holds its invocation");
  QUELT_CHECK(run.functions != nullptr, "a run that calls project functions has the host's port");
  const HostFunctionPort& functions = *run.functions;
  const ActivatedFunction* activated = functions.activated().activated_function(call->slot);
  QUELT_CHECK(activated != nullptr, "preflighted activated slot");
  // The call's arguments sorted by name once; a name written twice keeps
  // its later value.
  std::vector<std::size_t> order;
  for (std::size_t argument_idx = 0; argument_idx < call->arguments.size(); ++argument_idx) {
    order.push_back(argument_idx);
  }
  // The sort has to be stable: the loop below keeps the last of a run of equal names, which is the
  // one written later only if equal names keep their order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
    return call->arguments[left].name < call->arguments[right].name;
  });
  std::vector<std::size_t> kept;
  for (std::size_t position = 0; position < order.size(); ++position) {
    // Skips an argument when the next one in sorted order has the same name. For b=1, a=2, b=3 the
    // order is a=2, b=1, b=3, and what is kept is a=2 and b=3.
    if (position + 1 < order.size() &&
        call->arguments[order[position]].name == call->arguments[order[position + 1]].name) {
      continue;
    }
    kept.push_back(order[position]);
  }
  // Both lists have their final size before the loop, so the cells that `arguments` borrows from
  // `values` do not move while a call runs.
  std::vector<OwnedCell> values(kept.size());
  std::vector<NamedCallArgument> arguments(kept.size());
  ProjectCallContext call_context = functions.activated().call_context(call->slot);
  ColumnBuffer column;
  for (std::uint64_t row : rows) {
    for (std::size_t position = 0; position < kept.size(); ++position) {
      const CallbackArgument& argument = call->arguments[kept[position]];
      if (const auto* literal = std::get_if<OwnedCell>(&argument.source)) {
        arguments[position] = NamedCallArgument{argument.name, borrow_cell(*literal)};
        continue;
      }
      const std::uint32_t read = std::get<std::uint32_t>(argument.source);
      QUELT_CHECK_LT(read, node.reads.size(), "a callback argument has its read");
      QUELT_ASSIGN_OR_RETURN(
          values[position], read_bound_reference(run, context, node.reads[read], argument.name, row,
                                                 LookupOutcomeCount{true, node.display}));
      arguments[position] = NamedCallArgument{argument.name, borrow_cell(values[position])};
    }
    auto result = invoke_project_function(activated->signature, arguments, call_context);
    // The first failing call ends the batch, so the function is not called for the rows after it.
    if (!result) {
      return std::unexpected(ExecutionError(
          execution_failure::Callback{call->function, project_call_reason(result.error()),
                                      read_complete_row_key(*run.plan, context, row)}));
    }
    push_owned_cell(column, std::move(*result));
  }
  return column;
}

JsonValue value_kind_json(ValueKind kind) { return json_string_value(value_kind_word(kind)); }

// A family's kernel, handed the top-level flag when it takes one; the
// kernel is a template argument, so the call is direct.
template <auto evaluate>
KernelResult evaluate_family_node(RunState& run, const ColumnEvaluationContext& context,
                                  std::uint32_t node_id, std::span<const std::uint64_t> rows,
                                  bool top_level) {
  // The kernel's signature decides whether it gets the flag, so one macro line in the dispatch
  // serves both kinds. A kernel that takes no flag ignores `top_level`.
  if constexpr (std::is_invocable_v<decltype(evaluate), RunState&, const ColumnEvaluationContext&,
                                    std::uint32_t, std::span<const std::uint64_t>, bool>) {
    return evaluate(run, context, node_id, rows, top_level);
  } else {
    return evaluate(run, context, node_id, rows);
  }
}

}  // namespace

// Wraps the declared inputs in frame views in their given order. The views refer to the row
// sources without owning them, so the sources have to outlive the views.
std::vector<FrameView> declared_input_views(std::span<const RowSource* const> extra_inputs) {
  std::vector<FrameView> views;
  views.reserve(extra_inputs.size());
  for (const RowSource* input : extra_inputs) {
    QUELT_CHECK(input != nullptr, "a declared input has its rows");
    views.push_back(FrameView(frame_view::Source{input}));
  }
  return views;
}

// A batch of one row: the predicate skips the column pass for it, and the single answer is at the
// front.
std::expected<TruthValue, ExecutionError> evaluate_condition_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node_id,
    std::uint64_t row) {
  const std::uint64_t rows[] = {row};
  QUELT_ASSIGN_OR_RETURN(const LargeVector<TruthValue> answers,
                         evaluate_predicate_rows(run, context, plan_node(run, node_id), rows,
                                                 "a condition node holds its predicate"));
  return answers.front();
}

std::expected<LargeVector<TruthValue>, ExecutionError> evaluate_filter_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node_id,
    std::span<const std::uint64_t> rows) {
  return evaluate_predicate_rows(run, context, plan_node(run, node_id), rows,
                                 "a filter node holds its predicate");
}

// The output key of a row as far as it can be told, with two different ways of being empty: a
// region with a key override answers a present key without cells, while nullopt means that there
// is no key to report.
std::optional<RowKey> read_complete_row_key(const PlanView& plan,
                                            const ColumnEvaluationContext& context,
                                            std::uint64_t row) {
  const PlanRegion region = plan.region(context.region);
  if (region.key_override) return RowKey{};
  // A nested region's rows (a lookup's or a pair's records) hold no output
  // key.
  if (context.region != 0) return std::nullopt;
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  const Frame& frame = *context.frame;
  RowKey key;
  for (const ColumnId column : plan.output_key_columns()) {
    // A key column that lies before the region gets the column count as its position, so the check
    // below reports it; the bare subtraction would wrap around.
    const std::uint64_t position = column.value >= region.first_column
                                       ? column.value - region.first_column
                                       : frame.column_count();
    QUELT_CHECK_LT(position, frame.column_count(), "a key column of the region");
    QUELT_CHECK_LT(row, frame.row_count(), "a keyed row lies in the frame");
    // A key is given whole or not at all. If one of its columns is not yet computed for the row,
    // as can happen for a failure early in a derivation, the answer is none.
    if (!cell_completed(frame, row, position)) return std::nullopt;
    key.push_back(read_builder_owned_cell(frame, row, position));
  }
  return key;
}

ExecutionError wrap_cell_failure(const PlanView& plan, const ColumnEvaluationContext& context,
                                 Diagnostic diagnostic, bool with_key, std::uint64_t row) {
  std::optional<RowKey> key;
  // The key is read only on request, so a failure that carries none does not look at the frame.
  if (with_key) key = read_complete_row_key(plan, context, row);
  return ExecutionError(execution_failure::Cell{std::move(diagnostic), std::move(key)});
}

// Turns a failed evaluation into the diagnostic reported for a flag. The predicate causes are
// spelled out here; any other cause goes to build_evaluation_diagnostic, which has to know it.
Diagnostic project_expression_failure(const EvaluationFailure& failure) {
  using namespace evaluation_cause;  // NOLINT(google-build-using-namespace)
  Diagnostic diagnostic;
  const EvaluationCause& cause = failure.cause;
  if (const auto* unknown = std::get_if<PredicateUnknownField>(&cause)) {
    diagnostic = new_diagnostic_at_path(DiagnosticKind::PredicateUnknownField, failure.spec_path);
    diagnostic.with("identifier", json_string_value(unknown->identifier));
  } else if (const auto* pair = std::get_if<PredicateIncompatiblePair>(&cause)) {
    diagnostic = new_diagnostic_at_path(DiagnosticKind::PredicateInputType, failure.spec_path);
    diagnostic.with("left_type", value_kind_json(pair->left))
        .with("right_type", value_kind_json(pair->right))
        .with("actual", value_kind_json(pair->right));
  } else if (const auto* text = std::get_if<PredicateExpectedText>(&cause)) {
    diagnostic = new_diagnostic_at_path(DiagnosticKind::PredicateInputType, failure.spec_path);
    diagnostic.with("expected", json_string_value("str"))
        .with("actual", value_kind_json(text->actual));
  } else if (const auto* contains = std::get_if<PredicateContainsExpectedText>(&cause)) {
    diagnostic = new_diagnostic_at_path(DiagnosticKind::PredicateInputType, failure.spec_path);
    diagnostic.with("expected", json_string_value("str"))
        .with("actual", value_kind_json(contains->actual));
  } else if (std::holds_alternative<PredicateDanglingEscape>(cause)) {
    diagnostic = new_diagnostic_at_path(DiagnosticKind::PredicateDanglingEscape, failure.spec_path);
    diagnostic.with("expr", json_string_value(failure.expression))
        .with("reason", json_string_value("LIKE pattern has a dangling escape"));
  } else {
    auto built = build_evaluation_diagnostic(failure);
    const auto* made = std::get_if<Diagnostic>(&built);
    QUELT_CHECK(made != nullptr, "condition has a core flag projection");
    // Returned as it was built; the source span below is set only on the diagnostics made in this
    // function.
    return *made;
  }
  diagnostic.source_span = failure.span;
  return diagnostic;
}

std::expected<ColumnBuffer, ExecutionError> evaluate_value_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node_id,
    std::span<const std::uint64_t> rows, bool top_level) {
  // A node over a whole table is milliseconds of work and one node may
  // follow another for seconds: each is a place to stop.
  if (rows.size() >= kStopPollRows && stop_polled()) {
    run.interrupted = true;
    return std::unexpected(ExecutionError(execution_failure::Stopped{}));
  }
  const PlanValueNode& node = plan_node(run, node_id);
  switch (node.kind) {
    case ValueNodeKind::Literal:
      return evaluate_literal_node(node, rows);
    case ValueNodeKind::SourceRead:
      return evaluate_read_node(run, context, node, rows, true);
    case ValueNodeKind::ColumnRead:
      return evaluate_read_node(run, context, node, rows, false);
    case ValueNodeKind::Formula:
      return evaluate_formula_node(run, context, node, rows);
    case ValueNodeKind::Flag:
      return evaluate_flag_node(run, context, node, rows);
    case ValueNodeKind::Case:
      return evaluate_case_node(run, context, node, rows, top_level);
    case ValueNodeKind::PassThrough: {
      // Hands the first ordinary operand's column on unchanged. The top-level flag goes with it,
      // so the operand is evaluated as if it stood in this node's place.
      const auto operand =
          std::find_if(node.operands.begin(), node.operands.end(),
                       [](const NodeOperand& entry) { return entry.role == kOrdinaryOperand; });
      QUELT_CHECK(operand != node.operands.end(), "an admitted operand");
      return evaluate_value_node(run, context, operand->node, rows, top_level);
    }
    case ValueNodeKind::FirstAvailable:
      return evaluate_first_available_node(run, context, node, rows, top_level);
    case ValueNodeKind::Callback:
      return evaluate_callback_node(run, context, node, rows);
    case ValueNodeKind::Collection:
      return evaluate_collection_node(run, context, node_id, rows);
      // The node of each family of built-in calls, by its kernel.
#define QUELT_FAMILY_NODE_CASE(family, node, node_code, plan_node, plan_code, payload, \
                               payload_code, kernel, rule, sweep, evaluator, ...)      \
  case ValueNodeKind::plan_node:                                                       \
    return evaluate_family_node<&evaluator>(run, context, node_id, rows, top_level);
      QUELT_BUILTIN_FAMILIES(QUELT_FAMILY_NODE_CASE)
#undef QUELT_FAMILY_NODE_CASE
    case ValueNodeKind::Window:
    case ValueNodeKind::WindowWithReads:
      // Windows, stored reads, aggregates, joins and relation values are called through run.reach,
      // which therefore has to be set before such a node is evaluated.
      return run.reach->window_values(run, context, node_id, rows);
    case ValueNodeKind::OdmRead:
      return run.reach->odm_read_values(run, context, node_id, rows);
    case ValueNodeKind::Aggregate:
      return run.reach->aggregate_values(run, context, node_id, rows);
    case ValueNodeKind::PlainJoin:
    case ValueNodeKind::IntermediateJoin:
    case ValueNodeKind::InputJoin:
      return run.reach->join_values(run, context, node_id, rows);
    case ValueNodeKind::RelationValue:
      return run.reach->intermediate_values(run, context, node_id, rows);
    case ValueNodeKind::Predicate:
    case ValueNodeKind::Derivation:
      // These kinds do not answer a column of values: predicates give truth values through
      // evaluate_condition_node and evaluate_filter_node, so meeting one here is a broken plan.
      internal_error("predicates and derivations are evaluated by their owners");
    default:
      internal_error("a value node kind of the row engine");
  }
}

}  // namespace quelt

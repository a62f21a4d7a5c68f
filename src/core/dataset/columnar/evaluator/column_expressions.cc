#include "core/dataset/columnar/evaluator/column_expressions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/column_table/columns.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/evaluator/column_path_shapes.h"
#include "core/dataset/columnar/evaluator/column_expressions_internal.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/expression_tree.h"
#include "core/expression/numeric_functions.h"
#include "core/expression/truth_evaluator.h"
#include "core/internal_error.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

// An operand over the batch: one literal for every row, a name's gathered
// cells, or computed cells (taken from the run's scratch and given back by
// the evaluation).
struct OperandCells {
  std::optional<CellRef> constant;
  const LargeVector<CellRef>* gathered = nullptr;
  LargeVector<CellRef> computed;

  CellRef at(std::size_t position) const {
    if (constant) return *constant;
    if (gathered != nullptr) return (*gathered)[position];
    return computed[position];
  }
};

// One evaluation of one expression over one batch. A row that fails
// anywhere is marked in `unsure`, and nothing computed for it is used.
class ColumnEvaluation {
 public:
  // Without `unsure_now`, the unsure rows are only marked once a part of
  // the expression is answered a row at a time (see truth_words).
  ColumnEvaluation(const PreparedExpression& prepared, const NameColumnSource& names,
                   std::span<const std::uint64_t> rows, RunBuffers& scratch,
                   bool unsure_now = true)
      : prepared_(prepared),
        tree_(prepared.bound().tree),
        names_(names),
        rows_(rows),
        scratch_(scratch) {
    if (unsure_now) ensure_unsure();
  }

  ColumnEvaluation(const ColumnEvaluation&) = delete;
  ColumnEvaluation& operator=(const ColumnEvaluation&) = delete;

  ~ColumnEvaluation() {
    scratch_.give_back(std::move(unsure_));
    for (auto& [position, cells] : gathered_) scratch_.give_back(std::move(cells));
    for (TypedGather& gather : typed_) {
      scratch_.give_back(std::move(gather.values));
      scratch_.give_back(std::move(gather.present));
    }
  }

  LargeVector<std::uint8_t> take_unsure() { return std::move(unsure_); }
  bool marks_unsure() const { return unsure_ready_; }

  // Runs `pass(begin, end)` over positions [0, count) in blocks of
  // kStopPollRows, asking the thread's stop poll between blocks. Once it
  // answers stop, this and every later pass of the evaluation skip their
  // blocks and leave their values as they are: the caller asks the poll
  // again after the evaluation and drops what it computed.
  template <class Pass>
  void in_polled_blocks(std::size_t count, const Pass& pass) {
    for (std::size_t begin = 0; begin < count; begin += kStopPollRows) {
      if (!stopped_ && begin > 0) stopped_ = stop_polled();
      if (stopped_) return;
      pass(begin, std::min<std::size_t>(count, begin + kStopPollRows));
    }
  }

  // The truth of `node` as words (truth and known bits; `unsure` is left
  // empty, the rows being marked in this evaluation's unsure bytes).
  // Comparisons of lent columns and constants, null tests of lent names
  // and the truth literals are answered in words, and AND, OR and NOT are
  // combined word by word; any other node is answered by truth() and
  // packed, its unsure rows marked.
  TruthWords truth_words(NodeIndex node) {
    node = unwrap_groups(tree_, node);
    const ExpressionNode& current = tree_.node(node);
    const std::size_t count = rows_.size();
    const std::size_t words = bit_list_words(count);
    switch (current.kind()) {
      case ExpressionNodeKind::Truth: {
        TruthWords out = new_truth_words(words);
        const bool value = current.as<TruthNode>().value;
        for (std::size_t word = 0; word < words; ++word) {
          out.known[word] = batch_word_mask(count, word);
          out.truth[word] = value ? out.known[word] : 0;
        }
        return out;
      }
      case ExpressionNodeKind::Not: {
        TruthWords out = truth_words(current.as<NotNode>().operand);
        for (std::size_t word = 0; word < words; ++word) {
          out.truth[word] = out.known[word] & ~out.truth[word];
        }
        return out;
      }
      case ExpressionNodeKind::And: {
        const auto& both = current.as<AndNode>();
        TruthWords out = truth_words(both.left);
        const TruthWords right = truth_words(both.right);
        for (std::size_t word = 0; word < words; ++word) {
          const std::uint64_t truth = out.truth[word] & right.truth[word];
          const std::uint64_t falsity = (out.known[word] & ~out.truth[word]) |
                                        (right.known[word] & ~right.truth[word]);
          out.truth[word] = truth;
          out.known[word] = truth | falsity;
        }
        return out;
      }
      case ExpressionNodeKind::Or: {
        const auto& either = current.as<OrNode>();
        TruthWords out = truth_words(either.left);
        const TruthWords right = truth_words(either.right);
        for (std::size_t word = 0; word < words; ++word) {
          const std::uint64_t truth = out.truth[word] | right.truth[word];
          const std::uint64_t falsity = (out.known[word] & ~out.truth[word]) &
                                        (right.known[word] & ~right.truth[word]);
          out.truth[word] = truth;
          out.known[word] = truth | falsity;
        }
        return out;
      }
      case ExpressionNodeKind::Comparison:
        if (std::optional<TruthWords> lent = lent_compared_words(current.as<ComparisonNode>())) {
          return std::move(*lent);
        }
        break;
      case ExpressionNodeKind::NullTest:
        if (std::optional<TruthWords> lent = lent_null_test_words(current.as<NullTestNode>())) {
          return std::move(*lent);
        }
        break;
      default:
        break;
    }
    ensure_unsure();
    LargeVector<TruthValue> values = truth(node);
    TruthWords out = new_truth_words(words);
    for (std::size_t position = 0; position < count; ++position) {
      const std::uint64_t bit = std::uint64_t{1} << (position % 64);
      if (values[position] != TruthValue::Missing) out.known[position / 64] |= bit;
      if (values[position] == TruthValue::True) out.truth[position / 64] |= bit;
    }
    scratch_.give_back(std::move(values));
    return out;
  }

  LargeVector<TruthValue> truth(NodeIndex node) {
    node = unwrap_groups(tree_, node);
    const ExpressionNode& current = tree_.node(node);
    switch (current.kind()) {
      case ExpressionNodeKind::Truth:
        return scratch_.take_filled(rows_.size(), truth_of(current.as<TruthNode>().value));
      case ExpressionNodeKind::Not: {
        LargeVector<TruthValue> values = truth(current.as<NotNode>().operand);
        for (TruthValue& value : values) value = truth_not(value);
        return values;
      }
      case ExpressionNodeKind::And: {
        const auto& both = current.as<AndNode>();
        LargeVector<TruthValue> left = truth(both.left);
        LargeVector<TruthValue> right = truth(both.right);
        for (std::size_t position = 0; position < left.size(); ++position) {
          left[position] = truth_and(left[position], right[position]);
        }
        scratch_.give_back(std::move(right));
        return left;
      }
      case ExpressionNodeKind::Or: {
        const auto& either = current.as<OrNode>();
        LargeVector<TruthValue> left = truth(either.left);
        LargeVector<TruthValue> right = truth(either.right);
        for (std::size_t position = 0; position < left.size(); ++position) {
          left[position] = truth_or(left[position], right[position]);
        }
        scratch_.give_back(std::move(right));
        return left;
      }
      case ExpressionNodeKind::Comparison: {
        const auto& comparison = current.as<ComparisonNode>();
        if (std::optional<LargeVector<TruthValue>> lent = lent_compared(comparison)) {
          return std::move(*lent);
        }
        if (std::optional<LargeVector<TruthValue>> typed = typed_compared(comparison)) {
          return std::move(*typed);
        }
        OperandCells left = operand(comparison.left);
        OperandCells right = operand(comparison.right);
        LargeVector<TruthValue> values = compared(comparison.op, left, right);
        scratch_.give_back(std::move(left.computed));
        scratch_.give_back(std::move(right.computed));
        return values;
      }
      case ExpressionNodeKind::InList: {
        const auto& in = current.as<InListNode>();
        if (std::optional<LargeVector<TruthValue>> lent = lent_in_list(in)) return std::move(*lent);
        // Each item compared for equality, the answers folded by OR as the
        // row evaluator folds them.
        OperandCells subject = operand(in.subject);
        LargeVector<TruthValue> values = scratch_.take_filled(rows_.size(), TruthValue::False);
        for (const NodeIndex item : in.items) {
          OperandCells cells = operand(item);
          LargeVector<TruthValue> equal = compared(ComparisonOperator::Equal, subject, cells);
          for (std::size_t position = 0; position < values.size(); ++position) {
            values[position] = truth_or(values[position], equal[position]);
          }
          scratch_.give_back(std::move(equal));
          scratch_.give_back(std::move(cells.computed));
        }
        if (in.negated) {
          for (TruthValue& value : values) value = truth_not(value);
        }
        scratch_.give_back(std::move(subject.computed));
        return values;
      }
      case ExpressionNodeKind::NullTest: {
        const auto& test = current.as<NullTestNode>();
        OperandCells value = operand(test.operand);
        LargeVector<TruthValue> values = scratch_.take_filled(rows_.size(), TruthValue::Missing);
        for (std::size_t position = 0; position < values.size(); ++position) {
          values[position] =
              truth_of(std::holds_alternative<Missing>(value.at(position)) != test.negated);
        }
        scratch_.give_back(std::move(value.computed));
        return values;
      }
      default:
        internal_error("the column path evaluates the truth shapes it admitted");
    }
  }

  LargeVector<NumericValue> number(NodeIndex node) {
    node = unwrap_groups(tree_, node);
    const ExpressionNode& current = tree_.node(node);
    const ExpressionNodeKind kind = current.kind();
    if (is_literal_kind(kind)) {
      const std::optional<NumericValue> value =
          column_number_of(borrow_cell(*prepared_.bound().literals[node]));
      QUELT_CHECK(value.has_value(), "the column path computes numeric literals only");
      return scratch_.take_filled(rows_.size(), *value);
    }
    if (kind == ExpressionNodeKind::Identifier) {
      if (std::optional<LargeVector<NumericValue>> typed = typed_number(node)) {
        return std::move(*typed);
      }
      const LargeVector<CellRef>& cells = name_cells(node);
      LargeVector<NumericValue> values = scratch_.take_filled(rows_.size(), NumericValue(Missing{}));
      for (std::size_t position = 0; position < values.size(); ++position) {
        std::optional<NumericValue> value = column_number_of(cells[position]);
        if (value) {
          values[position] = *value;
        } else {
          unsure_[position] = 1;
        }
      }
      return values;
    }
    if (std::optional<TypedFloats> floats = typed_floats(node)) {
      LargeVector<NumericValue> values = scratch_.take_filled(rows_.size(), NumericValue(Missing{}));
      for (std::size_t position = 0; position < values.size(); ++position) {
        if (floats->present[position] != 0) values[position] = floats->values[position];
      }
      scratch_.give_back(std::move(floats->values));
      scratch_.give_back(std::move(floats->present));
      return values;
    }
    if (kind == ExpressionNodeKind::Sign) {
      const auto& sign = current.as<SignNode>();
      LargeVector<NumericValue> values = number(sign.operand);
      const SignMode mode = sign.negative ? SignMode::Negate : SignMode::Identity;
      for (std::size_t position = 0; position < values.size(); ++position) {
        if (unsure_[position] != 0) continue;
        NumericResult result = apply_sign(mode, values[position], tree_.source);
        if (result) {
          values[position] = *result;
        } else {
          unsure_[position] = 1;
        }
      }
      return values;
    }
    QUELT_CHECK(kind == ExpressionNodeKind::Arithmetic,
                "the column path computes the number shapes it admitted");
    const auto& arithmetic = current.as<ArithmeticNode>();
    LargeVector<NumericValue> left = number(arithmetic.left);
    LargeVector<NumericValue> right = number(arithmetic.right);
    const ArithmeticOperator op = arithmetic_operator_of(arithmetic.op);
    for (std::size_t position = 0; position < left.size(); ++position) {
      if (unsure_[position] != 0) continue;
      ArithmeticOutcome outcome =
          apply_arithmetic(op, left[position], right[position], tree_.source);
      if (auto* value = std::get_if<ArithmeticOutcome::Value>(&outcome.result)) {
        left[position] = value->value;
      } else {
        unsure_[position] = 1;
      }
    }
    scratch_.give_back(std::move(right));
    return left;
  }

 private:
  // The column of the name at `slot` as its source lends it, asked once.
  std::optional<LentColumn> lent_name(std::uint64_t slot) {
    for (const auto& [lent_slot, column] : lent_) {
      if (lent_slot == slot) return column;
    }
    lent_.emplace_back(slot, names_.lend_name_column(slot, rows_));
    return lent_.back().second;
  }

  // The unsure bytes, made on first need.
  void ensure_unsure() {
    if (unsure_ready_) return;
    unsure_ = scratch_.take_filled<std::uint8_t>(rows_.size(), 0);
    unsure_ready_ = true;
  }

  static TruthWords new_truth_words(std::size_t words) {
    TruthWords out;
    out.truth.assign(words, 0);
    out.known.assign(words, 0);
    return out;
  }

  // A comparison whose sides are read in place (as lent_compared takes
  // them), answered in words; none otherwise.
  std::optional<TruthWords> lent_compared_words(const ComparisonNode& comparison) {
    const std::optional<TypedSide> left = typed_side(comparison.left);
    if (!left) return std::nullopt;
    const std::optional<TypedSide> right = typed_side(comparison.right);
    if (!right || left->kind != right->kind || (!left->lent && !right->lent)) return std::nullopt;
    TruthWords out = new_truth_words(bit_list_words(rows_.size()));
    const OrderTruths truths = order_truths(comparison.op);
    with_side_reader(*left, rows_, [&](const auto& left_reader, LentEntries left_entries) {
      with_side_reader(*right, rows_, [&](const auto& right_reader, LentEntries right_entries) {
        using LeftReader = std::decay_t<decltype(left_reader)>;
        using RightReader = std::decay_t<decltype(right_reader)>;
        if constexpr (LeftReader::kKind == RightReader::kKind) {
          compare_read_words(truths, left_reader, left_entries, right_reader, right_entries,
                             rows_.size(), out.truth.data(), out.known.data());
        }
      });
    });
    return out;
  }

  // A null test of a name whose column is lent, answered in words; none
  // otherwise.
  std::optional<TruthWords> lent_null_test_words(const NullTestNode& test) {
    const NodeIndex operand = unwrap_groups(tree_, test.operand);
    if (tree_.node(operand).kind() != ExpressionNodeKind::Identifier) return std::nullopt;
    const std::optional<TypedSide> side = typed_side(operand);
    if (!side || !side->lent) return std::nullopt;
    const std::size_t count = rows_.size();
    TruthWords out = new_truth_words(bit_list_words(count));
    with_side_reader(*side, rows_, [&](const auto& reader, LentEntries entries) {
      for (std::size_t begin = 0; begin < count; begin += 64) {
        const std::size_t end = std::min(count, begin + 64);
        std::uint64_t missing = 0;
        for (std::size_t position = begin; position < end; ++position) {
          if (!reader.present(entries.at(position))) {
            missing |= std::uint64_t{1} << (position - begin);
          }
        }
        const std::uint64_t mask = batch_word_mask(count, begin / 64);
        out.known[begin / 64] = mask;
        out.truth[begin / 64] = test.negated ? mask & ~missing : missing;
      }
    });
    return out;
  }

  // A side of a comparison read in place: a name's lent column, or a
  // number literal a float compares with exactly, or a text literal.
  std::optional<TypedSide> typed_side(NodeIndex node) {
    node = unwrap_groups(tree_, node);
    const ExpressionNodeKind kind = tree_.node(node).kind();
    if (kind == ExpressionNodeKind::Identifier) {
      const std::optional<FieldSlot> slot = prepared_.field_slot(node);
      if (!slot) return std::nullopt;
      std::optional<LentColumn> lent = lent_name(slot->position);
      if (!lent) return std::nullopt;
      const TypedValueKind lent_value_kind = lent_kind(*lent);
      return TypedSide{std::move(lent), std::monostate{}, lent_value_kind};
    }
    const auto& literals = prepared_.bound().literals;
    if (node >= literals.size() || !literals[node]) return std::nullopt;
    const CellRef literal = borrow_cell(*literals[node]);
    if (kind == ExpressionNodeKind::String) {
      const auto* text = std::get_if<std::string_view>(&literal);
      if (text == nullptr) return std::nullopt;
      return TypedSide{std::nullopt, *text, TypedValueKind::Text};
    }
    if (kind != ExpressionNodeKind::Number) return std::nullopt;
    const std::optional<TypedOperand> number = typed_operand(node);
    if (!number) return std::nullopt;
    return TypedSide{std::nullopt, number->constant, TypedValueKind::Float};
  }

  // A comparison whose sides are read in place, of one kind, not both
  // constants; none otherwise. A row already unsure stays Missing.
  std::optional<LargeVector<TruthValue>> lent_compared(const ComparisonNode& comparison) {
    const std::optional<TruthWords> words = lent_compared_words(comparison);
    if (!words) return std::nullopt;
    LargeVector<TruthValue> values = scratch_.take_filled(rows_.size(), TruthValue::Missing);
    for (std::size_t position = 0; position < values.size(); ++position) {
      const std::uint64_t bit = std::uint64_t{1} << (position % 64);
      if (unsure_[position] != 0 || (words->known[position / 64] & bit) == 0) continue;
      values[position] = truth_of((words->truth[position / 64] & bit) != 0);
    }
    return values;
  }

  // A text name's lent column tested against a list of text literals
  // (NULL among them): equal to one is True; else Missing when the name is
  // missing or NULL is listed, False otherwise; NOT IN negates.
  std::optional<LargeVector<TruthValue>> lent_in_list(const InListNode& in) {
    const std::optional<TypedSide> subject = typed_side(in.subject);
    if (!subject || !subject->lent || subject->kind != TypedValueKind::Text) return std::nullopt;
    std::vector<std::string_view> texts;
    bool lists_null = false;
    const auto& literals = prepared_.bound().literals;
    for (NodeIndex item : in.items) {
      item = unwrap_groups(tree_, item);
      const ExpressionNodeKind kind = tree_.node(item).kind();
      if (kind != ExpressionNodeKind::String && kind != ExpressionNodeKind::Null) {
        return std::nullopt;
      }
      if (item >= literals.size() || !literals[item]) return std::nullopt;
      const CellRef literal = borrow_cell(*literals[item]);
      if (const auto* text = std::get_if<std::string_view>(&literal)) {
        texts.push_back(*text);
      } else if (std::holds_alternative<Missing>(literal)) {
        lists_null = true;
      } else {
        return std::nullopt;
      }
    }
    LargeVector<TruthValue> values = scratch_.take_filled(rows_.size(), TruthValue::Missing);
    const TruthValue unmatched = lists_null ? TruthValue::Missing : TruthValue::False;
    with_side_reader(*subject, rows_, [&](const auto& reader, LentEntries entries) {
      if constexpr (std::decay_t<decltype(reader)>::kKind == TypedValueKind::Text) {
        for (std::size_t position = 0; position < values.size(); ++position) {
          if (unsure_[position] != 0) continue;
          const std::uint64_t entry = entries.at(position);
          if (!reader.present(entry)) continue;
          const std::string_view text = reader.value(entry);
          const bool found = std::find(texts.begin(), texts.end(), text) != texts.end();
          const TruthValue answer = found ? TruthValue::True : unmatched;
          values[position] = in.negated ? truth_not(answer) : answer;
        }
      }
    });
    return values;
  }

  // Floats computed over a batch with their presence; defined below.
 public:
  struct TypedFloats;

 private:
  // The floats of a name whose float column is lent; none otherwise.
  std::optional<TypedFloats> lent_floats(std::uint64_t slot);

  // A name gathered as typed values, or the record that it could not be.
  struct TypedGather {
    std::uint64_t slot = 0;
    std::optional<TypedNameKind> kind;
    LargeVector<double> values;
    LargeVector<std::uint8_t> present;
  };

  // One side of a typed comparison: a name's typed values or a constant.
  struct TypedOperand {
    TypedNameKind kind = TypedNameKind::Float;
    const TypedGather* gather = nullptr;
    double constant = 0;

    bool present(std::size_t position) const {
      return gather == nullptr || gather->present[position] != 0;
    }
    double value(std::size_t position) const {
      return gather == nullptr ? constant : gather->values[position];
    }
  };

  const TypedGather& typed_name(std::uint64_t slot) {
    for (const TypedGather& gather : typed_) {
      if (gather.slot == slot) return gather;
    }
    TypedGather gather;
    gather.slot = slot;
    gather.values = scratch_.take_filled(rows_.size(), 0.0);
    gather.present = scratch_.take_filled<std::uint8_t>(rows_.size(), 0);
    gather.kind = names_.gather_typed_name(slot, rows_, gather.values, gather.present);
    if (!gather.kind) {
      // Only the record that the name is not typed is kept.
      scratch_.give_back(std::move(gather.values));
      scratch_.give_back(std::move(gather.present));
      gather.values = {};
      gather.present = {};
    }
    typed_.push_back(std::move(gather));
    return typed_.back();
  }

  // A name read as typed values, or a number literal that a float compares
  // with exactly (a float, or an integer of at most 53 bits).
  std::optional<TypedOperand> typed_operand(NodeIndex node) {
    node = unwrap_groups(tree_, node);
    const ExpressionNodeKind kind = tree_.node(node).kind();
    if (kind == ExpressionNodeKind::Identifier) {
      const std::optional<FieldSlot> slot = prepared_.field_slot(node);
      if (!slot) return std::nullopt;
      const TypedGather& gather = typed_name(slot->position);
      if (!gather.kind) return std::nullopt;
      return TypedOperand{*gather.kind, &gather, 0};
    }
    if (kind != ExpressionNodeKind::Number) return std::nullopt;
    const auto& literals = prepared_.bound().literals;
    if (node >= literals.size() || !literals[node]) return std::nullopt;
    const CellRef literal = borrow_cell(*literals[node]);
    if (const double* real = std::get_if<double>(&literal); real != nullptr && !std::isnan(*real)) {
      return TypedOperand{TypedNameKind::Float, nullptr, *real};
    }
    constexpr std::int64_t kExactInFloat = std::int64_t{1} << 53;
    if (const auto* integer = std::get_if<std::int64_t>(&literal);
        integer != nullptr && *integer <= kExactInFloat && *integer >= -kExactInFloat) {
      return TypedOperand{TypedNameKind::Float, nullptr, static_cast<double>(*integer)};
    }
    return std::nullopt;
  }

  // The truth of `op` for two texts whose byte comparison answered `order`.
  static TruthValue ordered_text_truth(ComparisonOperator op, int order) {
    return ordered_truth(op, static_cast<double>(order), 0.0);
  }

  static TruthValue ordered_truth(ComparisonOperator op, double left, double right) {
    switch (op) {
      case ComparisonOperator::Equal:
        return truth_of(left == right);
      case ComparisonOperator::NotEqual:
        return truth_of(left != right);
      case ComparisonOperator::Less:
        return truth_of(left < right);
      case ComparisonOperator::LessOrEqual:
        return truth_of(left <= right);
      case ComparisonOperator::Greater:
        return truth_of(left > right);
      case ComparisonOperator::GreaterOrEqual:
        return truth_of(left >= right);
    }
    internal_error("a comparison operator in range");
  }

  // A comparison of two floats or two dates answered from typed values,
  // as compare_operands answers their cells; none when a side is not
  // typed, both are constants, or the kinds differ.
  std::optional<LargeVector<TruthValue>> typed_compared(const ComparisonNode& comparison) {
    const std::optional<TypedOperand> left = typed_operand(comparison.left);
    if (!left) return std::nullopt;
    const std::optional<TypedOperand> right = typed_operand(comparison.right);
    if (!right || left->kind != right->kind) return std::nullopt;
    if (left->gather == nullptr && right->gather == nullptr) return std::nullopt;
    const ComparisonOperator op = comparison.op;
    LargeVector<TruthValue> values = scratch_.take_filled(rows_.size(), TruthValue::Missing);
    for (std::size_t position = 0; position < values.size(); ++position) {
      if (unsure_[position] != 0 || !left->present(position) || !right->present(position)) continue;
      values[position] = ordered_truth(op, left->value(position), right->value(position));
    }
    return values;
  }

  // Floats computed over a batch with their presence (0 for a missing
  // result, and for an unsure row, whose value is not used).
 public:
  struct TypedFloats {
    LargeVector<double> values;
    LargeVector<std::uint8_t> present;
  };

  // The root's floats when typed_floats computes it and every row is
  // answered, with a missing result's value 0; none otherwise.
  std::optional<TypedFloats> answered_floats(NodeIndex root) {
    std::optional<TypedFloats> floats = typed_floats(root);
    if (!floats) return std::nullopt;
    for (std::size_t position = 0; position < floats->values.size(); ++position) {
      if (unsure_[position] != 0) {
        scratch_.give_back(std::move(floats->values));
        scratch_.give_back(std::move(floats->present));
        return std::nullopt;
      }
      if (floats->present[position] == 0) floats->values[position] = 0.0;
    }
    return floats;
  }

 private:
  // A number literal as the float the arithmetic reads it as.
  std::optional<double> float_literal(NodeIndex node) const {
    if (!is_literal_kind(tree_.node(node).kind())) return std::nullopt;
    const auto& literals = prepared_.bound().literals;
    if (node >= literals.size() || !literals[node]) return std::nullopt;
    const std::optional<NumericValue> value = column_number_of(borrow_cell(*literals[node]));
    if (!value || std::holds_alternative<Missing>(*value)) return std::nullopt;
    return std::visit(
        [](const auto& number) -> double {
          if constexpr (std::is_same_v<std::decay_t<decltype(number)>, Missing>) {
            return 0.0;
          } else {
            return static_cast<double>(number);
          }
        },
        *value);
  }

  // A number node over names gathered as floats, computed on the floats as
  // the checked arithmetic computes them: a missing operand gives a missing
  // result, a zero divisor leaves the row unsure, and a result that is not
  // finite is missing. Each arithmetic step has a float name on one side at
  // least (the other may be a number literal), so no step is one of two
  // integers. None for any other shape.
  std::optional<TypedFloats> typed_floats(NodeIndex node) {
    node = unwrap_groups(tree_, node);
    const ExpressionNode& current = tree_.node(node);
    switch (current.kind()) {
      case ExpressionNodeKind::Identifier: {
        const std::optional<FieldSlot> slot = prepared_.field_slot(node);
        if (!slot) return std::nullopt;
        if (std::optional<TypedFloats> lent = lent_floats(slot->position)) return lent;
        const TypedGather& gather = typed_name(slot->position);
        if (gather.kind != TypedNameKind::Float) return std::nullopt;
        TypedFloats floats{scratch_.take_filled(rows_.size(), 0.0),
                           scratch_.take_filled<std::uint8_t>(rows_.size(), 0)};
        in_polled_blocks(rows_.size(), [&](std::size_t begin, std::size_t end) {
          std::copy(gather.values.begin() + begin, gather.values.begin() + end,
                    floats.values.begin() + begin);
          std::copy(gather.present.begin() + begin, gather.present.begin() + end,
                    floats.present.begin() + begin);
        });
        return floats;
      }
      case ExpressionNodeKind::Sign: {
        const auto& sign = current.as<SignNode>();
        std::optional<TypedFloats> floats = typed_floats(sign.operand);
        if (floats && sign.negative) {
          for (double& value : floats->values) value = -value;
        }
        return floats;
      }
      case ExpressionNodeKind::Arithmetic:
        break;
      default:
        return std::nullopt;
    }
    const auto& arithmetic = current.as<ArithmeticNode>();
    const NodeIndex left_node = unwrap_groups(tree_, arithmetic.left);
    const NodeIndex right_node = unwrap_groups(tree_, arithmetic.right);
    const std::optional<double> left_constant = float_literal(left_node);
    const std::optional<double> right_constant = float_literal(right_node);
    if (left_constant && right_constant) return std::nullopt;
    const ArithmeticOperator op = arithmetic_operator_of(arithmetic.op);
    if (left_constant || right_constant) {
      // The result takes the place of the computed side's floats.
      std::optional<TypedFloats> out = typed_floats(left_constant ? right_node : left_node);
      if (!out) return std::nullopt;
      const ConstantOperandFloats constant{left_constant ? *left_constant : *right_constant};
      apply_float_step(op, *out, !left_constant, constant);
      return out;
    }
    // A side that is a lent float column is read where it lies; the result
    // takes the place of the other side's floats.
    if (const std::optional<InPlaceFloats> right = in_place_floats(right_node)) {
      std::optional<TypedFloats> out = typed_floats(left_node);
      if (!out) return std::nullopt;
      apply_float_step(op, *out, true, *right);
      return out;
    }
    if (const std::optional<InPlaceFloats> left = in_place_floats(left_node)) {
      std::optional<TypedFloats> out = typed_floats(right_node);
      if (!out) return std::nullopt;
      apply_float_step(op, *out, false, *left);
      return out;
    }
    std::optional<TypedFloats> out = typed_floats(left_node);
    if (!out) return std::nullopt;
    std::optional<TypedFloats> right = typed_floats(right_node);
    if (!right) {
      scratch_.give_back(std::move(out->values));
      scratch_.give_back(std::move(out->present));
      return std::nullopt;
    }
    apply_float_step(op, *out, true, GatheredFloats{&*right});
    scratch_.give_back(std::move(right->values));
    scratch_.give_back(std::move(right->present));
    return out;
  }

  // Floats computed earlier in the evaluation, read as an operand.
  struct GatheredFloats {
    const TypedFloats* floats;
    bool present(std::size_t position) const { return floats->present[position] != 0; }
    double value(std::size_t position) const { return floats->values[position]; }
  };

  // The floats of the identifier `node` when its column is lent as floats,
  // read in place; none otherwise.
  std::optional<InPlaceFloats> in_place_floats(NodeIndex node) {
    if (tree_.node(node).kind() != ExpressionNodeKind::Identifier) return std::nullopt;
    const std::optional<FieldSlot> slot = prepared_.field_slot(node);
    if (!slot) return std::nullopt;
    const std::optional<LentColumn> lent = lent_name(slot->position);
    if (!lent) return std::nullopt;
    std::optional<InPlaceFloats> floats;
    std::visit(
        [&](const auto* column) {
          const auto reader = lent_reader(*column);
          if constexpr (std::is_same_v<std::decay_t<decltype(reader)>, LentFrameFloats> ||
                        std::is_same_v<std::decay_t<decltype(reader)>, LentTableFloats>) {
            floats = InPlaceFloats{reader.values, reader.words, lent_entries(*lent, rows_)};
          }
        },
        lent->column);
    return floats;
  }

  // One arithmetic step over the batch, its result in `out`, which holds
  // the left operand's floats when `out_is_left` and the right's otherwise;
  // `other` is the other operand. As the checked arithmetic computes it: a
  // missing operand gives a missing result, a zero divisor leaves the row
  // unsure, and a result that is not finite is missing.
  template <class Other>
  void apply_float_step(ArithmeticOperator op, TypedFloats& out, bool out_is_left,
                        const Other& other) {
    const bool divides = op == ArithmeticOperator::Divide || op == ArithmeticOperator::Remainder;
    in_polled_blocks(out.values.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t position = begin; position < end; ++position) {
        if (unsure_[position] != 0 || out.present[position] == 0 || !other.present(position)) {
          out.present[position] = 0;
          continue;
        }
        const double l = out_is_left ? out.values[position] : other.value(position);
        const double r = out_is_left ? other.value(position) : out.values[position];
        if (divides && r == 0.0) {
          unsure_[position] = 1;
          out.present[position] = 0;
          continue;
        }
        const double result = apply_float_operator(op, l, r);
        const bool finite = std::isfinite(result);
        out.values[position] = finite ? result : 0.0;
        out.present[position] = finite ? 1 : 0;
      }
    });
  }

  // A name's numbers read from its typed floats, as name_cells and
  // column_number_of read them (a NaN is missing, and every row reads);
  // none when the name is not gathered as floats.
  std::optional<LargeVector<NumericValue>> typed_number(NodeIndex identifier) {
    const std::optional<FieldSlot> slot = prepared_.field_slot(identifier);
    if (!slot) return std::nullopt;
    const TypedGather& gather = typed_name(slot->position);
    if (gather.kind != TypedNameKind::Float) return std::nullopt;
    LargeVector<NumericValue> values = scratch_.take_filled(rows_.size(), NumericValue(Missing{}));
    for (std::size_t position = 0; position < values.size(); ++position) {
      if (gather.present[position] != 0) values[position] = gather.values[position];
    }
    return values;
  }

  OperandCells operand(NodeIndex node) {
    node = unwrap_groups(tree_, node);
    const ExpressionNodeKind kind = tree_.node(node).kind();
    OperandCells cells;
    if (is_literal_kind(kind)) {
      cells.constant = borrow_cell(*prepared_.bound().literals[node]);
    } else if (kind == ExpressionNodeKind::Identifier) {
      cells.gathered = &name_cells(node);
    } else {
      LargeVector<NumericValue> values = number(node);
      cells.computed = scratch_.take_filled(values.size(), CellRef(Missing{}));
      for (std::size_t position = 0; position < values.size(); ++position) {
        cells.computed[position] = cell_of_numeric_value(values[position]);
      }
      scratch_.give_back(std::move(values));
    }
    return cells;
  }

  LargeVector<TruthValue> compared(ComparisonOperator op, const OperandCells& left,
                                   const OperandCells& right) {
    LargeVector<TruthValue> values = scratch_.take_filled(rows_.size(), TruthValue::Missing);
    for (std::size_t position = 0; position < values.size(); ++position) {
      if (unsure_[position] != 0) continue;
      const CellRef left_cell = left.at(position);
      const CellRef right_cell = right.at(position);
      // Two texts compare by their bytes, as compare_operands orders them.
      const auto* left_text = std::get_if<std::string_view>(&left_cell);
      const auto* right_text = std::get_if<std::string_view>(&right_cell);
      if (left_text != nullptr && right_text != nullptr) {
        values[position] = ordered_text_truth(op, left_text->compare(*right_text));
        continue;
      }
      const auto answer = compare_operands(op, left_cell, right_cell);
      if (answer) {
        values[position] = *answer;
      } else {
        unsure_[position] = 1;
      }
    }
    return values;
  }

  // The cells of an identifier's name, gathered once per name: a failed
  // read makes its row unsure, and a NaN reads as Missing, as the row
  // evaluators read it.
  const LargeVector<CellRef>& name_cells(NodeIndex identifier) {
    const std::optional<FieldSlot> slot = prepared_.field_slot(identifier);
    QUELT_CHECK(slot.has_value(), "the column path reads resolved names only");
    for (const auto& [position, cells] : gathered_) {
      if (position == slot->position) return cells;
    }
    LargeVector<CellRef> cells = scratch_.take_filled(rows_.size(), CellRef(Missing{}));
    LargeVector<std::uint8_t> failed = scratch_.take_filled<std::uint8_t>(rows_.size(), 0);
    names_.gather_name_cells(slot->position, rows_, cells, failed);
    for (std::size_t position = 0; position < cells.size(); ++position) {
      if (failed[position] != 0) {
        unsure_[position] = 1;
        cells[position] = Missing{};
        continue;
      }
      if (const double* real = std::get_if<double>(&cells[position]);
          real != nullptr && std::isnan(*real)) {
        cells[position] = Missing{};
      }
    }
    scratch_.give_back(std::move(failed));
    gathered_.emplace_back(slot->position, std::move(cells));
    return gathered_.back().second;
  }

  const PreparedExpression& prepared_;
  const ExpressionTree& tree_;
  const NameColumnSource& names_;
  std::span<const std::uint64_t> rows_;
  RunBuffers& scratch_;
  LargeVector<std::uint8_t> unsure_;
  bool unsure_ready_ = false;
  bool stopped_ = false;
  // By slot, searched in order: an expression names few fields. A deque,
  // so that the cells handed out stay in place while more names are
  // gathered.
  std::deque<std::pair<std::uint64_t, LargeVector<CellRef>>> gathered_;
  std::deque<TypedGather> typed_;
  std::vector<std::pair<std::uint64_t, std::optional<LentColumn>>> lent_;
};

std::optional<ColumnEvaluation::TypedFloats> ColumnEvaluation::lent_floats(std::uint64_t slot) {
  const std::optional<LentColumn> lent = lent_name(slot);
  if (!lent || lent_kind(*lent) != TypedValueKind::Float) return std::nullopt;
  TypedFloats floats{scratch_.take_filled(rows_.size(), 0.0),
                     scratch_.take_filled<std::uint8_t>(rows_.size(), 0)};
  const LentEntries entries = lent_entries(*lent, rows_);
  std::visit(
      [&](const auto* column) {
        const auto reader = lent_reader(*column);
        if constexpr (decltype(reader)::kKind == TypedValueKind::Float) {
          in_polled_blocks(rows_.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t position = begin; position < end; ++position) {
              const std::uint64_t entry = entries.at(position);
              const bool here = reader.present(entry);
              floats.present[position] = here ? 1 : 0;
              floats.values[position] = here ? reader.value(entry) : 0.0;
            }
          });
        }
      },
      lent->column);
  return floats;
}

// The answer of `answer(evaluation, root)` over the expression's root, or
// none when the column path does not take the root in `role`.
template <class Answer>
auto on_column_path(const PreparedExpression& prepared, const NameColumnSource& names,
                    std::span<const std::uint64_t> rows, RunBuffers& scratch, ColumnNodeRole role,
                    bool unsure_now, Answer&& answer)
    -> std::invoke_result_t<Answer&, ColumnEvaluation&, NodeIndex> {
  const NodeIndex root = prepared.bound().tree.root;
  if (!column_path_takes(prepared, root, role)) return std::nullopt;
  ColumnEvaluation evaluation(prepared, names, rows, scratch, unsure_now);
  return answer(evaluation, root);
}

}  // namespace

std::optional<TruthColumn> evaluate_truth_column(const PreparedExpression& prepared,
                                                 const NameColumnSource& names,
                                                 std::span<const std::uint64_t> rows,
                                                 RunBuffers& scratch) {
  return on_column_path(
      prepared, names, rows, scratch, ColumnNodeRole::Truth, true,
      [](ColumnEvaluation& evaluation, NodeIndex root) {
        // Braces evaluate in order: the values, then their unsure marks.
        return std::optional(TruthColumn{evaluation.truth(root), evaluation.take_unsure()});
      });
}

std::optional<TruthWords> evaluate_truth_words(const PreparedExpression& prepared,
                                               const NameColumnSource& names,
                                               std::span<const std::uint64_t> rows,
                                               RunBuffers& scratch) {
  return on_column_path(prepared, names, rows, scratch, ColumnNodeRole::Truth, false,
                        [&scratch](ColumnEvaluation& evaluation, NodeIndex root) {
                          TruthWords words = evaluation.truth_words(root);
                          if (evaluation.marks_unsure()) {
                            LargeVector<std::uint8_t> unsure = evaluation.take_unsure();
                            for (std::size_t position = 0; position < unsure.size(); ++position) {
                              if (unsure[position] != 0) words.unsure.push_back(position);
                            }
                            scratch.give_back(std::move(unsure));
                          }
                          return std::optional<TruthWords>(std::move(words));
                        });
}

std::optional<NumberColumn> evaluate_number_column(const PreparedExpression& prepared,
                                                   const NameColumnSource& names,
                                                   std::span<const std::uint64_t> rows,
                                                   RunBuffers& scratch) {
  return on_column_path(
      prepared, names, rows, scratch, ColumnNodeRole::Number, true,
      [](ColumnEvaluation& evaluation, NodeIndex root) {
        return std::optional(NumberColumn{evaluation.number(root), evaluation.take_unsure()});
      });
}

std::optional<FloatColumn> evaluate_float_column(const PreparedExpression& prepared,
                                                 const NameColumnSource& names,
                                                 std::span<const std::uint64_t> rows,
                                                 RunBuffers& scratch) {
  return on_column_path(
      prepared, names, rows, scratch, ColumnNodeRole::Number, true,
      [](ColumnEvaluation& evaluation, NodeIndex root) -> std::optional<FloatColumn> {
        std::optional<ColumnEvaluation::TypedFloats> floats = evaluation.answered_floats(root);
        if (!floats) return std::nullopt;
        return FloatColumn{std::move(floats->values), std::move(floats->present)};
      });
}

std::optional<TruthColumn> evaluate_truth_column(const PreparedExpression& prepared,
                                                 const NameColumnSource& names,
                                                 std::span<const std::uint64_t> rows) {
  RunBuffers scratch;
  return evaluate_truth_column(prepared, names, rows, scratch);
}

std::optional<NumberColumn> evaluate_number_column(const PreparedExpression& prepared,
                                                   const NameColumnSource& names,
                                                   std::span<const std::uint64_t> rows) {
  RunBuffers scratch;
  return evaluate_number_column(prepared, names, rows, scratch);
}

}  // namespace quelt

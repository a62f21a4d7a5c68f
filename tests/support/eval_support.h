// Test helpers: a row of named fields read as the evaluators read rows, and
// short ways to bind and evaluate an expression over it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/binder.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/row_access.h"
#include "core/expression/truth_evaluator.h"
#include "core/expression/value_evaluator.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt::testing {

// A field's content: a cell, or the reader's failure.
using TestField = std::variant<OwnedCell, FieldReadFailure>;

// One row. Text cells are handed out borrowed and every other cell owned
// (every cell borrowed with `lend_every_cell`), so both answers of a reader
// are exercised; `reads` counts the reads.
class TestRow final : public FieldResolver {
 public:
  TestRow() = default;
  TestRow(std::initializer_list<std::pair<std::string, TestField>> fields) : fields_(fields) {}

  std::optional<FieldSlot> find_field(std::string_view name) const override {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].first == name) return FieldSlot{i};
    }
    return std::nullopt;
  }

  FieldRead read_field(FieldSlot slot) const {
    ++reads;
    const TestField& field = fields_.at(slot.position).second;
    if (const auto* failure = std::get_if<FieldReadFailure>(&field)) return *failure;
    const OwnedCell& cell = std::get<OwnedCell>(field);
    if (lend_every_cell || std::holds_alternative<std::string>(cell)) return borrow_cell(cell);
    return cell;
  }

  mutable int reads = 0;
  bool lend_every_cell = false;

 private:
  std::vector<std::pair<std::string, TestField>> fields_;
};

// A bound expression prepared over a row; the row must outlive it.
struct Prepared {
  std::unique_ptr<BoundExpression> bound;
  std::unique_ptr<PreparedExpression> prepared;
};

inline Prepared prepare(std::string_view text, BindingMode mode, const TestRow& row,
                        std::string_view spec_path = "columns.X.derivation") {
  auto bound = bind_expression(text, mode, spec_path);
  QUELT_CHECK(bound.has_value(), "a test expression that binds");
  Prepared result{std::make_unique<BoundExpression>(std::move(*bound)), nullptr};
  result.prepared = std::make_unique<PreparedExpression>(*result.bound, row);
  return result;
}

inline TruthResult truth(std::string_view text, const TestRow& row) {
  const Prepared prepared = prepare(text, BindingMode::Predicate, row);
  return evaluate_truth_expression(*prepared.prepared, row);
}

inline ValueResult numeric(std::string_view text, const TestRow& row) {
  const Prepared prepared = prepare(text, BindingMode::Value, row);
  return evaluate_numeric_expression(*prepared.prepared, row);
}

inline FieldReadFailure reader_failure(std::string_view what) {
  FieldReadFailure failure;
  failure.diagnostic.code = DiagnosticKind::ApplicationRejected;
  failure.diagnostic.context.insert("reason", JsonValue::string(std::string(what)));
  return failure;
}

inline std::vector<std::string> route_texts(const EvaluationFailure& failure) {
  std::vector<std::string> texts;
  for (const RouteStep step : failure.route) texts.push_back(operand_route_segment_text(step));
  return texts;
}

inline std::string describe(TruthValue value) {
  switch (value) {
    case TruthValue::True:
      return "TRUE";
    case TruthValue::False:
      return "FALSE";
    case TruthValue::Missing:
      return "MISSING";
  }
  return "?";
}

inline std::string describe(const NumericValue& value) {
  if (std::holds_alternative<Missing>(value)) return "Missing";
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return "Int " + std::to_string(*integer);
  }
  return "Float " + std::to_string(std::get<double>(value));
}

}  // namespace quelt::testing

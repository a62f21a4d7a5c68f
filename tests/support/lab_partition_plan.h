// The lab plan of the partition and execution tests: lab rows sorted by
// subject with a window, a post-window filter and a handler, one row per
// subject from a second input, and a warning check; and the text form of an
// output frame that the tests compare.
#pragma once

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/dataset/columnar/plan/check_declarations.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/columnar/grouping/windows.h"
#include "core/expression/binder.h"
#include "core/internal_error.h"
#include "core/value/number_text.h"
#include "support/fake_plan_view.h"
#include "support/fake_run_ports.h"

namespace quelt::testing {

inline OwnedCell part_text(const char* value) { return std::string(value); }
// The year is fixed, so the month/day text of part_cell still tells these dates apart:
// part_date(1, 3) prints as "1/3".
inline OwnedCell part_date(int month, int day) {
  return CalendarDate{2020, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
}

// The positions here are the numbers PartitionPlan passes to read(), from 0 for USUBJID to 3 for
// AVAL, and lab_rows lists its cells in the same order. A reordering has to change all three
// places.
inline const std::vector<FieldDescriptor> kLabFields{{"USUBJID", ColumnType::Str},
                                              {"PARAMCD", ColumnType::Str},
                                              {"ADT", ColumnType::Date},
                                              {"AVAL", ColumnType::Float}};
inline const std::vector<FieldDescriptor> kSubjectFields{{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}};

// Lab rows sorted by subject: S1 rows 0-3, S2 rows 4-6, S3 rows 7-9; AVAL
// of row `changed` replaced by `value`.
inline FakeRowSource lab_rows(std::uint64_t changed = 0, std::optional<OwnedCell> value = std::nullopt) {
  // Dates do not rise with the row number: S1 HGB is in rows 0, 1 and 3 with dates 1/1, 1/3 and
  // 1/2. A window ordered by date therefore visits rows 0, 3, 1, giving row 3 SEQ 2 and row 1 SEQ
  // 3.
  std::vector<OwnedCell> values{1.5, 2.0, 7.0, Missing{}, 3.0, Missing{}, 9.0, 6.0, 8.0, 0.5};
  // The index is not checked, so `changed` must be 0 to 9. Without a value it has no effect.
  if (value) values[changed] = *value;
  return FakeRowSource(
      kLabFields,
      {{part_text("S1"), part_text("S1"), part_text("S1"), part_text("S1"), part_text("S2"),
        part_text("S2"), part_text("S2"), part_text("S3"), part_text("S3"), part_text("S3")},
       {part_text("HGB"), part_text("HGB"), part_text("ALT"), part_text("HGB"), part_text("HGB"),
        part_text("ALT"), part_text("ALT"), part_text("HGB"), part_text("HGB"), part_text("ALT")},
       {part_date(1, 1), part_date(1, 3), part_date(1, 1), part_date(1, 2), part_date(1, 1),
        part_date(1, 2), part_date(1, 1), part_date(1, 5), part_date(1, 4), part_date(1, 1)},
       std::move(values)},
      10);
}

// One row for each subject of lab_rows, with S2's AGE missing, so template 1 also meets a missing
// input.
inline FakeRowSource subject_rows() {
  return FakeRowSource(kSubjectFields,
                       {{part_text("S1"), part_text("S2"), part_text("S3")},
                        {std::int64_t{34}, Missing{}, std::int64_t{51}}},
                       3);
}

// Output USUBJID, PARAMCD, ADT, AVAL, SEQ, PREV, DOUBLE, SRC keyed by the
// first three. Template 0 takes the lab rows with SEQ (row number) and PREV
// (previous AVAL) per subject and parameter by date, then keeps the rows
// where 10 / (AVAL - 6.5) > -1000; template 1 one row per subject with AVAL
// from AGE. DOUBLE is completed for both, with a not_missing warning.
struct PartitionPlan {
  // Nodes and bindings are referred to by their position in this view, so the order of the calls
  // in the constructor decides the numbers.
  FakePlanView plan;

  // Returns the position of the appended node. An operand must be added before the node that uses
  // it, because its number is needed first, as in first_available(read(3, "AVAL")).
  std::uint32_t add(PlanValueNode node) {
    plan.nodes.push_back(std::move(node));
    return static_cast<std::uint32_t>(plan.nodes.size() - 1);
  }
  std::uint32_t literal(OwnedCell value) {
    PlanValueNode node;
    node.kind = ValueNodeKind::Literal;
    node.payload = std::move(value);
    return add(std::move(node));
  }
  std::uint32_t read(std::uint32_t column, std::string display) {
    PlanValueNode node;
    node.kind = ValueNodeKind::SourceRead;
    node.reads = {NodeRead{ReadKind::SourceField, column, 0}};
    node.display = std::move(display);
    return add(std::move(node));
  }
  std::uint32_t first_available(std::uint32_t source) {
    PlanValueNode node;
    node.kind = ValueNodeKind::FirstAvailable;
    node.payload = FirstAvailablePayload{"columns.AVAL.missing", Missing{}};
    node.operands = {NodeOperand{source, 0}};
    // Handler 0 goes with the single entry the constructor puts in handler_entries, which carries
    // the same "columns.AVAL.missing" text as the payload.
    node.handlers = {0};
    return add(std::move(node));
  }
  std::uint32_t expression(ValueNodeKind kind, std::string_view text, BindingMode mode) {
    auto bound = bind_expression(text, mode, "columns.X.derivation");
    // A text that does not bind stops here, before the result is dereferenced below.
    QUELT_CHECK(bound.has_value(), "a test expression that binds");
    PlanValueNode node;
    node.kind = kind;
    // The name list and the read are fixed to AVAL, output column 3, whatever the text says, so an
    // expression passed here may use no other column.
    node.payload = BoundNamesPayload{std::make_shared<const BoundExpression>(std::move(*bound)), {"AVAL"}};
    node.reads = {NodeRead{ReadKind::Column, 3, 0}};
    node.display = std::string(text);
    return add(std::move(node));
  }
  std::uint32_t window(WindowOperation operation, std::uint32_t id, ColumnId target) {
    auto payload = std::make_shared<WindowNode>();
    // Both windows share this layout: partitioned by columns 0 and 1 (USUBJID, PARAMCD) and
    // ordered by column 2 (ADT). Only the operation, target and number differ.
    payload->spec = WindowSpec{{0, 1}, {{2, false, false}}, std::nullopt, operation};
    payload->target = target;
    payload->label = "columns.W.derivation";
    payload->window = id;
    PlanValueNode node;
    node.kind = ValueNodeKind::Window;
    // The node keeps a pointer to const, so the payload has to be filled in completely before this
    // conversion.
    node.payload = std::shared_ptr<const WindowNode>(std::move(payload));
    return add(std::move(node));
  }
  // One binding can serve several templates with the same node, as DOUBLE does. Window nodes are
  // bound with `window` set to true; the default is for the others.
  void bind(std::vector<TemplateId> templates, std::uint32_t column, std::uint32_t node, bool window = false) {
    FakeBinding binding;
    binding.templates = std::move(templates);
    binding.column = ColumnId{column};
    binding.node = node;
    binding.window = window;
    plan.template_bindings.push_back(std::move(binding));
  }

  PartitionPlan() {
    plan.output_columns = {{"USUBJID", ColumnType::Str}, {"PARAMCD", ColumnType::Str},
                           {"ADT", ColumnType::Date},    {"AVAL", ColumnType::Float},
                           {"SEQ", ColumnType::Int},     {"PREV", ColumnType::Float},
                           {"DOUBLE", ColumnType::Float}, {"SRC", ColumnType::Str}};
    plan.output = PlanRegion{0, 2, 0, 8, 0, 2, 0, 0, false, {}, {}};
    // SEQ, PREV and DOUBLE, the columns not filled by a plain read or literal.
    plan.completion_order = {ColumnId{4}, ColumnId{5}, ColumnId{6}};
    plan.key_columns = {ColumnId{0}, ColumnId{1}, ColumnId{2}};
    // The positions, 0 for the lab rows and 1 for the subject rows, match the first number of each
    // FakeTemplate below.
    plan.driver_sources = {kLabFields, kSubjectFields};
    plan.handler_entries = {{std::make_shared<const std::string>("columns.AVAL.missing"), 1}};
    // The present AVAL values all pass this filter: 7.0 gives 20 and 6.0 gives -20. A value just
    // under 6.5 fails it, as 6.499 gives about -10000, and exactly 6.5 makes the divisor zero.
    const std::uint32_t keep = expression(ValueNodeKind::Predicate, "10 / (AVAL - 6.5) > -1000",
                                          BindingMode::Predicate);
    // The last two numbers match the span of the template's own bindings: the seven calls below
    // take positions 0 to 6, and the five of template 1 take 7 to 11. Adding or removing a bind
    // call shifts these numbers.
    plan.row_templates.push_back(FakeTemplate{0, DriverKind::Plain, {}, false, FilterKind::AfterWindows, keep, 0, 7});
    const std::vector<TemplateId> lab{TemplateId{0}};
    bind(lab, 0, read(0, "USUBJID"));
    bind(lab, 1, read(1, "PARAMCD"));
    bind(lab, 2, read(2, "ADT"));
    bind(lab, 3, first_available(read(3, "AVAL")));
    bind(lab, 7, literal(part_text("LB")));
    // The windows are bound after the columns they read: the partition, the date order and, for
    // PREV, AVAL in column 3.
    bind(lab, 4, window({WindowFunction::RowNumber}, 0, ColumnId{4}), true);
    bind(lab, 5, window({WindowFunction::RowValue, 3, 0, 0, -1}, 1, ColumnId{5}), true);
    plan.row_templates.push_back(FakeTemplate{1, DriverKind::Plain, {}, false, FilterKind::None, 0, 7, 12});
    const std::vector<TemplateId> subjects{TemplateId{1}};
    bind(subjects, 0, read(0, "USUBJID"));
    bind(subjects, 1, literal(part_text("AGE")));
    bind(subjects, 2, literal(part_date(1, 1)));
    // AGE is an Int field bound to the Float column AVAL, so the two templates feed one output
    // column from different types.
    bind(subjects, 3, first_available(read(1, "AGE")));
    bind(subjects, 7, literal(part_text("DM")));
    // This binding comes after both templates' spans, at position 12, and one node serves both:
    // AVAL 1.5 doubles to 3, and an AGE of 34 to 68.
    bind({TemplateId{0}, TemplateId{1}}, 6, expression(ValueNodeKind::Formula, "AVAL * 2", BindingMode::Value));
    PlanCheck not_missing;
    not_missing.kind = PlanCheckKind::NotMissing;
    not_missing.id = "DOUBLE.not_missing";
    not_missing.slot = ColumnId{6};
    not_missing.severity = CheckSeverity::Warning;
    not_missing.fields = check_fields::NotMissing{};
    plan.declarations = {not_missing};
  }
};

// A missing cell prints as ".", just like a text of a single dot. Kinds without a branch, such as
// DateTime, print as "?".
inline std::string part_cell(const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return ".";
  if (const auto* text = std::get_if<std::string_view>(&cell)) return std::string(*text);
  if (const auto* number = std::get_if<std::int64_t>(&cell)) return std::to_string(*number);
  if (const auto* number = std::get_if<double>(&cell)) return shortest_float_text(*number);
  if (const auto* date = std::get_if<CalendarDate>(&cell)) {
    return std::to_string(date->month) + "/" + std::to_string(date->day);
  }
  return "?";
}

// Templates, source rows and cells; the origins are numbered per run and
// left out.
inline std::string part_frame(const Frame& frame) {
  std::ostringstream out;
  for (std::uint64_t row = 0; row < frame.row_count(); ++row) {
    out << "t" << row_template_id(frame, row) << " [";
    const auto sources = row_source_rows(frame, row);
    for (std::size_t i = 0; i < sources.size(); ++i) out << (i ? "," : "") << sources[i];
    out << "]";
    for (std::uint64_t column = 0; column < frame.column_count(); ++column) {
      out << " " << part_cell(read_builder_cell(frame, row, column));
    }
    out << "\n";
  }
  return out.str();
}

}  // namespace quelt::testing

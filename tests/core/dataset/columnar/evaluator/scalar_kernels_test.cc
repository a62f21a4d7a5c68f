/*
 * Builds small tables by hand, evaluates value nodes over them column by column, and checks the
 * resulting cells, failures and handler-use counts. A fixture turns up to three columns into a
 * source table, a key frame and a plan, and a test then appends kernel nodes whose operands are
 * the plan's source reads. The first evaluation creates the run state, and later evaluations on
 * the same fixture share it, so a report can be read only after one. Results are compared as plain
 * cells or as a short failure summary with the row key. One test checks generated columns against
 * the per-value functions instead of fixed answers.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/evaluator/scalar_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/calls/temporal_options.h"
#include "core/dataset/imputation.h"
#include "core/dataset/temporal_operation.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/evaluator/kernel_operation.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/mapping_cut/mapping_cut.h"
#include "support/column_cells.h"
#include "support/fake_plan_view.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakePlanView;
using testing::FakeRowSource;

// Copies the literal into a std::string, so the cell owns its text.
OwnedCell kernel_text(const char* value) { return std::string(value); }
using KernelColumns = std::vector<std::vector<OwnedCell>>;

// A frame keyed by K (0, 1, 2, ...) over a source table whose columns A, B
// and C a test fills; a kernel node reads them through source reads.
struct KernelFixture {
  // Kernels name their operands by index into plan.nodes, so nodes are appended and never
  // reordered or removed once added.
  FakePlanView plan;
  FakeRowSource source;
  Frame frame;
  // Null until the first evaluate call. Declared last, so it is destroyed before the plan and
  // source it was built from.
  std::unique_ptr<RunState> run;

  // Needs at least one column, because the first one sets the row count. The columns are copied
  // into padded, not moved, since their length is read again for the row count and the keys. All
  // three are declared Str whatever cells a test supplies, which is how kernels come to meet
  // integers, dates and bools at run time.
  explicit KernelFixture(std::vector<std::vector<OwnedCell>> columns)
      : source({{"A", ColumnType::Str}, {"B", ColumnType::Str}, {"C", ColumnType::Str}},
               padded(columns), columns.front().size()) {
    std::vector<OwnedCell> keys;
    // Row numbers as int64 cells, the same form kernel_key builds, so a failure's key can be
    // compared directly.
    for (std::size_t row = 0; row < columns.front().size(); ++row) keys.push_back(std::int64_t(row));
    frame = testing::frame_of_cells({keys});
    plan.output = PlanRegion{0, 1, 0, 1, 0, 1, 0, 0, false, {}, {}};
    plan.key_columns = {ColumnId{0}};
    plan.driver_sources = {{{"A", ColumnType::Str}, {"B", ColumnType::Str}, {"C", ColumnType::Str}}};
  }

  static std::vector<std::vector<OwnedCell>> padded(std::vector<std::vector<OwnedCell>> columns) {
    // Fills up to three columns with missing cells of the first column's length: one column of 4
    // rows gains B and C with 4 missing cells each. Columns already given keep their own length,
    // so a test must pass them equally long.
    columns.resize(3, std::vector<OwnedCell>(columns.front().size(), Missing{}));
    return columns;
  }

  // Returns the new node's index, which is what operands and evaluate take.
  std::uint32_t add(PlanValueNode node) {
    plan.nodes.push_back(std::move(node));
    return static_cast<std::uint32_t>(plan.nodes.size() - 1);
  }
  // The column must be 0, 1 or 2, as it also picks the letter shown for the node.
  std::uint32_t read(std::uint32_t column) {
    PlanValueNode node;
    node.kind = ValueNodeKind::SourceRead;
    node.reads = {NodeRead{ReadKind::SourceField, column, 0}};
    node.display = "ABC"[column];
    return add(std::move(node));
  }
  // The first call on an empty plan adds the reads of A, B and C as nodes 0, 1 and 2, so an
  // operand number equals its column number. The first kernel is therefore node 3 and the next one
  // node 4. Adding another node before the first kernel would skip the reads and break that match.
  // By default the kernel reads A alone.
  std::uint32_t kernel(ValueNodeKind kind, KernelOperation operation,
                       std::vector<std::uint32_t> operands = {0}) {
    if (plan.nodes.empty()) {
      read(0);
      read(1);
      read(2);
    }
    PlanValueNode node;
    node.kind = kind;
    // The operation is taken by value and frozen in a shared const payload, so a test may change
    // its own copy afterwards and build a second node from it.
    node.payload = std::make_shared<const KernelOperation>(std::move(operation));
    for (std::uint32_t operand : operands) node.operands.push_back({operand, kOrdinaryOperand});
    return add(std::move(node));
  }
  // Evaluates the node over every row of the frame. With top_level the node is evaluated as an
  // output column instead of as an operand of another node; the mapping test shows the difference.
  KernelResult evaluate(std::uint32_t node, bool top_level = false) {
    // The run is made once and kept, so handler counts from several evaluations end up in one
    // place. Nodes added after this point are still evaluated through the same run.
    if (!run) {
      run = std::make_unique<RunState>(plan, source, std::vector<const RowSource*>{}, nullptr,
                                       nullptr, HashSeed{1}, engine_reach());
    }
    std::vector<std::uint64_t> rows;
    for (std::uint64_t row = 0; row < frame.row_count(); ++row) rows.push_back(row);
    const ColumnEvaluationContext context{FrameView(frame_view::Source{&source}),
                                          FrameView(frame_view::Source{&source}), &frame, 0};
    return evaluate_value_node(*run, context, node, rows, top_level);
  }
  // Dereferences run, so evaluate must have been called first.
  std::vector<HandlerUse> report() const {
    return handler_use_report(plan.handlers(), clone_handler_registry(run->handlers));
  }
};

// Records a test failure and returns no cells when the kernel failed, so the caller's comparison
// goes on without reading a column that is not there.
std::vector<OwnedCell> kernel_cells(const KernelResult& column) {
  if (!column) {
    ADD_FAILURE() << "the kernel failed";
    return {};
  }
  return testing::buffer_cells(*column);
}

// The failed cell's diagnostic kind, its first spec path and its row key.
struct CellFailureText {
  std::string kind;
  std::string path;
  std::optional<RowKey> key;
  friend bool operator==(const CellFailureText&, const CellFailureText&) = default;
};
// Folds a result into values that EXPECT_EQ can print. Success and failures other than a cell
// failure become bracketed marker kinds, so they cannot pass for a real diagnostic name. Just the
// first spec path is kept; tests that need the others read the failure directly.
CellFailureText cell_failure(const KernelResult& result) {
  if (result) return {"<no failure>", "", std::nullopt};
  const auto* cell = result.error().get_if<execution_failure::Cell>();
  if (cell == nullptr) return {"<not a cell failure>", "", std::nullopt};
  return {std::string(diagnostic_kind_name(cell->diagnostic.code)),
          cell->diagnostic.spec_paths.empty() ? "" : cell->diagnostic.spec_paths.front(),
          cell->row_key};
}

// The key of a fixture row: a single int64 cell, matching the frame's one key column.
RowKey kernel_key(std::int64_t row) { return RowKey{OwnedCell{row}}; }

TEST(TextKernels, LengthCountsScalarsAndMissingRows) {
  // The second text is three two-byte characters: 6 bytes, but a length of 3. The empty text has
  // length 0 and is not treated as missing.
  KernelFixture f(KernelColumns{{kernel_text(""), kernel_text("\xc3\xa9\xc3\xa9\xc3\xa9"), Missing{}, Missing{}}});
  const std::uint32_t length = f.kernel(
      ValueNodeKind::Length, *new_text_length_operation("A", "columns.L.derivation", std::nullopt));
  EXPECT_EQ(kernel_cells(f.evaluate(length)),
            (std::vector<OwnedCell>{std::int64_t{0}, std::int64_t{3}, Missing{}, Missing{}}));
  // Two missing rows: two uses, with no substitute declared.
  EXPECT_EQ(f.report().back(), (HandlerUse{"columns.L.derivation.missing", 2, 1}));

  // An integer is refused, not measured by its digits. The failure points at the source argument
  // and has no row key, since it concerns the operand's type.
  KernelFixture g(KernelColumns{{std::int64_t{5}}});
  const std::uint32_t wrong = g.kernel(
      ValueNodeKind::Length, *new_text_length_operation("A", "columns.L.derivation", std::nullopt));
  EXPECT_EQ(cell_failure(g.evaluate(wrong)),
            (CellFailureText{"StrCaseInput", "columns.L.derivation.source", std::nullopt}));
}

TEST(TextKernels, TemplateSubstitutesMissingAndSkipsLaterPlaceholders) {
  // Row 1 misses B, so its C (an int that would fail) is never evaluated.
  KernelFixture f(KernelColumns{{kernel_text("S1"), kernel_text("S1"), kernel_text("S2")},
                   {kernel_text("01"), Missing{}, kernel_text("03")},
                   {kernel_text("x"), std::int64_t{9}, kernel_text("z")}});
  // Doubled braces stand for literal ones, so the end of the template is an opening brace, the
  // value of C and a closing brace: row 0 gives S1-01{x}. A missing placeholder replaces the whole
  // text with the substitute, so row 1 is "none" and not "S1-none{9}".
  const std::uint32_t with_substitute = f.kernel(
      ValueNodeKind::TextTemplate,
      parse_text_template("{A}-{B}{{{C}}}", "columns.U.derivation", kernel_text("none")), {0, 1, 2});
  EXPECT_EQ(kernel_cells(f.evaluate(with_substitute)),
            (std::vector<OwnedCell>{kernel_text("S1-01{x}"), kernel_text("none"),
                                    kernel_text("S2-03{z}")}));
  EXPECT_EQ(f.report().back(), (HandlerUse{"columns.U.derivation.missing", 1, 1}));

  // The same missing B without a substitute is a failure that carries the key of its row.
  const std::uint32_t without = f.kernel(
      ValueNodeKind::TextTemplate, parse_text_template("{A}-{B}", "columns.U.derivation", std::nullopt),
      {0, 1});
  EXPECT_EQ(cell_failure(f.evaluate(without)),
            (CellFailureText{"TemplateMissing", "columns.U.derivation", kernel_key(1)}));

  // Here C is the sole placeholder, so the integer in row 1 is reached and refused. This confirms
  // that it was the skipping above that kept it from failing.
  const std::uint32_t numbers = f.kernel(
      ValueNodeKind::TextTemplate, parse_text_template("{C}", "columns.U.derivation", std::nullopt),
      {2});
  EXPECT_EQ(cell_failure(f.evaluate(numbers)).kind, "StrCaseInput");
}

TEST(TextKernels, ExtractionAnswersSubstitutesOrUnmatchedWithRowKey) {
  KernelFixture f(KernelColumns{{kernel_text("AB-12"), kernel_text("none"), Missing{}}});
  // Group "0" is the whole match, so "AB-12" gives "12". The two substitutes are kept apart:
  // "none" holds no digit and gives "NA", while the missing cell gives "M".
  auto declared = prepare_extract_operation("A", "columns.N.derivation", "[0-9]+", "0",
                                            kernel_text("M"), kernel_text("NA"));
  const std::uint32_t with_values = f.kernel(ValueNodeKind::Extraction, std::move(*declared));
  EXPECT_EQ(kernel_cells(f.evaluate(with_values)),
            (std::vector<OwnedCell>{kernel_text("12"), kernel_text("NA"), kernel_text("M")}));
  const std::vector<HandlerUse> report = f.report();
  // This run used both handlers, so the entry is searched for in the report and not expected at a
  // fixed position.
  EXPECT_NE(std::find(report.begin(), report.end(), HandlerUse{"columns.N.derivation.no_match", 1, 6}),
            report.end());
  auto bare = prepare_extract_operation("A", "columns.N.derivation", "[0-9]+", "0", std::nullopt,
                                        std::nullopt);
  // With no substitutes declared, the unmatched text in row 1 becomes a failure with that row's
  // key.
  const std::uint32_t without = f.kernel(ValueNodeKind::Extraction, std::move(*bare));
  EXPECT_EQ(cell_failure(f.evaluate(without)),
            (CellFailureText{"ExtractNoMatch", "columns.N.derivation", kernel_key(1)}));
}

TEST(TextKernels, PaddingFormatsNumbersFirst) {
  // Rows 0 to 2 can be padded, so the failure has to come from the bool in row 3.
  KernelFixture f(KernelColumns{{std::int64_t{42}, kernel_text("abcdef"), Missing{}, true}});
  const std::uint32_t pad =
      f.kernel(ValueNodeKind::Padding, *check_pad_width_text("A", "columns.P.derivation", "5"));
  const KernelResult result = f.evaluate(pad);
  // The bool has no text: the conversion failure with the row's key.
  EXPECT_EQ(cell_failure(result).key, kernel_key(3));
  // The same rows without the bool. Width 5 puts three spaces before "42", while "abcdef" is
  // already longer and is kept whole, not cut. A missing cell stays missing and is not turned into
  // spaces.
  KernelFixture g(KernelColumns{{std::int64_t{42}, kernel_text("abcdef"), Missing{}}});
  const std::uint32_t fine =
      g.kernel(ValueNodeKind::Padding, *check_pad_width_text("A", "columns.P.derivation", "5"));
  EXPECT_EQ(kernel_cells(g.evaluate(fine)),
            (std::vector<OwnedCell>{kernel_text("   42"), kernel_text("abcdef"), Missing{}}));
}

TEST(NumericKernels, RoundingKeepsIntegersExact) {
  struct Case {
    OwnedCell value;
    // Negative digits round to the left of the decimal point: -1 rounds to tens.
    std::int64_t digits;
    OwnedCell expected;
  };
  // Integers come back as doubles, even when nothing is rounded off (5 at 2 digits is 5.0). Ties
  // go away from zero: -15 becomes -20 and -2.5 becomes -3. At -19 digits INT64_MIN is about 0.92
  // of the unit and rounds to -1e19, whereas at -40 INT64_MAX is far below half a unit and gives
  // 0. The double nearest 2.675 lies slightly below it, yet 2.68 is expected. Rounding 1.7e308 to
  // the unit 1e308 would give 2e308, beyond the largest double.
  const Case cases[] = {
      {std::int64_t{7}, -1, 10.0},
      {std::int64_t{-15}, -1, -20.0},
      {std::int64_t{14}, -1, 10.0},
      {std::int64_t{5}, 2, 5.0},
      // 2^54 + 1 is a tie at tens: exactly 18014398509481990, made a double
      // once. Through a double it would read 2^54 and round down.
      {std::int64_t{18014398509481985}, -1, static_cast<double>(18014398509481990LL)},
      {std::int64_t{INT64_MIN}, -19, -1e19},
      {std::int64_t{INT64_MAX}, -40, 0.0},
      {2.675, 2, 2.68},
      {-2.5, 0, -3.0},
      {1.7e308, -308, Missing{}},  // not finite: missing
      {Missing{}, 0, Missing{}},
  };
  for (const Case& c : cases) {
    KernelFixture f(KernelColumns{{c.value}});
    const std::uint32_t node = f.kernel(ValueNodeKind::Rounding,
                                        kernel_operation::Rounding{c.digits, "A", "columns.R.derivation"});
    EXPECT_EQ(kernel_cells(f.evaluate(node)), std::vector<OwnedCell>{c.expected})
        << c.digits;
  }
  // Text that looks like a number is still refused. The failure is a DiagnosticFailure and not a
  // Cell, so cell_failure cannot describe it and the test takes it apart itself.
  KernelFixture f(KernelColumns{{kernel_text("1")}});
  const std::uint32_t text = f.kernel(ValueNodeKind::Rounding,
                                      kernel_operation::Rounding{0, "A", "columns.R.derivation"});
  const KernelResult refused = f.evaluate(text);
  ASSERT_FALSE(refused.has_value());
  const auto* failure = refused.error().get_if<execution_failure::DiagnosticFailure>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->diagnostic.code, DiagnosticKind::DeclarativeRoundingInput);
}

TEST(NumericKernels, DecimalTextWritesDigitsAndPads) {
  // The integer is 2^53 + 1, which a double cannot hold. Its last digit 3 survives only if the
  // text is written from the integer itself.
  KernelFixture f(KernelColumns{{3.14159, std::int64_t{9007199254740993}, Missing{}}});
  auto zero = build_str_decimal_call("A", "columns.D.derivation", "0", std::nullopt, std::nullopt);
  const std::uint32_t plain = f.kernel(ValueNodeKind::DecimalText, std::get<StrDecimalCall>(zero));
  EXPECT_EQ(kernel_cells(f.evaluate(plain)),
            (std::vector<OwnedCell>{kernel_text("3"), kernel_text("9007199254740993"), Missing{}}));
  // One decimal and width 5: "3.1" gains two spaces, and the long integer passes the width uncut.
  // The substitute "-" is used as declared, without padding.
  auto padded = build_str_decimal_call("A", "columns.D.derivation", "1", "5", kernel_text("-"));
  const std::uint32_t wide = f.kernel(ValueNodeKind::DecimalText, std::get<StrDecimalCall>(padded));
  EXPECT_EQ(kernel_cells(f.evaluate(wide)),
            (std::vector<OwnedCell>{kernel_text("  3.1"), kernel_text("9007199254740993.0"),
                                    kernel_text("-")}));
  // An enormous number of decimals is accepted when the call is built and refused at evaluation,
  // as a Capacity failure and not as a diagnostic about the cell.
  auto huge = build_str_decimal_call("A", "columns.D.derivation", "10737418241", std::nullopt,
                                     std::nullopt);
  const std::uint32_t refused = f.kernel(ValueNodeKind::DecimalText, std::get<StrDecimalCall>(huge));
  const KernelResult capacity = f.evaluate(refused);
  ASSERT_FALSE(capacity.has_value());
  EXPECT_NE(capacity.error().get_if<execution_failure::Capacity>(), nullptr);
}

TEST(NumericKernels, MappingConvertsSubstitutesOnlyForAColumn) {
  KernelFixture f(KernelColumns{{kernel_text("F"), kernel_text("X"), Missing{}}});
  // "X" has no entry and takes the unmapped value "N/A". That value is text although the column
  // below is declared Int, which is what sets the two evaluations apart.
  auto built = build_mapping_call("SEX", "columns.SEXN.derivation",
                                  {{"F", std::int64_t{1}}, {"M", std::int64_t{2}}}, true,
                                  std::nullopt, kernel_text("N/A"));
  kernel_operation::Mapping mapping{std::make_shared<const MappingCall>(std::get<MappingCall>(built)),
                                    "SEX", "columns.SEXN.derivation",
                                    "SEXN", ColumnType::Int, false};
  const std::uint32_t node = f.kernel(ValueNodeKind::Mapping, mapping);
  // As an operand the declared value is handed on unchanged.
  EXPECT_EQ(kernel_cells(f.evaluate(node, false)),
            (std::vector<OwnedCell>{std::int64_t{1}, kernel_text("N/A"), Missing{}}));
  // As an output column the cells must fit the type Int. "N/A" cannot be converted, so row 1
  // fails, with the column's path first and the unmapped handler's path second.
  const KernelResult column = f.evaluate(node, true);
  ASSERT_FALSE(column.has_value());
  const auto* cell = column.error().get_if<execution_failure::Cell>();
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->diagnostic.spec_paths,
            (std::vector<std::string>{"columns.SEXN", "columns.SEXN.derivation.unmapped"}));
  EXPECT_EQ(cell->diagnostic.context.find("handler")->as_string(), "unmapped");
  EXPECT_EQ(cell->diagnostic.context.find("variable")->as_string(), "SEX");
  EXPECT_EQ(cell->row_key, kernel_key(1));

  // Two breaks need three labels, one for each interval.
  auto cut = std::get<CutCall>(build_cut_call("AGE", "columns.AGEGR.derivation", {18, 65},
                                              {"<18", "18-64", ">=65"}, false, std::nullopt));
  // Integers and doubles are both accepted, so the text in row 3 is the first refusal. Unlike the
  // text refused by rounding, this failure carries the row key.
  KernelFixture g(KernelColumns{{std::int64_t{17}, 18.0, std::int64_t{70}, kernel_text("old")}});
  const std::uint32_t cut_node = g.kernel(
      ValueNodeKind::Mapping, kernel_operation::Mapping{std::make_shared<const CutCall>(cut), "AGE", "columns.AGEGR.derivation",
                                                        "AGEGR", ColumnType::Str, false});
  EXPECT_EQ(cell_failure(g.evaluate(cut_node)),
            (CellFailureText{"CutInput", "columns.AGEGR.derivation.source", kernel_key(3)}));
}

TEST(NumericKernels, ExtremeKeepsTheFirstOfEqualValues) {
  // Row 0 holds 3 and 3.0, which are equal in value. Both directions must give the integer, as it
  // comes first, so a later equal value may not replace the one held. Missing operands are
  // skipped, and the answer is missing only when all three are, as in row 1. Row 2 mixes types:
  // the greatest is the double 2.5 and the least the integer 1.
  KernelFixture f(KernelColumns{{Missing{}, Missing{}, std::int64_t{1}},
                   {std::int64_t{3}, Missing{}, 2.5},
                   {3.0, Missing{}, std::int64_t{2}}});
  const std::uint32_t greatest =
      f.kernel(ValueNodeKind::Extreme, kernel_operation::Extreme{true}, {0, 1, 2});
  EXPECT_EQ(kernel_cells(f.evaluate(greatest)),
            (std::vector<OwnedCell>{std::int64_t{3}, Missing{}, 2.5}));
  const std::uint32_t least =
      f.kernel(ValueNodeKind::Extreme, kernel_operation::Extreme{false}, {0, 1, 2});
  EXPECT_EQ(kernel_cells(f.evaluate(least)),
            (std::vector<OwnedCell>{std::int64_t{3}, Missing{}, std::int64_t{1}}));
}

// Generated columns: random numbers of every magnitude, texts, missing
// cells and edge values, mixed so that some columns fail part-way.
std::vector<OwnedCell> generated_kernel_column(std::mt19937_64& engine, bool numbers_only) {
  // Picks 6 and 7, the text and the date, are out of reach when numbers_only is set, so such a
  // column has nothing for either kernel to refuse.
  std::uniform_int_distribution<int> pick(0, numbers_only ? 5 : 7);
  std::uniform_real_distribution<double> real(-1e6, 1e6);
  std::uniform_int_distribution<std::int64_t> integer(INT64_MIN, INT64_MAX);
  std::uniform_int_distribution<int> small(-1000, 1000);
  std::vector<OwnedCell> cells(50);
  for (OwnedCell& cell : cells) {
    switch (pick(engine)) {
      case 0: cell = Missing{}; break;
      case 1: cell = real(engine); break;
      case 2: cell = integer(engine); break;
      case 3: cell = std::int64_t{small(engine)}; break;
      // Values ending in .5 are exact in binary, so they are true ties when rounding to 0 digits.
      case 4: cell = static_cast<double>(small(engine)) + 0.5; break;
      // The remainder keeps its sign, so the exponent runs from -59 to 59 and gives both tiny and
      // very large doubles.
      case 5: cell = std::ldexp(real(engine), small(engine) % 60); break;
      case 6: cell = kernel_text(engine() % 2 ? "F" : "x"); break;
      default: cell = CalendarDate{2020, 2, 29}; break;
    }
  }
  return cells;
}

// The kernel's column equals the per-value operation applied row by row, or
// both fail at the same row.
TEST(NumericKernels, ColumnFormsAgreeWithTheirPerValueForms) {
  // The fixed seed makes a failure repeatable with the same standard library. Distributions may
  // draw other numbers elsewhere, so the checks compare two computations and expect no particular
  // value.
  std::mt19937_64 engine(30);
  for (int round = 0; round < 200; ++round) {
    // Even rounds check whole columns; odd rounds mix in texts and dates to check failures.
    const bool numbers_only = round % 2 == 0;
    const std::vector<OwnedCell> cells = generated_kernel_column(engine, numbers_only);
    // Gives -3 to 5. The cast comes before the subtraction because the engine's numbers are
    // unsigned and 0 - 3 would wrap around.
    const std::int64_t digits = static_cast<std::int64_t>(engine() % 9) - 3;
    KernelFixture f(KernelColumns{cells});
    const std::uint32_t rounding = f.kernel(
        ValueNodeKind::Rounding, kernel_operation::Rounding{digits, "A", "columns.R.derivation"});
    // Three breaks and four labels. The flag is set in every third round, which falls on both
    // numeric rounds (0, 6) and mixed ones (3, 9).
    auto cut = std::get<CutCall>(build_cut_call("A", "columns.C.derivation", {-10.5, 0, 1e3},
                                                {"a", "b", "c", "d"}, round % 3 == 0,
                                                kernel_text("none")));
    const std::uint32_t cut_node = f.kernel(
        ValueNodeKind::Mapping,
        kernel_operation::Mapping{std::make_shared<const CutCall>(cut), "A", "columns.C.derivation", "C", ColumnType::Str, false});
    const KernelResult rounded = f.evaluate(rounding);
    const KernelResult labelled = f.evaluate(cut_node);
    std::vector<OwnedCell> expected_rounded;
    std::vector<OwnedCell> expected_labels;
    // Each operation has its own first failing row. Once one is set, that operation is no longer
    // applied, while the loop goes on for the other.
    std::optional<std::size_t> rounding_failure;
    std::optional<std::size_t> cut_failure;
    for (std::size_t row = 0; row < cells.size(); ++row) {
      const CellRef cell = borrow_cell(cells[row]);
      if (!rounding_failure) {
        if (std::holds_alternative<Missing>(cell)) {
          expected_rounded.push_back(Missing{});
        } else if (std::holds_alternative<std::int64_t>(cell) || std::holds_alternative<double>(cell)) {
          const auto value = round_number_half_away(cell, digits);
          // An empty answer stands for a result that is not finite, which the column holds as
          // missing.
          expected_rounded.push_back(value ? OwnedCell{*value} : OwnedCell{Missing{}});
        } else {
          rounding_failure = row;
        }
      }
      if (!cut_failure) {
        const MappingAnswer answer = apply_cut_mapping(cut, cell);
        if (answer) {
          // The answer may borrow its value, so it is copied into an owned cell before being kept.
          expected_labels.push_back(own_cell(answer->value));
        } else {
          cut_failure = row;
        }
      }
    }
    if (rounding_failure) {
      // Only the presence of the failure is checked, since a refused rounding operand gives no row
      // key to compare. The cut below does give one.
      EXPECT_FALSE(rounded.has_value()) << round;
    } else {
      EXPECT_EQ(kernel_cells(rounded), expected_rounded) << round;
    }
    if (cut_failure) {
      EXPECT_EQ(cell_failure(labelled).key, kernel_key(static_cast<std::int64_t>(*cut_failure)))
          << round;
    } else {
      EXPECT_EQ(kernel_cells(labelled), expected_labels) << round;
    }
  }
}

// Sets the first day and first time for missing parts, so "2021-03" imputes to 2021-03-01. Bounds,
// fallback and substitutes are left for the test to fill in.
ImputationOperation kernel_imputation(TemporalOperation kind) {
  ImputationOperation operation;
  operation.call.options.operation = kind;
  operation.call.options.day_kind = DayKind::First;
  operation.call.options.time_rule = TimeRule::First;
  operation.call.source = "A";
  operation.call.call_path = "columns.ADT.derivation";
  return operation;
}

TEST(ImputationKernel, CountsOutcomesAndEvaluatesFallbackAndBoundsOnlyWhereNeeded) {
  KernelFixture f(KernelColumns{{kernel_text("2021-03"), kernel_text("2021-03-04T05:06"), Missing{}}});
  const std::uint32_t to_date =
      f.kernel(ValueNodeKind::Imputation, kernel_imputation(TemporalOperation::ToDate));
  // "2021-03" has no day, and ToDate does not fill it in although a day rule is set: the cell is
  // missing and counted as partial. The second text loses its time part.
  EXPECT_EQ(kernel_cells(f.evaluate(to_date)),
            (std::vector<OwnedCell>{Missing{}, CalendarDate{2021, 3, 4}, Missing{}}));
  // to_date answers a missing source itself; only impute and precision
  // count it and look for a fallback.
  EXPECT_EQ(f.report(), (std::vector<HandlerUse>{{"columns.ADT.derivation.partial", 1, 7}}));

  // The fallback C is read only where A is missing: its text elsewhere would
  // be refused as a date.
  ImputationOperation with_fallback = kernel_imputation(TemporalOperation::ImputeDate);
  with_fallback.call.not_before = "B";
  with_fallback.call.fallback = "C";
  with_fallback.call.invalid = kernel_text("bad");
  KernelFixture g(KernelColumns{
      {kernel_text("2021-03"), Missing{}, kernel_text("P1D"), kernel_text("2021-05-06")},
      {CalendarDate{2021, 3, 10}, Missing{}, Missing{}, Missing{}},
      {kernel_text("x"), CalendarDate{2020, 1, 1}, kernel_text("x"), kernel_text("x")}});
  // Row 0 imputes to 2021-03-01 and is raised to the lower bound 2021-03-10. Row 1 is missing and
  // takes the fallback. "P1D" is no date and becomes "bad". Row 3 is complete and its bound is
  // missing, so it stays as it is. The operand order A, B, C matches source, not_before and
  // fallback.
  const std::uint32_t imputed = g.kernel(ValueNodeKind::Imputation, with_fallback, {0, 1, 2});
  EXPECT_EQ(kernel_cells(g.evaluate(imputed)),
            (std::vector<OwnedCell>{CalendarDate{2021, 3, 10}, CalendarDate{2020, 1, 1},
                                    kernel_text("bad"), CalendarDate{2021, 5, 6}}));
  // The fallback counts as one use of the missing handler. Raising row 0 to its bound is not
  // counted.
  EXPECT_EQ(g.report(), (std::vector<HandlerUse>{{"columns.ADT.derivation.missing", 1, 1},
                                                 {"columns.ADT.derivation.invalid", 1, 3}}));

  ImputationOperation bounded = kernel_imputation(TemporalOperation::ImputeDate);
  bounded.call.not_before = "B";
  bounded.call.not_after = "C";
  KernelFixture h(KernelColumns{{kernel_text("2021-03")},
                                {CalendarDate{2021, 3, 20}},
                                {CalendarDate{2021, 3, 10}}});
  // The lower bound, March 20, lies after the upper one, March 10. The upper bound wins, and the
  // row is counted as crossed.
  const std::uint32_t crossed = h.kernel(ValueNodeKind::Imputation, bounded, {0, 1, 2});
  EXPECT_EQ(kernel_cells(h.evaluate(crossed)), (std::vector<OwnedCell>{CalendarDate{2021, 3, 10}}));
  EXPECT_EQ(h.report(),
            (std::vector<HandlerUse>{{"columns.ADT.derivation.crossed_bounds", 1, 8}}));
}

// Uses the verb's own argument keys as argument texts, so the number of texts fits whichever verb
// is passed.
TemporalVerbCall kernel_temporal(const TemporalVerb& verb) {
  std::vector<std::string> texts;
  for (std::string_view key : temporal_argument_keys(verb)) texts.emplace_back(key);
  auto call = new_temporal_operation(verb, std::move(texts), "columns.ADTC.derivation");
  EXPECT_TRUE(call.has_value());
  return *call;
}

TEST(TemporalKernel, DtcStopsEvaluatingPartsAtTheFirstMissingOne) {
  // The bool day of the second row would be refused as a part: it is not
  // read, as that row's month is missing.
  KernelFixture f(KernelColumns{
      {kernel_text("2021"), kernel_text("2021"), Missing{}, kernel_text("2021")},
      {std::int64_t{2}, Missing{}, std::int64_t{5}, std::int64_t{2}},
      {Missing{}, true, kernel_text("x"), std::int64_t{29}}});
  TemporalVerbCall dtc = kernel_temporal(TemporalVerb::dtc(DtcPrecision::Day));
  dtc.invalid = kernel_text("bad");
  const std::uint32_t node = f.kernel(ValueNodeKind::Temporal, dtc, {0, 1, 2});
  // The text ends before the first missing part: no day gives "2021-02", no month gives "2021",
  // and no year gives a missing cell. Row 3 has all its parts, but 2021 has no February 29, so it
  // takes the declared "bad".
  EXPECT_EQ(kernel_cells(f.evaluate(node)),
            (std::vector<OwnedCell>{kernel_text("2021-02"), kernel_text("2021"), Missing{},
                                    kernel_text("bad")}));
  EXPECT_EQ(f.report(), (std::vector<HandlerUse>{{"columns.ADTC.derivation.invalid", 1, 3}}));

  // The node in f holds its own copy of dtc, so clearing the substitute affects just the node
  // built next. February 28 passes in row 0 and the 29th fails in row 1.
  dtc.invalid.reset();
  KernelFixture g(KernelColumns{{kernel_text("2021"), kernel_text("2021")},
                                {std::int64_t{2}, std::int64_t{2}},
                                {std::int64_t{28}, std::int64_t{29}}});
  const std::uint32_t strict = g.kernel(ValueNodeKind::Temporal, dtc, {0, 1, 2});
  EXPECT_EQ(cell_failure(g.evaluate(strict)),
            (CellFailureText{"DateTextInvalid", "columns.ADTC.derivation", kernel_key(1)}));
}

TEST(TemporalKernel, RangeConditionsCarryTheRowKeyAndTypeMismatchesDoNot) {
  // Row 0 can be shifted by 2, but one step on from 9999-12-31 leaves the supported range, so the
  // failure names row 1.
  KernelFixture f(KernelColumns{{CalendarDate{2024, 2, 28}, CalendarDate{9999, 12, 31}},
                                {std::int64_t{2}, std::int64_t{1}}});
  const std::uint32_t shift = f.kernel(ValueNodeKind::Temporal,
                                       kernel_temporal(TemporalVerb{TemporalVerbCode::ShiftDate, 0}),
                                       {0, 1});
  EXPECT_EQ(cell_failure(f.evaluate(shift)),
            (CellFailureText{"DateShiftRange", "columns.ADTC.derivation", kernel_key(1)}));

  // Every row of the first argument is checked before the second is read.
  KernelFixture g(KernelColumns{{CalendarDate{2024, 1, 1}, kernel_text("2024-01-02")},
                                {true, CalendarDate{2024, 1, 3}}});
  // Checking row by row would meet the bool in row 0 first and blame the second argument. The
  // expected path ends in "start", so the text in row 1 was found before it.
  const std::uint32_t days = g.kernel(
      ValueNodeKind::Temporal,
      kernel_temporal(TemporalVerb::with_calendar_unit(TemporalVerbCode::DiffDatesClosedRight,
                                                       CalendarUnit::Day)),
      {0, 1});
  const KernelResult refused = g.evaluate(days);
  ASSERT_FALSE(refused.has_value());
  const auto* failure = refused.error().get_if<execution_failure::DiagnosticFailure>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->diagnostic.code, DiagnosticKind::TemporalOperand);
  EXPECT_EQ(failure->diagnostic.spec_paths.front(), "columns.ADTC.derivation.start");

  // January 1 lies two days before January 3, hence -2. A missing date on either side gives a
  // missing answer.
  KernelFixture h(KernelColumns{{CalendarDate{2024, 1, 1}, Missing{}, CalendarDate{2023, 12, 25}},
                                {CalendarDate{2024, 1, 3}, CalendarDate{2024, 1, 3}, Missing{}}});
  const std::uint32_t study = h.kernel(
      ValueNodeKind::Temporal, kernel_temporal(TemporalVerb{TemporalVerbCode::StudyDay, 0}), {0, 1});
  EXPECT_EQ(kernel_cells(h.evaluate(study)),
            (std::vector<OwnedCell>{std::int64_t{-2}, Missing{}, Missing{}}));
}

}  // namespace
}  // namespace quelt

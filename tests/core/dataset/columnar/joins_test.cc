/*
 * Runs join nodes through evaluate_value_node over small in-memory tables and compares the
 * resulting cells, or the typed failure, for each current row. JoinFixture holds the frame of
 * current rows, one side table and a plan; a test adds a node to that plan and passes its number
 * to values(), which evaluates it over the whole frame. The join nodes refer to columns by
 * position, so the order of the fields given to the fixture decides what a key term, range or
 * order term means. Handler counts live in the RunState, so a test that wants to read them
 * supplies its own run.
 */
#include "core/dataset/columnar/joins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/dataset/columnar/frame.h"
#include "core/dataset/columnar/handlers.h"
#include "core/dataset/columnar/plan_nodes.h"
#include "core/dataset/columnar/run_state.h"
#include "core/dataset/columnar/value_nodes.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/binder.h"
#include "core/internal_error.h"
#include "support/fake_plan_view.h"
#include "support/predicate_nodes.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakePlanView;
using testing::FakeRowSource;

OwnedCell jtext(const char* value) { return std::string(value); }
OwnedCell jint(std::int64_t value) { return value; }
OwnedCell jfloat(double value) { return value; }

// Current rows (USUBJID, K, V) over a frame, and the join side: the primary
// input (K, SEQ, VAL, LO, HI) or declared input 0 (an AE table).
struct JoinFixture {
  // Nodes, relations and the output region are filled in here by the tests, and values() reads
  // them through the RunState it builds, so a test changes the plan before calling values().
  FakePlanView plan;
  std::unique_ptr<FakeRowSource> side;
  // Has a row count but no fields or cells. The values of the current rows come from the frame, so
  // a join key that names a current column is answered from there.
  FakeRowSource current_source;
  Frame frame;
  std::vector<std::string> sides{"PRIMARY", "AE"};
  std::vector<std::string> required;

  // The two tables are passed in opposite layouts: side_columns is a list of columns, current is a
  // list of rows. Each current row needs three cells, in the order USUBJID, K, V, because the loop
  // below indexes them without a check.
  JoinFixture(std::vector<FieldDescriptor> side_fields, std::vector<std::vector<OwnedCell>> side_columns,
              std::vector<std::vector<OwnedCell>> current)
      : current_source({}, {}, current.size()), frame(new_frame_builder(3)) {
    // Taken before side_columns is moved away in the next statement. The side table needs at least
    // one column, since front() on an empty vector is undefined.
    const std::uint64_t side_rows = side_columns.front().size();
    side = std::make_unique<FakeRowSource>(std::move(side_fields), std::move(side_columns), side_rows);
    plan.output_columns = {{"USUBJID", ColumnType::Str}, {"K", ColumnType::Int}, {"V", ColumnType::Int}};
    plan.output = PlanRegion{0, 1, 0, 3, 0, 1, 0, 0, false, {}, {}};
    plan.output.join_sides = sides;
    plan.output.must_match = required;
    plan.key_columns = {ColumnId{0}};
    for (std::uint64_t row = 0; row < current.size(); ++row) {
      // Frame row n names source row n, so positions in the frame and in current_source agree.
      const std::uint64_t sources[] = {row};
      append_builder_row(frame, 0, 2, row, sources);
      for (std::uint64_t column = 0; column < 3; ++column) {
        write_frame_owned_cell(frame, row, column, current[row][column]);
      }
    }
  }

  // Returns the position of the node in plan.nodes. Nodes are appended and not removed, so numbers
  // handed out earlier stay valid when a test adds more joins.
  std::uint32_t add_node(PlanValueNode node) {
    plan.nodes.push_back(std::move(node));
    return static_cast<std::uint32_t>(plan.nodes.size() - 1);
  }

  // The display text matters beyond messages: the handler name "AE.multiple_matches" expected
  // further down begins with this default, although the join there reads the primary side.
  std::uint32_t join(JoinNode payload, ValueNodeKind kind = ValueNodeKind::IntermediateJoin,
                     std::string display = "AE") {
    PlanValueNode node;
    node.kind = kind;
    node.display = std::move(display);
    node.payload = std::shared_ptr<const JoinNode>(std::make_shared<JoinNode>(std::move(payload)));
    return add_node(std::move(node));
  }

  // Each name in the predicate is paired with a side column number, so {"LO", 1} lets the text
  // read the second side column.
  std::uint32_t filter(std::string_view text, std::vector<std::pair<std::string, std::uint32_t>> names) {
    return add_node(testing::predicate_node(text, "derivation.filter", std::move(names), 1));
  }


  // Evaluates the node for each frame row and returns one cell per row in frame order, or the
  // error of the evaluation. Without a given run a fresh one is used, so counts do not carry over
  // between calls.
  std::expected<std::vector<OwnedCell>, ExecutionError> values(std::uint32_t node, RunState* given = nullptr) {
    RunState local(plan, current_source, {}, nullptr, nullptr, HashSeed{5});
    RunState& run = given != nullptr ? *given : local;
    const FrameView primary(frame_view::Source{side.get()});
    // The same side table is offered as the primary input and as declared input 0, which lets one
    // fixture serve both IntermediateJoin and InputJoin nodes.
    const FrameView inputs[] = {primary};
    ColumnEvaluationContext context{FrameView(frame_view::Source{&current_source}), primary, &frame, 0};
    context.inputs = inputs;
    std::vector<std::uint64_t> rows(frame.row_count());
    for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
    auto column = evaluate_value_node(run, context, node, rows, true);
    if (!column) return std::unexpected(std::move(column).error());
    return collect_owned_cells(*column, 0, rows.size());
  }
};

// Joins side column 0 to current column 1, which is K, and reads the given side column from the
// match. No range, filter, order or lookup is set, so two matching side rows are a failure.
JoinNode join_on_k(std::uint64_t field) {
  JoinNode node;
  node.read.keys = {JoinKeyTerm{0, 1}};
  node.read.field = field;
  return node;
}

TEST(Joins, KeysMatchByValueAndMissingKeysMatchNothing) {
  // Side keys 3.0 and Missing; current keys 3, Missing and 4.
  JoinFixture fixture({{"K", ColumnType::Float}, {"VAL", ColumnType::Str}},
                      {{jfloat(3.0), Missing{}}, {jtext("three"), jtext("none")}},
                      {{jtext("A"), jint(3), Missing{}}, {jtext("B"), Missing{}, Missing{}},
                       {jtext("C"), jint(4), Missing{}}});
  // Row A matches because the integer 3 equals the float 3.0. Row B would read "none" if two
  // Missing keys counted as equal, and row C finds no key 4, so both give Missing.
  EXPECT_EQ(fixture.values(fixture.join(join_on_k(1))),
            (std::vector<OwnedCell>{jtext("three"), Missing{}, Missing{}}));
  // The same through declared input 0.
  JoinNode input = join_on_k(1);
  input.read.side = 0;
  EXPECT_EQ(fixture.values(fixture.join(input, ValueNodeKind::InputJoin)),
            (std::vector<OwnedCell>{jtext("three"), Missing{}, Missing{}}));
}

TEST(Joins, KeyTypeConflictsAreReportedWhereCompared) {
  // A text key against an int column: no index; the scan stops at the first
  // present cell. A text cell in the int column only conflicts where read.
  JoinFixture text_key({{"K", ColumnType::Int}, {"VAL", ColumnType::Int}},
                       {{Missing{}, jint(3)}, {jint(1), jint(2)}},
                       {{jtext("A"), Missing{}, Missing{}}});
  // The key term pairs side column 0 with current column 0, so the text "A" is compared with the
  // integers of K. The Missing cell in side row 0 is passed over and the 3 in row 1 raises the
  // conflict.
  JoinNode by_text;
  by_text.read.keys = {JoinKeyTerm{0, 0}};
  by_text.read.field = 1;
  const auto failed = text_key.values(text_key.join(by_text));
  ASSERT_FALSE(failed.has_value());
  const auto* mismatch = failed.error().get_if<execution_failure::DiagnosticFailure>();
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->diagnostic.code, DiagnosticKind::LookupKeyType);

  // The wanted key 4 stands in side row 2, behind the text cell "x", so looking for it meets the
  // text first.
  JoinFixture stray({{"K", ColumnType::Int}, {"VAL", ColumnType::Int}},
                    {{jint(3), jtext("x"), jint(4)}, {jint(1), jint(2), jint(3)}},
                    {{jtext("A"), jint(4), Missing{}}});
  const auto scanned = stray.values(stray.join(join_on_k(1)));
  ASSERT_FALSE(scanned.has_value());
  EXPECT_NE(scanned.error().get_if<execution_failure::DiagnosticFailure>(), nullptr);
}

TEST(Joins, SeveralMatchesFailOrAreChosenWithAHandlerUse) {
  JoinFixture fixture({{"K", ColumnType::Int}, {"SEQ", ColumnType::Int}, {"VAL", ColumnType::Str}},
                      {{jint(3), jint(3), jint(5)}, {jint(2), jint(1), jint(9)},
                       {jtext("late"), jtext("early"), jtext("other")}},
                      {{jtext("A"), jint(3), Missing{}}});
  // Side rows 0 and 1 both have key 3, hence the count of 2. The row key holds the USUBJID of the
  // current row, as column 0 is the plan's key column.
  const auto failed = fixture.values(fixture.join(join_on_k(2)));
  ASSERT_FALSE(failed.has_value());
  const auto* multiple = failed.error().get_if<execution_failure::MultipleMatches>();
  ASSERT_NE(multiple, nullptr);
  EXPECT_EQ(multiple->count, 2u);
  EXPECT_EQ(multiple->intermediate, "intermediate(PRIMARY)");
  EXPECT_EQ(multiple->row_key, (RowKey{jtext("A")}));

  // Ordering by side column 1 compares SEQ 2 with SEQ 1, and the lower one is kept, which is side
  // row 1 with "early".
  JoinNode kept = join_on_k(2);
  kept.selection = RelationKeepRule{{RelationOrderTerm{1, false, false}}, false};
  // Created here and passed in so that its handler counts can still be read after values()
  // returns. One current row had to choose between matches, so the report shows a single use.
  RunState run(fixture.plan, fixture.current_source, {}, nullptr, nullptr, HashSeed{5});
  EXPECT_EQ(fixture.values(fixture.join(kept), &run), (std::vector<OwnedCell>{jtext("early")}));
  const auto report = handler_use_report(fixture.plan.handlers(), clone_handler_registry(run.handlers));
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].name, "AE.multiple_matches");
  EXPECT_EQ(report[0].count, 1u);
  EXPECT_EQ(report[0].kind, 5);
}

TEST(Joins, RangesFiltersAndTheUnmatchedPath) {
  // Side rows of key 3 with bounds [LO, HI]; the range value is V.
  JoinFixture fixture({{"K", ColumnType::Int}, {"LO", ColumnType::Int}, {"HI", ColumnType::Int},
                       {"VAL", ColumnType::Str}},
                      {{jint(3), jint(3)}, {jint(1), Missing{}}, {jint(5), jint(9)},
                       {jtext("low"), jtext("open")}},
                      {{jtext("A"), jint(3), jint(5)}, {jtext("B"), jint(3), jint(7)},
                       {jtext("C"), jint(3), Missing{}}});
  // The range takes V from current column 2 and the bounds from side columns 1 and 2.
  JoinNode ranged = join_on_k(3);
  ranged.range = JoinRange{CurrentField{current_field::Column{2}}, "V", 1, 2};
  // 5 lies within [1, 5]; 7 lies nowhere (the Missing lower bound is
  // outside); a Missing value matches nothing.
  EXPECT_EQ(fixture.values(fixture.join(ranged)),
            (std::vector<OwnedCell>{jtext("low"), Missing{}, Missing{}}));

  // All three current rows have key 3, which matches two side rows. The filter drops the row whose
  // LO is Missing, leaving one match each, so no row fails for several matches. No range is set
  // here, so row C matches too.
  JoinNode filtered = join_on_k(3);
  filtered.filter = fixture.filter("LO > 0", {{"LO", 1}});
  EXPECT_EQ(fixture.values(fixture.join(filtered)),
            (std::vector<OwnedCell>(3, jtext("low"))));

  // The lookup supplies "none" for rows B and C, which gave Missing without it. Row A has a match
  // and keeps "low".
  JoinNode absent = ranged;
  absent.lookup = JoinLookup{"AE", jtext("none"), false};
  EXPECT_EQ(fixture.values(fixture.join(absent)),
            (std::vector<OwnedCell>{jtext("low"), jtext("none"), jtext("none")}));

  // Rows B and C are both unmatched, and the failure carries the key of B, the earlier one.
  JoinNode required = ranged;
  required.lookup = JoinLookup{"AE", std::nullopt, true};
  const auto failed = fixture.values(fixture.join(required));
  ASSERT_FALSE(failed.has_value());
  const auto* unmatched = failed.error().get_if<execution_failure::Unmatched>();
  ASSERT_NE(unmatched, nullptr);
  EXPECT_EQ(unmatched->row_key, (RowKey{jtext("B")}));

  // A side the region lists as one that must match fails the same way.
  fixture.required = {"PRIMARY"};
  // This join has no lookup, and the same node gave Missing for its unmatched rows above. Listing
  // its side as one that must match is what turns that result into a failure.
  fixture.plan.output.must_match = fixture.required;
  EXPECT_FALSE(fixture.values(fixture.join(ranged)).has_value());
}

TEST(Joins, BoundNamesReadThroughAJoinRelation) {
  JoinFixture fixture({{"K", ColumnType::Int}, {"VAL", ColumnType::Int}},
                      {{jint(3), jint(4)}, {jint(30), jint(40)}},
                      {{jtext("A"), jint(4), Missing{}}, {jtext("B"), jint(3), Missing{}}});
  // This is relation entry 0, and it holds just the key pair. The column to read is not set on the
  // join but comes with the formula's own read.
  PlanRelation relation;
  JoinRead read;
  read.keys = {JoinKeyTerm{0, 1}};
  relation.join = std::make_shared<const JoinRead>(read);
  fixture.plan.relation_entries.push_back(std::move(relation));
  auto bound = bind_expression("J.VAL + 1", BindingMode::Value, "columns.X.derivation");
  ASSERT_TRUE(bound.has_value());
  PlanValueNode formula;
  formula.kind = ValueNodeKind::Formula;
  formula.payload = BoundNamesPayload{std::make_shared<const BoundExpression>(std::move(*bound)), {"J.VAL"}};
  // Ties J.VAL to the relation added above and to side column 1. Key 4 finds 40 and gives 41, key
  // 3 finds 30 and gives 31, so the results follow the current rows and not the side order.
  formula.reads = {NodeRead{2, 0, 1}};
  EXPECT_EQ(fixture.values(fixture.add_node(std::move(formula))),
            (std::vector<OwnedCell>{jint(41), jint(31)}));
}

}  // namespace
}  // namespace quelt

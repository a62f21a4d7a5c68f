/*
 * Runs join nodes over small in-memory tables and checks the cells, failures and handler uses that
 * come out. A fixture keeps the current rows in a frame and the joined side in a row source; a
 * test adds nodes to the fixture's plan and evaluates them by index. One path reads all frame rows
 * as a single chunk, the other reads them one at a time, and both see the same side. The largest
 * test requires the two paths to agree case by case, over a plain side and over a decoded one.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/relations/joins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/dataset/columnar/buffers/column_table_rows.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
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

// The side's columns as a decoded table, whose typed columns a chunk's
// join gathers from.
ColumnTable decoded_side_table(const std::vector<FieldDescriptor>& fields,
                               const std::vector<std::vector<OwnedCell>>& columns) {
  std::vector<ColumnField> kinds;
  for (const FieldDescriptor& field : fields) {
    // The cast carries the number across unchanged, so it is right only while both enums give the
    // same number to the same type.
    kinds.push_back({field.name, static_cast<ColumnKind>(static_cast<std::uint8_t>(field.type))});
  }
  std::vector<TableColumn> built = new_columns_for_fields(kinds);
  std::vector<SharedColumn> shared;
  for (std::size_t column = 0; column < built.size(); ++column) {
    for (const OwnedCell& cell : columns[column]) {
      // Every push is expected to succeed, so a side that is to be decoded needs cells that fit
      // their declared types.
      EXPECT_TRUE(push_table_cell(built[column], borrow_cell(cell)));
    }
    shared.push_back(std::make_shared<const TableColumn>(std::move(built[column])));
  }
  // The row count comes from the first column alone, so a side needs at least one column and all
  // of them equally long. A table that cannot be built makes value() throw.
  return new_column_table(std::move(kinds), std::move(shared), columns.front().size()).value();
}

// Current rows (USUBJID, K, V) over a frame, and the join side: the primary
// input (K, SEQ, VAL, LO, HI) or declared input 0 (an AE table), held row
// by row or, with `decoded`, as a decoded table.
struct JoinFixture {
  FakePlanView plan;
  // Set only for a decoded side. It is declared before the row source built over it, so it is
  // destroyed after that source.
  std::unique_ptr<ColumnTable> side_table;
  std::unique_ptr<RowSource> side;
  FakeRowSource current_source;
  Frame frame;
  std::vector<std::string> sides{"PRIMARY", "AE"};
  std::vector<std::string> required;

  // `source_columns`, when given, are the current rows' source fields S0,
  // S1, ... (source row r is frame row r).
  JoinFixture(std::vector<FieldDescriptor> side_fields, std::vector<std::vector<OwnedCell>> side_columns,
              std::vector<std::vector<OwnedCell>> current,
              std::vector<std::vector<OwnedCell>> source_columns = {}, bool decoded = false)
      : current_source(source_field_list(source_columns.size()), source_columns, current.size()),
        frame(new_frame_builder(3)) {
    // Taken before the branch below moves side_columns away; reading the size inside that call
    // could find the vector already emptied.
    const std::uint64_t side_rows = side_columns.front().size();
    if (decoded) {
      side_table = std::make_unique<ColumnTable>(decoded_side_table(side_fields, side_columns));
      side = std::make_unique<ColumnTableRows>(*side_table);
    } else {
      side = std::make_unique<FakeRowSource>(std::move(side_fields), std::move(side_columns), side_rows);
    }
    plan.output_columns = {{"USUBJID", ColumnType::Str}, {"K", ColumnType::Int}, {"V", ColumnType::Int}};
    plan.output = PlanRegion{0, 1, 0, 3, 0, 1, 0, 0, false, {}, {}};
    plan.output.join_sides = sides;
    plan.output.must_match = required;
    // Column 0, USUBJID, is the row key, which is why the failures below identify a row by a text
    // such as A or B.
    plan.key_columns = {ColumnId{0}};
    for (std::uint64_t row = 0; row < current.size(); ++row) {
      const std::uint64_t sources[] = {row};
      append_builder_row(frame, 0, RowOriginKind::BuiltRow, row, sources);
      for (std::uint64_t column = 0; column < 3; ++column) {
        write_frame_owned_cell(frame, row, column, current[row][column]);
      }
    }
  }

  static std::vector<FieldDescriptor> source_field_list(std::size_t count) {
    std::vector<FieldDescriptor> fields;
    for (std::size_t column = 0; column < count; ++column) {
      fields.push_back({"S" + std::to_string(column), ColumnType::Str});
    }
    return fields;
  }

  std::uint32_t add_node(PlanValueNode node) {
    plan.nodes.push_back(std::move(node));
    // The id is the node's index in the plan. Nodes are only appended, so ids handed out earlier
    // stay valid.
    return static_cast<std::uint32_t>(plan.nodes.size() - 1);
  }

  std::uint32_t join(JoinNode payload, ValueNodeKind kind = ValueNodeKind::IntermediateJoin,
                     std::string display = "AE") {
    PlanValueNode node;
    node.kind = kind;
    node.display = std::move(display);
    // The pointer is converted to its const form here because row_values asks the payload variant
    // for exactly that type.
    node.payload = std::shared_ptr<const JoinNode>(std::make_shared<JoinNode>(std::move(payload)));
    return add_node(std::move(node));
  }

  std::uint32_t filter(std::string_view text, std::vector<std::pair<std::string, std::uint32_t>> names) {
    return add_node(testing::predicate_node(text, "derivation.filter", std::move(names), ReadKind::SourceField));
  }


  // Evaluates the node for all frame rows as one chunk. Without a given run state a fresh one is
  // used and dropped, so a caller that wants to look at the handler uses afterwards has to pass
  // its own.
  std::expected<std::vector<OwnedCell>, ExecutionError> values(std::uint32_t node, RunState* given = nullptr) {
    RunState local(plan, current_source, {}, nullptr, nullptr, HashSeed{5}, engine_reach());
    RunState& run = given != nullptr ? *given : local;
    const FrameView primary(frame_view::Source{side.get()});
    // The primary input and declared input 0 are the same view, so a join gives the same cells
    // whichever of the two it names.
    const FrameView inputs[] = {primary};
    ColumnEvaluationContext context{FrameView(frame_view::Source{&current_source}), primary, &frame, 0};
    context.inputs = inputs;
    std::vector<std::uint64_t> rows(frame.row_count());
    for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
    auto column = evaluate_value_node(run, context, node, rows, true);
    if (!column) return std::unexpected(std::move(column).error());
    return collect_owned_cells(*column, 0, rows.size());
  }

  // The join node read one row at a time through read_join_field, the way
  // a bound name reads it; the first failure ends it.
  std::expected<std::vector<OwnedCell>, ExecutionError> row_values(std::uint32_t node, RunState& run) {
    const FrameView primary(frame_view::Source{side.get()});
    const FrameView inputs[] = {primary};
    ColumnEvaluationContext context{FrameView(frame_view::Source{&current_source}), primary, &frame, 0};
    context.inputs = inputs;
    const PlanValueNode& plan_node = plan.nodes[node];
    const JoinNode& join = *std::get<std::shared_ptr<const JoinNode>>(plan_node.payload);
    const JoinReadOwner owner{true, node, plan_node.display, std::nullopt};
    std::vector<OwnedCell> cells;
    for (std::uint64_t row = 0; row < frame.row_count(); ++row) {
      // The whole join goes along with its key read, so that the keep rule and the lookup take
      // part here as they do in the chunk read.
      auto cell = read_join_field(run, context, owner, join.read, join.read.field, &join, row);
      if (!cell) return std::unexpected(std::move(cell).error());
      cells.push_back(std::move(*cell));
    }
    return cells;
  }
};

// A key term holds the side's column first and the current row's column second: {0, 1} compares
// side column 0 with the current K. The field is the side column whose cell becomes the answer.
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
  // The int 3 finds the float 3.0. Row B's missing key does not pair with the side's missing key,
  // or it would read "none"; both B and the unknown key 4 give Missing without a failure.
  EXPECT_EQ(fixture.values(fixture.join(join_on_k(1))),
            (std::vector<OwnedCell>{jtext("three"), Missing{}, Missing{}}));
  // The same through declared input 0.
  JoinNode input = join_on_k(1);
  // The payload's side and the node kind change together to make this an input join.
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
  // The term {0, 0} sets the text USUBJID against the int K.
  JoinNode by_text;
  by_text.read.keys = {JoinKeyTerm{0, 0}};
  by_text.read.field = 1;
  const auto failed = text_key.values(text_key.join(by_text));
  ASSERT_FALSE(failed.has_value());
  const auto* mismatch = failed.error().get_if<execution_failure::DiagnosticFailure>();
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->diagnostic.code, DiagnosticKind::LookupKeyType);

  JoinFixture stray({{"K", ColumnType::Int}, {"VAL", ColumnType::Int}},
                    {{jint(3), jtext("x"), jint(4)}, {jint(1), jint(2), jint(3)}},
                    {{jtext("A"), jint(4), Missing{}}});
  // Side row 2 holds the wanted key 4, but the text "x" in row 1 is compared before it, so the
  // read fails instead of answering 3.
  const auto scanned = stray.values(stray.join(join_on_k(1)));
  ASSERT_FALSE(scanned.has_value());
  EXPECT_NE(scanned.error().get_if<execution_failure::DiagnosticFailure>(), nullptr);
}

// Several matches without a selection fail; with one, the selection's
// choice is the answer and counts no handler.
TEST(Joins, SeveralMatchesFailOrAreChosenBySelection) {
  // Side rows 0 and 1 both hold key 3, with SEQ 2 and 1. The keep rule further down orders by
  // column 1, SEQ, and takes the lowest, so "early" wins although "late" is stored first.
  JoinFixture fixture({{"K", ColumnType::Int}, {"SEQ", ColumnType::Int}, {"VAL", ColumnType::Str}},
                      {{jint(3), jint(3), jint(5)}, {jint(2), jint(1), jint(9)},
                       {jtext("late"), jtext("early"), jtext("other")}},
                      {{jtext("A"), jint(3), Missing{}}});
  const auto failed = fixture.values(fixture.join(join_on_k(2)));
  ASSERT_FALSE(failed.has_value());
  const auto* multiple = failed.error().get_if<execution_failure::MultipleMatches>();
  ASSERT_NE(multiple, nullptr);
  EXPECT_EQ(multiple->count, 2u);
  // The text carries PRIMARY, the first of the region's join sides, although the node's display is
  // AE.
  EXPECT_EQ(multiple->intermediate, "intermediate(PRIMARY)");
  EXPECT_EQ(multiple->row_key, (RowKey{jtext("A")}));

  JoinNode kept = join_on_k(2);
  kept.selection = RelationKeepRule{{RelationOrderTerm{1, false, false}}, false};
  RunState run(fixture.plan, fixture.current_source, {}, nullptr, nullptr, HashSeed{5},
               engine_reach());
  // The run state is passed in so that its handler registry can still be read after the
  // evaluation.
  EXPECT_EQ(fixture.values(fixture.join(kept), &run), (std::vector<OwnedCell>{jtext("early")}));
  EXPECT_TRUE(
      handler_use_report(fixture.plan.handlers(), clone_handler_registry(run.handlers)).empty());
}

TEST(Joins, RangesFiltersAndTheUnmatchedPath) {
  // Side rows of key 3 with bounds [LO, HI]; the range value is V.
  JoinFixture fixture({{"K", ColumnType::Int}, {"LO", ColumnType::Int}, {"HI", ColumnType::Int},
                       {"VAL", ColumnType::Str}},
                      {{jint(3), jint(3)}, {jint(1), Missing{}}, {jint(5), jint(9)},
                       {jtext("low"), jtext("open")}},
                      {{jtext("A"), jint(3), jint(5)}, {jtext("B"), jint(3), jint(7)},
                       {jtext("C"), jint(3), Missing{}}});
  JoinNode ranged = join_on_k(3);
  // The value comes from current column 2, the bounds from side columns 1 and 2. For row A the
  // value 5 equals the upper bound of "low", which counts as inside, and "open" drops out, so
  // there is one match and not two.
  ranged.range = JoinRange{CurrentField{current_field::Column{2}}, "V", 1, 2};
  // 5 lies within [1, 5]; 7 lies nowhere (the Missing lower bound is
  // outside); a Missing value matches nothing.
  EXPECT_EQ(fixture.values(fixture.join(ranged)),
            (std::vector<OwnedCell>{jtext("low"), Missing{}, Missing{}}));

  JoinNode filtered = join_on_k(3);
  // There is no range here, so key 3 alone would match two side rows and fail. The filter reads LO
  // from side field 1; 1 > 0 keeps "low", while the missing LO of "open" does not make the
  // predicate true. One match is left for each current row.
  filtered.filter = fixture.filter("LO > 0", {{"LO", 1}});
  EXPECT_EQ(fixture.values(fixture.join(filtered)),
            (std::vector<OwnedCell>(3, jtext("low"))));

  JoinNode absent = ranged;
  // The lookup's second value answers a row without a match, so B and C now read "none" while A
  // keeps its matched cell.
  absent.lookup = JoinLookup{"AE", jtext("none"), false};
  EXPECT_EQ(fixture.values(fixture.join(absent)),
            (std::vector<OwnedCell>{jtext("low"), jtext("none"), jtext("none")}));

  JoinNode required = ranged;
  required.lookup = JoinLookup{"AE", std::nullopt, true};
  // Row A matches, so the failure belongs to B, the first row without a match. Row C has none
  // either but is not the one reported.
  const auto failed = fixture.values(fixture.join(required));
  ASSERT_FALSE(failed.has_value());
  const auto* unmatched = failed.error().get_if<execution_failure::Unmatched>();
  ASSERT_NE(unmatched, nullptr);
  EXPECT_EQ(unmatched->row_key, (RowKey{jtext("B")}));

  // A side the region lists as one that must match fails the same way.
  fixture.required = {"PRIMARY"};
  // The region's list is assigned again because changing the vector alone would not bring the new
  // entry into the region. The join has no lookup of its own here, so the requirement comes from
  // the region.
  fixture.plan.output.must_match = fixture.required;
  EXPECT_FALSE(fixture.values(fixture.join(ranged)).has_value());
}

// A join node reads the rows of a chunk together, answering the rows whose
// key finds one side row, or whose key is missing or finds none, itself and
// handing every other row to the read of one row. Each case mixes both kinds of rows; the chunk must give exactly
// the cells, handler uses and failure of the row-by-row read.
TEST(Joins, ChunkReadsAgreeWithRowByRowReads) {
  const CalendarDate jan{2020, 1, 1};
  const CalendarDate feb{2020, 2, 1};
  const RelationKeepRule by_seq{{RelationOrderTerm{1, false, false}}, false};
  // The cases fill these members by position, leaving out the tail. A new member therefore belongs
  // at the end with a default, or the values of existing cases shift to other members.
  struct ChunkCase {
    const char* shows;
    std::vector<FieldDescriptor> side_fields;
    std::vector<std::vector<OwnedCell>> side;
    std::vector<std::vector<OwnedCell>> current;  // USUBJID, K, V per row
    std::vector<JoinKeyTerm> keys;
    std::uint64_t field = 0;
    std::optional<std::vector<OwnedCell>> cells{};  // none: the read fails
    bool keep_by_seq = false;
    // Having no absent value differs from having one that is itself Missing: the first leaves the
    // lookup out unless another flag asks for it, the second creates a lookup that answers
    // Missing. The last case covers the second.
    std::optional<OwnedCell> absent{};
    std::vector<std::vector<OwnedCell>> source_columns{};
    // With this set, the second number of a key term no longer picks a frame column; the key comes
    // from source field S0.
    bool key_from_source = false;
    bool require_match = false;       // the lookup's own
    bool side_must_match = false;     // the region's
    bool own_lookup = false;          // a lookup of its own without `absent`
  };
  const std::vector<FieldDescriptor> int_side{{"K", ColumnType::Int}, {"SEQ", ColumnType::Int}, {"VAL", ColumnType::Str}};
  // Key 2 stands twice, as "b" with SEQ 2 and "c" with SEQ 1, so it fails without a keep rule and
  // gives "c" with one. Row "e" has a missing key, and no case expects it as an answer.
  const std::vector<std::vector<OwnedCell>> int_rows{
      {jint(1), jint(2), jint(2), jint(4), Missing{}}, {jint(1), jint(2), jint(1), jint(1), jint(1)},
      {jtext("a"), jtext("b"), jtext("c"), jtext("d"), jtext("e")}};
  // In the first case the keys 1, 2.0, 4.0, 4.5, Missing, 3 and 4 give a, c, d, none, none, none
  // and d: an integral float equals the int, 4.5 is not cut down to 4, and 2.0 meets two rows of
  // which the lower SEQ wins. That row needs the single-row read while its neighbours can be
  // gathered, so the chunk has to put both kinds back in row order.
  const std::vector<ChunkCase> cases{
      {"int keys found by ints and integral floats; a fraction, a missing key, an unknown key and a repeated key",
       int_side, int_rows,
       {{jtext("A"), jint(1), Missing{}}, {jtext("B"), jfloat(2.0), Missing{}}, {jtext("C"), jfloat(4.0), Missing{}},
        {jtext("D"), jfloat(4.5), Missing{}}, {jtext("E"), Missing{}, Missing{}}, {jtext("F"), jint(3), Missing{}},
        {jtext("G"), jint(4), Missing{}}},
       {JoinKeyTerm{0, 1}}, 2,
       std::vector<OwnedCell>{jtext("a"), jtext("c"), jtext("d"), jtext("none"), jtext("none"), jtext("none"), jtext("d")},
       true, jtext("none")},
      {"text keys through the byte form of the index",
       {{"ID", ColumnType::Str}, {"SEQ", ColumnType::Int}},
       {{jtext("S1"), jtext("S2"), jtext("S3"), jtext("S2")}, {jint(10), jint(20), jint(30), jint(5)}},
       {{jtext("S3"), Missing{}, Missing{}}, {jtext("S2"), Missing{}, Missing{}}, {jtext("S9"), Missing{}, Missing{}},
        {jtext("S1"), Missing{}, Missing{}}, {jtext(""), Missing{}, Missing{}}},
       {JoinKeyTerm{0, 0}}, 1, std::vector<OwnedCell>{jint(30), jint(5), Missing{}, jint(10), Missing{}}, true},
      {"float side keys in the byte form still find an int key",
       {{"K", ColumnType::Float}, {"VAL", ColumnType::Str}},
       {{jfloat(3.0), jfloat(2.5), jfloat(-0.0)}, {jtext("three"), jtext("half"), jtext("zero")}},
       {{jtext("A"), jint(3), Missing{}}, {jtext("B"), jfloat(2.5), Missing{}}, {jtext("C"), jint(0), Missing{}},
        {jtext("D"), jfloat(0.0), Missing{}}},
       {JoinKeyTerm{0, 1}}, 1, std::vector<OwnedCell>{jtext("three"), jtext("half"), jtext("zero"), jtext("zero")}},
      {"an int and a date key column",
       {{"K", ColumnType::Int}, {"D", ColumnType::Date}, {"VAL", ColumnType::Str}},
       {{jint(1), jint(1), jint(2)}, {jan, feb, jan}, {jtext("1-jan"), jtext("1-feb"), jtext("2-jan")}},
       {{jtext("A"), jint(1), feb}, {jtext("B"), jint(2), jan}, {jtext("C"), jint(2), feb}, {jtext("D"), jint(1), jan}},
       {JoinKeyTerm{0, 1}, JoinKeyTerm{1, 2}}, 2,
       std::vector<OwnedCell>{jtext("1-feb"), jtext("2-jan"), Missing{}, jtext("1-jan")}},
      {"a side column keyed twice matches only where both current values equal it",
       {{"K", ColumnType::Int}, {"VAL", ColumnType::Str}},
       {{jint(3), jint(4)}, {jtext("three"), jtext("four")}},
       {{jtext("A"), jint(3), jint(4)}, {jtext("B"), jint(4), jint(4)}, {jtext("C"), jint(4), jint(3)}},
       {JoinKeyTerm{0, 1}, JoinKeyTerm{0, 2}}, 1, std::vector<OwnedCell>{Missing{}, jtext("four"), Missing{}}},
      {"keys read from the current row's source record",
       int_side, int_rows,
       {{jtext("A"), Missing{}, Missing{}}, {jtext("B"), Missing{}, Missing{}}, {jtext("C"), Missing{}, Missing{}}},
       {JoinKeyTerm{0, 1}}, 2, std::vector<OwnedCell>{jtext("d"), Missing{}, jtext("a")}, true, std::nullopt,
       {{jint(4), jint(7), jint(1)}}, true},
      {"a repeated key without a keep rule fails at its row",
       int_side, int_rows,
       {{jtext("A"), jint(1), Missing{}}, {jtext("B"), jint(2), Missing{}}, {jtext("C"), jint(4), Missing{}}},
       {JoinKeyTerm{0, 1}}, 2, std::nullopt},
      {"a text key against an int column conflicts after a matched row",
       int_side, int_rows,
       {{jtext("A"), jint(1), Missing{}}, {jtext("B"), jtext("x"), Missing{}}},
       {JoinKeyTerm{0, 1}}, 2, std::nullopt},
      {"an absent value answers a missing and an unknown key where a match is required",
       int_side, int_rows,
       {{jtext("A"), jint(4), Missing{}}, {jtext("B"), Missing{}, Missing{}}, {jtext("C"), jint(9), Missing{}}},
       {JoinKeyTerm{0, 1}}, 2, std::vector<OwnedCell>{jtext("d"), jtext("none"), jtext("none")}, false,
       jtext("none"), {}, false, true},
      {"a lookup that requires a match fails at a missing key",
       int_side, int_rows,
       {{jtext("A"), jint(4), Missing{}}, {jtext("B"), Missing{}, Missing{}}},
       {JoinKeyTerm{0, 1}}, 2, std::nullopt, false, std::nullopt, {}, false, true},
      {"a side the region requires fails at an unknown key",
       int_side, int_rows,
       {{jtext("A"), jint(4), Missing{}}, {jtext("B"), jint(9), Missing{}}},
       {JoinKeyTerm{0, 1}}, 2, std::nullopt, false, std::nullopt, {}, false, false, true},
      {"a lookup of its own counts its misses, a missing key and an unknown one",
       int_side, int_rows,
       {{jtext("A"), jint(4), Missing{}}, {jtext("B"), jint(9), Missing{}}, {jtext("C"), Missing{}, Missing{}},
        {jtext("D"), jint(1), Missing{}}},
       {JoinKeyTerm{0, 1}}, 2, std::vector<OwnedCell>{jtext("d"), Missing{}, Missing{}, jtext("a")}, false,
       std::nullopt, {}, false, false, false, true},
      {"an absent value of Missing keeps the gathered rows",
       int_side, int_rows,
       {{jtext("A"), jint(4), Missing{}}, {jtext("B"), jint(9), Missing{}}, {jtext("C"), Missing{}, Missing{}},
        {jtext("D"), jint(4), Missing{}}},
       {JoinKeyTerm{0, 1}}, 2, std::vector<OwnedCell>{jtext("d"), Missing{}, Missing{}, jtext("d")}, false,
       OwnedCell(Missing{})},
  };
  for (const bool decoded : {false, true}) for (const ChunkCase& chunk_case : cases) {
    SCOPED_TRACE(chunk_case.shows);
    SCOPED_TRACE(decoded ? "a decoded side table" : "a side read cell by cell");
    // Each pass builds its own fixture, since adding a node and setting the required sides change
    // the plan.
    JoinFixture fixture(chunk_case.side_fields, chunk_case.side, chunk_case.current,
                        chunk_case.source_columns, decoded);
    JoinNode node;
    node.read.keys = chunk_case.keys;
    node.read.field = chunk_case.field;
    if (chunk_case.key_from_source) node.read.key_source = std::vector<std::uint64_t>{0};
    if (chunk_case.keep_by_seq) node.selection = by_seq;
    // A lookup is attached only when a case asks for one, so the other cases also cover a join
    // that has none.
    if (chunk_case.absent || chunk_case.require_match || chunk_case.own_lookup) {
      node.lookup = JoinLookup{"AE", chunk_case.absent, chunk_case.require_match};
    }
    if (chunk_case.side_must_match) {
      fixture.required = {"PRIMARY"};
      fixture.plan.output.must_match = fixture.required;
    }
    const std::uint32_t id = fixture.join(node);
    // Two run states for the same node, so the handler uses of one read cannot add to those of the
    // other.
    RunState by_rows(fixture.plan, fixture.current_source, {}, nullptr, nullptr, HashSeed{5},
                     engine_reach());
    RunState by_chunk(fixture.plan, fixture.current_source, {}, nullptr, nullptr, HashSeed{5},
                      engine_reach());
    // The row-by-row result is checked against the written cells first; only then does it serve as
    // the measure for the chunk. If both paths went wrong in the same way, this first check would
    // still show it.
    const auto expected = fixture.row_values(id, by_rows);
    if (chunk_case.cells) {
      EXPECT_EQ(expected, *chunk_case.cells);
    } else {
      EXPECT_FALSE(expected.has_value());
    }
    // Comparing the two expected objects also compares their errors, so in a failing case the
    // chunk must report the same failure and not just fail.
    EXPECT_EQ(fixture.values(id, &by_chunk), expected);
    // This holds for failing cases too: what was counted before the failure must be the same on
    // both paths.
    EXPECT_EQ(clone_handler_registry(by_chunk.handlers), clone_handler_registry(by_rows.handlers));
  }
}

// A formula reaches the side through a relation of the plan instead of a join node. Key 4 finds
// VAL 40 and key 3 finds 30, so adding 1 gives 41 and 31, in the order of the current rows and not
// of the side.
TEST(Joins, BoundNamesReadThroughAJoinRelation) {
  JoinFixture fixture({{"K", ColumnType::Int}, {"VAL", ColumnType::Int}},
                      {{jint(3), jint(4)}, {jint(30), jint(40)}},
                      {{jtext("A"), jint(4), Missing{}}, {jtext("B"), jint(3), Missing{}}});
  PlanRelation relation;
  JoinRead read;
  read.keys = {JoinKeyTerm{0, 1}};
  // The relation holds only how to find the side row. Which field is read is left to the name that
  // uses it, so the read's own field is not set.
  relation.join = std::make_shared<const JoinRead>(read);
  fixture.plan.relation_entries.push_back(std::move(relation));
  auto bound = bind_expression("J.VAL + 1", BindingMode::Value, "columns.X.derivation");
  ASSERT_TRUE(bound.has_value());
  PlanValueNode formula;
  formula.kind = ValueNodeKind::Formula;
  formula.payload = BoundNamesPayload{std::make_shared<const BoundExpression>(std::move(*bound)), {"J.VAL"}};
  // The read stands at the same position as its name J.VAL: relation entry 0, side field 1.
  formula.reads = {NodeRead{ReadKind::Relation, 0, 1}};
  EXPECT_EQ(fixture.values(fixture.add_node(std::move(formula))),
            (std::vector<OwnedCell>{jint(41), jint(31)}));
}

}  // namespace
}  // namespace quelt

/*
 * Checks how one item's value is looked up in a long table that holds one record per item. The
 * same fake table plays two parts: each output row points at one of its records, whose coordinates
 * set the scope, and the lookup then searches the whole table for the item within that scope. One
 * record found gives its value, none gives Missing, and several give a failure that says where
 * they differ. Each read replaces the plan's node and starts a new run, while the output rows
 * stay.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/relations/odm_reads.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "support/fake_plan_view.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakePlanView;
using testing::FakeRowSource;

OwnedCell odm_text(const char* value) { return std::string(value); }

// Long-table records: study, version, subject, event, event repeat, form,
// form repeat, group, group repeat, item, value.
std::vector<std::vector<OwnedCell>> odm_records() {
  // The tests refer to these by position. Records 0 and 2 differ only in group repeat and value, 3
  // and 4 are exact copies, and 5 has no event.
  const std::vector<std::vector<const char*>> records{
      {"S1", "V1", "SUBJ1", "SCREEN", "1", "VS", "1", "VSG", "1", "SYSBP", "120"},
      {"S1", "V1", "SUBJ1", "SCREEN", "1", "VS", "1", "VSG", "1", "DIABP", "80"},
      {"S1", "V1", "SUBJ1", "SCREEN", "1", "VS", "1", "VSG", "2", "SYSBP", "125"},
      {"S1", "V1", "SUBJ2", "SCREEN", "1", "VS", "1", "VSG", "1", "SYSBP", "130"},
      {"S1", "V1", "SUBJ2", "SCREEN", "1", "VS", "1", "VSG", "1", "SYSBP", "130"},
      {"S1", "V1", "SUBJ3", nullptr, "1", "VS", "1", "VSG", "1", "HR", "60"},
  };
  // The fake source takes columns, so the records are turned round here; a null pointer becomes a
  // Missing cell and never reaches the string constructor.
  std::vector<std::vector<OwnedCell>> columns(11);
  for (const auto& record : records) {
    for (std::size_t column = 0; column < 11; ++column) {
      columns[column].push_back(record[column] ? odm_text(record[column]) : OwnedCell(Missing{}));
    }
  }
  return columns;
}

std::vector<FieldDescriptor> odm_fields() {
  std::vector<FieldDescriptor> fields;
  for (std::uint64_t column = 0; column < 11; ++column) {
    // The names come from the code under test, in column order, so the record layout above has to
    // follow the same order.
    fields.push_back({std::string(odm_coordinate_name(column)), ColumnType::Str});
  }
  return fields;
}

struct OdmFixture {
  FakePlanView plan;
  FakeRowSource table;
  Frame frame = new_frame_builder(1);

  explicit OdmFixture(std::vector<std::vector<OwnedCell>> columns)
      : table(odm_fields(), columns, columns.front().size()) {
    plan.output_columns = {{"X", ColumnType::Str}};
    plan.output = PlanRegion{0, 1, 0, 1, 0, 1, 0, 0, false, {}, {}};
  }

  // One output row per listed long-table record.
  void output_rows(std::vector<std::uint64_t> records) {
    for (const std::uint64_t record : records) {
      const std::uint64_t sources[] = {record};
      append_builder_row(frame, 0, RowOriginKind::BuiltRow, frame.row_count(), sources);
    }
  }

  std::expected<std::vector<OwnedCell>, ExecutionError> read(OdmRead read) {
    PlanValueNode node;
    node.kind = ValueNodeKind::OdmRead;
    node.payload = std::make_shared<const OdmRead>(std::move(read));
    // The list is replaced, not extended, so the node is always number 0 and one fixture can serve
    // several reads.
    plan.nodes = {std::move(node)};
    RunState run(plan, table, {}, nullptr, nullptr, HashSeed{9}, engine_reach());
    const FrameView view(frame_view::Source{&table});
    // The table is passed both as the current rows' source and as the primary input.
    const ColumnEvaluationContext context{view, view, &frame, 0};
    std::vector<std::uint64_t> rows(frame.row_count());
    for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
    auto column = evaluate_value_node(run, context, 0, rows, true);
    if (!column) return std::unexpected(std::move(column).error());
    return collect_owned_cells(*column, 0, rows.size());
  }
};

OdmRead odm_read(const char* item, OdmScope scope = odm_scope::Record{}) {
  OdmRead read;
  read.item = item;
  read.read_text = std::string("VS.") + item;
  read.spec_path = "columns.X.derivation";
  read.scope = std::move(scope);
  return read;
}

TEST(OdmReads, OneRecordInTheScopeOrNone) {
  for (const bool indexed : {true, false}) {
    std::vector<std::vector<OwnedCell>> columns = odm_records();
    // A non-text coordinate leaves the table without an index: every row is
    // scanned, with the same answers.
    if (!indexed) columns[6][5] = std::int64_t{1};
    // Only the form repeat of record 5 was changed to an int. The output row made from that record
    // carries the same int, so HR still finds it.
    OdmFixture fixture(columns);
    fixture.output_rows({0, 1, 5});
    // The second output row points at a DIABP record, yet reads 120: the item is not part of the
    // scope. The 125 of group repeat 2 lies outside it, or two records would match. The third
    // row's subject has no SYSBP.
    EXPECT_EQ(fixture.read(odm_read("SYSBP")).value(),
              (std::vector<OwnedCell>{odm_text("120"), odm_text("120"), Missing{}}))
        << indexed;
    // The subject's missing event matches the record's missing event.
    EXPECT_EQ(fixture.read(odm_read("HR")).value(),
              (std::vector<OwnedCell>{Missing{}, Missing{}, odm_text("60")}))
        << indexed;
  }
}

TEST(OdmReads, ListsAndTemplateScopesNarrowTheRecords) {
  OdmFixture fixture(odm_records());
  fixture.output_rows({0});
  OdmRead other_event = odm_read("SYSBP");
  // No record has this event, so the answer is Missing and not a failure.
  other_event.event = std::vector<std::string>{"WEEK1"};
  EXPECT_EQ(fixture.read(other_event).value(), (std::vector<OwnedCell>{Missing{}}));
  OdmRead this_form = odm_read("SYSBP");
  // One fitting entry in the list is enough: no record has form AE, but VS matches.
  this_form.form = std::vector<std::string>{"AE", "VS"};
  EXPECT_EQ(fixture.read(this_form).value(), (std::vector<OwnedCell>{odm_text("120")}));
  // Template 0 has no list of its own: the record scope.
  EXPECT_EQ(fixture.read(odm_read("SYSBP", odm_scope::PerTemplate{{std::nullopt}})).value(),
            (std::vector<OwnedCell>{odm_text("120")}));
}

TEST(OdmReads, SeveralRecordsNameWhatDiffers) {
  OdmFixture fixture(odm_records());
  // Records 3 and 4 share every coordinate and even the value 130. Equal values do not merge them,
  // so two are counted and there is no coordinate to list as differing.
  fixture.output_rows({3});
  const auto repeated = fixture.read(odm_read("SYSBP"));
  ASSERT_FALSE(repeated.has_value());
  const auto* failure = repeated.error().get_if<execution_failure::OdmNotUnique>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->records, 2u);
  EXPECT_TRUE(failure->differ.empty());
  EXPECT_EQ(failure->item, "VS.SYSBP");
  EXPECT_EQ(failure->scope.size(), 8u);
  // The plan sets no key columns, so the row key is present but empty; the read below that is not
  // for a derivation has none at all.
  EXPECT_EQ(failure->row_key, RowKey{});

  OdmFixture wider(odm_records());
  wider.output_rows({0});
  // The scope is narrowed to columns 0 and 2, study and subject. SUBJ1 then has two SYSBP records,
  // 0 and 2.
  OdmRead by_subject = odm_read("SYSBP", odm_scope::Coordinates{{0, 2}});
  by_subject.derivation_read = false;
  const auto differ = wider.read(by_subject);
  ASSERT_FALSE(differ.has_value());
  const auto* differing = differ.error().get_if<execution_failure::OdmNotUnique>();
  ASSERT_NE(differing, nullptr);
  EXPECT_FALSE(differing->derivation);
  EXPECT_EQ(differing->row_key, std::nullopt);
  EXPECT_EQ(differing->scope,
            (std::vector<std::pair<std::string, OwnedCell>>{{"StudyOID", odm_text("S1")},
                                                            {"SubjectKey", odm_text("SUBJ1")}}));
  // Only the coordinate that differs is listed, with its values 1 and 2. The item values 120 and
  // 125 differ as well but are not part of this list.
  EXPECT_EQ(differing->differ, (std::vector<std::pair<std::string, std::vector<OwnedCell>>>{
                                   {"ItemGroupRepeatKey", {odm_text("1"), odm_text("2")}}}));
}

}  // namespace
}  // namespace quelt

/*
 * Checks how a row of a dataset finds its record in another table: key match, range, filter, keep
 * rule, absent substitute and the failures of each. Fixtures build a fake plan by hand, fill small
 * tables, run the evaluator and turn cells, memo entries and handler counts into text that can be
 * compared. Generated data sets the batch passes against the row-by-row pass, each on a fresh run
 * state over the same plan and frame. The last tests cover donor frames, joined pairs and the
 * verification of intermediates. Node, column and relation numbers in the plans are positions, so
 * the order in which a fixture adds things matters.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/relations/relations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/dataset/columnar/relations/batch_lookup.h"
#include "core/dataset/columnar/relations/donor_frames.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/relations/intermediate_verification.h"
#include "core/dataset/columnar/buffers/key_index.h"
#include "core/dataset/columnar/relations/relation_frames.h"
#include "core/dataset/columnar/relations/relation_reads.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/dataset/columnar/execution/row_phase.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/binder.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/value/calendar.h"
#include "support/check_results_json.h"
#include "support/fake_plan_view.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakeBinding;
using testing::FakePlanView;
using testing::FakeRegion;
using testing::FakeRowSource;
using testing::FakeTemplate;

OwnedCell lookup_text(const char* value) { return std::string(value); }
// The result is dereferenced unchecked, so the day must exist in January 2024.
OwnedCell lookup_day(int day) { return *new_calendar_date(2024, 1, static_cast<std::uint8_t>(day)); }

// Gives each cell a short text for the expected dumps. A missing cell is a dot and a date shows
// its day only, which is enough because the tables here use dates of one month. A kind without a
// branch becomes a question mark and would stand out in a dump.
std::string lookup_cell_text(const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return ".";
  if (const auto* text = std::get_if<std::string_view>(&cell)) return std::string(*text);
  if (const auto* number = std::get_if<std::int64_t>(&cell)) return std::to_string(*number);
  if (const auto* real = std::get_if<double>(&cell)) return std::to_string(*real);
  if (const auto* date = std::get_if<CalendarDate>(&cell)) return "d" + std::to_string(date->day);
  return "?";
}

// Pairs a column of the current frame row with a column of the looked-up table: the record matches
// when the two cells are equal. The variable's name is only a label here; the two column numbers
// decide what is read.
SelectorPart plain_key(std::string name, std::uint64_t frame_column, std::uint64_t key_column) {
  RelationVariable variable;
  variable.name = std::move(name);
  variable.column = frame_column;
  return SelectorPart{selector_part::Plain{std::move(variable)}, key_column, "USUBJID"};
}

// Returns the position of the new node, which bindings, filters and relation references use as its
// number. Nodes are only ever appended, so numbers handed out earlier stay valid.
std::uint32_t lookup_add_node(FakePlanView& plan, PlanValueNode node) {
  plan.nodes.push_back(std::move(node));
  return static_cast<std::uint32_t>(plan.nodes.size() - 1);
}

// The column counts in the fields of whatever drives the template, so the same number means
// another field once the driver changes.
std::uint32_t lookup_source_node(FakePlanView& plan, std::uint32_t column) {
  PlanValueNode node;
  node.kind = ValueNodeKind::SourceRead;
  node.reads = {NodeRead{ReadKind::SourceField, column, 0}};
  return lookup_add_node(plan, std::move(node));
}

// The field is a position in the relation's declared fields, not an output column.
std::uint32_t relation_value_node(FakePlanView& plan, std::uint32_t relation, std::uint32_t field,
                                  std::string display) {
  PlanValueNode node;
  node.kind = ValueNodeKind::RelationValue;
  node.reads = {NodeRead{ReadKind::Relation, relation, field}};
  node.display = std::move(display);
  return lookup_add_node(plan, std::move(node));
}

// Serves both filters and derivations. A derivation passes its reads in the same order as its
// names, so that name and read at one position belong together. A filter leaves the reads empty
// and maps its names to record columns in the declaration.
std::uint32_t filter_predicate_node(FakePlanView& plan, std::string_view text, std::vector<std::string> names,
                             ValueNodeKind kind = ValueNodeKind::Predicate,
                             BindingMode mode = BindingMode::Predicate, std::vector<NodeRead> reads = {}) {
  auto bound = bind_expression(text, mode, "intermediates.L.filter");
  // A text that does not bind is a mistake in the test itself, so it stops here instead of
  // appearing later as a failed selection.
  QUELT_CHECK(bound.has_value(), "a test expression that binds");
  PlanValueNode node;
  node.kind = kind;
  node.payload = BoundNamesPayload{std::make_shared<const BoundExpression>(std::move(*bound)), std::move(names)};
  node.reads = std::move(reads);
  return lookup_add_node(plan, std::move(node));
}

// Bindings are appended, and a template covers a range of them by position. Binds must therefore
// come in an order that matches the template's end_binding.
void lookup_bind(FakePlanView& plan, TemplateId row_template, std::uint32_t column, std::uint32_t node) {
  FakeBinding binding;
  binding.templates = {row_template};
  binding.column = ColumnId{column};
  binding.node = node;
  plan.template_bindings.push_back(std::move(binding));
}

// Lab rows (USUBJID, PARAMCD, ADT, AVAL) looking up their subject's
// treatment start and arm in a subject input; S3 has no subject record.
struct LabSubjectFixture {
  FakePlanView plan;
  std::vector<FieldDescriptor> lab_fields{{"USUBJID", ColumnType::Str},
                                          {"PARAMCD", ColumnType::Str},
                                          {"ADT", ColumnType::Date},
                                          {"AVAL", ColumnType::Float}};
  std::vector<FieldDescriptor> subject_fields{
      {"USUBJID", ColumnType::Str}, {"TRTSDT", ColumnType::Date}, {"ARM", ColumnType::Str}};
  FakeRowSource lab{lab_fields,
                    {{lookup_text("S1"), lookup_text("S2"), lookup_text("S3"), lookup_text("S1"), lookup_text("S3")},
                     {lookup_text("HGB"), lookup_text("HGB"), lookup_text("HGB"), lookup_text("ALT"), lookup_text("ALT")},
                     {lookup_day(5), lookup_day(6), lookup_day(7), lookup_day(8), lookup_day(9)},
                     {1.0, 2.0, 3.0, 4.0, 5.0}},
                    5};
  // Stored column by column: the first list is all USUBJID values. A test that adds a subject must
  // push one cell to each of the three lists, because the row count is taken from the first list
  // alone.
  std::vector<std::vector<OwnedCell>> subject_columns{
      {lookup_text("S1"), lookup_text("S2")}, {lookup_day(1), lookup_day(2)}, {lookup_text("A"), lookup_text("B")}};

  LabSubjectFixture() {
    plan.output_columns = {{"USUBJID", ColumnType::Str},
                           {"ADT", ColumnType::Date},
                           {"TRTSDT", ColumnType::Date},
                           {"ARM", ColumnType::Str}};
    // The numbers are begin and end pairs, the end not included: templates 0 to 1, output columns
    // 0 to 4, and, as the last pair, relations 0 to 1. The pair test raises the last end when it
    // adds a second relation.
    plan.output = PlanRegion{0, 1, 0, 4, 0, 1, 0, 1, false, {}, {}};
    // Rows are identified by USUBJID and ADT; a failure quotes these two cells as its row key.
    plan.key_columns = {ColumnId{0}, ColumnId{1}};
    plan.driver_sources = {lab_fields};
    plan.output_inputs = {"DM"};
    plan.row_templates.push_back(FakeTemplate{0, DriverKind::Plain, {}, false, FilterKind::None, 0, 0, 4});
    // Output columns 0 and 1 copy lab columns 0 and 2, that is USUBJID and ADT. Columns 2 and 3 go
    // through the relation and read its fields 1 and 2, TRTSDT and ARM.
    lookup_bind(plan, TemplateId{0}, 0, lookup_source_node(plan, 0));
    lookup_bind(plan, TemplateId{0}, 1, lookup_source_node(plan, 2));
    lookup_bind(plan, TemplateId{0}, 2, relation_value_node(plan, 0, 1, "SUBJ"));
    lookup_bind(plan, TemplateId{0}, 3, relation_value_node(plan, 0, 2, "SUBJ"));
    PlanRelation entry;
    RelationDeclaration& declaration = entry.declaration;
    declaration.source = RelationSourceKind::Input;
    declaration.input = 0;
    declaration.name = "SUBJ";
    declaration.intermediate = "SUBJ";
    // The current side of the key is output column 0, which the first binding fills from the lab
    // row, and the other side is USUBJID in the subject table.
    declaration.key = {plain_key("USUBJID", 0, 0)};
    declaration.fields = subject_fields;
    plan.relation_entries.push_back(std::move(entry));
  }

  // Gives tests a place to change the declaration before the run. The reference points into the
  // vector of relations, so adding another relation can make it dangle.
  RelationDeclaration& declaration() { return plan.relation_entries[0].declaration; }

  struct Outcome {
    std::string frame;
    std::vector<HandlerUse> handlers;
    std::optional<ExecutionError> failure;
  };

  // The subject source is built here, from the columns as they stand now, so a test can add
  // records or alter the declaration up to this call. Each call starts with a new run state and an
  // empty frame.
  Outcome run() {
    const FakeRowSource subjects(subject_fields, subject_columns, subject_columns[0].size());
    RunState state(plan, lab, {&subjects}, nullptr, nullptr, HashSeed{11}, engine_reach());
    Frame frame = new_frame_builder(4);
    std::vector<TemplateRecord> records;
    Outcome outcome;
    auto ran = run_row_phase(state, frame, {}, records);
    // A failure is kept in the outcome and not asserted, since some cases expect one. The frame is
    // dumped either way with the rows it has.
    if (!ran) outcome.failure = ran.error();
    std::ostringstream text;
    for (std::uint64_t row = 0; row < frame.row_count(); ++row) {
      for (std::uint64_t column = 0; column < frame.column_count(); ++column) {
        text << (column ? " " : "") << lookup_cell_text(read_builder_cell(frame, row, column));
      }
      text << "\n";
    }
    outcome.frame = text.str();
    // Joins the handlers the plan declares with the counts gathered in this run.
    outcome.handlers = handler_use_report(plan.handlers(), clone_handler_registry(state.handlers));
    return outcome;
  }
};

TEST(LabSubjectLookup, SelectsPerRowAndCountsAbsentRows) {
  LabSubjectFixture fixture;
  const auto outcome = fixture.run();
  ASSERT_FALSE(outcome.failure.has_value());
  // Rows keep the lab's order. Both S1 rows take the same subject record, and both S3 rows stay in
  // the frame with missing values, so an unmatched key does not drop a row.
  EXPECT_EQ(outcome.frame,
            "S1 d5 d1 A\n"
            "S2 d6 d2 B\n"
            "S3 d7 . .\n"
            "S1 d8 d1 A\n"
            "S3 d9 . .\n");
  // Each of the two S3 rows reads two fields of the lookup: four uses.
  EXPECT_EQ(outcome.handlers, (std::vector<HandlerUse>{{"SUBJ.absent", 4, 0}}));
}

TEST(LabSubjectLookup, AbsentSubstituteAnswersUnmatchedRows) {
  LabSubjectFixture fixture;
  // The same date is stored twice in different forms: TRTSDT is a date column and prints as d28,
  // while ARM is a text column and holds the full date as text.
  fixture.declaration().absent = lookup_day(28);
  const auto outcome = fixture.run();
  ASSERT_FALSE(outcome.failure.has_value());
  // The substitute stands for every field read; ARM takes it as text.
  EXPECT_NE(outcome.frame.find("S3 d7 d28 2024-01-28\n"), std::string::npos) << outcome.frame;
}

TEST(LabSubjectLookup, FailuresBecomeTheirDiagnostics) {
  struct Case {
    const char* name;
    bool require_match;
    bool duplicate_subject;
    bool keep_last;
    std::optional<DiagnosticKind> kind;
    const char* frame_row;  // a row the frame holds when the run succeeds
    std::vector<HandlerUse> handlers;
  };
  // The added record is S1 with day 3 and arm C. Without a rule the two S1 records are a failure;
  // with keep last by TRTSDT, day 3 comes after day 1 and the first lab row reads d3 and C. The
  // two S3 rows still count four absent uses.
  const Case cases[] = {
      {"require_match fails on S3", true, false, false, DiagnosticKind::LookupUnmatchedKey, "", {}},
      {"two S1 records without a rule", false, true, false, DiagnosticKind::DatasetMultipleMatches, "", {}},
      {"keep last by TRTSDT", false, true, true, std::nullopt, "S1 d5 d3 C\n",
       {{"SUBJ.absent", 4, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabSubjectFixture fixture;
    fixture.declaration().require_match = c.require_match;
    if (c.duplicate_subject) {
      fixture.subject_columns[0].push_back(lookup_text("S1"));
      fixture.subject_columns[1].push_back(lookup_day(3));
      fixture.subject_columns[2].push_back(lookup_text("C"));
    }
    // The term orders by field 1, ascending, with missing values first, and the final true keeps
    // the last record of that order.
    if (c.keep_last) fixture.declaration().keep = RelationKeepRule{{RelationOrderTerm{1, false, true}}, true};
    const auto outcome = fixture.run();
    if (!c.kind) {
      ASSERT_FALSE(outcome.failure.has_value());
      EXPECT_NE(outcome.frame.find(c.frame_row), std::string::npos) << outcome.frame;
      EXPECT_EQ(outcome.handlers, c.handlers);
      continue;
    }
    ASSERT_TRUE(outcome.failure.has_value());
    // The conversion must recognise the failure as one of a relation's selection; for other kinds
    // it may give nothing, hence the check before the diagnostic is read.
    const std::optional<Diagnostic> diagnostic = relation_selection_diagnostic(*outcome.failure);
    ASSERT_TRUE(diagnostic.has_value());
    EXPECT_EQ(diagnostic->code, *c.kind);
    EXPECT_EQ(diagnostic->spec_paths, std::vector<std::string>{"intermediates.SUBJ"});
    EXPECT_EQ(diagnostic->context.find("dataset")->as_string(), "DM");
    EXPECT_EQ(diagnostic->context.find("intermediate")->as_string(), "SUBJ");
    // The first lab row is already ambiguous: it matches two S1 records, so the failure names S1
    // as the row's key.
    if (const auto* multiple = outcome.failure->get_if<execution_failure::MultipleMatches>()) {
      EXPECT_EQ(multiple->count, 2u);
      ASSERT_TRUE(multiple->row_key.has_value());
      EXPECT_EQ(multiple->row_key->front(), lookup_text("S1"));
    }
    // The failure carries the lookup key and the key of the row that asked. The first S3 row in
    // lab order has day 7, so that one is reported and not the later row with day 9.
    if (const auto* unmatched = outcome.failure->get_if<execution_failure::Unmatched>()) {
      EXPECT_EQ(unmatched->key, (std::vector<std::pair<std::string, OwnedCell>>{{"USUBJID", lookup_text("S3")}}));
      ASSERT_TRUE(unmatched->row_key.has_value());
      EXPECT_EQ(*unmatched->row_key, (RowKey{lookup_text("S3"), lookup_day(7)}));
    }
  }
}

TEST(LabSubjectLookup, RelationDrivenTemplateTakesTheSelectedRecords) {
  LabSubjectFixture fixture;
  FakePlanView& plan = fixture.plan;
  // One row per subject of arm A: the template reads the subject records.
  plan.template_bindings.clear();
  // The rows now come from the relation's selected records instead of the lab source. Source
  // columns in the bindings therefore count in the subject fields: 0 is USUBJID, 1 is TRTSDT and 2
  // is ARM.
  plan.row_templates[0].driver_relation = 0;
  plan.row_templates[0].end_binding = 4;
  lookup_bind(plan, TemplateId{0}, 0, lookup_source_node(plan, 0));
  lookup_bind(plan, TemplateId{0}, 1, lookup_source_node(plan, 1));
  // ADT and TRTSDT both read the subject's TRTSDT, which is why each expected line shows the same
  // day twice.
  lookup_bind(plan, TemplateId{0}, 2, lookup_source_node(plan, 1));
  lookup_bind(plan, TemplateId{0}, 3, lookup_source_node(plan, 2));
  RelationFilter filter;
  filter.node = filter_predicate_node(plan, "ARM = 'A'", {"ARM"});
  // Tells the filter where to find ARM: field 2 of the record under test. The entry stands at the
  // same position as the name given to the filter node.
  filter.names = {RelationFilterName{false, 2}};
  fixture.declaration().filter = std::move(filter);
  // S4 joins S1 in arm A, while S2 in arm B is filtered out. The output has two rows in record
  // order.
  fixture.subject_columns[0].push_back(lookup_text("S4"));
  fixture.subject_columns[1].push_back(lookup_day(4));
  fixture.subject_columns[2].push_back(lookup_text("A"));
  const auto outcome = fixture.run();
  ASSERT_FALSE(outcome.failure.has_value());
  EXPECT_EQ(outcome.frame, "S1 d1 d1 A\nS4 d4 d4 A\n");
}

// One relation over a small source, read directly for frame rows whose
// columns hold the current values: KEY, VALUE (the range value).
struct SelectionFixture {
  FakePlanView plan;
  std::vector<FieldDescriptor> source_fields{
      {"KEY", ColumnType::Float}, {"LOW", ColumnType::Int}, {"HIGH", ColumnType::Int}, {"FLAG", ColumnType::Str}};
  std::vector<std::vector<OwnedCell>> columns;
  Frame frame = new_frame_builder(2);

  SelectionFixture() {
    // The frame's KEY is an int while the source's is a float, so every numeric match made through
    // this fixture crosses the two types.
    plan.output_columns = {{"KEY", ColumnType::Int}, {"VALUE", ColumnType::Int}};
    plan.output = PlanRegion{0, 0, 0, 2, 0, 0, 0, 1, true, {}, {}};
    plan.output_inputs = {"SRC"};
    PlanRelation entry;
    entry.declaration.source = RelationSourceKind::Input;
    entry.declaration.name = "L";
    entry.declaration.intermediate = "L";
    entry.declaration.key = {plain_key("KEY", 0, 0)};
    entry.declaration.fields = source_fields;
    plan.relation_entries.push_back(std::move(entry));
  }
  RelationDeclaration& declaration() { return plan.relation_entries[0].declaration; }

  // The selected source row per frame row (-1 for none), or the failure.
  std::expected<std::vector<std::int64_t>, ExecutionError> select(
      std::vector<std::pair<OwnedCell, OwnedCell>> rows) {
    // Writes rows from position 0 on and gives each its own origin number, so no two rows share a
    // memo entry. It expects the empty frame of a new fixture: after a second call the cells would
    // go to the rows of the first one.
    for (std::uint64_t row = 0; row < rows.size(); ++row) {
      append_builder_row(frame, 0, RowOriginKind::BuiltRow, row, std::vector<std::uint64_t>{row});
      write_frame_owned_cell(frame, row, 0, rows[row].first);
      write_frame_owned_cell(frame, row, 1, rows[row].second);
    }
    // A fixture whose columns were never set counts as a source without rows.
    const FakeRowSource source(source_fields, columns, columns.empty() ? 0 : columns[0].size());
    RunState run(plan, source, {&source}, nullptr, nullptr, HashSeed{5}, engine_reach());
    const std::vector<FrameView> inputs{FrameView(frame_view::Source{&source})};
    ColumnEvaluationContext context;
    context.source = inputs[0];
    context.primary = inputs[0];
    context.frame = &frame;
    context.inputs = inputs;
    std::vector<std::int64_t> selected;
    for (std::uint64_t row = 0; row < rows.size(); ++row) {
      // Asks for field 0, but the value is used only to detect failure. The evaluation also
      // records which source row was chosen, and that entry is what the tests look at.
      auto value = evaluate_named_relation(run, context, RelationReference{false, 0, "L"}, 0, 0, row, true);
      if (!value) return std::unexpected(value.error());
      const auto result = relations_state(run).memo.find_result(0, row_origin(frame, row));
      // Both a recorded NoRow and a missing entry become -1, so a row whose key is missing needs
      // no case of its own.
      selected.push_back(result && result->status == RelationStatus::Selected ? static_cast<std::int64_t>(result->row) : -1);
    }
    return selected;
  }
};

// A key variable read through the collection of a declared input: the
// row's source rows are rows of that input's view only when the input
// drives the row's template.
TEST(RelationSelection, CollectionKeysReadOnlyTheDrivingInput) {
  const std::vector<std::vector<OwnedCell>> source{{3.0, 4.0},
                                                   {Missing{}, Missing{}},
                                                   {Missing{}, Missing{}},
                                                   {lookup_text("Y"), lookup_text("N")}};
  struct Case {
    const char* shows;
    std::uint32_t driver_source;
    std::uint32_t row_template;
    bool read;
  };
  // Only the first case has a template of this region whose driver is source 1, the declared
  // input. The others break one condition each: another driver, no template at all, or template 1
  // where the region ends before 1.
  const Case cases[] = {
      {"the input drives the template", 1, 0, true},
      {"the primary input drives the template", 0, 0, false},
      {"a row without template", 1, kNoRowTemplate, false},
      {"a template outside the region", 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    SelectionFixture fixture;
    fixture.columns = source;
    // One template but two driver sources, so that a template can name source 1, the declared
    // input, as its driver.
    fixture.plan.output = PlanRegion{0, 1, 0, 2, 0, 2, 0, 1, true, {}, {}};
    fixture.plan.row_templates.push_back(
        FakeTemplate{c.driver_source, DriverKind::Plain, {}, false, FilterKind::None, 0, 0, 0});
    RelationVariable variable;
    variable.name = "KEY";
    // The key comes from the row's source rows in input 0, column 0, instead of from a cell of the
    // frame.
    variable.collection = true;
    variable.input = 0;
    variable.request.field_name = "KEY";
    variable.request.column = 0;
    fixture.declaration().key = {
        SelectorPart{selector_part::Plain{std::move(variable)}, 0, "USUBJID"}};
    Frame& frame = fixture.frame;
    // Frame row 0 points at source row 1 and frame row 1 at source row 0. The crossing shows
    // whether the key is read at the recorded source row or merely at the frame row's own
    // position.
    for (std::uint64_t row = 0; row < 2; ++row) {
      append_builder_row(frame, c.row_template, RowOriginKind::BuiltRow, row,
                         std::vector<std::uint64_t>{1 - row});
    }
    const FakeRowSource input(fixture.source_fields, source, 2);
    RunState run(fixture.plan, input, {&input}, nullptr, nullptr, HashSeed{5}, engine_reach());
    // The primary view has the same fields but no rows, so a correct answer can come only from the
    // declared input.
    const FakeRowSource primary(fixture.source_fields, {{}, {}, {}, {}}, 0);
    const std::vector<FrameView> inputs{FrameView(frame_view::Source{&input})};
    ColumnEvaluationContext context;
    context.source = inputs[0];
    context.primary = FrameView(frame_view::Source{&primary});
    context.frame = &frame;
    context.inputs = inputs;
    for (std::uint64_t row = 0; row < 2; ++row) {
      // Field 3 is FLAG. Frame row 0 reads source row 1, whose key 4.0 selects the record with N;
      // frame row 1 reads key 3.0 and gets Y.
      auto value =
          evaluate_named_relation(run, context, RelationReference{false, 0, "L"}, 0, 3, row, true);
      if (c.read) {
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(lookup_cell_text(borrow_cell(*value)), row == 0 ? "N" : "Y");
      } else {
        // The refused read comes back as an Internal failure in the result; nothing is thrown to
        // the caller.
        ASSERT_FALSE(value.has_value());
        EXPECT_NE(value.error().get_if<execution_failure::Internal>(), nullptr);
      }
    }
  }
}

TEST(RelationSelection, KeyRangeFilterAndNearestDecideTheRecord) {
  // Source rows: KEY 3.0 in [1, 5] "Y"; KEY 3.0 in [6, missing] "N"; KEY 4.0
  // in [missing, 9] "Y".
  const std::vector<std::vector<OwnedCell>> source{{3.0, 3.0, 4.0},
                                                   {std::int64_t{1}, std::int64_t{6}, Missing{}},
                                                   {std::int64_t{5}, Missing{}, std::int64_t{9}},
                                                   {lookup_text("Y"), lookup_text("N"), lookup_text("Y")}};
  {
    SCOPED_TRACE("an int key finds float keys; a missing key reads nothing");
    SelectionFixture fixture;
    fixture.columns = source;
    // Key 3 matches source rows 0 and 1, so a keep rule is needed. With no order terms the source
    // order counts and the first, row 0, wins. Key 4 finds row 2.
    fixture.declaration().keep = RelationKeepRule{{}, false};
    auto selected = fixture.select({{std::int64_t{4}, Missing{}}, {Missing{}, Missing{}}, {std::int64_t{3}, Missing{}}});
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(*selected, (std::vector<std::int64_t>{2, -1, 0}));
  }
  {
    SCOPED_TRACE("bounds are inclusive; a missing bound cell drops the record");
    SelectionFixture fixture;
    fixture.columns = source;
    // Frame column 1 must lie between LOW and HIGH. Key 3 with 5 lies in [1, 5] and gives row 0.
    // With 6 that row is too low, and row 1, though it starts at 6, is dropped for its missing
    // HIGH. Key 4 with 9 fails on the missing LOW, and a missing value in the frame matches no
    // range.
    fixture.declaration().range = RelationRange{CurrentField{current_field::Column{1}}, 1, 2, {}, {}};
    auto selected = fixture.select({{std::int64_t{3}, std::int64_t{5}},
                                    {std::int64_t{3}, std::int64_t{6}},
                                    {std::int64_t{4}, std::int64_t{9}},
                                    {std::int64_t{3}, Missing{}}});
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(*selected, (std::vector<std::int64_t>{0, -1, -1, -1}));
  }
  {
    SCOPED_TRACE("a filter over the record keeps only true answers");
    SelectionFixture fixture;
    fixture.columns = source;
    RelationFilter filter;
    // Of the two records with key 3 only row 1 has N, so one match is left and no keep rule is
    // needed. The one record with key 4 has Y, and the row ends without a selection.
    filter.node = filter_predicate_node(fixture.plan, "FLAG = 'N'", {"FLAG"});
    filter.names = {RelationFilterName{false, 3}};
    fixture.declaration().filter = std::move(filter);
    auto selected = fixture.select({{std::int64_t{3}, Missing{}}, {std::int64_t{4}, Missing{}}});
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(*selected, (std::vector<std::int64_t>{1, -1}));
  }
  {
    SCOPED_TRACE("keep first by a descending term");
    SelectionFixture fixture;
    fixture.columns = source;
    // With LOW values 1 and 6 for key 3, descending order puts row 1 first. The value 2 belongs to
    // key 4 and must not take part.
    fixture.columns[1] = {std::int64_t{1}, std::int64_t{6}, std::int64_t{2}};
    fixture.declaration().keep = RelationKeepRule{{RelationOrderTerm{1, true, false}}, false};
    auto selected = fixture.select({{std::int64_t{3}, Missing{}}});
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(*selected, (std::vector<std::int64_t>{1}));
  }
  {
    SCOPED_TRACE("a text key against float keys is a key type conflict");
    SelectionFixture fixture;
    fixture.columns = source;
    // The text 3 is not converted to a number. The mismatch fails the selection, where a quiet
    // answer of no match would hide it.
    auto selected = fixture.select({{lookup_text("3"), Missing{}}});
    ASSERT_FALSE(selected.has_value());
    const auto* failure = selected.error().get_if<execution_failure::DiagnosticFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->diagnostic.code, DiagnosticKind::LookupKeyType);
  }
  {
    SCOPED_TRACE("filter findings recorded at binding fail every selection");
    SelectionFixture fixture;
    fixture.columns = source;
    RelationFilter filter;
    filter.node = filter_predicate_node(fixture.plan, "FLAG = 'N'", {"FLAG"});
    filter.names = {RelationFilterName{false, 3}};
    // The filter itself is usable and would select row 1, so the failure can come only from the
    // finding attached to it.
    filter.findings = {new_diagnostic_at_path(DiagnosticKind::LookupRangeTypes, "intermediates.L.filter")};
    fixture.declaration().filter = std::move(filter);
    auto selected = fixture.select({{std::int64_t{3}, Missing{}}});
    ASSERT_FALSE(selected.has_value());
    EXPECT_NE(selected.error().get_if<execution_failure::Findings>(), nullptr);
  }
}

// Two regions: the dataset's rows (SUBJ, AVAL, OUT) and the donor region of
// intermediate DER over a donor input (SUBJ, VAL) whose derived field D is
// VAL + the current row's AVAL.
struct DonorFixture {
  FakePlanView plan;
  std::vector<FieldDescriptor> donor_fields{{"SUBJ", ColumnType::Str}, {"VAL", ColumnType::Int}};
  std::vector<std::vector<OwnedCell>> donor_columns;
  Frame frame = new_frame_builder(3);
  std::uint32_t node = 0;

  explicit DonorFixture(std::uint32_t seed) {
    // The standard fixes the sequence of this generator for a given seed, so a failing seed can be
    // run again with the same data.
    std::mt19937 random(seed);
    const auto subject = [&](std::uint32_t number) { return OwnedCell(std::string("S") + std::to_string(number)); };
    donor_columns.resize(2);
    for (std::uint32_t number = 0; number < 12; ++number) {
      // Leaves some subjects without donor records. The others get one to three records, so the
      // keep rule has something to decide.
      if (random() % 4 == 0) continue;  // subjects without donor records
      const std::uint32_t copies = 1 + random() % 3;
      for (std::uint32_t copy = 0; copy < copies; ++copy) {
        donor_columns[0].push_back(subject(number));
        donor_columns[1].push_back(static_cast<std::int64_t>(random() % 100));
      }
    }
    for (std::uint64_t row = 0; row < 60; ++row) {
      append_builder_row(frame, 0, RowOriginKind::BuiltRow, row, std::vector<std::uint64_t>{row});
      // Subjects 12 and 13 can be drawn here but never exist in the donor table, which stops at
      // 11. Their rows are unmatched whatever the seed.
      write_frame_owned_cell(frame, row, 0, subject(random() % 14));
      write_frame_owned_cell(frame, row, 1, static_cast<std::int64_t>(random() % 7));
    }
    plan.output_columns = {{"SUBJ", ColumnType::Str}, {"AVAL", ColumnType::Int}, {"OUT", ColumnType::Int}};
    plan.output = PlanRegion{0, 1, 0, 3, 0, 1, 0, 1, true, {}, {}};
    plan.output_inputs = {"DONOR"};
    // Template 0 belongs to the dataset's rows and template 1 to the donor region, whose rows are
    // driven by source 1, the donor input.
    plan.row_templates.resize(2);
    plan.row_templates[1].driver_source = 1;
    plan.driver_sources = {{{"SUBJ", ColumnType::Str}, {"AVAL", ColumnType::Int}}, donor_fields};
    FakeRegion donor;
    // The donor region owns template 1 and plan columns 3 to 5: SUBJ, VAL and D. Column numbers
    // run on through the whole plan, so D is 5 here and not 2.
    donor.region = PlanRegion{1, 2, 3, 6, 1, 2, 1, 1, true, {}, {}};
    donor.columns = {{"SUBJ", ColumnType::Str}, {"VAL", ColumnType::Int}, {"D", ColumnType::Int}};
    // Only D has to be computed; SUBJ and VAL are copied from the donor record before it.
    donor.completion_order = {ColumnId{5}};
    donor.inputs = {"DONOR"};
    plan.extra_regions.push_back(std::move(donor));
    // Names and reads go in pairs. CUR is the first current field, which the declaration sets to
    // frame column 1, AVAL, and VAL is plan column 4. With VAL 40 and AVAL 3 the derived D is 43.
    const std::uint32_t derivation =
        filter_predicate_node(plan, "VAL + CUR", {"CUR", "VAL"}, ValueNodeKind::Formula, BindingMode::Value,
                       {NodeRead{ReadKind::CurrentValue, 0, 0}, NodeRead{ReadKind::Column, 4, 0}});
    lookup_bind(plan, TemplateId{1}, 5, derivation);
    // Field 2 of the relation is the derived D. The test therefore reads a value that depends on
    // the asking row as well as on the donor record.
    node = relation_value_node(plan, 0, 2, "DER");
    PlanRelation entry;
    entry.donor_region = 1;
    RelationDeclaration& declaration = entry.declaration;
    declaration.source = RelationSourceKind::Input;
    declaration.name = "DER";
    declaration.intermediate = "DER";
    declaration.key = {plain_key("SUBJ", 0, 0)};
    declaration.fields = {{"SUBJ", ColumnType::Str}, {"VAL", ColumnType::Int}, {"D", ColumnType::Int}};
    declaration.derived = true;
    declaration.current_fields = {CurrentField{current_field::Column{1}}};
    // The first two fields, SUBJ and VAL, come straight from the donor input; the one after them
    // is derived.
    declaration.stored_fields = 2;
    // Orders by D ascending and keeps the last, that is the largest. One row adds the same AVAL to
    // all its donor records, so the choice falls on the record with the largest VAL.
    declaration.keep = RelationKeepRule{{RelationOrderTerm{2, false, false}}, true};
    plan.relation_entries.push_back(std::move(entry));
  }

  struct Outcome {
    std::vector<std::string> values;
    std::vector<HandlerUse> handlers;
    std::vector<std::string> memo;
  };

  Outcome evaluate(bool row_at_a_time) {
    const FakeRowSource donor(donor_fields, donor_columns, donor_columns[0].size());
    RunState run(plan, donor, {&donor}, nullptr, nullptr, HashSeed{9}, engine_reach());
    // Set before the evaluation, since it picks the path that the evaluation takes. The run state
    // is new for each call, so one path cannot find answers left by the other.
    run.row_at_a_time = row_at_a_time;
    const std::vector<FrameView> inputs{FrameView(frame_view::Source{&donor})};
    ColumnEvaluationContext context;
    // The current values are read from the frame itself, through a window over all its rows.
    context.source = FrameView(frame_view::Window{&frame, 0, frame.row_count(), plan.output_columns});
    context.primary = inputs[0];
    context.frame = &frame;
    context.inputs = inputs;
    std::vector<std::uint64_t> rows(frame.row_count());
    for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
    auto column = evaluate_value_node(run, context, node, rows, true);
    QUELT_CHECK(column.has_value(), "the donor fixture evaluates");
    Outcome outcome;
    for (std::uint64_t row = 0; row < rows.size(); ++row) {
      outcome.values.push_back(lookup_cell_text(read_column_cell(*column, row)));
      const auto result = relations_state(run).memo.find_result(0, row_origin(frame, row));
      // A row without a donor record must have an entry too, as NoRow; an empty lookup means the
      // path forgot to record it.
      QUELT_CHECK(result.has_value(), "every row has its selection");
      const auto window = relations_state(run).memo.find_frame(0, row_origin(frame, row));
      // Notes the status and the VAL of the chosen record instead of its position. The selected
      // row counts from the start of the window, so the window's first row is added. Comparing the
      // cell keeps the check valid if the two paths lay out their donor frames differently.
      outcome.memo.push_back(std::to_string(static_cast<int>(result->status)) + "/" +
                             (result->status == RelationStatus::Selected && window
                                  ? lookup_cell_text(read_builder_cell(*window->frame, window->first + result->row, 1))
                                  : "-"));
    }
    outcome.handlers = handler_use_report(plan.handlers(), clone_handler_registry(run.handlers));
    return outcome;
  }
};

TEST(DerivedIntermediate, BatchAndPerRowPathsAgree) {
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    DonorFixture fixture(seed);
    const auto batch = fixture.evaluate(false);
    const auto per_row = fixture.evaluate(true);
    EXPECT_EQ(batch.values, per_row.values);
    EXPECT_EQ(batch.memo, per_row.memo);
    EXPECT_EQ(batch.handlers, per_row.handlers);
    // Every row of a subject with donor records gets VAL + AVAL of its
    // largest derived value.
    EXPECT_NE(std::count(batch.values.begin(), batch.values.end(), "."), 60);
  }
}

// A generated lookup over a source (KEY float or int, LOW, HIGH, FLAG, VAL)
// read for frame rows (KEY, VALUE): the batch pass against row by row. With
// `int_keys` every source key is an int (the index holds words) and the
// frame's keys are ints, integral floats and fractional floats; with
// `typed_keys` as well, the frame's keys are ints only (a column of typed
// ints, whose words the batch pass reads without cells). With `text_keys`
// every key on both sides is a text.
struct BatchLookupFixture {
  FakePlanView plan;
  std::vector<FieldDescriptor> source_fields{{"KEY", ColumnType::Float}, {"LOW", ColumnType::Int},
                                             {"HIGH", ColumnType::Int},  {"FLAG", ColumnType::Str},
                                             {"VAL", ColumnType::Int}};
  // Makes five empty columns, which the loop below fills by index.
  std::vector<std::vector<OwnedCell>> columns{5};
  Frame frame = new_frame_builder(2);
  std::uint32_t node = 0;

  explicit BatchLookupFixture(std::uint32_t seed, bool int_keys = false, bool typed_keys = false,
                              bool text_keys = false) {
    const auto text_key = [](std::int64_t key) { return OwnedCell(std::string("K") + std::to_string(key)); };
    if (text_keys) source_fields[0].type = ColumnType::Str;
    std::mt19937 random(seed);
    // Turns about one cell in nine into a missing one. It draws a number on each call, so adding
    // or removing a call changes all the data that follow for a seed.
    const auto maybe_missing = [&](OwnedCell cell) { return random() % 9 == 0 ? OwnedCell{} : cell; };
    for (std::int64_t key = 0; key < 8; ++key) {
      // Zero to three records per key, so a seed can hold unmatched keys, single matches and
      // several matches.
      const std::uint32_t copies = random() % 4;  // keys without records too
      for (std::uint32_t copy = 0; copy < copies; ++copy) {
        const std::int64_t low = random() % 10;
        // Float keys stand for int keys: 3.0 is found by 3.
        const bool as_float = random() % 2 != 0 && !int_keys;
        columns[0].push_back(text_keys  ? text_key(key)
                             : as_float ? OwnedCell(static_cast<double>(key))
                                        : OwnedCell(key));
        columns[1].push_back(maybe_missing(low));
        // The upper bound lies 0 to 5 above the lower one, so a range is never reversed. The two
        // cells go missing independently of each other.
        columns[2].push_back(maybe_missing(low + static_cast<std::int64_t>(random() % 6)));
        columns[3].push_back(lookup_text(random() % 3 ? "Y" : "N"));
        // VAL is the record's own position in the source. It has no ties as an order term, and the
        // value read back tells which record was chosen.
        columns[4].push_back(static_cast<std::int64_t>(columns[4].size()));
      }
    }
    for (std::uint64_t row = 0; row < 80; ++row) {
      // Rows of the same origin share their memo entry.
      append_builder_row(frame, 0, RowOriginKind::BuiltRow, row % 70,
                         std::vector<std::uint64_t>{row});
      // Keys 8 and 9 are never in the source, so a part of the rows stays unmatched for every
      // seed.
      const auto key = static_cast<std::int64_t>(random() % 10);
      OwnedCell key_cell = text_keys ? text_key(key) : OwnedCell(key);
      if (int_keys && !typed_keys && row % 3 == 1) key_cell = static_cast<double>(key);
      // Comes after the integral float and wins where both apply: row 16 fits both tests and gets
      // the fraction. A key such as 4.5 can match no int key, so the word index must not round it
      // to 4.
      if (int_keys && !typed_keys && row % 7 == 2) key_cell = static_cast<double>(key) + 0.5;
      write_frame_owned_cell(frame, row, 0, maybe_missing(std::move(key_cell)));
      write_frame_owned_cell(frame, row, 1, maybe_missing(static_cast<std::int64_t>(random() % 14)));
    }
    plan.output_columns = {{"KEY", text_keys ? ColumnType::Str : ColumnType::Int},
                           {"VALUE", ColumnType::Int}};
    plan.output = PlanRegion{0, 0, 0, 2, 0, 1, 0, 1, true, {}, {}};
    plan.output_inputs = {"SRC"};
    // Reads field 4, VAL, through relation 0, which is added below. The node holds only numbers,
    // so the order of the two does not matter.
    node = relation_value_node(plan, 0, 4, "L");
    PlanRelation entry;
    entry.declaration.source = RelationSourceKind::Input;
    entry.declaration.name = "L";
    entry.declaration.intermediate = "L";
    entry.declaration.key = {plain_key("KEY", 0, 0)};
    entry.declaration.fields = source_fields;
    plan.relation_entries.push_back(std::move(entry));
  }
  RelationDeclaration& declaration() { return plan.relation_entries[0].declaration; }

  struct Outcome {
    bool batched = false;
    bool word_index = false;  // the batch pass probed an index of words
    std::vector<std::string> values;
    std::vector<std::string> memo;
    std::vector<HandlerUse> handlers;
    std::optional<ExecutionError> failure;
    // Compares every member, including the two flags that describe only the batch pass. The test
    // has to level those before it compares two outcomes.
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  // The rows in frame order; some twice, as a stage may list them.
  Outcome evaluate(bool batch) {
    const FakeRowSource source(source_fields, columns, columns[0].size());
    RunState run(plan, source, {&source}, nullptr, nullptr, HashSeed{3}, engine_reach());
    const std::vector<FrameView> inputs{FrameView(frame_view::Source{&source})};
    ColumnEvaluationContext context;
    context.source = inputs[0];
    context.primary = inputs[0];
    context.frame = &frame;
    context.inputs = inputs;
    std::vector<std::uint64_t> rows(frame.row_count());
    for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
    // Lists row 3 a second time, giving 81 values for 80 rows. The batch pass must answer by
    // position in the list and not by row number.
    rows.push_back(3);
    Outcome outcome;
    // Only a starting value, needed because the type has no empty state; both branches replace it.
    std::expected<ColumnBuffer, ExecutionError> column = std::unexpected(ExecutionError(execution_failure::Internal{}));
    if (batch) {
      // Calls the batch pass directly, so the test can see whether it answered or declined.
      auto selected = evaluate_relation_rows_batch(run, context, {RelationReference{true, node, "L"}, 0, 4, true}, rows);
      outcome.batched = selected.has_value();
      // Read before the fallback can run, so it shows the index the batch pass itself used. An
      // index that lists word kinds holds int keys as words; an empty list means keys kept as
      // bytes.
      const SlotIndex& probed = relations_state(run).memo.slot(0).selection_index;
      outcome.word_index = probed.index != nullptr && !probed.index->word_kinds().empty();
      // When the batch pass declines, the ordinary evaluation runs on the same state and supplies
      // the failure that the outcome reports.
      column = selected ? std::move(*selected) : evaluate_value_node(run, context, node, rows, true);
    } else {
      run.row_at_a_time = true;
      column = evaluate_value_node(run, context, node, rows, true);
    }
    if (!column) {
      outcome.failure = column.error();
    } else {
      for (std::uint64_t position = 0; position < rows.size(); ++position)
        outcome.values.push_back(lookup_cell_text(read_column_cell(*column, position)));
    }
    // The entries are gathered after a failure as well, with a dash for a row that has none. The
    // two ways must therefore agree on which rows were settled before the failure.
    for (std::uint64_t row = 0; row < frame.row_count(); ++row) {
      const auto result = relations_state(run).memo.find_result(0, row_origin(frame, row));
      outcome.memo.push_back(result ? std::to_string(static_cast<int>(result->status)) + "/" +
                                          std::to_string(result->row)
                                    : "-");
    }
    outcome.handlers = handler_use_report(plan.handlers(), clone_handler_registry(run.handlers));
    return outcome;
  }
};

TEST(LookupBatch, BatchAndPerRowSelectionsAgree) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below can capture nothing and get the declaration
    // and the plan as arguments.
    void (*shape)(RelationDeclaration&, FakePlanView&);
    bool fails;  // some seeds fail, which the row-by-row pass reports
    bool key_bound = false;  // a range bound is the key column, so keys are numbers
  };
  const Case cases[] = {
      {"between, keep first by VAL descending",
       [](RelationDeclaration& d, FakePlanView&) {
         // VALUE must lie between LOW and HIGH, fields 1 and 2. Among the records left, the one
         // with the highest VAL is first in descending order and is kept.
         d.range = RelationRange{CurrentField{current_field::Column{1}}, 1, 2, {}, {}};
         d.keep = RelationKeepRule{{RelationOrderTerm{4, true, false}}, false};
       },
       false},
      {"a filter, keep last, an absent substitute",
       [](RelationDeclaration& d, FakePlanView& plan) {
         RelationFilter filter;
         // Adds a node to the plan after the fixture has made its own, which keeps its number.
         filter.node = filter_predicate_node(plan, "FLAG = 'Y'", {"FLAG"});
         filter.names = {RelationFilterName{false, 3}};
         d.filter = std::move(filter);
         d.keep = RelationKeepRule{{}, true};
         // Unmatched rows read -1, a value no record has, so a substitute cannot be taken for a
         // real VAL.
         d.absent = OwnedCell(std::int64_t{-1});
       },
       false},
      {"keep last by LOW, missing first, then by VAL descending",
       [](RelationDeclaration& d, FakePlanView&) {
         // Ties in LOW, or several missing ones, are settled by VAL descending. As the last record
         // is kept, the smallest VAL among equal LOW values wins.
         d.keep = RelationKeepRule{{RelationOrderTerm{1, false, true}, RelationOrderTerm{4, true, false}}, true};
       },
       false},
      {"keep first by LOW descending, missing last",
       [](RelationDeclaration& d, FakePlanView&) {
         d.keep = RelationKeepRule{{RelationOrderTerm{1, true, false}}, false};
       },
       false},
      {"a lower bound only, several matches without a rule",
       [](RelationDeclaration& d, FakePlanView&) {
         // With the upper bound left out, more records pass, and no keep rule settles them. A seed
         // with two matches for a row then fails.
         d.range = RelationRange{CurrentField{current_field::Column{1}}, 1, std::nullopt, {}, {}};
       },
       true},
      {"require_match",
       [](RelationDeclaration& d, FakePlanView&) {
         // The keep rule removes failures from several matches, so in this case only an unmatched
         // key can fail.
         d.keep = RelationKeepRule{{}, false};
         d.require_match = true;
       },
       true},
      {"an upper bound column of floats and ints is tested cell by cell",
       [](RelationDeclaration& d, FakePlanView&) {
         // The lower bound is VAL and the upper bound is KEY itself. KEY mixes floats and ints in
         // the first key shape, so this column cannot be compared as one typed run.
         d.range = RelationRange{CurrentField{current_field::Column{1}}, 4, 0, {}, {}};
         d.keep = RelationKeepRule{{}, true};
       },
       false, true},
  };
  for (const Case& c : cases) {
    // Int keys take the index of words; float and int keys mixed, and
    // texts, keep bytes.
    struct KeyShape {
      bool int_keys;
      bool typed_keys;
      bool text_keys;
    };
    const KeyShape key_shapes[] = {
        {false, false, false}, {true, false, false}, {true, true, false}, {false, false, true}};
    for (const auto& [int_keys, typed_keys, text_keys] : key_shapes) {
      // With text keys the upper bound would be a text compared with a number, which is not what
      // this case is about.
      if (text_keys && c.key_bound) continue;
      int failures = 0;
      for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(std::string(c.name) + (int_keys ? " int keys" : "") + (typed_keys ? " typed" : "") +
                     (text_keys ? " text keys" : "") + " seed " + std::to_string(seed));
        BatchLookupFixture fixture(seed, int_keys, typed_keys, text_keys);
        c.shape(fixture.declaration(), fixture.plan);
        const auto batch = fixture.evaluate(true);
        // Evaluates the same fixture again. The frame and the plan are shared, while the memo and
        // the handler counts start afresh.
        auto per_row = fixture.evaluate(false);
        failures += batch.failure.has_value() ? 1 : 0;
        // The batch pass answers unless a row fails.
        EXPECT_EQ(batch.batched, !batch.failure.has_value());
        if (batch.batched) {
          // Int keys use words whether the frame's keys are typed or mixed with floats; the
          // source's keys alone decide the index.
          EXPECT_EQ(batch.word_index, int_keys);
        }
        // The row-by-row pass leaves both flags false. Copying them over limits the comparison to
        // values, memo entries, handler counts and the failure.
        per_row.batched = batch.batched;
        per_row.word_index = batch.word_index;
        EXPECT_EQ(batch, per_row);
      }
      // Some seed must fail in these cases. Otherwise the agreement on failures would never have
      // been put to the test.
      if (c.fails) {
        EXPECT_GT(failures, 0) << c.name;
      } else {
        EXPECT_EQ(failures, 0) << c.name;
      }
    }
  }
}

TEST(DerivedIntermediate, DonorInputsMapByNameAndLimitsCoverTheWholeDonorView) {
  DonorFixture fixture(1);
  // Claims 10000001 rows, one above the limit, while the columns hold only a few cells. The
  // refusal has to rest on the count.
  const FakeRowSource donor(fixture.donor_fields, fixture.donor_columns, 10000001);
  RunState run(fixture.plan, donor, {&donor}, nullptr, nullptr, HashSeed{9}, engine_reach());
  const std::vector<FrameView> inputs{FrameView(frame_view::Source{&donor})};
  ColumnEvaluationContext context;
  context.primary = inputs[0];
  context.frame = &fixture.frame;
  context.inputs = inputs;
  // The list of given rows is empty, yet the limit applies: it measures the whole donor view and
  // not the rows asked for.
  auto built = build_donor_frame(run, context, 0, inputs[0], {}, 0, DonorRows{DonorRows::Form::Given, {}});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), ExecutionError(execution_failure::PathLimit{{"DER"}, LimitResource::Rows, 10000000, 10000001}));
  // A donor input the caller does not declare would read another table.
  fixture.plan.output_inputs = {"OTHER"};
  // The donor region asks for DONOR and the calling region now offers only OTHER. Matching by
  // position would silently pair the two, so the mapping goes by name and throws when the name is
  // not there.
  EXPECT_THROW((void)map_donor_inputs(fixture.plan.region(1), fixture.plan.region(0), context), InternalError);
}

// A pair of the lab rows with the subject records on USUBJID; with
// `complete_left` the left key is a column its completing region derives.
std::string pair_frame_dump(bool complete_left) {
  LabSubjectFixture fixture;
  // A second S1 record, so that one lab row has two partners and the pair must yield a row for
  // each.
  fixture.subject_columns[0].push_back(lookup_text("S1"));
  fixture.subject_columns[1].push_back(lookup_day(3));
  fixture.subject_columns[2].push_back(lookup_text("C"));
  // Four lab rows replace the fixture's five. The second has no subject and the fourth names S3,
  // which the subject table lacks, so only the first and third can form pairs.
  fixture.lab = FakeRowSource(fixture.lab_fields,
                              {{lookup_text("S1"), Missing{}, lookup_text("S2"), lookup_text("S3")},
                               {lookup_text("HGB"), lookup_text("HGB"), lookup_text("ALT"), lookup_text("ALT")},
                               {lookup_day(5), lookup_day(6), lookup_day(7), lookup_day(8)},
                               {1.0, 2.0, 3.0, 4.0}},
                              4);
  PlanRelation pair;
  pair.declaration.source = RelationSourceKind::Pair;
  pair.declaration.name = "LBDM";
  pair.declaration.intermediate = "LBDM";
  PairDeclaration joined;
  joined.left = PairSideRef{false, 0};
  // The left side brings USUBJID and PARAMCD from the lab rows, which take joined places 0 and 1.
  joined.left_columns = {0, 1};
  joined.right = PairSideRef{false, 1};
  joined.right_columns = {1, 2};
  // The left key is place 0, the copied USUBJID, or place 2 when the side is completed: the
  // derived SUBJKEY follows the two copied columns.
  joined.key_parts = {PairKeyPart{complete_left, complete_left ? 2u : 0u, "intermediates.LBDM.key.USUBJID",
                                  "USUBJID", 4}};
  joined.left_completion = complete_left;
  if (complete_left) {
    // Region 1 holds the left columns and SUBJKEY, read from the copied
    // USUBJID.
    FakeRegion completing;
    // Owns template 1 and plan columns 4 to 6, following the output's columns 0 to 3. Its pair of
    // relation numbers is 2 to 2, which means it has none.
    completing.region = PlanRegion{1, 2, 4, 7, 1, 2, 2, 2, true, {}, {}};
    completing.columns = {{"USUBJID", ColumnType::Str}, {"PARAMCD", ColumnType::Str}, {"SUBJKEY", ColumnType::Str}};
    // Only SUBJKEY, plan column 6, is computed; the two columns before it are copies of the left
    // side.
    completing.completion_order = {ColumnId{6}};
    fixture.plan.extra_regions.push_back(std::move(completing));
    fixture.plan.row_templates.resize(2);
    fixture.plan.row_templates[1].driver_source = 1;
    fixture.plan.driver_sources.push_back(fixture.lab_fields);
    // Source column 0 is the lab's USUBJID, so SUBJKEY equals it and the completed pair must give
    // the same dump as the plain one.
    lookup_bind(fixture.plan, TemplateId{1}, 6, lookup_source_node(fixture.plan, 0));
    pair.completing_region = 1;
  }
  // Two left columns, then three right ones. The right key gets a name of its own because USUBJID
  // is already taken by the left side. SUBJKEY is not listed: it serves the join and does not
  // appear in the result.
  joined.joined_columns = {{"USUBJID", ColumnType::Str}, {"PARAMCD", ColumnType::Str},
                           {"TRTSDT", ColumnType::Date}, {"ARM", ColumnType::Str},
                           {"DM_USUBJID", ColumnType::Str}};
  // The right key is the subject's USUBJID: joined reference 4 is right
  // column 2 of [TRTSDT, ARM, USUBJID].
  joined.right_columns = {1, 2, 0};
  pair.declaration.pair = joined;
  fixture.plan.relation_entries.push_back(std::move(pair));
  // The pair is relation 1. The output's range of relations has to grow to include it.
  fixture.plan.output.end_relation = 2;

  const FakeRowSource subjects(fixture.subject_fields, fixture.subject_columns, fixture.subject_columns[0].size());
  RunState run(fixture.plan, fixture.lab, {&subjects}, nullptr, nullptr, HashSeed{13},
               engine_reach());
  const std::vector<FrameView> inputs{FrameView(frame_view::Source{&subjects})};
  // The dataset's frame stays empty, since a pair joins whole tables and needs no current row.
  Frame frame = new_frame_builder(4);
  ColumnEvaluationContext context;
  context.primary = FrameView(frame_view::Source{&fixture.lab});
  context.source = context.primary;
  context.frame = &frame;
  context.inputs = inputs;
  auto window = materialize_relation_frame(run, context, 1);
  QUELT_CHECK(window.has_value(), "the pair materialises");
  std::ostringstream dump;
  const FrameView view = relation_frame_view(*window);
  for (std::uint64_t row = 0; row < window->rows; ++row) {
    for (std::uint64_t column = 0; column < 5; ++column) {
      dump << (column ? " " : "") << lookup_cell_text(*read_frame_cell(view, row, column));
    }
    // The origin is the joined row's own position. It differs for two rows made from the same lab
    // row, which keeps their memo entries apart.
    dump << " origin " << row_origin(*window->frame, row).value << "\n";
  }
  // A second read answers the same shared frame.
  auto again = materialize_relation_frame(run, context, 1);
  // Adds a line to the dump if the second read fails or builds another frame, so the comparison of
  // texts catches it as well.
  if (!again || again->frame != window->frame) dump << "a second frame\n";
  return dump.str();
}

TEST(PairRelation, JoinedFrameHoldsOneRowPerMatchingPair) {
  // Left rows come in lab order, and under each the matching subjects in their own order: S1 with
  // day 1, then the added S1 with day 3. Rows with a missing or unknown key leave nothing.
  const std::string expected =
      "S1 HGB d1 A S1 origin 0\n"
      "S1 HGB d3 C S1 origin 1\n"
      "S2 ALT d2 B S2 origin 2\n";
  EXPECT_EQ(pair_frame_dump(false), expected);
  EXPECT_EQ(pair_frame_dump(true), expected);
}

// Every verification leaves its result, in plan order, whatever its
// severity: an error fails the run only at its end. Warnings also leave
// findings.
TEST(IntermediateVerification, EveryVerificationLeavesItsResultAndWarningsLeaveFindings) {
  LabSubjectFixture fixture;
  fixture.subject_columns[0].push_back(lookup_text("S1"));
  fixture.subject_columns[1].push_back(lookup_day(3));
  fixture.subject_columns[2].push_back(lookup_text("A"));
  RelationDeclaration& declaration = fixture.declaration();
  // The number after the path is the sequence and the closing flag marks a warning. The first
  // verification names ARM twice, has sequence 2 and warns; the second, on USUBJID, is the only
  // error; the third checks TRTSDT and warns.
  declaration.verifications = {
      RelationVerification{"intermediates.SUBJ.verifications[0]", 2, std::string("ONE_ARM"), {2, 2}, true},
      RelationVerification{"intermediates.SUBJ.verifications[1]", 1, std::nullopt, {0}, false},
      RelationVerification{"intermediates.SUBJ.verifications[2]", 1, std::nullopt, {1}, true},
  };
  const FakeRowSource subjects(fixture.subject_fields, fixture.subject_columns, fixture.subject_columns[0].size());
  RunState run(fixture.plan, fixture.lab, {&subjects}, nullptr, nullptr, HashSeed{17},
               engine_reach());
  const std::vector<FrameView> inputs{FrameView(frame_view::Source{&subjects})};
  Frame frame = new_frame_builder(4);
  CheckResults check_results;
  // With true as the second argument this relation is passed over: the call succeeds and leaves
  // neither results nor findings.
  EXPECT_TRUE(verify_intermediates(run, true, frame, inputs, check_results).has_value());
  EXPECT_TRUE(relations_state(run).intermediate_findings.empty());

  EXPECT_TRUE(check_results.empty());
  ASSERT_TRUE(verify_intermediates(run, false, frame, inputs, check_results).has_value());
  ASSERT_EQ(check_results.size(), 3u);
  std::vector<std::string> ids;
  for (const CheckResult& result : check_results) ids.push_back(result.id);
  // Sequence goes before position. Verifications 1 and 2 share sequence 1 and keep their listed
  // order; verification 0 has sequence 2 and comes last.
  EXPECT_EQ(ids, (std::vector<std::string>{"intermediates.SUBJ.verifications[1]",
                                           "intermediates.SUBJ.verifications[2]",
                                           "intermediates.SUBJ.verifications[0]"}));
  // The error: S1 repeats, in two groups of subjects; the repeated ARM keeps its
  // value once per listed column.
  const CheckResult& duplicate = check_results[0];
  EXPECT_EQ(duplicate.kind, static_cast<std::uint16_t>(DiagnosticKind::IntermediateDuplicateRecords));
  // The three records form two groups, S1 and S2, and one of them repeats. Both figures count
  // groups, not records.
  EXPECT_EQ(duplicate.failure_count, 1u);
  EXPECT_EQ(duplicate.evaluated, 2u);
  // The row given is the first record of the repeated group: S1 stands at 0 and again at 2.
  EXPECT_EQ(testing::failing_keys_json(duplicate.failing_keys), R"([{"key":["S1"],"row":0}])");
  EXPECT_EQ(testing::failing_keys_json(check_results[2].failing_keys),
            R"([{"key":["A","A"],"row":0}])");
  // Verified again, the relation's results replace its earlier ones.
  ASSERT_TRUE(verify_intermediates(run, false, frame, inputs, check_results).has_value());
  EXPECT_EQ(check_results.size(), 3u);
  // Warnings by sequence, then position: [2] before [0]; ARM repeats (A),
  // TRTSDT does not.
  ASSERT_EQ(relations_state(run).intermediate_findings.size(), 2u);
  EXPECT_EQ(relations_state(run).intermediate_findings[0].spec_path, "intermediates.SUBJ.verifications[2]");
  EXPECT_EQ(relations_state(run).intermediate_findings[0].duplicate_groups, 0u);
  // The three treatment dates differ, so there are three groups and no repeat. The finding is
  // still recorded.
  EXPECT_EQ(relations_state(run).intermediate_findings[0].groups, 3u);
  // Here the repeated A is listed once even though its column is named twice, unlike the key in
  // the check result.
  EXPECT_EQ(relations_state(run).intermediate_findings[1].duplicates, (std::vector<std::vector<OwnedCell>>{{lookup_text("A")}}));
  // The selection replaced the relation's filter answers.
  EXPECT_EQ(relations_state(run).memo.slot(0).filter_answers, (std::vector<std::uint8_t>{1, 1, 1}));
}

}  // namespace
}  // namespace quelt

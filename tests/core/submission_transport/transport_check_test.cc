/*
 * Drives check_transport_artifact, which compares a held artifact with the composed section and
 * dataset it was published from and returns the first finding or nothing. Small builders make
 * sections, datasets and columns, and outcome turns a result into one text, so a test compares
 * kind, path and context at once. The cases fix the order of the steps: limits, emptiness and
 * headers are settled before cells are read, then the vocabulary pass runs over codelists and
 * inventory, then the value rules of the transport. Later tests call entry_selects_row, the
 * codelist index and boolean_cell_diagnostic directly.
 */
#include "core/submission_transport/transport_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/codelist_source/codelist_item.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/submission_transport/codelist_value_index.h"
#include "core/submission_transport/held_artifact.h"
#include "transport_fixture.h"

namespace quelt {
namespace {

using transport_testing::artifact_of;
using transport_testing::column_of;
using transport_testing::empty_table;
using transport_testing::headers_of;

// "Kind at path {context}".
std::string describe(const PathDiagnostic& finding) {
  return std::string(diagnostic_kind_name(finding.kind)) + " at " + finding.spec_path + " " +
         to_compact_json(JsonValue::object(finding.context));
}

// Gives success and failure the same type, so that tables of cases can hold "passes" next to full
// finding texts.
std::string outcome(const std::expected<void, PathDiagnostic>& result) {
  return result ? "passes" : describe(result.error());
}

// The item list is optional. emplace makes it present before values are added, which sets such a
// codelist apart from one that has no list at all, like CL.MEDDRA in section().
ComposedCodelist codelist_of(std::string id, std::vector<OwnedCell> values) {
  ComposedCodelist composed;
  composed.codelist.id.text = std::move(id);
  composed.codelist.items.emplace();
  for (OwnedCell& value : values) {
    CodelistItem item;
    item.value = std::move(value);
    composed.codelist.items->items.push_back(std::move(item));
  }
  return composed;
}

// Only the id is stored on the column; it is looked up in the section's codelists during the
// check. An id that the section does not hold is therefore possible, and one test binds
// CL.NOT.IN.SECTION.
ComposedColumn bound_column(std::string name, ColumnType type, std::string codelist) {
  ComposedColumn column = column_of(std::move(name), type);
  testing::submission_of(column).codelist = testing::submission_text(std::move(codelist));
  return column;
}

ComposedColumn inventory_column(std::string name, ColumnType type) {
  ComposedColumn column = column_of(std::move(name), type);
  testing::submission_of(column).inventory_vocabulary = Located<bool>{true, {}};
  return column;
}

// The sequence is fixed at 1, so a dataset built here should have at most one such column. Its
// name and cell appear in findings as key_columns and key_values.
ComposedColumn key_column(std::string name) {
  ComposedColumn column = column_of(std::move(name), ColumnType::Str);
  column.key_sequence = 1;
  return column;
}

// Passing std::nullopt as transport builds a section for which the check asks nothing. The
// defaults, Submission and Sdtm, matter for the value rules, which change with context and model.
ComposedDefine section(std::optional<TransportKind> transport,
                       DefineContext context = DefineContext::Submission,
                       SectionModel model = SectionModel::Sdtm) {
  ComposedDefine define;
  define.section.transport = transport;
  define.section.context = context;
  define.section.model = model;
  define.codelists.push_back(codelist_of("CL.YN", {std::string("Y"), std::string("N")}));
  // The item is the number 3.0, not a text, so that integer, float and text cells can be matched
  // against it.
  define.codelists.push_back(codelist_of("CL.THREE", {3.0}));
  define.codelists.push_back(codelist_of("CL.WEIGHT", {std::string("KG")}));
  // A codelist with an id but no item list stands for an external dictionary, whose values are not
  // enumerated in the section.
  ComposedCodelist dictionary;
  dictionary.codelist.id.text = "CL.MEDDRA";
  define.codelists.push_back(std::move(dictionary));
  define.declared_domains = {"AE", "DM"};
  return define;
}

// The name and the artifact path are constants because they are repeated inside the expected
// finding texts. A where condition refers to its column by position in this list, so reordering
// columns means changing those positions as well.
ComposedDataset dataset_of(std::vector<ComposedColumn> columns) {
  ComposedDataset dataset;
  dataset.name = "AE";
  dataset.artifact = "out/ae.csv";
  dataset.columns = std::move(columns);
  return dataset;
}

// The finding for a cell that the artifact claims to have but its table cannot deliver. Tests with
// an empty table also use it as proof that the check got past the earlier steps and tried to read.
const std::string kAccess =
    R"(ProducerContractMismatch at datasets.AE.artifact {"artifact":"out/ae.csv","dataset":"AE","detail":"held artifact access"})";

TEST(TransportCheck, LimitsComeBeforeAnyCellAtTheirEdges) {
  const ComposedDefine define = section(TransportKind::Xpt);
  // Each limit is tried at its edge. 1000 columns by 640,000 rows is exactly 640,000,000 cells and
  // passes, while 179 by 3,575,419 is 640,000,001 and fails. With 10,001 columns and 64,000 rows
  // both the column and the cell limit are exceeded, and the column limit is the one reported.
  const struct {
    std::uint64_t columns;
    std::uint64_t rows;
    std::string expected;
  } cases[] = {
      // Passing the limits, an artifact without cells fails on its first read.
      {1024, 0,
       R"(SubmissionTransportEmpty at datasets.AE.artifact {"artifact":"out/ae.csv","dataset":"AE","detail":"a dataset without rows must declare has_no_data"})"},
      {1025, 0,
       R"(ApplicationRejected at datasets.AE.transport {"actual":1025,"code":"resource_limit","detail":"columns: required 1025, limit 1024","limit":1024,"resource":"columns","step":"define"})"},
      {1, 10'000'000, kAccess},
      {1, 10'000'001,
       R"(ApplicationRejected at datasets.AE.transport {"actual":10000001,"code":"resource_limit","detail":"table_rows: required 10000001, limit 10000000","limit":10000000,"resource":"table_rows","step":"define"})"},
      {10'001, 64'000,
       R"(ApplicationRejected at datasets.AE.transport {"actual":10001,"code":"resource_limit","detail":"columns: required 10001, limit 1024","limit":1024,"resource":"columns","step":"define"})"},
      {1000, 640'000, kAccess},
      {179, 3'575'419,
       R"(ApplicationRejected at datasets.AE.transport {"actual":640000001,"code":"resource_limit","detail":"table_cells: required 640000001, limit 640000000","limit":640000000,"resource":"table_cells","step":"define"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns, " + std::to_string(c.rows) + " rows");
    std::vector<ComposedColumn> columns;
    for (std::uint64_t index = 0; index < c.columns; ++index) {
      columns.push_back(column_of("C" + std::to_string(index), ColumnType::Str));
    }
    const ComposedDataset dataset = dataset_of(std::move(columns));
    // The row count is only claimed and the table behind it is empty, so hundreds of millions of
    // cells need not be built. A check that read cells before testing the limits would give
    // kAccess in the rejected cases.
    const HeldArtifact artifact(headers_of(dataset), c.rows, empty_table());
    EXPECT_EQ(outcome(check_transport_artifact(define, dataset, artifact)), c.expected);
  }
}

TEST(TransportCheck, HeadersMustFollowTheOutputContract) {
  const ComposedDefine define = section(TransportKind::Xpt);
  const ComposedDataset dataset =
      dataset_of({column_of("AESEQ", ColumnType::Int), column_of("AETERM", ColumnType::Str)});
  const std::string prefix =
      R"(ProducerContractMismatch at datasets.AE.artifact {"artifact":"out/ae.csv","dataset":"AE","detail":")";
  // Two details are told apart. A wrong name, order or number of fields gives "fields or order";
  // when the names line up and only a type differs, the text also mentions types.
  const struct {
    const char* what;
    std::vector<ColumnField> headers;
    std::string expected;
  } cases[] = {
      {"reordered",
       {{"AETERM", ColumnKind::Str}, {"AESEQ", ColumnKind::Int}},
       prefix + R"(published artifact fields or order differ from the output contract"})"},
      {"one column short",
       {{"AESEQ", ColumnKind::Int}},
       prefix + R"(published artifact fields or order differ from the output contract"})"},
      {"a float declared int",
       {{"AESEQ", ColumnKind::Float}, {"AETERM", ColumnKind::Str}},
       prefix + R"(published artifact fields, order or types differ from the output contract"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One row is claimed over an empty table, so the header finding can only appear if headers are
    // compared before a cell is read. The row count is not zero because an artifact without rows
    // has a finding of its own.
    const HeldArtifact artifact(c.headers, 1, empty_table());
    EXPECT_EQ(outcome(check_transport_artifact(define, dataset, artifact)), c.expected);
  }
}

TEST(TransportCheck, VocabularyFindingsNameTheCellAndItsKeys) {
  const ComposedDefine define = section(TransportKind::Xpt);
  const ComposedDataset dataset = dataset_of({key_column("USUBJID"),
                                              bound_column("AESER", ColumnType::Str, "CL.YN"),
                                              inventory_column("RDOMAIN", ColumnType::Str)});
  // Cells are given by column first and then by row, so the second text in each inner list belongs
  // to row 1. Rows are counted from 0 in findings. Missing cells pass both vocabularies, and
  // codelist texts are compared with case: "y" fails against Y and N.
  const struct {
    const char* what;
    std::vector<std::vector<OwnedCell>> cells;
    std::string expected;
  } cases[] = {
      {"listed and missing values pass",
       {{std::string("S1"), std::string("S2")},
        {std::string("Y"), Missing{}},
        {std::string("AE"), Missing{}}},
       "passes"},
      {"a value outside the codelist",
       {{std::string("S1"), std::string("S2")},
        {std::string("N"), std::string("y")},
        {std::string("AE"), std::string("DM")}},
       R"(VerificationCodelistFailed at datasets.AE.columns.AESER.submission.codelist {"artifact":"out/ae.csv","codelist":"CL.YN","column":"AESER","dataset":"AE","detail":"published artifact vocabulary value","key_columns":["USUBJID"],"key_values":["S2"],"row":1,"value":"y"})"},
      {"a dataset outside the inventory",
       {{std::string("S1"), std::string("S2")},
        {std::string("N"), std::string("Y")},
        {std::string("AE"), std::string("EX")}},
       R"(SubmissionInventoryFailed at datasets.AE.columns.RDOMAIN.submission.inventory_vocabulary {"artifact":"out/ae.csv","column":"RDOMAIN","dataset":"AE","detail":"published artifact vocabulary value","key_columns":["USUBJID"],"key_values":["S2"],"row":1,"value":"EX"})"},
      {"the first failing cell in column order: row 1 of AESER before row 0 of RDOMAIN",
       {{std::string("S1"), std::string("S2")},
        {std::string("Y"), std::string("X")},
        {std::string("EX"), std::string("AE")}},
       R"(VerificationCodelistFailed at datasets.AE.columns.AESER.submission.codelist {"artifact":"out/ae.csv","codelist":"CL.YN","column":"AESER","dataset":"AE","detail":"published artifact vocabulary value","key_columns":["USUBJID"],"key_values":["S2"],"row":1,"value":"X"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(check_transport_artifact(define, dataset, artifact_of(dataset, c.cells))),
              c.expected);
  }
}

TEST(TransportCheck, CodelistWinsOverInventoryAndTheInventoryTakesOnlyDeclaredTexts) {
  ComposedColumn both = bound_column("RDOMAIN", ColumnType::Str, "CL.YN");
  // RDOMAIN now carries both bindings. "EX" is neither in CL.YN nor a declared dataset, so both
  // rules could object, and the finding shows which one takes precedence.
  testing::submission_of(both).inventory_vocabulary = Located<bool>{true, {}};
  const ComposedDataset dataset =
      dataset_of({both, inventory_column("IDVARN", ColumnType::Int)});
  ComposedDefine define = section(TransportKind::DatasetJson);
  // define is captured by reference, so clearing its lists further down changes what the later
  // calls see.
  auto first_kind = [&](std::vector<std::vector<OwnedCell>> cells) {
    const auto result = check_transport_artifact(define, dataset, artifact_of(dataset, cells));
    return result ? "passes" : std::string(diagnostic_kind_name(result.error().kind)) + " at " +
                                   result.error().spec_path;
  };
  EXPECT_EQ(first_kind({{std::string("EX")}, {Missing{}}}),
            "VerificationCodelistFailed at datasets.AE.columns.RDOMAIN.submission.codelist");
  // An integer never names a dataset.
  EXPECT_EQ(first_kind({{Missing{}}, {std::int64_t{1}}}),
            "SubmissionInventoryFailed at datasets.AE.columns.IDVARN.submission.inventory_vocabulary");
  // Without declared datasets every present value fails.
  define.codelists.clear();
  // With the codelists gone as well, CL.YN no longer resolves and RDOMAIN falls to the inventory
  // rule. "AE", declared until now, then fails there, while missing cells still pass.
  define.declared_domains.clear();
  EXPECT_EQ(first_kind({{std::string("AE")}, {Missing{}}}),
            "SubmissionInventoryFailed at datasets.AE.columns.RDOMAIN.submission.inventory_vocabulary");
  EXPECT_EQ(first_kind({{Missing{}}, {Missing{}}}), "passes");
}

TEST(TransportCheck, NumbersMatchCodelistItemsByValueAndDictionariesAreNotTested) {
  const ComposedDefine define = section(TransportKind::Xpt);
  const ComposedDataset dataset =
      dataset_of({bound_column("AETOXGRN", ColumnType::Int, "CL.THREE"),
                  bound_column("AETOXGR", ColumnType::Str, "CL.THREE"),
                  bound_column("AEDECOD", ColumnType::Str, "CL.MEDDRA"),
                  bound_column("AEUNK", ColumnType::Str, "CL.NOT.IN.SECTION")});
  // Integer 3 equals the item 3.0, so AETOXGRN passes and the check moves on to AETOXGR. There the
  // missing cell of row 0 is skipped and the text "3" of row 1 fails, since a text does not equal
  // a number.
  const auto result = check_transport_artifact(
      define, dataset,
      artifact_of(dataset, {{std::int64_t{3}, std::int64_t{3}},
                            {Missing{}, std::string("3")},
                            {std::string("ANY"), std::string("ANY")},
                            {std::string("ANY"), std::string("ANY")}}));
  // Must stop the test on success, because error() may not be called on a result that holds no
  // error.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().spec_path, "datasets.AE.columns.AETOXGR.submission.codelist");
  EXPECT_EQ(to_compact_json(*result.error().context.find("row")), "1");
}

// Equality as the engine orders values, with texts by bytes only: the hashed
// index agrees with the one-by-one comparison on every pair.
TEST(TransportCheck, TheCodelistIndexAgreesWithCellComparison) {
  // The values sit where comparisons tend to go wrong. 9,007,199,254,740,993 is 2^53 + 1 and would
  // round to the neighbouring float 9,007,199,254,740,992.0 if converted. 0x1p63 is one above the
  // largest 64-bit integer, and -0x1p63 equals the smallest one. -0.0 meets the integer 0, and the
  // same calendar date appears with two precisions.
  const std::vector<OwnedCell> values = {
      std::string("3"), std::string("3.0"), std::string(""), std::int64_t{3}, 3.0, -0.0,
      std::int64_t{0}, 2.5, 0x1p63, std::int64_t{-9'223'372'036'854'775'807 - 1}, -0x1p63,
      std::int64_t{9'007'199'254'740'993}, 9'007'199'254'740'992.0, true,
      CalendarDate{2020, 1, 2}, CalendarDate{2020, 1, 2, CollectedPrecision::Year},
      DateTime{CalendarDate{2020, 1, 2}, 3, 4, 5}, Missing{}};
  for (const OwnedCell& item : values) {
    // One item for each index means that a hit can come from this item alone. With 18 items and 17
    // cells, 306 pairs are compared.
    std::vector<CodelistItem> items(1);
    items[0].value = item;
    const CodelistValueIndex index(items);
    for (const OwnedCell& cell : values) {
      // Missing is tried as an item but not as a cell, in line with the check, which passes over
      // missing cells before looking at a vocabulary.
      if (std::holds_alternative<Missing>(cell)) continue;
      SCOPED_TRACE(to_compact_json(JsonValue::string(std::to_string(cell.index()))) + " against " +
                   std::to_string(item.index()));
      EXPECT_EQ(index.contains(borrow_cell(cell)), cell_equals_owned_value(borrow_cell(cell), item));
    }
  }
  // Agreement alone would also hold if both comparisons were wrong in the same way, so three
  // outcomes are fixed outright: numbers match across integer and float, and a number and a text
  // do not match in either direction.
  EXPECT_TRUE(cell_equals_owned_value(std::int64_t{3}, OwnedCell(3.0)));
  EXPECT_FALSE(cell_equals_owned_value(std::int64_t{3}, OwnedCell(std::string("3"))));
  EXPECT_FALSE(cell_equals_owned_value(std::string_view("3"), OwnedCell(std::int64_t{3})));
}

// LBORRES takes CL.YN, except on the WEIGHT rows its entry selects, which
// take CL.WEIGHT and are reported at the entry's own path.
TEST(TransportCheck, AnEntrysCodelistHoldsOnTheRowsItSelects) {
  const ComposedDefine define = section(TransportKind::Xpt);
  ComposedColumn result = bound_column("LBORRES", ColumnType::Str, "CL.YN");
  ComposedValueEntry weight;
  weight.id = "LBORRES.WEIGHT";
  weight.spec_path = "sdtm.specs[1].columns[2].submission.value_level[0]";
  weight.column = bound_column("LBORRES", ColumnType::Str, "CL.WEIGHT");
  // The condition lists the accepted texts, then the position of the column to read, then whether
  // it is negated. Position 0 is LBTESTCD in the dataset built below.
  weight.where.push_back(CompiledWhereCondition{{"WEIGHT"}, 0, false});
  result.value_level.push_back(weight);
  const ComposedDataset dataset = dataset_of({column_of("LBTESTCD", ColumnType::Str), result});
  const auto check = [&](std::vector<OwnedCell> tests, std::vector<OwnedCell> results) {
    return outcome(check_transport_artifact(define, dataset,
                                            artifact_of(dataset, {std::move(tests), std::move(results)})));
  };
  const OwnedCell height = std::string("HEIGHT");
  const OwnedCell weight_test = std::string("WEIGHT");
  // The third row has no test code, so the entry does not select it and LBORRES is held to CL.YN,
  // where "N" is listed.
  EXPECT_EQ(check({height, weight_test, Missing{}}, {std::string("Y"), std::string("KG"), std::string("N")}),
            "passes");
  // "Y" is fine in row 0 but not in row 1, which the entry selects. The context then gains an
  // "entry" field, and the key lists are empty because the dataset has no key column.
  EXPECT_EQ(
      check({height, weight_test}, {std::string("Y"), std::string("Y")}),
      R"(VerificationCodelistFailed at sdtm.specs[1].columns[2].submission.value_level[0].codelist {"artifact":"out/ae.csv","codelist":"CL.WEIGHT","column":"LBORRES","dataset":"AE","detail":"published artifact vocabulary value","entry":"LBORRES.WEIGHT","key_columns":[],"key_values":[],"row":1,"value":"Y"})");
  EXPECT_EQ(
      check({weight_test, height}, {std::string("KG"), std::string("KG")}),
      R"(VerificationCodelistFailed at datasets.AE.columns.LBORRES.submission.codelist {"artifact":"out/ae.csv","codelist":"CL.YN","column":"LBORRES","dataset":"AE","detail":"published artifact vocabulary value","key_columns":[],"key_values":[],"row":1,"value":"KG"})");
}

TEST(TransportCheck, WhereConditionsOnMissingAndNegatedCells) {
  ComposedValueEntry entry;
  entry.where.push_back(CompiledWhereCondition{{"A", "B"}, 0, false});
  ComposedValueEntry negated;
  negated.where.push_back(CompiledWhereCondition{{"A"}, 0, true});
  const ComposedDataset dataset = dataset_of({column_of("TESTCD", ColumnType::Str)});
  const HeldArtifact artifact =
      artifact_of(dataset, {{std::string("B"), Missing{}, std::string("A")}});
  // Each pair holds the results of entry and negated for one row. "B" is one of A and B, and is
  // not A: both select. A missing cell matches nothing, so the plain condition refuses it and the
  // negated one takes it. "A" gives the reverse.
  const bool expected[][2] = {{true, true}, {false, true}, {true, false}};
  for (std::uint64_t row = 0; row < 3; ++row) {
    EXPECT_EQ(entry_selects_row(entry, artifact, row, dataset).value(), expected[row][0]) << row;
    EXPECT_EQ(entry_selects_row(negated, artifact, row, dataset).value(), expected[row][1]) << row;
  }
  // Row 3 lies beyond the three held rows. The failed read comes back as an error and not as "not
  // selected", which would silently hold the row to the wrong codelist.
  EXPECT_EQ(outcome(std::unexpected(entry_selects_row(entry, artifact, 3, dataset).error())),
            R"(ProducerContractMismatch at datasets.AE.artifact {"artifact":"out/ae.csv","dataset":"AE","detail":"held artifact where column access"})");
}

// Cells the table does not hold: the first unreadable one in pass order is
// reported, and a key cell that cannot be read replaces the finding.
TEST(TransportCheck, UnreadableCellsAreContractFindings) {
  const ComposedDefine define = section(TransportKind::Xpt);
  {
    ComposedColumn result = column_of("LBORRES", ColumnType::Str);
    ComposedValueEntry entry;
    entry.column = column_of("LBORRES", ColumnType::Str);
    entry.where.push_back(CompiledWhereCondition{{"WEIGHT"}, 0, false});
    result.value_level.push_back(entry);
    const ComposedDataset dataset = dataset_of({column_of("LBTESTCD", ColumnType::Str), result});
    const HeldArtifact held = artifact_of(dataset, {{std::string("WEIGHT")}, {std::string("1")}});
    // Claims two rows over a table that holds one. LBTESTCD comes first among the columns, so its
    // absent row 1 is met as a plain cell read before the condition on LBORRES needs the same
    // cell.
    const HeldArtifact longer(held.headers(), 2, held.cells());
    EXPECT_EQ(outcome(check_transport_artifact(define, dataset, longer)), kAccess);
    // The where column is read before the entry's own column.
    result.value_level[0].where[0].column = 1;
    const ComposedDataset reordered = dataset_of({result, column_of("LBTESTCD", ColumnType::Str)});
    // The headers still name both columns, so the header comparison passes, but the table holds
    // only LBORRES. Evaluating the condition at position 1 then fails, although the entry's own
    // cell could be read.
    const HeldArtifact cut(headers_of(reordered), 1,
                           transport_testing::table_of({headers_of(reordered)[0]}, {{std::string("1")}}));
    EXPECT_EQ(outcome(check_transport_artifact(define, reordered, cut)),
              R"(ProducerContractMismatch at datasets.AE.artifact {"artifact":"out/ae.csv","dataset":"AE","detail":"held artifact where column access"})");
  }
  {
    const ComposedDataset dataset =
        dataset_of({bound_column("AESER", ColumnType::Str, "CL.YN"), key_column("USUBJID")});
    // "X" fails CL.YN, but its finding needs the value of USUBJID, for which the table has no
    // column. The contract finding is returned in place of the codelist finding.
    const HeldArtifact held(headers_of(dataset), 1,
                            transport_testing::table_of({headers_of(dataset)[0]}, {{std::string("X")}}));
    EXPECT_EQ(outcome(check_transport_artifact(define, dataset, held)),
              R"(ProducerContractMismatch at datasets.AE.artifact {"artifact":"out/ae.csv","dataset":"AE","detail":"held artifact key access"})");
  }
}

TEST(TransportCheck, PassesRunInOrderAndEachFindsItsFirstCell) {
  const ComposedDataset dataset = dataset_of({key_column("USUBJID"),
                                              column_of("AETERM", ColumnType::Str),
                                              bound_column("AESER", ColumnType::Str, "CL.YN")});
  // A value-rule fault in AETERM and a codelist fault in the later AESER:
  // the vocabulary pass comes first.
  const auto both = artifact_of(dataset, {{std::string("S1"), std::string("S2")},
                                          {std::string("OK"), std::string("AB ")},
                                          {std::string("Y"), std::string("X")}});
  EXPECT_EQ(check_transport_artifact(section(TransportKind::Xpt), dataset, both).error().kind,
            DiagnosticKind::VerificationCodelistFailed);
  // Within the value rules, row 1 of USUBJID comes before row 0 of AETERM.
  const auto rules = artifact_of(dataset, {{std::string("S1"), std::string("S2 ")},
                                           {std::string("AB "), std::string("OK")},
                                           {std::string("Y"), std::string("N")}});
  // The value rules go column by column like the vocabulary pass. The faulty key cell is reported
  // with its own value in key_values, trailing blank included.
  EXPECT_EQ(
      outcome(check_transport_artifact(section(TransportKind::Xpt), dataset, rules)),
      R"(TransportTextInvalid at datasets.AE.columns.USUBJID {"artifact":"out/ae.csv","cause":"trailing_blank","column":"USUBJID","dataset":"AE","detail":"a trailing blank reads back as padding","key_columns":["USUBJID"],"key_values":["S2 "],"row":1,"value":"S2 "})");
  // No transport, no rows: nothing is asked.
  const HeldArtifact empty(headers_of(dataset), 0, empty_table());
  EXPECT_TRUE(check_transport_artifact(section(std::nullopt), dataset, empty));
  // The same artifact was refused just above under Xpt, so passing here shows that the value rules
  // hang on the transport being set.
  EXPECT_TRUE(check_transport_artifact(section(std::nullopt), dataset, rules));
}

TEST(TransportCheck, ValueRulesFollowTransportContextAndModel) {
  const ComposedDataset dataset = dataset_of(
      {column_of("TEXT", ColumnType::Str), column_of("NUMBER", ColumnType::Float),
       column_of("ADT", ColumnType::Date)});
  // Dereferences the "cause" entry, so this helper suits only findings whose context has one. The
  // value is printed as JSON, hence the inner quotes in the expected texts.
  auto cause = [&](const ComposedDefine& define, std::vector<std::vector<OwnedCell>> cells) {
    const auto result = check_transport_artifact(define, dataset, artifact_of(dataset, cells));
    if (result) return std::string("passes");
    return std::string(diagnostic_kind_name(result.error().kind)) + " " +
           to_compact_json(*result.error().context.find("cause"));
  };
  // Two neighbouring days on either side of the limit. Only the Xpt section with the ADaM model
  // refuses the earlier one; SDTM and SEND let it pass.
  const OwnedCell early = CalendarDate{1581, 12, 31};
  const OwnedCell origin = CalendarDate{1582, 1, 1};
  // The same kind of value is judged differently by section. 0x1p300 passes in JSON but not in
  // Xpt, because IBM floating point ends just below 16^63, which is 2^252. Under the context
  // Other, even 300 control characters pass in JSON.
  const struct {
    const char* what;
    ComposedDefine define;
    std::vector<std::vector<OwnedCell>> cells;
    std::string expected;
  } cases[] = {
      {"xpt: an empty text", section(TransportKind::Xpt), {{std::string("")}, {1.0}, {origin}},
       R"(TransportTextInvalid "empty_string")"},
      {"json, Submission: an empty text and a trailing blank pass",
       section(TransportKind::DatasetJson), {{std::string(" ")}, {0x1p300}, {early}}, "passes"},
      {"ndjson, Submission: non-ASCII", section(TransportKind::DatasetNdjson),
       {{std::string("\xC3\xA9")}, {1.0}, {origin}}, R"(TransportTextInvalid "ascii")"},
      {"json, Other: no value rule", section(TransportKind::DatasetJson, DefineContext::Other),
       {{std::string(300, '\x01')}, {1.0}, {origin}}, "passes"},
      {"xpt: a float beyond the IBM range", section(TransportKind::Xpt),
       {{std::string("A")}, {0x1p300}, {origin}}, R"(XptValueOutOfRange "magnitude")"},
      {"xpt, ADaM: a date before 1582", section(TransportKind::Xpt, DefineContext::Submission, SectionModel::Adam),
       {{std::string("A")}, {1.0}, {early}}, R"(XptValueOutOfRange "date")"},
      {"xpt, ADaM: 1582-01-01", section(TransportKind::Xpt, DefineContext::Submission, SectionModel::Adam),
       {{std::string("A")}, {1.0}, {origin}}, "passes"},
      {"xpt, SDTM: a date before 1582", section(TransportKind::Xpt), {{std::string("A")}, {1.0}, {early}},
       "passes"},
      {"xpt, SEND: a date before 1582", section(TransportKind::Xpt, DefineContext::Submission, SectionModel::Send),
       {{std::string("A")}, {1.0}, {early}}, "passes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cause(c.define, c.cells), c.expected);
  }
}

TEST(TransportCheck, AnEmptyArtifactMustDeclareHasNoData) {
  const ComposedDataset dataset = dataset_of({bound_column("AESER", ColumnType::Str, "CL.YN")});
  // The finding is not tied to Xpt: the limits test gets the same text there for 1024 columns
  // without rows.
  EXPECT_EQ(
      outcome(check_transport_artifact(section(TransportKind::DatasetJson), dataset,
                                       artifact_of(dataset, {{}}))),
      R"(SubmissionTransportEmpty at datasets.AE.artifact {"artifact":"out/ae.csv","dataset":"AE","detail":"a dataset without rows must declare has_no_data"})");
}

TEST(TransportCheck, BooleanCellsByTransport) {
  const ComposedDataset dataset = dataset_of({column_of("AESER", ColumnType::Str)});
  // The arguments after the dataset are the row, the column position and the value, so 4, 0, true
  // is reported as row 4 of AESER. For NDJSON the finding names that cell; for Xpt it is a
  // contract finding on the artifact, without row or column.
  EXPECT_EQ(
      describe(boolean_cell_diagnostic(section(TransportKind::DatasetNdjson), dataset, 4, 0, true)),
      R"(SubmissionJsonInvalid at dataset_json {"column":"AESER","dataset":"AE","detail":"schema_violation: boolean cell","row":4,"value":true})");
  EXPECT_EQ(describe(boolean_cell_diagnostic(section(TransportKind::Xpt), dataset, 4, 0, false)),
            R"(ProducerContractMismatch at datasets.AE.artifact {"artifact":"out/ae.csv","dataset":"AE","detail":"held artifact boolean cell"})");
}

}  // namespace
}  // namespace quelt

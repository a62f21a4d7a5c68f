/*
 * Answers the binders' questions about names from a decoded specification and its catalog, and
 * keeps the windows, filters, joined reads and ranges bound on the way. A fixture owns the
 * specification, the catalog and the SpecificationNames built over them, and hands out binding
 * contexts that point back at all three. A binding call returns a bound value or a handle, and
 * puts problems with the specification into the context's findings or the result's problem list.
 * The kept records are then fetched by kind and index, so state builds up in the names object
 * across contexts while findings stay with their own context.
 */
#include "core/specification/finding_cause.h"
#include "core/specification/row_analysis/specification_names.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/expression/typing_scope.h"
#include "core/specification/binder/derivation_binder.h"
#include "core/specification/intermediates/variable_reference.h"
#include "core/specification/name_catalog.h"
#include "core/specification/row_analysis/intermediate_range_reads.h"
#include "core/specification/windows/window_binding.h"
#include "support/fake_binder_services.h"
#include "support/finding_details.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

using testing::finding_summaries;

// Tests pick columns by their place in this list: N 1, R 2, S 3, T 4, F 5, U 6. Inserting or
// moving a column shifts these indices and the expected positions with them.
constexpr std::string_view kSpecification = R"(quelt: "1.0"
type: spec
domain: ADSL
input:
  DM: {path: dm.csv}
intermediates:
  - {id: LB1, dataset: DM, key: [USUBJID]}
rows:
  - id: r1
    derivations: {N: "1"}
columns:
  - {name: USUBJID, derivation: USUBJID}
  - {name: N, type: int, derivation: "N + 1"}
  - name: R
    derivation: {row_number: {window: {group_by: [USUBJID], order_by: [N]}}}
  - {name: S, derivation: {source: DM.AGE}}
  - {name: T, derivation: {source: {variable: DM.AGE, between: {value: N, lower: LO}}}}
  - {name: F, derivation: {source: {variable: ADSL.N, filter: "ADSL.N > 1", require_match: true}}}
  - {name: U, derivation: {source: {variable: DM.AGE, between: {value: DM.LO, lower: LO}}}}
)";

// The specification with its catalog: outputs USUBJID 0, N 1, R 2, S 3,
// T 4, F 5; datasets ADSL (N, USUBJID), DM (USUBJID, AGE, LO) and LB1 (its
// fields listed out of name order).
struct NamesFixture {
  // Declaration order is initialization order here: current_row is built from catalog, and names
  // takes the addresses of the three members above it, so names has to stay last.
  Specification specification = testing::decode_specification_text(kSpecification);
  TypingScope catalog;
  VariableScope current_row{catalog, {}, {}, {}};
  rows::SpecificationNames names;

  NamesFixture() : catalog(make_catalog()), names({&specification, &catalog, &current_row}) {}

  static TypingScope make_catalog() {
    // The number beside a name is a type code and not a position, which comes from the place in
    // the list. U is left out, so the catalog has six outputs.
    const std::vector<CatalogName> outputs = {{"USUBJID", 0}, {"N", 1}, {"R", 1},
                                              {"S", 1},       {"T", 1}, {"F", 1}};
    // Entries are numbered on from the six outputs in this order: DM.USUBJID 6, DM.AGE 7, DM.LO 8,
    // ADSL.N 9, ADSL.USUBJID 10. DM stands before ADSL so that the first declared and the smallest
    // qualifier differ.
    const std::vector<CatalogDataset> datasets = {
        {"DM", {{"USUBJID", 0}, {"AGE", 1}, {"LO", 1}}},
        {"ADSL", {{"N", 1}, {"USUBJID", 0}}},
        {"LB1", {{"ZVAL", 2}, {"AVAL", 9}}},
    };
    auto catalog = index_key_names(outputs, datasets);
    // An ASSERT would not compile in a function that returns a value, so a failure is recorded
    // here and an empty scope returned.
    EXPECT_TRUE(catalog.has_value());
    return catalog ? std::move(*catalog) : TypingScope{};
  }

  // A column scope of ADSL whose current row holds the outputs.
  binder::DerivationBindingContext column_scope() {
    // The scope keeps pointers to the fixture's catalog, tree and names, so it must not outlive
    // the fixture. Each call starts with an empty list of findings.
    binder::DerivationBindingContext scope;
    scope.group_keys = binder::group_keys::Flat{};
    scope.own_dataset = "ADSL";
    scope.inputs = {{"DM", {{"USUBJID", 0}, {"AGE", 1}, {"LO", 1}}}};
    // The declared key of DM is what its implicit join matches on; an input declared with nullopt
    // has no such key.
    scope.input_declarations = {{"DM", std::vector<std::string>{"USUBJID"}}};
    // Listed in the order of the catalog's outputs, so a position means the same field in both.
    scope.row_fields = {"USUBJID", "N", "R", "S", "T", "F"};
    scope.typing = &catalog;
    scope.tree = &specification.tree;
    scope.services = &names;
    return scope;
  }

  // An index past the columns throws from at(); the column found must have a derivation, as the
  // ones in kSpecification do.
  AstNodeId derivation(std::size_t column) const {
    return specification.columns.at(column).derivation->node;
  }
};

// Anything that is neither a column nor an entry reads as NotFound, so a wrong alternative shows
// up as differing text.
std::string declared_text(const binder::DeclaredName& declared) {
  if (const auto* column = std::get_if<binder::declared_name::Column>(&declared)) {
    return "Column(" + std::to_string(column->position) + ")";
  }
  if (const auto* entry = std::get_if<binder::declared_name::Entry>(&declared)) {
    return "Entry(" + std::to_string(entry->entry) + ")";
  }
  return "NotFound";
}

// An absent list gives "none" and an empty list gives empty text, which keeps an unknown name
// apart from a dataset without columns. A trailing space follows each column.
std::string columns_text(const std::optional<std::vector<binder::EntryColumn>>& columns) {
  if (!columns) return "none";
  std::string text;
  for (const binder::EntryColumn& column : *columns) {
    text += column.name + "@" + std::to_string(column.position) + ":" +
            std::to_string(column.kind) + " ";
  }
  return text;
}

TEST(SpecificationNames, NameTablesAnswerFromTheSpecificationAndItsCatalog) {
  NamesFixture fixture;
  const rows::SpecificationNames& names = fixture.names;
  EXPECT_FALSE(names.direct_binding());
  EXPECT_TRUE(names.find_declared_row("r1"));
  EXPECT_FALSE(names.find_declared_row("LB1"));
  // Rows and intermediates are separate name tables: LB1 is found here at index 0 but is no row,
  // and r1 the other way round.
  EXPECT_EQ(names.find_intermediate("LB1"), std::optional<std::size_t>(0));
  EXPECT_EQ(names.find_intermediate("r1"), std::nullopt);

  // A dataset's field is no column of the row: its position within its
  // dataset (AGE is DM's second) would name the column N. Fields are
  // entries after the six outputs, DM's first, then ADSL's.
  const std::vector<std::pair<std::string, std::string>> declared = {
      {"N", "Column(1)"},    {"DM.AGE", "Entry(7)"}, {"ADSL.USUBJID", "Entry(10)"},
      {"DM.N", "NotFound"}, {"AGE", "NotFound"}};
  for (const auto& [name, expected] : declared) {
    EXPECT_EQ(declared_text(names.lookup_dotted_name(name)), expected) << name;
  }
  // The smallest qualifier, not the first declared.
  EXPECT_EQ(names.first_declared_prefix(), std::optional<std::string>("ADSL"));
  // By position, not by name; a type code past datetime is no kind.
  EXPECT_EQ(columns_text(names.named_entry_columns("LB1")), "ZVAL@0:2 AVAL@1:5 ");
  EXPECT_EQ(columns_text(names.intermediate_columns(0)), "ZVAL@0:2 AVAL@1:5 ");
  // AE is not in the catalog, which gives no list at all.
  EXPECT_EQ(columns_text(names.named_entry_columns("AE")), "none");
}

TEST(SpecificationNames, DottedReferencesAreResolvedInTheReadersScope) {
  NamesFixture fixture;
  binder::DerivationBindingContext scope = fixture.column_scope();
  // Two layers of outcome: the call itself can fail with a catalog error, and a call that succeeds
  // can still carry problems with the reference.
  auto known = fixture.names.resolve_dotted_reference(scope, "DM.AGE");
  ASSERT_TRUE(known.has_value());
  EXPECT_TRUE(known->problems.empty());
  EXPECT_EQ(binder::debug_text(known->bound), "NamedValue(7)");

  auto unknown = fixture.names.resolve_dotted_reference(scope, "DM.NOPE");
  ASSERT_TRUE(unknown.has_value());
  ASSERT_EQ(unknown->problems.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<reference_finding::UnknownField>(unknown->problems[0]));
  // A reported reference comes back unbound, so no position is made up for the missing field.
  EXPECT_TRUE(unknown->bound.unbound());

  // Group keys that leave the driver's column out refuse it.
  scope.group_keys = binder::group_keys::Flat{std::vector<std::string>{"ADSL.USUBJID"}};
  auto ungrouped = fixture.names.resolve_dotted_reference(scope, "ADSL.N");
  ASSERT_TRUE(ungrouped.has_value());
  ASSERT_EQ(ungrouped->problems.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<reference_finding::RowGroup>(ungrouped->problems[0]));

  // A name without a qualifier is no dotted reference. It fails the call with an error and does
  // not become a problem in the list.
  auto bare = fixture.names.resolve_dotted_reference(scope, "N");
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error(), CatalogErrorKind::BareQualifiedQuery);
}

TEST(SpecificationNames, ColumnDerivationsBindThroughTheRealBinders) {
  NamesFixture fixture;
  struct Case {
    std::size_t column;
    std::string bound;
    std::vector<std::string> findings;
  };
  // In column 3 DM is input 0 and AGE its column 1; the key pair is 0=0 because USUBJID comes
  // first both in DM and in the row.
  const std::vector<Case> cases = {
      {1, "Expression(DeclaredColumn N=1)", {}},
      {2, "Window(0)", {}},
      {3, "Source(JoinedRead(input 0, column 1, keys [0=0]))", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // A fresh scope for each case keeps one case's findings out of the next, while the handles
    // issued by names go on counting.
    binder::DerivationBindingContext scope = fixture.column_scope();
    auto bound = binder::bind_derivation(scope, fixture.derivation(c.column), c.column);
    ASSERT_TRUE(bound.has_value());
    EXPECT_EQ(binder::debug_text(*bound), c.bound);
    EXPECT_EQ(finding_summaries(scope.findings), c.findings);
  }
  // The window's record is kept behind its handle.
  const BoundWindow* window =
      fixture.names.window(binder::ExternalBinding{binder::ExternalKind::Window, 0});
  ASSERT_NE(window, nullptr);
  // The window groups by USUBJID, kept as the row position 0.
  EXPECT_EQ(window->groups, (std::vector<std::uint64_t>{0}));
  // The kind is part of the handle: index 0 exists for windows, yet asking for it as a filter
  // finds nothing.
  EXPECT_EQ(fixture.names.window(binder::ExternalBinding{binder::ExternalKind::Filter, 0}), nullptr);
}

TEST(SpecificationNames, TheRowRoadRefusesRangesMatchesAndFiltersOfSingleValues) {
  NamesFixture fixture;
  binder::DerivationBindingContext scope = fixture.column_scope();
  // Grouping on ADSL.N is what makes the field single-valued below, and with it the filter on it
  // refusable.
  scope.group_keys = binder::group_keys::Flat{std::vector<std::string>{"ADSL.N"}};
  const std::optional<binder::SourceExpression> ranged =
      binder::decode_sourced_node(fixture.specification.tree, fixture.derivation(4));
  const std::optional<binder::SourceExpression> filtered =
      binder::decode_sourced_node(fixture.specification.tree, fixture.derivation(5));
  const std::optional<binder::SourceExpression> plain =
      binder::decode_sourced_node(fixture.specification.tree, fixture.derivation(3));
  // Decoding yields an optional, and all three are dereferenced below.
  ASSERT_TRUE(ranged && filtered && plain);

  rows::SpecificationNames& names = fixture.names;
  // True means refused with a finding added; false means the source has no such clause and the
  // scope is left alone.
  EXPECT_TRUE(names.check_row_source_between(scope, *ranged, "p"));
  EXPECT_FALSE(names.check_row_source_between(scope, *plain, "p"));
  EXPECT_TRUE(names.check_row_source_require_match(scope, *filtered, "q"));
  // T has a range but no require_match, so a clause of another kind does not trip this check.
  EXPECT_FALSE(names.check_row_source_require_match(scope, *ranged, "p"));
  // ADSL.N is single-valued for the rows grouped on it; DM.AGE is no
  // column of the driver.
  EXPECT_TRUE(names.is_single_value_field(scope, *filtered));
  EXPECT_FALSE(names.is_single_value_field(scope, *plain));
  EXPECT_TRUE(names.check_row_source_filter(scope, *filtered, "q"));
  EXPECT_FALSE(names.check_row_source_filter(scope, *plain, "p"));
  // Findings stand in call order, each at the given path plus the clause name, as "p" becomes
  // "p.between". The false answers and is_single_value_field add nothing.
  EXPECT_EQ(finding_summaries(scope.findings),
            (std::vector<std::string>{"Source SourceRangeScope DM.AGE at p.between",
                                      "Source SourceRequireMatchScope ADSL.N at q.require_match",
                                      "Source SourceFilterSingleValue ADSL.N at q.filter"}));
}

TEST(SpecificationNames, FiltersAreBoundAgainstTheDatasetTheyRead) {
  NamesFixture fixture;
  binder::DerivationBindingContext scope = fixture.column_scope();
  const std::optional<binder::SourceExpression> filtered =
      binder::decode_sourced_node(fixture.specification.tree, fixture.derivation(5));
  const std::optional<binder::SourceExpression> plain =
      binder::decode_sourced_node(fixture.specification.tree, fixture.derivation(3));
  ASSERT_TRUE(filtered && plain);
  // No filter is a success that holds nullopt; only a failed call would leave the outer result
  // without a value.
  auto none = fixture.names.bind_source_dataset_filter(scope, *plain, "p");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);

  auto bound = fixture.names.bind_source_dataset_filter(scope, *filtered, "q");
  ASSERT_TRUE(bound.has_value());
  ASSERT_TRUE(bound->has_value());
  EXPECT_TRUE(scope.findings.empty());
  // The first dereference opens the call's result, the second the optional handle inside it.
  const binder::BoundFilter* filter = fixture.names.filter(**bound);
  ASSERT_NE(filter, nullptr);
  ASSERT_EQ(filter->reads.size(), 1U);
  // Position 0 is N's place among ADSL's own fields (N, USUBJID). In the output row N is at 1, so
  // the filter reads by dataset position.
  EXPECT_EQ(filter->reads[0].position, 0U);
}

// A column of another input is read through the input's implicit join on
// its declared key: bound, with the key fields it needs among the reads; a
// column the input lacks, an input without key and a key field the row
// computes later are findings.
TEST(SpecificationNames, JoinedReadsGoThroughTheInputsKeys) {
  NamesFixture fixture;
  binder::DerivationBindingContext scope = fixture.column_scope();
  // AE is added with columns but without a declared key, so AE.AESEQ exists and still cannot be
  // joined.
  scope.inputs.push_back({"AE", {{"USUBJID", 0}, {"AESEQ", 1}}});
  scope.input_declarations.push_back({"AE", std::nullopt});
  rows::SpecificationNames& names = fixture.names;

  auto bound = names.check_row_dependency_phase(scope, "DM.AGE", "p");
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(binder::debug_text(*bound), "JoinedRead(0)");
  const rows::JoinedRowRead* read =
      names.joined_read(binder::ExternalBinding{binder::ExternalKind::JoinedRead, 0});
  ASSERT_NE(read, nullptr);
  // The record names the dataset, the column read (AGE is 1 in DM) and the row positions that
  // supply the key, here USUBJID at 0.
  EXPECT_EQ(*read, (rows::JoinedRowRead{"DM", 1, {0}}));
  // What the row itself must hold is the key field; the joined column is not counted among its
  // reads.
  EXPECT_EQ(scope.reads, std::vector<std::uint64_t>{0});
  EXPECT_TRUE(scope.findings.empty());

  for (const std::string_view name : {"DM.NOPE", "AE.AESEQ"}) {
    auto unbound = names.check_row_dependency_phase(scope, name, "q");
    // The call succeeds even where the name cannot be bound: the refusal lies in the unbound value
    // and in scope.findings.
    ASSERT_TRUE(unbound.has_value());
    EXPECT_TRUE(unbound->unbound()) << name;
  }
  binder::DerivationBindingContext row = fixture.column_scope();
  row.mode = binder::ReaderMode::TemplateReader;
  row.row_id = "r1";
  // Only position 1, N, is available yet. The join to DM needs USUBJID at 0, so the read comes too
  // early although DM.AGE itself is known.
  row.available_names = std::vector<std::uint64_t>{1};
  auto early = names.check_row_dependency_phase(row, "DM.AGE", "r");
  ASSERT_TRUE(early.has_value());
  EXPECT_TRUE(early->unbound());
  std::vector<std::string> findings = finding_summaries(scope.findings);
  // The two findings of the column scope come first, then the one of the row scope. at(0) throws
  // if the row reported nothing.
  findings.push_back(finding_summaries(row.findings).at(0));
  ASSERT_EQ(findings.size(), 3U);
  EXPECT_NE(findings[0].find("UnknownReference"), std::string::npos) << findings[0];
  EXPECT_NE(findings[1].find("at q"), std::string::npos) << findings[1];
  EXPECT_NE(findings[2].find("RowDependencyPhaseBoundary"), std::string::npos) << findings[2];
}

// Function findings become findings of the binding; a read the row makes
// too early names the row.
TEST(SpecificationNames, FunctionFindingsNameTheReadingRow) {
  NamesFixture fixture;
  binder::DerivationBindingContext scope = fixture.column_scope();
  // The reader is a row template named r1; that name is what the converted RowPhase finding has to
  // carry.
  scope.mode = binder::ReaderMode::TemplateReader;
  scope.row_id = "r1";
  std::vector<FunctionFinding> findings = {
      FunctionFinding{"p", "f", std::nullopt, function_finding_cause::RowPhase{"N", ""}},
      FunctionFinding{"p", "f", "x", function_finding_cause::UnknownFunction{}}};
  const ast::FunctionNode call;
  auto causes = fixture.names.convert_function_findings(findings, call, scope);
  ASSERT_TRUE(causes.has_value());
  ASSERT_EQ(causes->size(), 2U);
  // The input is edited after the call to form the expected value: the row name is filled in for
  // RowPhase, while the UnknownFunction finding passes through unchanged.
  findings[0].cause = function_finding_cause::RowPhase{"N", "r1"};
  EXPECT_EQ((*causes)[0], FindingCause(finding_cause::ProjectFunction{findings[0]}));
  EXPECT_EQ((*causes)[1], FindingCause(finding_cause::ProjectFunction{findings[1]}));
}

// The ranges the binder keeps behind its handles are read back for the
// range checks: a value the current row holds passes whatever the rows'
// dataset; a value read from a dataset passes only for rows of that dataset.
TEST(SpecificationNames, KeptRangesAreCheckedWhereTheRowsReadThem) {
  NamesFixture fixture;
  std::vector<std::unique_ptr<binder::BoundDerivation>> bound;
  std::vector<std::optional<binder::RangeRead>> ranges;
  // T takes its range value from the row's N, U from the dataset field DM.LO.
  for (const std::size_t column : {4U, 6U}) {
    binder::DerivationBindingContext scope = fixture.column_scope();
    auto result = binder::bind_derivation(scope, fixture.derivation(column), column);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(finding_summaries(scope.findings), std::vector<std::string>{}) << column;
    // ranges.size() is 0 on the first pass and 1 on the second, matching the handles names issues
    // across both scopes. This holds because each column binds exactly one range.
    ranges.push_back(fixture.names.range_read(
        binder::ExternalBinding{binder::ExternalKind::Range, ranges.size()}, {}));
    bound.push_back(std::make_unique<binder::BoundDerivation>(std::move(*result)));
  }
  ASSERT_TRUE(ranges[0] && ranges[1]);
  EXPECT_EQ(ranges[0]->form, binder::RangeReadForm::Field);
  EXPECT_EQ(ranges[1]->form, binder::RangeReadForm::Source);
  EXPECT_EQ(ranges[1]->value, 0U);
  EXPECT_EQ(ranges[1]->identifier, "DM.LO");
  // Two ranges were kept, so index 2 was never issued and reads as nothing.
  EXPECT_EQ(fixture.names.range_read(binder::ExternalBinding{binder::ExternalKind::Range, 2}, {}),
            std::nullopt);

  const auto check = [&](const binder::BoundDerivation& derivation, rows::RangeEntry entry,
                         const rows::SpecificationNames* records) {
    // The reported paths, the index and the findings are new for each call; shared between calls,
    // an earlier report could affect a later answer.
    rows::ReportedRangePaths reported;
    binder::LookupFindingIndex index;
    std::vector<FindingCause> findings;
    const std::vector<rows::RangeEntry> entries = {entry};
    rows::check_derivation_range_reads(derivation, entries,
                                       {{}, {}, records, reported, index, findings});
    return testing::finding_details(findings);
  };
  const rows::RangeEntry base_rows{};
  const rows::RangeEntry other_rows{false, 0, 1};
  // The value N comes from the current row, so even rows of another dataset pass.
  EXPECT_EQ(check(*bound[0], other_rows, &fixture.names), std::vector<std::string>{});
  EXPECT_EQ(check(*bound[1], base_rows, &fixture.names), std::vector<std::string>{});
  const std::vector<std::string> reported = check(*bound[1], other_rows, &fixture.names);
  ASSERT_EQ(reported.size(), 1U);
  EXPECT_NE(reported[0].find("LookupRangeReference"), std::string::npos) << reported[0];
  EXPECT_NE(reported[0].find(".between.value"), std::string::npos) << reported[0];
  // Without the records the range behind the handle cannot be read, so the same derivation and
  // rows that were reported above yield no finding.
  EXPECT_EQ(check(*bound[1], other_rows, nullptr), std::vector<std::string>{});
}

}  // namespace
}  // namespace quelt
